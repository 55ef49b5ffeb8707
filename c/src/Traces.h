// The traces of each thread's last build, parse or read, and of a stream's
// message.
#ifndef QARMSG61C_TRACES_H
#define QARMSG61C_TRACES_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qarmsg61c.h"

namespace capi {

// Whether the trace setting in force keeps the last trace: written with the
// setting, read by qarmsg_last_trace.
// Relaxed: a thread that changes it sees its own change, and another thread
// sees it by its next call at the latest, which is all that keeping asks.
extern std::atomic<bool> g_keep;

// Every trace of one call, in order, within QARMSG_LAST_TRACE_MAX bytes:
// past it, the first kHead bytes and the last kTail, with a line between
// that counts the bytes left out, so that a long payload's traces keep both
// their cause and their end. Held inline and appended by memcpy, the tail
// in a ring, so that keeping a trace allocates nothing; a cut text is put
// together only when it is sealed.
class KeptTrace {
public:
    // the bytes past the text are never read, so not cleared: a stream
    // makes two of these
    KeptTrace() noexcept { m_text[0] = '\0'; }
    void clear() noexcept {
        m_total = 0;
        m_text[0] = '\0';
    }
    // text and its size, which its NUL follows; a short trace's append is
    // one copy, its NUL included, made last so that it needs no frame
    void append(const char* text, std::size_t size) noexcept {
        if (m_total + size > kMax) {
            appendCut(text, size);
            return;
        }
        char* to = m_text + m_total;
        m_total += size;
        copy(to, text, size + 1);
    }
    // Puts a cut text together, so that text() and size() give it whole
    // until the next append or clear; an uncut text is whole already.
    void seal() noexcept;
    const char* text() const noexcept { return m_text; }
    std::size_t size() const noexcept {
        return m_total <= kMax ? static_cast<std::size_t>(m_total) : m_sealed;
    }

private:
    static constexpr std::size_t kMax = QARMSG_LAST_TRACE_MAX;
    // room for the line that counts what was left out, 20 digits and all
    static constexpr std::size_t kMarkRoom = 64;
    static constexpr std::size_t kHead = (kMax - kMarkRoom) / 2;
    static constexpr std::size_t kTail = kMax - kMarkRoom - kHead;

    // n bytes. A trace's line, of 16 to 64 bytes, in line as blocks of 16
    // that overlap, all loaded before any is stored: the copy costs less
    // than the call of the C library's memcpy would.
    static void copy(char* to, const char* from, std::size_t n) noexcept {
        constexpr std::size_t kBlock = 16;
        if (n < kBlock || n > 4 * kBlock) {
            std::memcpy(to, from, n);
            return;
        }
        const std::size_t inner = n > 2 * kBlock ? kBlock : n - kBlock;
        char blocks[4][kBlock];
        std::memcpy(blocks[0], from, kBlock);
        std::memcpy(blocks[1], from + inner, kBlock);
        std::memcpy(blocks[2], from + n - kBlock - inner, kBlock);
        std::memcpy(blocks[3], from + n - kBlock, kBlock);
        std::memcpy(to, blocks[0], kBlock);
        std::memcpy(to + inner, blocks[1], kBlock);
        std::memcpy(to + n - kBlock - inner, blocks[2], kBlock);
        std::memcpy(to + n - kBlock, blocks[3], kBlock);
    }
    // the append that cuts the text or finds it cut
    void appendCut(const char* text, std::size_t n) noexcept;
    void appendTail(const char* text, std::size_t n) noexcept;

    // Uncut, the whole text, m_total bytes; cut, the head in its first kHead
    // bytes, and behind it the room where seal puts the line and the tail.
    char m_text[kMax + 1];
    char m_tail[kTail]; // once cut, the last kTail bytes, from m_tailEnd
    std::size_t m_tailEnd = 0;
    std::size_t m_sealed = 0;  // the size of the text sealed last
    std::uint64_t m_total = 0; // every byte appended; cut once past kMax
};

// A thread's state: all that the interface keeps for a thread of the host,
// in one struct, so that each call looks the thread's storage up once: from
// a shared library the lookup can be a function call (TlsGetValue on
// Windows).
// depth counts the build, parse and read calls in progress on the thread: a
// call from inside a sink or a release nests in the call that traced, and
// the last trace stays the outermost call's.
struct Thread {
    KeptTrace lastTrace; // written by the sink on that thread
    int depth = 0;
    // while a stream's next call is outermost, where its traces go instead
    KeptTrace* streamTrace = nullptr;
};
// The calling thread's, made on its first call and given up as the thread
// ends (ThreadState*.cpp: freed on POSIX, handed back for a later thread on
// Windows). Null when there was no memory or slot for it, and once it is
// given up: a call from the host's own thread cleanup that runs after ours
// works, but keeps no trace.
Thread* thread() noexcept;
// The same once made, else null: what a trace reaches, so that a call whose
// scope found no state keeps nothing rather than make it mid-call.
Thread* threadIfMade() noexcept;

// Keeps a trace of size bytes in t's last trace or its stream's, unless it is
// a nested call's.
inline void keepInto(Thread* t, const char* text, std::size_t size) noexcept {
    if (t == nullptr || t->depth > 1)
        return;
    (t->streamTrace != nullptr ? *t->streamTrace : t->lastTrace).append(text, size);
}
// keepInto the calling thread's state: the sink that keeps the last trace.
// Beside the state (ThreadState*.cpp), so that it reaches it inline.
void keepTrace(const char* text, std::size_t size) noexcept;

// Opens a build, parse or read, or with a stream's trace a stream's next
// call. The outermost call on a thread clears the last trace as it begins,
// whether keeping is on or not, so that the last trace is never an earlier
// call's; a stream's call sends its traces to its own trace instead, which
// it clears, and leaves the thread's last trace as it was.
class CallScope {
public:
    explicit CallScope(KeptTrace* stream = nullptr) noexcept : thread_(thread()) {
        if (stream != nullptr)
            stream->clear();
        if (thread_ == nullptr || thread_->depth++ != 0)
            return;
        if (stream != nullptr)
            thread_->streamTrace = stream;
        else
            thread_->lastTrace.clear();
    }
    ~CallScope() {
        if (thread_ != nullptr && --thread_->depth == 0)
            thread_->streamTrace = nullptr;
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    Thread* thread_;
};

// An address that is no state, for a thread whose state was given up.
inline Thread* goneThread() noexcept {
    static char mark;
    return reinterpret_cast<Thread*>(&mark);
}

} // namespace capi

#endif
