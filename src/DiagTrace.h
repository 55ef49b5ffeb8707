// DiagTrace: the trace point. Expanded where it stands, so that the file and
// line are the trace point's own and the format reaches both tracing calls as
// written there, checked by the compiler.
// Its words (trace point) are those of the glossary in docs/design.md.
#ifndef DIAGTRACE_H
#define DIAGTRACE_H

#include <QarMsgDiag.h>
#include <zkdg61.h>

// Only the first fetch is tested: the diagnostics library returns the same
// object on every call, or null on every call.
#define DiagTrace(pszFile, iLine, ...)                                                             \
    do {                                                                                           \
        ::ZkdgTrace(__VA_ARGS__);                                                                  \
        if (::ZkdgGetDiagnostics(0) == nullptr)                                                    \
            break;                                                                                 \
        if (::ZkdgGetDiagnostics(0)->IsDumping(DIAG_DUMP_ID) == 0)                                 \
            break;                                                                                 \
        ::ZkdgDumpFormatString(::ZkdgGetDiagnostics(0), (pszFile), (iLine), __VA_ARGS__);          \
    } while (0)

// A trace point of the module that includes this; it defines QARMSG_MODULE.
#define QARMSG_TRACE(...) DiagTrace(QARMSG_MODULE, __LINE__, __VA_ARGS__)

#endif
