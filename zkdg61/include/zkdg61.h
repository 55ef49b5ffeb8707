// zkdg61: the diagnostics library that the message library traces through.
// Every call is safe from any thread, sink changes included, and none throws.
#ifndef ZKDG61_H
#define ZKDG61_H

#include <cstdint>
#include <functional>

// Exported from the DLL being built, imported by its hosts, visible on ELF;
// nothing for the static library, whose target defines ZKDG61_STATIC.
#if defined(ZKDG61_STATIC)
#define ZKDG61_API
#elif defined(_WIN32) || defined(__CYGWIN__)
#if defined(ZKDG61_BUILDING_DLL)
#define ZKDG61_API __declspec(dllexport)
#else
#define ZKDG61_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define ZKDG61_API __attribute__((visibility("default")))
#else
#define ZKDG61_API
#endif
#if defined(__GNUC__) || defined(__clang__)
#define ZKDG61_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ZKDG61_PRINTF(fmt, args)
#endif

class ZKDG61_API CZkDiagnostic {
public:
    // Nonzero when dumping is on for dwId.
    int IsDumping(std::uint32_t dwId) const;
};

// Formats the message and hands it to the trace sink; dropped unformatted
// when there is none. A format with no '%' prints as itself and is handed on
// as it stands.
ZKDG61_API void ZkdgTrace(const char* pszFormat, ...) ZKDG61_PRINTF(1, 2);

// The diagnostics object while a dump sink is set, null otherwise. A thread
// that was handed the object keeps getting it until its next ZkdgTrace, so a
// trace point in progress never sees it vanish when another thread removes
// the dump sink.
ZKDG61_API CZkDiagnostic* ZkdgGetDiagnostics(int iWhich);

// Formats the message and hands it, with its source position, to the dump
// sink; a format with no '%' as it stands.
ZKDG61_API void ZkdgDumpFormatString(CZkDiagnostic* pDiag, const char* pszFile, int iLine,
                                     const char* pszFormat, ...) ZKDG61_PRINTF(4, 5);

// How a host observes the library. An empty function removes the sink.
// Sinks may be called from several threads at once and must not throw; a
// sink may end its thread (pthread_exit), and the call then gives back all
// it held as it unwinds.
//
// A call that took the old sink finishes with it; once the setter has
// returned, no new call of the old sink begins. The setter waits until the
// calls of the old sink on other threads have returned, then destroys it, so
// that the host may free what the old sink refers to as soon as the setter
// returns; hence a sink must not wait for a thread that is setting a sink.
// The wait has no time limit: it lasts as long as the slowest of the calls
// that had taken the old sink, since no call takes it after the swap; a long
// wait sleeps. Called from inside a sink call, the setter cannot wait for
// that call and does not wait at all: the old sink is destroyed when its
// last call returns. A trace or dump made from inside a sink call, on the
// same thread, is dropped.
//
// True when the new sink is in place (or, for an empty function, the old one
// removed); false when it could not be stored for want of memory, and the
// old sink then stays.
ZKDG61_API bool ZkdgSetTraceSink(std::function<void(const char* pszText)> sink);
ZKDG61_API bool
ZkdgSetDumpSink(std::function<void(const char* pszFile, int iLine, const char* pszText)> sink);
ZKDG61_API void ZkdgSetDumping(std::uint32_t dwId, bool bOn);

#endif
