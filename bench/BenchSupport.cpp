/*
 * Makes the benchmarks' inputs: a payload that depends only on its size, which messageText wraps
 * through a record and the library's builder.
 */
#include "BenchSupport.h"

#include <QarMsgBuilder.h>

namespace bench {

void payloadSizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t n : {0, 16, 256, 4 << 10, 64 << 10, 1 << 20})
        b->Arg(n);
}

void hostileSizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t n : {256 << 10, 1 << 20, 4 << 20})
        b->Arg(n);
}

std::string payload(std::size_t n) {
    static constexpr char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyz0123456789 ,.-_ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string s(n, ' ');
    // Steps by 7, plus one more every 61 bytes, modulo the 67 characters before the NUL: i = 61
    // gives 428 % 67 = 26, '0'.
    for (std::size_t i = 0; i < n; ++i)
        s[i] = kAlphabet[(i * 7 + i / 61) % (sizeof kAlphabet - 1)];
    return s;
}

std::string messageText(Kind kind, const std::string& data) {
    const std::unique_ptr<tagBCMSG> record = makeRecord(kind, data);
    std::string text;
    CQarMsgBuilder(record.get()).bBuildMessage(text);
    return text;
}

} // namespace bench
