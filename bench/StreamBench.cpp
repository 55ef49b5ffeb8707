// The qarmsg tool over a stream of 1 KiB broadcasts, run as a user runs it:
// parse --each and read --each of a file, standard output to /dev/null. The
// time is wall time, process start included; the counter max_rss_kib is the
// tool's peak resident memory, which stays that of one piece of the stream.
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchSupport.h"

extern char** environ;

namespace {

// a file of n broadcasts of 1 KiB payload each, on lines of their own
std::string streamFile(std::size_t n) {
    const std::string path = "/tmp/qarmsg61-bench-stream-" + std::to_string(getpid());
    const std::string message = bench::messageText(bench::Kind::Broadcast, bench::payload(1024));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    for (std::size_t i = 0; f != nullptr && i < n; ++i) {
        std::fwrite(message.data(), 1, message.size(), f);
        std::fputc('\n', f);
    }
    if (f != nullptr)
        std::fclose(f);
    return path;
}

// Runs the tool once; false when it could not be run or did not exit 0.
bool runTool(const char* command, const std::string& path, long& maxRssKib) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string tool = QARMSG_TOOL;
    std::string sub = command;
    std::string each = "--each";
    std::string file = path;
    char* argv[] = {tool.data(), sub.data(), each.data(), file.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return false;
    maxRssKib = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_ToolEach(benchmark::State& state, const char* command) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::string path = streamFile(n);
    const std::size_t bytes =
        n * (bench::messageText(bench::Kind::Broadcast, bench::payload(1024)).size() + 1);
    long maxRss = 0;
    for (auto _ : state) {
        if (!runTool(command, path, maxRss)) {
            state.SkipWithError("the tool failed");
            break;
        }
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes));
    state.counters["max_rss_kib"] = static_cast<double>(maxRss);
}

// 64 Ki messages, some 68 MB; and 4 Ki, whose peak memory the larger matches
BENCHMARK_CAPTURE(BM_ToolEach, parse, "parse")
    ->Arg(4096)
    ->Arg(65536)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToolEach, read, "read")
    ->Arg(4096)
    ->Arg(65536)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
