// The entry of a DLL that carries zkdg61's objects, built into DLLs alone: a
// static library that brought it would clash with its host's own DllMain.
// MinGW's and MSVC's runtimes call it on a detach before they run the DLL's
// static destructors.
#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "ProcessEnd.h"

// lpReserved is null when FreeLibrary unloads the DLL, and not null when the
// process is ending.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH)
        zkdg::noteProcessDetach(reserved != nullptr);
    return TRUE;
}

#endif
