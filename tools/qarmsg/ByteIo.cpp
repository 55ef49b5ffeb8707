#include "ByteIo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ToolError.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string readAll(std::FILE* in, const std::string& name) {
    std::string bytes;
    char chunk[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        bytes.append(chunk, n);
    if (std::ferror(in))
        throw badInput("cannot read " + name + ": " + std::strerror(errno));
    return bytes;
}

} // namespace

std::string readInput(const std::string& path) {
    if (path.empty() || path == "-")
        return readAll(stdin, "standard input");
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        throw badInput("cannot open " + path + ": " + std::strerror(errno));
    return readAll(file.get(), path);
}

void writeOutput(const std::string& bytes) {
    // the result did not get through: never report that as done
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0)
        throw badInput(std::string("cannot write standard output: ") + std::strerror(errno));
}
