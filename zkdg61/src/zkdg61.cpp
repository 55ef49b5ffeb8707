// The diagnostics stand-in: the calls that the message library makes and
// the setters that its hosts call. A trace with no sink costs one atomic
// load: no formatting, no allocation, no lock. A trace whose format has no
// conversion, as most of the library's are, reaches the sink as it stands,
// with no formatting either. The sinks themselves are kept by a store of
// Sinks.h.
// Its words (trace point, sink store) are those of the glossary in docs/design.md.
#include "zkdg61.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "Sinks.h"
#include "SizedSink.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(_MSC_VER)
#define ZKDG61_NOINLINE __declspec(noinline)
#elif defined(__GNUC__) || defined(__clang__)
#define ZKDG61_NOINLINE __attribute__((noinline))
#else
#define ZKDG61_NOINLINE
#endif

// A variadic function stores its register arguments before its first
// instruction of its own, some fifteen instructions that a trace with no sink
// would pay for nothing. On x86-64 ELF, ZkdgTrace is therefore a front of
// three instructions, which returns when no sink is set and otherwise jumps,
// every argument still in its register, to the body (zkdg61_trace_body). The
// plain twin keeps the plain variadic function.
#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__)) &&        \
    !defined(ZKDG61_PLAIN_SINKS)
#define ZKDG61_TRACE_FRONT 1
// used: the front's reference to the flag word is in assembly alone
#define ZKDG61_INTERNAL __attribute__((visibility("hidden"), used))
#else
#define ZKDG61_INTERNAL
#endif

// The flag word (see Shared), apart and by a C name, by which the front reads
// it.
extern "C" {
alignas(128) ZKDG61_INTERNAL std::atomic<unsigned> zkdg61_flags{0};
}

namespace {

using zkdg::sinks::Call;
using zkdg::sinks::FlagBits;
using zkdg::sinks::Slot;
using TraceFn = std::function<void(const char*)>;
using DumpFn = std::function<void(const char*, int, const char*)>;

// The sinks as the store keeps them (Sinks.h). A trace sink that holds a
// SizedSink is called through the plain function inside it, with the text's
// size, and with no hold in the default store.
struct TraceSink {
    using Direct = zkdg::SizedSink::Fn;
    TraceFn fn;
    Direct sized = nullptr;

    explicit TraceSink(TraceFn&& f) noexcept : fn(std::move(f)) {
        if (const auto* inside = fn.target<zkdg::SizedSink>())
            sized = inside->fn;
    }
    explicit operator bool() const noexcept { return static_cast<bool>(fn); }
    Direct direct() const noexcept { return sized; }
    void operator()(const char* text, std::size_t size) const {
        if (sized != nullptr)
            sized(text, size);
        else
            fn(text);
    }
};

struct DumpSink {
    using Direct = void (*)();
    DumpFn fn;

