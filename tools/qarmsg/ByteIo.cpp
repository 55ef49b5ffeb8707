/*
 * Moves raw bytes between the program and its files or standard streams, and on Windows converts
 * names between UTF-16 and a byte form. InputFile reads from the system handle or descriptor, and
 * readInput drains one into a string. Output has two routes: writeOutput goes through stdio and
 * flushes, while HeldOutput queues text for both streams and sends it in the order added, through
 * writeAll and past stdio's buffers. Failures reach the caller as badInput, except a failed write
 * to standard error, which is dropped.
 */
#include "ByteIo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "ToolError.h"

namespace {

#ifdef _WIN32
// WTF-8 back to the UTF-16 it came from; a byte of no sequence becomes U+FFFD.
std::wstring wideName(const std::string& bytes) {
    std::wstring wide;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
        const unsigned lead = byte(i);
        const std::size_t length = lead < 0x80       ? 1
                                   : lead >> 5 == 6  ? 2
                                   : lead >> 4 == 14 ? 3
                                   : lead >> 3 == 30 ? 4
                                                     : 0;
        // The mask keeps the payload bits of the lead byte: for 0xE2, length 3, it is 0x0f and
        // leaves 2.
        unsigned long code = length == 1 ? lead : lead & (0x7fu >> length);
        bool ok = length != 0 && i + length <= bytes.size();
        for (std::size_t k = 1; ok && k < length; ++k) {
            ok = byte(i + k) >> 6 == 2;
            code = code << 6 | (byte(i + k) & 0x3fu);
        }
        // The smallest code each length may carry, which refuses overlong forms: C0 80 decodes to
        // 0, below 0x80. Surrogate codes are let through on purpose, so a lone one from
        // argumentBytes survives the round trip.
        static const unsigned long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || code < kLeast[length] || code > 0x10ffff) {
            wide.push_back(L'\xfffd');
            // Only one byte is passed over, so the next is tried as a lead itself: E2 41 gives
            // U+FFFD and then 'A'.
            ++i;
            continue;
        }
        // wchar_t holds 16 bits here, so U+1F600 is split: 0xF600 remains after the subtraction,
        // giving D83D and DE00.
        if (code >= 0x10000) {
            wide.push_back(static_cast<wchar_t>(0xd800 + ((code - 0x10000) >> 10)));
            wide.push_back(static_cast<wchar_t>(0xdc00 + ((code - 0x10000) & 0x3ff)));
        } else {
            wide.push_back(static_cast<wchar_t>(code));
        }
        i += length;
    }
    return wide;
}
#endif

} // namespace

void useBinaryStandardStreams() {
#ifdef _WIN32
    // Text mode would translate line endings and so change the bytes passing through.
    for (std::FILE* stream : {stdin, stdout, stderr})
        _setmode(_fileno(stream), _O_BINARY);
#endif
}

#ifdef _WIN32
std::vector<std::string> argumentBytes(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int a = 0; a < argc; ++a) {
        std::string bytes;
        for (const wchar_t* w = argv[a]; *w != L'\0'; ++w) {
            unsigned long code = static_cast<unsigned long>(*w);
            // a surrogate pair is one character; a lone surrogate stays itself
            if (code >= 0xd800 && code < 0xdc00 && w[1] >= 0xdc00 && w[1] < 0xe000)
                code =
                    0x10000 + ((code - 0xd800) << 10) + (static_cast<unsigned long>(*++w) - 0xdc00);
            if (code < 0x80) {
                bytes.push_back(static_cast<char>(code));
                continue;
            }
            // Number of continuation bytes. U+20AC has tail 2: the lead is E0 | 2 = E2, then the
            // loop adds 82 and AC, six bits at a time from the top.
            const int tail = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
            static const unsigned char kLead[] = {0, 0xc0, 0xe0, 0xf0};
            bytes.push_back(static_cast<char>(kLead[tail] | code >> (6 * tail)));
            for (int k = tail - 1; k >= 0; --k)
                bytes.push_back(static_cast<char>(0x80 | ((code >> (6 * k)) & 0x3f)));
        }
        args.push_back(std::move(bytes));
    }
    return args;
}
#endif

// Reads to the end of input, however short the single reads are; zero bytes are kept because the
// append goes by count.
std::string readInput(const std::string& path) {
    InputFile file(path);
    std::string bytes;
    char chunk[1 << 16];
    std::size_t n = 0;
    while ((n = file.read(chunk, sizeof chunk)) > 0)
        bytes.append(chunk, n);
    return bytes;
}

