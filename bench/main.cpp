// The benchmark program's entry point. --heap=default runs on the C library's
// heap as it comes; --heap=keep, the default, keeps freed pages.
#include <malloc.h>

#include <cstdio>
#include <cstring>

#include <benchmark/benchmark.h>

namespace {

// Takes --heap=... out of the arguments; false on a value it does not know.
bool takeHeapFlag(int& argc, char** argv, bool& keepPages) {
    int kept = 1;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--heap=", 7) != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        const char* value = argv[i] + 7;
        if (std::strcmp(value, "keep") == 0)
            keepPages = true;
        else if (std::strcmp(value, "default") == 0)
            keepPages = false;
        else
            ok = false;
    }
    argc = kept;
    argv[argc] = nullptr;
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    bool keepPages = true;
    if (!takeHeapFlag(argc, argv, keepPages)) {
        std::fputs("qarmsg61_bench: --heap takes keep or default\n", stderr);
        return 1;
    }
    // A long-running host's heap keeps its pages. Without this, a free that
    // shrinks the heap makes the next allocation fault its pages back in, and
    // a case's time would depend on where the case before it left the heap.
    if (keepPages) {
        mallopt(M_TRIM_THRESHOLD, 512 << 20);
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::AddCustomContext("heap", keepPages ? "keeps freed pages" : "default");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
