// The host's sinks and the last trace. The C interface's zkdg61 is its own,
// so its trace sink is this file's: one that keeps the traces of each
// thread's last call and hands every trace on to the host's sink, set only
// while either wants traces, so that a host that wants neither pays for no
// formatting.
#include "Traces.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include <QarMsgDiag.h>
#include <zkdg61.h>

#include "Guard.h"
#include "SizedSink.h"
#include "qarmsg61c.h"

namespace capi {

std::atomic<bool> g_keep{true};

void KeptTrace::appendCut(const char* text, std::size_t n) noexcept {
    if (m_total <= kMax) {
        // the head keeps its first kHead bytes, the tail starts empty
        const auto kept = static_cast<std::size_t>(m_total);
        m_tailEnd = 0;
        if (kept < kHead) {
            const std::size_t fill = kHead - kept;
            std::memcpy(m_text + kept, text, fill);
            m_total += fill;
            text += fill;
            n -= fill;
        } else {
            appendTail(m_text + kHead, kept - kHead);
        }
    }
    m_total += n;
    // past kMax, so the tail is full once this is in
    appendTail(text, n);
}

void KeptTrace::appendTail(const char* text, std::size_t n) noexcept {
    if (n >= kTail) {
        std::memcpy(m_tail, text + (n - kTail), kTail);
        m_tailEnd = 0;
        return;
    }
    const std::size_t first = n < kTail - m_tailEnd ? n : kTail - m_tailEnd;
    std::memcpy(m_tail + m_tailEnd, text, first);
    std::memcpy(m_tail, text + first, n - first);
    m_tailEnd = (m_tailEnd + n) % kTail;
}

void KeptTrace::seal() noexcept {
    if (m_total <= kMax)
        return;
    // the line that counts what was left out stands on a line of its own
    char* at = m_text + kHead;
    if (at[-1] != '\n')
        *at++ = '\n';
    static const char kBefore[] = "[... ";
    static const char kAfter[] = " bytes left out ...]\n";
    std::memcpy(at, kBefore, sizeof kBefore - 1);
    at += sizeof kBefore - 1;
    char digits[20];
    std::size_t count = 0;
    for (std::uint64_t left = m_total - kHead - kTail; left != 0 || count == 0; left /= 10)
        digits[count++] = static_cast<char>('0' + left % 10);
    while (count != 0)
        *at++ = digits[--count];
    std::memcpy(at, kAfter, sizeof kAfter - 1);
    at += sizeof kAfter - 1;
    std::memcpy(at, m_tail + m_tailEnd, kTail - m_tailEnd);
    at += kTail - m_tailEnd;
    std::memcpy(at, m_tail, m_tailEnd);
    at += m_tailEnd;
    *at = '\0';
    m_sealed = static_cast<std::size_t>(at - m_text);
}

namespace {

// A host's sink and what releases it: released once, when the last zkdg61
// sink that calls it is destroyed (zkdg61 does that after the last call has
// returned) and no setting names it any more.
template <class Fn> struct HostSink {
    HostSink(Fn f, void* u, qarmsg_release_fn r) : fn(f), user(u), release(r) {}
    HostSink(const HostSink&) = delete;
    HostSink& operator=(const HostSink&) = delete;
    ~HostSink() {
        if (release != nullptr)
            release(user);
    }

    Fn fn;
    void* user;
    qarmsg_release_fn release; // null once a failed setter has given it back
};
using TraceHost = HostSink<qarmsg_trace_fn>;
using DumpHost = HostSink<qarmsg_dump_fn>;

// What the trace sink serves. g_mutex guards the fields and is never held
// while zkdg61 sets a sink or a host's function runs: a sink may set sinks.
struct TraceSetting {
    std::shared_ptr<TraceHost> host; // null for none
    bool keep = true;
    std::uint64_t version = 0; // changes with every setting
};
std::mutex g_mutex;
TraceSetting g_setting;

// The zkdg61 sink of a setting: empty when it wants no traces. Keeping alone,
// the usual setting, is a plain function, which zkdg61 calls with each
// text's size and not through the std::function.
std::function<void(const char*)> sinkOf(const TraceSetting& s) {
    if (s.host == nullptr && !s.keep)
        return {};
    if (s.host == nullptr)
        return zkdg::SizedSink{&keepTrace};
    return [host = s.host, keeping = s.keep](const char* text) {
        if (keeping)
            keepTrace(text, std::strlen(text));
        host->fn(host->user, text);
    };
}

// Sets the zkdg61 sink until the setting it serves is the latest: a setter
// that raced with this one may have set its own sink before this one's.
// False, with the setting of version as it was, when there was no memory.
bool serve(std::uint64_t version) {
    TraceSetting s;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        s = g_setting;
    }
    for (;;) {
        const bool set = guarded([&s] {
                             return ZkdgSetTraceSink(sinkOf(s)) ? QARMSG_OK : QARMSG_ENOMEM;
                         }) == QARMSG_OK;
        TraceSetting latest;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (!set)
                return g_setting.version != version; // a later setter serves
            if (g_setting.version == s.version)
                return true;
            latest = g_setting;
        }
        s = std::move(latest); // the one dropped is released here, unlocked
    }
}

