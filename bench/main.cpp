// The benchmark program's entry point.
#include <malloc.h>

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    // A long-running host's heap keeps its pages. Without this, a free that
    // shrinks the heap makes the next allocation fault its pages back in, and
    // a case's time would depend on where the case before it left the heap.
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