    explicit DumpSink(DumpFn&& f) noexcept : fn(std::move(f)) {}
    explicit operator bool() const noexcept { return static_cast<bool>(fn); }
    Direct direct() const noexcept { return nullptr; }
};

constexpr unsigned kTraceSet = 1;
constexpr unsigned kDumpSet = 2;
// set with the first dump sink and never cleared: see State::handedOut
constexpr unsigned kDumpEverSet = 4;

// What every call reads, on lines of its own: written only when a sink
// changes or a retired sink is freed.
//
// g_flags  the flag word: bits set and cleared only by the setters, under
//          their store's lock, with the swap of the sink (kDumpEverSet is
//          set, never cleared); read by every call, first of all. A call that
//          sees a bit clear drops its message, as if it had come before the
//          sink was set; one that sees it set reads the sink from the store,
//          which has the last word.
constexpr std::atomic<unsigned>& g_flags = zkdg61_flags;
struct alignas(128) Shared {
    Slot<TraceSink> trace{FlagBits{zkdg61_flags, kTraceSet, kTraceSet}};
    Slot<DumpSink> dump{FlagBits{zkdg61_flags, kDumpSet | kDumpEverSet, kDumpSet}};
};
Shared g_shared;

// All of a thread's state, reached once per call. Read and written by its
// thread alone.
//
// handedOut  A trace point fetches the object up to three times and tests
//            only the first fetch for null, so a thread that was handed the
//            object must keep getting it until its trace point is over, even
//            when another thread removes the dump sink in between.
//            ZkdgGetDiagnostics sets handedOut whenever it returns the object
//            while a dump sink is set; while it is set, fetches return the
//            object regardless. ZkdgTrace, with which the thread's next trace
//            point begins, clears it. Until a dump sink is first set
//            (kDumpEverSet) no thread can have been handed the object, and
//            ZkdgTrace leaves the thread_local alone.
struct State {
    zkdg::sinks::Thread sinks;
    bool handedOut = false;
};
// Trivially destructible, so that no access registers anything. On ELF it is
// in the static TLS block that the loader keeps for libraries opened later,
// so that a call reaches it with one load instead of a call into the loader.
#if defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define ZKDG61_TLS_STATE __attribute__((tls_model("initial-exec")))
#else
#define ZKDG61_TLS_STATE
#endif
thread_local State t_state ZKDG61_TLS_STATE;

CZkDiagnostic g_diag;

// Ids with dumping on. Readers take no lock; writers serialise on the mutex.
// A slot holds id | kUsed, or 0 when free.
constexpr std::uint64_t kUsed = std::uint64_t{1} << 32;
constexpr int kDumpSlots = 64;
std::atomic<std::uint64_t> g_dumpIds[kDumpSlots];
struct DumpIdsTag;
std::mutex& dumpIdsLock() noexcept {
    return zkdg::sinks::lasting<std::mutex, DumpIdsTag>();
}

// A formatted message: on the stack when short, else on the heap; empty when
// the heap had no room, and the message is then dropped.
class Formatted {
public:
    ZKDG61_PRINTF(2, 0) Formatted(const char* fmt, va_list ap) noexcept {
        va_list again;
        va_copy(again, ap);
        int n = std::vsnprintf(small_, sizeof small_, fmt, ap);
        if (n < 0) {
            text_ = nullptr;
        } else if (static_cast<std::size_t>(n) >= sizeof small_) {
            big_ = new (std::nothrow) char[static_cast<std::size_t>(n) + 1];
            if (big_ != nullptr)
                std::vsnprintf(big_, static_cast<std::size_t>(n) + 1, fmt, again);
            text_ = big_;
        }
        if (n > 0)
            size_ = static_cast<std::size_t>(n);
        va_end(again);
    }
    ~Formatted() { delete[] big_; }
    Formatted(const Formatted&) = delete;
    Formatted& operator=(const Formatted&) = delete;

