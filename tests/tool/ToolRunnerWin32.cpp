// Windows: CreateProcessW, with the child's pipes fed and drained by a thread
// each, so that large inputs and outputs cannot deadlock on a full pipe, and
// waited on through a condition variable in a conversation.
#include "ToolRunner.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

// no min and max macros to hide std::min
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string(what) + " failed, error " +
                                 std::to_string(GetLastError()));
}

std::wstring widen(const std::string& utf8) {
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(utf8.size());
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    check(n > 0, "MultiByteToWideChar");
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), n);
    return wide;
}

// One argument as the C runtime splits a command line: quoted when it holds
// blanks or quotes, a quote escaped with a backslash, and the backslashes
// before a quote, the closing one included, doubled.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring q = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        q.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        q.push_back(c);
    }
    q.append(2 * backslashes, L'\\');
    q.push_back(L'"');
    return q;
}

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (h != nullptr)
            CloseHandle(h);
        h = nullptr;
    }
};

// A pipe whose child end the child inherits and whose parent end it does not.
struct Pipe {
    Handle read, write;
    explicit Pipe(bool childReads) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        check(CreatePipe(&read.h, &write.h, &inherit, 0) != 0, "CreatePipe");
        HANDLE parentEnd = childReads ? write.h : read.h;
        check(SetHandleInformation(parentEnd, HANDLE_FLAG_INHERIT, 0) != 0, "SetHandleInformation");
    }
};

void drain(HANDLE from, std::string& out) {
    char buf[1 << 16];
    DWORD n = 0;
    // ends with ERROR_BROKEN_PIPE once the child's end is closed
    while (ReadFile(from, buf, sizeof buf, &n, nullptr) != 0 && n > 0)
        out.append(buf, n);
}

void feed(HANDLE to, const std::string& input) {
    std::size_t written = 0;
    while (written < input.size()) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(input.size() - written, 1 << 16));
        DWORD n = 0;
        // a child that stops reading early simply gets no more
        if (WriteFile(to, input.data() + written, chunk, &n, nullptr) == 0)
            return;
        written += n;
    }
}

// Starts the program on the pipes, keeping only our ends of them, so that
// each stream ends with the child.
void start(const std::wstring& application, std::wstring commandLine, Pipe& in, Pipe& out,
           Pipe& err, Handle& processHandle) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.read.h;
    startup.hStdOutput = out.write.h;
    startup.hStdError = err.write.h;
    PROCESS_INFORMATION process{};
    check(CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                         nullptr, nullptr, &startup, &process) != 0,
          "CreateProcessW");
    processHandle.h = process.hProcess;
    CloseHandle(process.hThread);
    in.read.reset();
    out.write.reset();
    err.write.reset();
}

int exitCode(HANDLE process) {
    check(WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0, "WaitForSingleObject");
    DWORD code = 0;
    check(GetExitCodeProcess(process, &code) != 0, "GetExitCodeProcess");
    return static_cast<int>(code);
}

RunResult run(const std::wstring& application, std::wstring commandLine, const std::string& input) {
    Pipe in(true), out(false), err(false);
    Handle process;
    start(application, std::move(commandLine), in, out, err, process);
    RunResult result;
    std::thread feeder([&] {
        feed(in.write.h, input);
        in.write.reset();
    });
    std::thread errDrainer([&] { drain(err.read.h, result.err); });
    drain(out.read.h, result.out);
    feeder.join();
    errDrainer.join();
    result.status = exitCode(process.h);
    return result;
}

std::wstring commandLineOf(const std::vector<std::string>& argv) {
    std::wstring commandLine;
    for (const std::string& a : argv)
        commandLine += (commandLine.empty() ? L"" : L" ") + quoted(widen(a));
    return commandLine;
}

} // namespace

RunResult runProgram(const std::vector<std::string>& argv, const std::string& input) {
    return run(widen(argv.at(0)), commandLineOf(argv), input);
}

struct Conversation::Process {
    Pipe in{true}, out{false}, err{false};
    Handle process;
    std::mutex lock;
    std::condition_variable changed;
    bool open[2] = {true, true}; // standard output, standard error
    std::string bytes[2];
    std::thread drainers[2];

