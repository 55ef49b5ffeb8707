// POSIX: posix_spawn, with the child's pipes fed and drained together by
// poll, so that large inputs and outputs cannot deadlock on a full pipe, and
// waited on by poll's timeout in a conversation.
#include "ToolRunner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Starts a child with its three standard streams on pipes and moves the bytes through them on one
// thread. runProgram goes from spawn through a poll loop, which writes the input and collects both
// outputs, to reap; runPipeline is the same call with /bin/sh as the program. A Conversation keeps
// its child in a Process between calls: send writes, await and finish read through drainUntil, and
// finish or else the destructor reaps. Failed system calls are thrown through check, and spawn
// leaves SIGPIPE ignored in the whole calling process.
extern char** environ;

namespace {

// The callers' comparisons with errno are evaluated in the argument, before anything here could
// change it.
void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string(what) + " failed");
}

// fd[0] is the read end and fd[1] the write end; -1 marks an end already closed, which the
// destructor and poll both pass over.
struct Pipe {
    int fd[2] = {-1, -1};
    // Close-on-exec keeps our ends out of the child: one that held the write end of its own input
    // would never see that input end.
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
    // One read per call, of at most 65536 bytes: poll has promised only that one read will not
    // block.
    char buf[1 << 16];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
        out.append(buf, static_cast<std::size_t>(n));
    // A read broken off by a signal leaves the stream open for another try; 0 bytes or another
    // error ends it.
    return n > 0 || (n < 0 && errno == EINTR);
}

// Starts the program on the pipes, keeping only our ends of them.
pid_t spawn(const std::vector<std::string>& argv, Pipe& in, Pipe& out, Pipe& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies that dup2 makes lack close-on-exec, so descriptors 0, 1 and 2 survive the exec
    // while the pipes' own numbers close.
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
    // An ignored signal stays ignored across exec, and the set above counts only with this flag.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    // Writing to a child that has closed its input then fails with EPIPE instead of killing this
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<char*> args;
    // The pointers borrow from argv's strings, which must live until posix_spawn returns.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // No search of PATH: argv must have a first word, and it is the program's path. The error
    // comes back as the result, not in errno.
    const int spawned = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    check(spawned == 0, "posix_spawn");
    // A write end of out or err left open here would keep drain from ever seeing the end of that
    // stream.
    in.closeEnd(0);
    out.closeEnd(1);
    err.closeEnd(1);
    return pid;
}

// its exit status, as RunResult counts it
int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        check(errno == EINTR, "waitpid");
    // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

RunResult runProgram(const std::vector<std::string>& argv, const std::string& input) {
    Pipe in, out, err;
    const pid_t pid = spawn(argv, in, out, err);
    // poll reports room for some bytes, not for all that remain; a blocking write could wait on a
    // child that itself waits for us to drain its output.
    check(fcntl(in.fd[1], F_SETFL, O_NONBLOCK) == 0, "fcntl");

    RunResult result;
    std::size_t written = 0;
    if (input.empty())
        in.closeEnd(1);
    bool outOpen = true, errOpen = true;
    // The loop ends with the two output streams, not with the input: what a child leaves unread is
    // dropped.
    while (outOpen || errOpen) {
        // poll passes over negative descriptors: the streams already at their end
        pollfd fds[3] = {{outOpen ? out.fd[0] : -1, POLLIN, 0},
                         {errOpen ? err.fd[0] : -1, POLLIN, 0},
                         {in.fd[1], POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0) {
            check(errno == EINTR, "poll");
            continue;
        }
        // Any event counts, not POLLIN alone: a closed write end may show only as POLLHUP, and it
        // takes the read of 0 bytes to mark the stream ended.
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
    result.status = reap(pid);
    return result;
}

struct Conversation::Process {
    Pipe in, out, err;
    pid_t pid = 0;
    bool open[2] = {true, true}; // standard output, standard error
    // Indexed as open is; drainUntil appends to it, and finish moves it out.
    std::string bytes[2];

    // Reads what is there until wanted() or both streams end, and no later
    // than deadline; false once the deadline has passed.
    template <class Wanted>
    bool drainUntil(std::chrono::steady_clock::time_point deadline, Wanted wanted) {
        // wanted() is asked first, so bytes already collected satisfy a caller without a poll,
        // even past the deadline.
        while (!wanted() && (open[0] || open[1])) {
            // Rounded up, so that the last 0.4 ms still count as 1 and not as a deadline already
            // passed.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd fds[2] = {{open[0] ? out.fd[0] : -1, POLLIN, 0},
                             {open[1] ? err.fd[0] : -1, POLLIN, 0}};
            // poll takes an int: a deadline at time_point::max() is waited for in slices of at
            // most 1 << 30 ms, the loop coming round after each.
            if (poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1 << 30))) < 0) {
                check(errno == EINTR, "poll");
                continue;
            }
            for (int i = 0; i < 2; ++i)
                if (open[i] && fds[i].revents != 0)
                    open[i] = drain(i == 0 ? out.fd[0] : err.fd[0], bytes[i]);
        }
        return true;
    }
};

