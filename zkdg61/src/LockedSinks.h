// The plain sink store (ZKDG61_PLAIN_SINKS): one mutex guards every slot and
// every count. A call takes it to take the sink and again to give it back,
// and never holds it while the sink runs, so that a sink may trace, set sinks
// and be called on several threads at once, as with the default store.
//
// Invariants: Slot::cur, Sink::calls and Sink::retired are read and written
// under lock() only. calls counts the calls that took the sink and have not
// given it back. A sink swapped out is destroyed by the setter that swapped
// it, once calls is 0, waiting on released() until then; or, when retired
// (that setter was inside a sink call and the sink had calls), by the call
// that brings calls to 0. Sinks are destroyed with the lock released.
#ifndef ZKDG61_LOCKEDSINKS_H
#define ZKDG61_LOCKEDSINKS_H

#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>

namespace zkdg::sinks {

struct Thread {
    bool inSink = false;
};

struct LockTag;
inline std::mutex& lock() noexcept {
    return lasting<std::mutex, LockTag>();
}
// Notified when the calls of a sink that is no longer current reach 0.
inline std::condition_variable& released() noexcept {
    return lasting<std::condition_variable>();
}

template <class Fn> struct Sink {
    explicit Sink(Fn&& f) noexcept : fn(std::move(f)) {}
    Fn fn;
    int calls = 0;
    bool retired = false;
};

template <class Fn> class Slot {
public:
    constexpr explicit Slot(FlagBits bits) noexcept : bits_(bits) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    bool set(Fn&& fn, const Thread& t) {
        Sink<Fn>* fresh = nullptr;
        if (fn) {
            fresh = new (std::nothrow) Sink<Fn>(std::move(fn));
            if (fresh == nullptr)
                return false;
        }
        std::unique_lock<std::mutex> held(lock());
        Sink<Fn>* old = std::exchange(cur_, fresh);
        bits_.update(fresh != nullptr);
        if (old == nullptr)
            return true;
        if (t.inSink && old->calls > 0) {
            old->retired = true; // this thread's own call may hold it
            return true;
        }
        released().wait(held, [old] { return old->calls == 0; });
        held.unlock();
        delete old;
        return true;
    }

    // every call holds its sink, a direct one too
    typename Fn::Direct direct() const noexcept { return nullptr; }

private:
    template <class> friend class Call;

    FlagBits bits_;
    Sink<Fn>* cur_ = nullptr;
};

template <class Fn> class Call {
public:
    Call(Thread& t, Slot<Fn>& slot) noexcept : t_(t), slot_(slot) {
        std::lock_guard<std::mutex> held(lock());
        sink_ = slot.cur_;
        if (sink_ != nullptr)
            ++sink_->calls;
        t.inSink = true;
    }
    ~Call() {
        t_.inSink = false;
        if (sink_ == nullptr)
            return;
        bool destroy = false;
        {
            std::lock_guard<std::mutex> held(lock());
            if (--sink_->calls == 0 && sink_ != slot_.cur_) {
                destroy = sink_->retired;
                released().notify_all();
            }
        }
        if (destroy)
            delete sink_;
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    const Fn* fn() const noexcept { return sink_ != nullptr ? &sink_->fn : nullptr; }

private:
    Thread& t_;
    Slot<Fn>& slot_;
    Sink<Fn>* sink_ = nullptr;
};

} // namespace zkdg::sinks

#endif