    const char* text() const noexcept { return text_; }
    std::size_t size() const noexcept { return size_; }

private:
    char small_[512];
    char* big_ = nullptr;
    const char* text_ = small_;
    std::size_t size_ = 0;
};

// A format with no '%' has no conversion and prints as itself, so it goes to
// the sink as it stands. The plain twin formats every trace all the same:
// the suite runs over both twins, so a format handed over that should have
// been formatted shows as a difference between them.
#if defined(ZKDG61_PLAIN_SINKS)
constexpr bool kHandOverLiterals = false;
#else
constexpr bool kHandOverLiterals = true;
#endif

// Where format's first '%' stands, or its NUL: one pass finds whether it
// prints as itself and, if so, its size, which a SizedSink is given. With
// SSE2, sixteen bytes at a time in line, since a trace's format is short and
// a call of the C library's search costs about as much as the search: each
// load is aligned, so it never reaches into a page that holds none of the
// format, and the bytes before the format are masked off. Those loads read
// past the format's ends, which AddressSanitizer would take for an overflow,
// and which ThreadSanitizer and MemorySanitizer see too: under those two the
// C library's search stands in.
#if defined(__SANITIZE_THREAD__)
#define ZKDG61_WIDE_SCAN 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZKDG61_WIDE_SCAN 0
#endif
#endif
#if !defined(ZKDG61_WIDE_SCAN) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define ZKDG61_WIDE_SCAN 1
#elif !defined(ZKDG61_WIDE_SCAN)
#define ZKDG61_WIDE_SCAN 0
#endif
#if ZKDG61_WIDE_SCAN
__attribute__((no_sanitize_address)) const char* firstPercent(const char* format) noexcept {
    const __m128i percent = _mm_set1_epi8('%');
    const __m128i nul = _mm_setzero_si128();
    const auto at = reinterpret_cast<std::uintptr_t>(format);
    const std::uintptr_t skip = at & 15;
    const auto* block = reinterpret_cast<const __m128i*>(at - skip);
    unsigned found = 0;
    for (unsigned keep = ~0u << skip;; keep = ~0u, ++block) {
        const __m128i bytes = _mm_load_si128(block);
        const __m128i hits =
            _mm_or_si128(_mm_cmpeq_epi8(bytes, percent), _mm_cmpeq_epi8(bytes, nul));
        found = static_cast<unsigned>(_mm_movemask_epi8(hits)) & keep;
        if (found != 0)
            break;
    }
    return reinterpret_cast<const char*>(block) + __builtin_ctz(found);
}
#else
const char* firstPercent(const char* format) noexcept {
#if defined(__GLIBC__)
    return strchrnul(format, '%');
#else
    return format + std::strcspn(format, "%");
#endif
}
#endif

// A held call, out of line, so that a direct one sets up no frame for it.
ZKDG61_NOINLINE void traceHeld(State& st, const char* text, std::size_t size) {
    const Call<TraceSink> call(st.sinks, g_shared.trace);
    if (const TraceSink* sink = call.fn())
        (*sink)(text, size);
}

inline void traceText(State& st, const char* text, std::size_t size) {
    if (const TraceSink::Direct direct = g_shared.trace.direct())
        direct(text, size);
    else
        traceHeld(st, text, size);
}

void dumpText(State& st, const char* file, int line, const char* text) {
    const Call<DumpSink> call(st.sinks, g_shared.dump);
    if (const DumpSink* sink = call.fn())
        sink->fn(file != nullptr ? file : "", line, text);
}

// Out of line, so that a trace that needs no formatting does not set up the
// buffer's frame.
ZKDG61_NOINLINE ZKDG61_PRINTF(2, 0) void traceFormatted(State& st, const char* format, va_list ap) {
    const Formatted msg(format, ap);
    if (msg.text() != nullptr)
        traceText(st, msg.text(), msg.size());
}

ZKDG61_NOINLINE ZKDG61_PRINTF(4, 0) void dumpFormatted(State& st, const char* file, int line,
                                                       const char* format, va_list ap) {
    const Formatted msg(format, ap);
    if (msg.text() != nullptr)
        dumpText(st, file, line, msg.text());
}

} // namespace

int CZkDiagnostic::IsDumping(std::uint32_t dwId) const {
    const std::uint64_t want = dwId | kUsed;
    for (const auto& slot : g_dumpIds)
        if (slot.load(std::memory_order_acquire) == want)
            return 1;
    return 0;
}

#if defined(ZKDG61_TRACE_FRONT)
// Reached from the front alone, with a flag set.
extern "C" ZKDG61_INTERNAL __attribute__((used)) void zkdg61_trace_body(const char* pszFormat, ...)
    ZKDG61_PRINTF(1, 2);