    void drainInto(int i, HANDLE from) {
        char buf[1 << 16];
        DWORD n = 0;
        while (ReadFile(from, buf, sizeof buf, &n, nullptr) != 0 && n > 0) {
            const std::lock_guard<std::mutex> hold(lock);
            bytes[i].append(buf, n);
            changed.notify_all();
        }
        const std::lock_guard<std::mutex> hold(lock);
        open[i] = false;
        changed.notify_all();
    }

    // Waits until wanted() or both streams end, no later than deadline;
    // false once the deadline has passed.
    template <class Wanted>
    bool waitUntil(std::chrono::steady_clock::time_point deadline, Wanted wanted) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_until(hold, deadline,
                                  [&] { return wanted() || (!open[0] && !open[1]); });
    }

    // the streams end with the program, and the threads with them
    void join() {
        for (std::thread& t : drainers)
            if (t.joinable())
                t.join();
    }
};

Conversation::Conversation(const std::vector<std::string>& argv)
    : m_process(std::make_unique<Process>()) {
    Process& p = *m_process;
    start(widen(argv.at(0)), commandLineOf(argv), p.in, p.out, p.err, p.process);
    p.drainers[0] = std::thread([&p] { p.drainInto(0, p.out.read.h); });
    p.drainers[1] = std::thread([&p] { p.drainInto(1, p.err.read.h); });
}

Conversation::~Conversation() {
    if (!m_process)
        return;
    m_process->in.write.reset();
    TerminateProcess(m_process->process.h, 1);
    m_process->join();
}

void Conversation::send(const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        DWORD n = 0;
        check(WriteFile(m_process->in.write.h, bytes.data() + written,
                        static_cast<DWORD>(bytes.size() - written), &n, nullptr) != 0,
              "WriteFile");
        written += n;
    }
}

std::string Conversation::await(Stream stream, std::size_t size, std::chrono::milliseconds bound) {
    const int i = stream == Stream::Out ? 0 : 1;
    m_process->waitUntil(std::chrono::steady_clock::now() + bound,
                         [&] { return m_process->bytes[i].size() >= size; });
    const std::lock_guard<std::mutex> hold(m_process->lock);
    return m_process->bytes[i];
}

RunResult Conversation::finish(std::chrono::milliseconds bound) {
    m_process->in.write.reset();
    if (!m_process->waitUntil(std::chrono::steady_clock::now() + bound, [] { return false; }))
        TerminateProcess(m_process->process.h, 1);
    m_process->join();
    RunResult result;
    result.status = exitCode(m_process->process.h);
    result.out = std::move(m_process->bytes[0]);
    result.err = std::move(m_process->bytes[1]);
    m_process.reset();
    return result;
}

RunResult runPipeline(const std::vector<std::string>& first, const std::vector<std::string>& second,
                      const std::string& input) {
    // cmd.exe takes a leading / for a switch and splits at blanks only: the
    // program's path with backslashes, and each word in plain quotes
    const auto words = [](const std::vector<std::string>& argv) {
        std::wstring line;
        for (std::size_t i = 0; i < argv.size(); ++i) {
            std::wstring word = widen(argv[i]);
            if (i == 0)
                for (wchar_t& c : word)
                    c = c == L'/' ? L'\\' : c;
            line += L" \"" + word + L"\"";
        }
        return line;
    };
    wchar_t comspec[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"ComSpec", comspec, MAX_PATH);
    check(n > 0 && n < MAX_PATH, "GetEnvironmentVariableW(ComSpec)");
    // /s: the outer quotes go, the line between them is run as it stands
    return run(comspec, L"cmd.exe /d /s /c \"" + words(first) + L" |" + words(second) + L"\"",
               input);
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::FILE* f = _wfopen(widen(path).c_str(), L"wb");
    if (f == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

bool removeFile(const std::string& path) {
    return _wremove(widen(path).c_str()) == 0;
}

unsigned long currentProcessId() {
    return GetCurrentProcessId();
}
