// The byte searches under the parser's scans and cuts and under the reader.
// None of them traces.
// Its words (scan, cut) are those of the glossary in docs/design.md.
#ifndef TAGSEARCH_H
#define TAGSEARCH_H

#include <cstddef>
#include <cstring>
#include <string_view>

namespace tagsearch {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The next byte c at or after s in a NUL-terminated text, or null at its end.
// The first bytes are tested here before strchr is called: in a hostile text
// the next one is often a byte or two away, and the call would cost more.
inline const char* nextByte(const char* s, char c) {
    for (int i = 0; i < 8; ++i, ++s) {
        if (*s == c)
            return s;
        if (*s == '\0')
            return nullptr;
    }
    return std::strchr(s, c);
}

// True when s begins with tag. Byte by byte: s may end (at its NUL) before
// tag does, and the compare stops at the first difference.
inline bool hasTagAt(const char* s, std::string_view tag) {
    for (std::size_t i = 0; i < tag.size(); ++i)
        if (s[i] != tag[i])
            return false;
    return true;
}

// The first occurrence of tag (not empty) in text, as text.find(tag) gives
// it; the first byte is tested before memchr is called, as in nextByte.
inline std::size_t findTag(std::string_view text, std::string_view tag) {
    for (std::size_t pos = 0; text.size() - pos >= tag.size(); ++pos) {
        if (text[pos] != tag[0]) {
            const void* hit =
                std::memchr(text.data() + pos, tag[0], text.size() - tag.size() + 1 - pos);
            if (hit == nullptr)
                return npos;
            pos = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        }
        if (hasTagAt(text.data() + pos, tag))
            return pos;
    }
    return npos;
}

} // namespace
} // namespace tagsearch

#endif