Conversation::Conversation(const std::vector<std::string>& argv)
    : m_process(std::make_unique<Process>()) {
    m_process->pid = spawn(argv, m_process->in, m_process->out, m_process->err);
}

// After finish there is no process left to end; otherwise the child is killed and then reaped, so
// that no zombie remains.
Conversation::~Conversation() {
    if (!m_process)
        return;
    kill(m_process->pid, SIGKILL);
    reap(m_process->pid);
}

// The descriptor blocks, and nothing drains the outputs meanwhile. A child that has closed its
// input makes this throw, where runProgram lets it pass.
void Conversation::send(const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n =
            write(m_process->in.fd[1], bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            check(errno == EINTR, "write");
            continue;
        }
        written += static_cast<std::size_t>(n);
    }
}

std::string Conversation::await(Stream stream, std::size_t size, std::chrono::milliseconds bound) {
    // A reference, so that the condition below sees the string grow; the caller gets a copy, which
    // may be longer than size or, after the bound, shorter.
    const std::string& bytes = m_process->bytes[stream == Stream::Out ? 0 : 1];
    m_process->drainUntil(std::chrono::steady_clock::now() + bound,
                          [&] { return bytes.size() >= size; });
    return bytes;
}

RunResult Conversation::finish(std::chrono::milliseconds bound) {
    m_process->in.closeEnd(1);
    // A condition that is never met makes drainUntil run until both streams end or the bound
    // passes.
    if (!m_process->drainUntil(std::chrono::steady_clock::now() + bound, [] { return false; }))
        kill(m_process->pid, SIGKILL);
    RunResult result;
    result.status = reap(m_process->pid);
    // what a killed program left in the pipes
    m_process->drainUntil(std::chrono::steady_clock::time_point::max(), [] { return false; });
    result.out = std::move(m_process->bytes[0]);
    result.err = std::move(m_process->bytes[1]);
    // Keeps the destructor from signalling a pid already reaped; no other call may follow on this
    // conversation.
    m_process.reset();
    return result;
}

RunResult runPipeline(const std::vector<std::string>& first, const std::vector<std::string>& second,
                      const std::string& input) {
    // each word single-quoted, its own single quotes as '\''
    const auto words = [](const std::vector<std::string>& argv) {
        std::string line;
        for (const std::string& a : argv) {
            line += " '";
            // it's becomes 'it'\''s': close the quotes, an escaped quote, open them again.
            for (char c : a)
                line += c == '\'' ? std::string("'\\''") : std::string(1, c);
            line += "'";
        }
        return line;
    };
    // The shell's status is that of the second command; both commands share one stderr.
    return runProgram({"/bin/sh", "-c", words(first) + " |" + words(second)}, input);
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write, and an error in
    // flushing the last bytes counts as well.
    return std::fclose(f) == 0 && written;
}

bool removeFile(const std::string& path) {
    return std::remove(path.c_str()) == 0;
}

unsigned long currentProcessId() {
    return static_cast<unsigned long>(getpid());
}
