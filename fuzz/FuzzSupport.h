// What the harnesses share: the tag strings, a reader over the input bytes
// and the check that stops a run on a broken promise.
#ifndef QARMSG61_FUZZ_SUPPORT_H
#define QARMSG61_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <QarMsgKinds.h>

// A broken promise is a finding: say which, then stop where a debugger or the
// fuzzer's crash report shows the stack.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);    \
            __builtin_trap();                                                                      \
        }                                                                                          \
    } while (0)

namespace fuzz {

// every opening and closing tag of the message format: the message's and the
// field tags, then each kind's, from the table of kinds
inline const std::vector<std::string>& tags() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> t;
        const auto pair = [&t](const char* word) {
            t.push_back(std::string("<") + word + ">");
            t.push_back(std::string("</") + word + ">");
        };
        pair(QARMSG_MESSAGE_TAG_INFO.pszWord);
        for (const tagMSGTAGINFO& tag : QARMSG_FIELD_TAG_INFO)
            pair(tag.pszWord);
        for (const tagMSGKINDINFO& kind : QARMSG_KIND_INFO)
            pair(kind.pszTag);
        return t;
    }();
    return all;
}

// Takes the input apart from the front; past its end every read gives 0 or
// an empty text, so any input decodes.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    // a text of up to 255 bytes, its length first
    std::string counted() {
        std::size_t n = byte();
        if (n > size_ - pos_)
            n = size_ - pos_;
        std::string s(reinterpret_cast<const char*>(data_) + pos_, n);
        pos_ += n;
        return s;
    }

    std::string rest() {
        std::string s(reinterpret_cast<const char*>(data_) + pos_, size_ - pos_);
        pos_ = size_;
        return s;
    }

    bool empty() const { return pos_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

} // namespace fuzz

#endif
