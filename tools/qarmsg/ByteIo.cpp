#include "ByteIo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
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
        unsigned long code = length == 1 ? lead : lead & (0x7fu >> length);
        bool ok = length != 0 && i + length <= bytes.size();
        for (std::size_t k = 1; ok && k < length; ++k) {
            ok = byte(i + k) >> 6 == 2;
            code = code << 6 | (byte(i + k) & 0x3fu);
        }
        static const unsigned long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || code < kLeast[length] || code > 0x10ffff) {
            wide.push_back(L'\xfffd');
            ++i;
            continue;
        }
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

std::string readInput(const std::string& path) {
    InputFile file(path);
    std::string bytes;
    char chunk[1 << 16];
    std::size_t n = 0;
    while ((n = file.read(chunk, sizeof chunk)) > 0)
        bytes.append(chunk, n);
    return bytes;
}

InputFile::InputFile(const std::string& path) {
    if (path.empty() || path == "-") {
        m_file = stdin;
        m_name = "standard input";
        return;
    }
#ifdef _WIN32
    m_file = _wfopen(wideName(path).c_str(), L"rb");
#else
    m_file = std::fopen(path.c_str(), "rb");
#endif
    if (m_file == nullptr)
        throw badInput("cannot open " + path + ": " + std::strerror(errno));
    m_name = path;
    m_owned = true;
}

InputFile::~InputFile() {
    if (m_owned)
        std::fclose(m_file);
}

std::size_t InputFile::read(char* to, std::size_t size) {
    const std::size_t n = std::fread(to, 1, size, m_file);
    if (n == 0 && std::ferror(m_file))
        throw badInput("cannot read " + m_name + ": " + std::strerror(errno));
    return n;
}

void writeSome(const std::string& bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
        throw badInput(std::string("cannot write standard output: ") + std::strerror(errno));
}

void writeOutput(const std::string& bytes) {
    writeSome(bytes);
    // the result did not get through: never report that as done
    if (std::fflush(stdout) != 0)
        throw badInput(std::string("cannot write standard output: ") + std::strerror(errno));
}
