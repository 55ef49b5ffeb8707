// Symbol visibility for the message library's public classes: exported from
// the DLL that is being built and imported by its hosts on Windows, visible
// on ELF, and nothing for a static library, whose targets define
// QARMSG61_STATIC for every user. Written here rather than generated, so
// that one file serves every build of an install and hosts that build
// without CMake read the same.
#ifndef QARMSGEXPORT_H
#define QARMSGEXPORT_H

#if defined(QARMSG61_STATIC)
#define QARMSG61_API
#elif defined(_WIN32) || defined(__CYGWIN__)
#if defined(QARMSG61_BUILDING_DLL)
#define QARMSG61_API __declspec(dllexport)
#else
#define QARMSG61_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define QARMSG61_API __attribute__((visibility("default")))
#else
#define QARMSG61_API
#endif

// MSVC warns (C4251) that the records' std::string members have no DLL
// interface. The interface is meant for hosts of the same compiler and C++
// runtime, which share those types' definitions.
#if defined(_MSC_VER)
#define QARMSG61_NO_DLL_INTERFACE_WARNING_BEGIN                                                    \
    __pragma(warning(push)) __pragma(warning(disable : 4251))
#define QARMSG61_NO_DLL_INTERFACE_WARNING_END __pragma(warning(pop))
#else
#define QARMSG61_NO_DLL_INTERFACE_WARNING_BEGIN
#define QARMSG61_NO_DLL_INTERFACE_WARNING_END
#endif

#endif
