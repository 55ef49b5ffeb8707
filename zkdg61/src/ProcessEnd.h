// Whether the process is ending, for what a Windows DLL tears down as it is
// detached. ExitProcess stops every other thread wherever it was, maybe
// inside the heap's lock or the loader's, before it detaches the DLLs: a free
// or a lock then can wait for ever on a thread that is gone
// (docs/reliability.md). So what a detach would tear down is left to the
// process when the process is ending, and torn down as before when
// FreeLibrary unloads the DLL.
//
// Each DLL that carries zkdg61's objects (libzkdg61.dll, qarmsg61c.dll, the
// Python module) has the entry of DllMainWin32.cpp, which tells it; a static
// library has none, and it answers false, as it does off Windows.
#ifndef ZKDG61_PROCESSEND_H
#define ZKDG61_PROCESSEND_H

#include <new>
#include <utility>

namespace zkdg {

#if defined(_WIN32)
// True from DLL_PROCESS_DETACH with a non-null lpReserved on. The runtime's
// entry calls DllMain before the DLL's static destructors, on their thread;
// ExitProcess runs the exiting thread's fiber-local callbacks before either.
bool processEnding() noexcept;
void noteProcessDetach(bool processEnds) noexcept;
#else
constexpr bool processEnding() noexcept {
    return false;
}
#endif

// A static T destroyed with its library, unless the process is ending: for
// the statics whose destructors free memory or take a lock.
template <class T> class TornDownOnUnload {
public:
    template <class... Args> explicit TornDownOnUnload(Args&&... args) {
        ::new (static_cast<void*>(bytes_)) T(std::forward<Args>(args)...);
    }
    ~TornDownOnUnload() {
        if (!processEnding())
            get().~T();
    }
    TornDownOnUnload(const TornDownOnUnload&) = delete;
    TornDownOnUnload& operator=(const TornDownOnUnload&) = delete;

    T& get() noexcept { return *std::launder(reinterpret_cast<T*>(bytes_)); }
    T* operator->() noexcept { return &get(); }

private:
    alignas(T) unsigned char bytes_[sizeof(T)];
};

} // namespace zkdg

#endif