// Replaces the setting by change and serves it; what the old setting held
// is dropped unlocked. False, with the old setting back, without memory.
// g_keep follows the setting's keep, so that a keeping that could not be
// changed is not reported as changed.
template <class Change> bool change(Change&& apply) {
    TraceSetting old;
    std::uint64_t version = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        old = g_setting;
        apply(g_setting);
        version = ++g_setting.version;
        g_keep.store(g_setting.keep, std::memory_order_relaxed);
    }
    if (serve(version))
        return true;
    // the old sink stays, and with it the old setting, unless a later
    // setter has replaced both
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_setting.version == version) {
            old.version = ++g_setting.version;
            std::swap(g_setting, old);
            g_keep.store(g_setting.keep, std::memory_order_relaxed);
        }
    }
    return false;
}

// Kept from the start: the sink that keeps the last trace is set as the
// library loads.
const bool g_served = serve(0);

// A setter given no sink holds nothing of the host's: what release frees
// is the host's again at once.
void releaseUnset(bool unset, void* user, qarmsg_release_fn release) {
    if (unset && release != nullptr)
        release(user);
}

} // namespace

} // namespace capi

extern "C" {

int QARMSG_CALL qarmsg_keep_last_trace(int on) {
    return capi::change([on](capi::TraceSetting& s) { s.keep = on != 0; }) ? QARMSG_OK
                                                                           : QARMSG_ENOMEM;
}

int QARMSG_CALL qarmsg_last_trace(const char** text, size_t* size) {
    if (text == nullptr || size == nullptr)
        return QARMSG_EINVAL;
    if (!capi::g_keep.load(std::memory_order_relaxed)) {
        *text = "";
        *size = 0;
        return QARMSG_OK;
    }
    capi::Thread* t = capi::thread();
    if (t == nullptr) {
        *text = "";
        *size = 0;
        return QARMSG_OK;
    }
    // the thread's own: none but the thread appends to it
    t->lastTrace.seal();
    *text = t->lastTrace.text();
    *size = t->lastTrace.size();
    return QARMSG_OK;
}

int QARMSG_CALL qarmsg_set_trace_sink(qarmsg_trace_fn fn, void* user, qarmsg_release_fn release) {
    std::shared_ptr<capi::TraceHost> host;
    if (fn != nullptr) {
        const int made = capi::guarded([&] {
            host = std::make_shared<capi::TraceHost>(fn, user, nullptr);
            return QARMSG_OK;
        });
        if (made != QARMSG_OK)
            return made;
        host->release = release;
    }
    const auto set = [&host](capi::TraceSetting& s) { s.host = host; };
    const bool changed = capi::change(set);
    capi::releaseUnset(fn == nullptr, user, release);
    if (changed)
        return QARMSG_OK;
    if (host != nullptr)
        host->release = nullptr;
    return QARMSG_ENOMEM;
}

int QARMSG_CALL qarmsg_set_dump_sink(qarmsg_dump_fn fn, void* user, qarmsg_release_fn release) {
    std::function<void(const char*, int, const char*)> sink;
    std::shared_ptr<capi::DumpHost> host;
    const int made = capi::guarded([&] {
        if (fn != nullptr) {
            host = std::make_shared<capi::DumpHost>(fn, user, nullptr);
            sink = [host](const char* file, int line, const char* text) {
                host->fn(host->user, file, line, text);
            };
        }
        return QARMSG_OK;
    });
    if (made != QARMSG_OK)
        return made;
    if (host != nullptr)
        host->release = release;
    const bool changed = ZkdgSetDumpSink(std::move(sink));
    capi::releaseUnset(fn == nullptr, user, release);
    if (changed)
        return QARMSG_OK;
    if (host != nullptr)
        host->release = nullptr;
    return QARMSG_ENOMEM;
}

void QARMSG_CALL qarmsg_set_dumping(int on) {
    ZkdgSetDumping(DIAG_DUMP_ID, on != 0);
}

} // extern "C"