#if defined(ZKDG61_STATIC)
#define ZKDG61_FRONT_VISIBILITY ".hidden _Z9ZkdgTracePKcz\n"
#else
#define ZKDG61_FRONT_VISIBILITY
#endif
#if defined(__CET__)
#define ZKDG61_FRONT_ENDBR "endbr64\n"
#else
#define ZKDG61_FRONT_ENDBR
#endif
// A plain load of the flag word is an acquire on x86-64; the body loads it
// again, so the front only tests it.
asm(".pushsection .text\n"
    ".globl _Z9ZkdgTracePKcz\n" ZKDG61_FRONT_VISIBILITY ".type _Z9ZkdgTracePKcz, @function\n"
    ".p2align 4\n"
    "_Z9ZkdgTracePKcz:\n"
    ".cfi_startproc\n" ZKDG61_FRONT_ENDBR "cmpl $0, zkdg61_flags(%rip)\n"
    "jne zkdg61_trace_body\n"
    "ret\n"
    ".cfi_endproc\n"
    ".size _Z9ZkdgTracePKcz, .-_Z9ZkdgTracePKcz\n"
    ".popsection\n");

void zkdg61_trace_body(const char* pszFormat, ...) {
#else
void ZkdgTrace(const char* pszFormat, ...) {
#endif
    const unsigned flags = g_flags.load(std::memory_order_acquire);
    if (flags == 0)
        return;
    State& st = t_state;
    // a trace point starts here: its fetches of the object begin afresh
    if ((flags & kDumpEverSet) != 0)
        st.handedOut = false;
    // a trace made from inside a sink call is dropped: no recursion
    if ((flags & kTraceSet) == 0 || pszFormat == nullptr || st.sinks.inSink)
        return;
    if (kHandOverLiterals) {
        const char* percent = firstPercent(pszFormat);
        if (*percent == '\0') {
            traceText(st, pszFormat, static_cast<std::size_t>(percent - pszFormat));
            return;
        }
    }
    va_list ap;
    va_start(ap, pszFormat);
    traceFormatted(st, pszFormat, ap);
    va_end(ap);
}

CZkDiagnostic* ZkdgGetDiagnostics(int /*iWhich*/) {
    const unsigned flags = g_flags.load(std::memory_order_acquire);
    if ((flags & (kDumpSet | kDumpEverSet)) == 0)
        return nullptr;
    if ((flags & kDumpSet) != 0) {
        t_state.handedOut = true;
        return &g_diag;
    }
    if ((flags & kDumpEverSet) != 0 && t_state.handedOut)
        return &g_diag;
    return nullptr;
}

void ZkdgDumpFormatString(CZkDiagnostic* pDiag, const char* pszFile, int iLine,
                          const char* pszFormat, ...) {
    if (pDiag == nullptr || pszFormat == nullptr ||
        (g_flags.load(std::memory_order_acquire) & kDumpSet) == 0)
        return;
    State& st = t_state;
    if (st.sinks.inSink)
        return;
    if (kHandOverLiterals && *firstPercent(pszFormat) == '\0') {
        dumpText(st, pszFile, iLine, pszFormat);
        return;
    }
    va_list ap;
    va_start(ap, pszFormat);
    dumpFormatted(st, pszFile, iLine, pszFormat, ap);
    va_end(ap);
}

bool ZkdgSetTraceSink(std::function<void(const char* pszText)> sink) {
    return g_shared.trace.set(TraceSink(std::move(sink)), t_state.sinks);
}

bool ZkdgSetDumpSink(
    std::function<void(const char* pszFile, int iLine, const char* pszText)> sink) {
    return g_shared.dump.set(DumpSink(std::move(sink)), t_state.sinks);
}

void ZkdgSetDumping(std::uint32_t dwId, bool bOn) {
    const std::uint64_t want = dwId | kUsed;
    std::lock_guard<std::mutex> lock(dumpIdsLock());
    std::atomic<std::uint64_t>* free = nullptr;
    for (auto& slot : g_dumpIds) {
        const std::uint64_t v = slot.load(std::memory_order_relaxed);
        if (v == want) {
            if (!bOn)
                slot.store(0, std::memory_order_release);
            return;
        }
        if (v == 0 && free == nullptr)
            free = &slot;
    }
    // past kDumpSlots ids at once, further ones stay off
    if (bOn && free != nullptr)
        free->store(want, std::memory_order_release);
}
