/*
 * Converts payload bytes to and from the UTF-8 of JSON strings: Utf8 mode copies them without a
 * check, and Latin1 mode trades each byte for the code point of the same number, so the two
 * functions undo each other.
 */
#include "ByteText.h"

#include <cstdio>

#include "ToolError.h"

namespace {

// The code point of a two-byte UTF-8 sequence at s[i] that stays within
// U+00FF, or -1. The JSON reader has already checked that s is UTF-8.
int latin1At(const std::string& s, std::size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80)
        return lead;
    // The leads C2 and C3 alone encode U+0080 to U+00FF: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    if ((lead == 0xC2 || lead == 0xC3) && i + 1 < s.size())
        return ((lead & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
    return -1;
}

} // namespace

std::string bytesFromJson(const std::string& utf8, ByteMode mode, const std::string& field) {
    if (mode == ByteMode::Utf8)
        return utf8;
    std::string bytes;
    bytes.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const int c = latin1At(utf8, i);
        if (c < 0) {
            char where[96];
            std::snprintf(where, sizeof where, " has a character above U+00FF at byte %zu", i);
            throw badInput(field + where + ", which --bytes latin1 cannot carry");
        }
        bytes.push_back(static_cast<char>(c));
        i += c < 0x80 ? 1 : 2;
    }
    return bytes;
}

std::string jsonFromBytes(const std::string& bytes, ByteMode mode) {
    if (mode == ByteMode::Utf8)
        return bytes;
    std::string utf8;
    // At worst each byte is 0x80 or above and becomes two.
    utf8.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            utf8.push_back(ch);
        } else {
            utf8.push_back(static_cast<char>(0xC0 | (b >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return utf8;
}
