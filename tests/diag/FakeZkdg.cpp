// Definitions of the diagnostics calls that record each call in order.
#include "FakeZkdg.h"

#include <cstdarg>
#include <cstdio>

namespace {

ZKDG61_PRINTF(1, 0) std::string format(const char* fmt, va_list ap) {
    char buf[1024];
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    return n < 0 ? std::string("<format failed>") : std::string(buf);
}

} // namespace

FakeZkdg& fakeZkdg() {
    static FakeZkdg fake;
    return fake;
}

int CZkDiagnostic::IsDumping(std::uint32_t dwId) const {
    fakeZkdg().calls.push_back({"IsDumping", this, static_cast<long>(dwId), {}, nullptr, {}});
    return fakeZkdg().dumping;
}

void ZkdgTrace(const char* pszFormat, ...) {
    va_list ap;
    va_start(ap, pszFormat);
    fakeZkdg().calls.push_back({"Trace", nullptr, 0, {}, pszFormat, format(pszFormat, ap)});
    va_end(ap);
}

CZkDiagnostic* ZkdgGetDiagnostics(int iWhich) {
    FakeZkdg& f = fakeZkdg();
    CZkDiagnostic* object = f.haveObject ? &f.objects[f.fetches++ % 3] : nullptr;
    f.calls.push_back({"Get", object, iWhich, {}, nullptr, {}});
    return object;
}

void ZkdgDumpFormatString(CZkDiagnostic* pDiag, const char* pszFile, int iLine,
                          const char* pszFormat, ...) {
    va_list ap;
    va_start(ap, pszFormat);
    fakeZkdg().calls.push_back({"Dump", pDiag, iLine, pszFile, pszFormat, format(pszFormat, ap)});
    va_end(ap);
}