namespace {

#ifdef _WIN32
HANDLE handleOf(std::FILE* file) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

// as much of size as one ReadFile or WriteFile takes
DWORD chunkOf(std::size_t size) {
    // A DWORD has 32 bits, so a plain cast of exactly 4 GiB would ask for 0 bytes. Larger sizes
    // are capped at 1 GiB, and callers must go by the count really moved.
    constexpr DWORD kMost = DWORD{1} << 30;
    return size < kMost ? static_cast<DWORD>(size) : kMost;
}

std::string windowsError(DWORD error) {
    return "Windows error " + std::to_string(error);
}

// false, with the reason, when the bytes could not all be written
bool writeAll(std::FILE* stream, const char* bytes, std::size_t size, std::string& why) {
    const HANDLE to = handleOf(stream);
    while (size > 0) {
        const DWORD chunk = chunkOf(size);
        DWORD n = 0;
        if (WriteFile(to, bytes, chunk, &n, nullptr) == 0) {
            why = windowsError(GetLastError());
            return false;
        }
        bytes += n;
        size -= n;
    }
    return true;
}
#else
bool writeAll(std::FILE* stream, const char* bytes, std::size_t size, std::string& why) {
    const int to = fileno(stream);
    while (size > 0) {
        // A write may take only part of the bytes, so the loop advances by n; one interrupted by a
        // signal before writing anything is repeated unchanged.
        const ssize_t n = ::write(to, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::strerror(errno);
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
#endif

} // namespace

// An empty path or "-" selects standard input. If opening fails the constructor throws, so the
// destructor does not run.
InputFile::InputFile(const std::string& path) {
    const bool standard = path.empty() || path == "-";
    m_name = standard ? "standard input" : path;
#ifdef _WIN32
    m_file = standard ? stdin : _wfopen(wideName(path).c_str(), L"rb");
    if (m_file == nullptr)
        throw badInput("cannot open " + path + ": " + std::strerror(errno));
    // Standard input is borrowed, and the destructor must leave it open.
    m_owned = !standard;
    m_handle = handleOf(m_file);
#else
    m_fd = standard ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        throw badInput("cannot open " + path + ": " + std::strerror(errno));
    m_owned = !standard;
#endif
}

InputFile::~InputFile() {
    if (!m_owned)
        return;
#ifdef _WIN32
    std::fclose(m_file);
#else
    ::close(m_fd);
#endif
}

// Returns between 1 and size bytes, or 0 at the end of input; a short count does not mean the end.
std::size_t InputFile::read(char* to, std::size_t size) {
#ifdef _WIN32
    const DWORD want = chunkOf(size);
    DWORD n = 0;
    if (ReadFile(static_cast<HANDLE>(m_handle), to, want, &n, nullptr) != 0)
        return n;
    const DWORD error = GetLastError();
    // a pipe whose writer has closed it is at its end
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
        return 0;
    throw badInput("cannot read " + m_name + ": " + windowsError(error));
#else
    for (;;) {
        const ssize_t n = ::read(m_fd, to, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            throw badInput("cannot read " + m_name + ": " + std::strerror(errno));
    }
#endif
}

void writeOutput(const std::string& bytes) {
    // the result did not get through: never report that as done
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0)
        throw badInput(std::string("cannot write standard output: ") + std::strerror(errno));
}

HeldOutput::~HeldOutput() {
    try {
        flush();
    } catch (...) {
        // the failure under way, if any, is the one to tell
    }
}

// Neighbouring pieces for one stream share a run, whose end is an offset into m_bytes. Adding "ab"
// and "c" for output, then "d" for errors, leaves two runs ending at 3 and 4.
void HeldOutput::add(bool toErr, std::string_view bytes) {
    if (bytes.empty())
        return;
    if (m_runs.empty() || m_runs.back().toErr != toErr)
        m_runs.push_back({toErr, m_bytes.size()});
    m_bytes.append(bytes);
    m_runs.back().end = m_bytes.size();
}

void HeldOutput::flush() {
    std::size_t begin = 0;
    std::string why;
    for (const Run& run : m_runs) {
        const bool written =
            writeAll(run.toErr ? stderr : stdout, m_bytes.data() + begin, run.end - begin, why);
        // A run stores only its end, so begin must move on even after a failed write to standard
        // error.
        begin = run.end;
        if (!written && !run.toErr) {
            // Emptied before the throw, so that the flush in the destructor does not send the same
            // bytes again; later runs are dropped too.
            m_bytes.clear();
            m_runs.clear();
            throw badInput("cannot write standard output: " + why);
        }
    }
    m_bytes.clear();
    m_runs.clear();
}
