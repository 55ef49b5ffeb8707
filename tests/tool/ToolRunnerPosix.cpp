// POSIX: posix_spawn, with the child's pipes fed and drained together by
// poll, so that large inputs and outputs cannot deadlock on a full pipe.
#include "ToolRunner.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string(what) + " failed");
}

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { check(pipe2(fd, O_CLOEXEC) == 0, "pipe2"); }
    ~Pipe() {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
    void closeEnd(int i) {
        close(fd[i]);
        fd[i] = -1;
    }
};

// Reads what is there into out; false at the end of the stream.
bool drain(int fd, std::string& out) {
    char buf[1 << 16];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
        out.append(buf, static_cast<std::size_t>(n));
    return n > 0 || (n < 0 && errno == EINTR);
}

} // namespace

RunResult runProgram(const std::vector<std::string>& argv, const std::string& input) {
    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    // the child gets the default SIGPIPE even though we ignore it here
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &pipeOnly);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    check(spawned == 0, "posix_spawn");
    in.closeEnd(0);
    out.closeEnd(1);
    err.closeEnd(1);
    check(fcntl(in.fd[1], F_SETFL, O_NONBLOCK) == 0, "fcntl");

    RunResult result;
    std::size_t written = 0;
    if (input.empty())
        in.closeEnd(1);
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        // poll passes over negative descriptors: the streams already at their end
        pollfd fds[3] = {{outOpen ? out.fd[0] : -1, POLLIN, 0},
                         {errOpen ? err.fd[0] : -1, POLLIN, 0},
                         {in.fd[1], POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0) {
            check(errno == EINTR, "poll");
            continue;
        }
        if (outOpen && fds[0].revents != 0)
            outOpen = drain(out.fd[0], result.out);
        if (errOpen && fds[1].revents != 0)
            errOpen = drain(err.fd[0], result.err);
        if (in.fd[1] >= 0 && fds[2].revents != 0) {
            const ssize_t n = write(in.fd[1], input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            // a child that stops reading early (EPIPE) simply gets no more
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
                in.closeEnd(1);
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        check(errno == EINTR, "waitpid");
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult runPipeline(const std::vector<std::string>& first, const std::vector<std::string>& second,
                      const std::string& input) {
    // each word single-quoted, its own single quotes as '\''
    const auto words = [](const std::vector<std::string>& argv) {
        std::string line;
        for (const std::string& a : argv) {
            line += " '";
            for (char c : a)
                line += c == '\'' ? std::string("'\\''") : std::string(1, c);
            line += "'";
        }
        return line;
    };
    return runProgram({"/bin/sh", "-c", words(first) + " |" + words(second)}, input);
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

bool removeFile(const std::string& path) {
    return std::remove(path.c_str()) == 0;
}

unsigned long currentProcessId() {
    return static_cast<unsigned long>(getpid());
}
