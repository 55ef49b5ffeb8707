// Payload bytes against JSON strings. Message texts are 8-bit and JSON is
// UTF-8: by default bytes must be UTF-8 already; latin1 maps byte n to U+00nn.
#ifndef QARMSG_TOOL_BYTETEXT_H
#define QARMSG_TOOL_BYTETEXT_H

#include <string>

enum class ByteMode { Utf8, Latin1 };

// The payload bytes of a JSON string's UTF-8; field names it in errors.
std::string bytesFromJson(const std::string& utf8, ByteMode mode, const std::string& field);

// The UTF-8 for a JSON string of the payload bytes. In Utf8 mode the bytes are
// returned as they are: the JSON writer refuses them if they are not UTF-8.
std::string jsonFromBytes(const std::string& bytes, ByteMode mode);

#endif
