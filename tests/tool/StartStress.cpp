// Starts the tool again and again as the tool tests do, through the runner's
// three pipes and its feeding and draining threads, and counts the starts
// that fail; scripts/stress-windows runs many of these side by side.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "ToolRunner.h"

int main(int argc, char** argv) {
    const long runs = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (runs <= 0) {
        std::fprintf(stderr, "usage: %s RUNS\n", argv[0]);
        return 2;
    }
    const std::string json = R"({"type":"bcst","data":"hello"})";
    const std::string text = "<msg><bcst><ndat>hello</ndat></bcst></msg>";
    long failedStarts = 0;
    long wrong = 0;
    for (long i = 0; i < runs; ++i) {
        try {
            const RunResult r = runProgram({QARMSG_TOOL, "build"}, json);
            if (r.status != 0 || r.out != text || !r.err.empty()) {
                ++wrong;
                std::fprintf(stderr, "run %ld: status %d, stdout \"%s\", stderr \"%s\"\n", i,
                             r.status, r.out.c_str(), r.err.c_str());
            }
        } catch (const std::exception& e) {
            ++failedStarts;
            std::fprintf(stderr, "run %ld: %s\n", i, e.what());
        }
    }
    std::printf("starts %ld failed %ld wrong %ld\n", runs, failedStarts, wrong);
    return failedStarts == 0 && wrong == 0 ? 0 : 1;
}
