// Windows: CreateProcessW, with the child's pipes fed and drained by a thread
// each, so that large inputs and outputs cannot deadlock on a full pipe.
#include "ToolRunner.h"

#include <algorithm>
#include <cstdio>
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

RunResult run(const std::wstring& application, std::wstring commandLine, const std::string& input) {
    Pipe in(true), out(false), err(false);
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
    Handle processHandle, threadHandle;
    processHandle.h = process.hProcess;
    threadHandle.h = process.hThread;
    // only the child holds its ends now, so each stream ends with the child
    in.read.reset();
    out.write.reset();
    err.write.reset();

    RunResult result;
    std::thread feeder([&] {
        feed(in.write.h, input);
        in.write.reset();
    });
    std::thread errDrainer([&] { drain(err.read.h, result.err); });
    drain(out.read.h, result.out);
    feeder.join();
    errDrainer.join();
    check(WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0, "WaitForSingleObject");
    DWORD code = 0;
    check(GetExitCodeProcess(process.hProcess, &code) != 0, "GetExitCodeProcess");
    result.status = static_cast<int>(code);
    return result;
}

} // namespace

RunResult runProgram(const std::vector<std::string>& argv, const std::string& input) {
    std::wstring commandLine;
    for (const std::string& a : argv)
        commandLine += (commandLine.empty() ? L"" : L" ") + quoted(widen(a));
    return run(widen(argv.at(0)), commandLine, input);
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
