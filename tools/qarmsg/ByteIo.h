// Whole-input reads and unchanged writes, in binary.
#ifndef QARMSG_TOOL_BYTEIO_H
#define QARMSG_TOOL_BYTEIO_H

#include <string>

// All bytes of the file, or of standard input when path is "-" or empty.
std::string readInput(const std::string& path);

// Writes the bytes to standard output as they are and flushes.
void writeOutput(const std::string& bytes);

#endif
