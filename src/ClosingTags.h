// ClosingTags: where each of a few closing tags first stands in a text, found
// in one walk that ends at the first "</msg>" (or at the NUL), so that the
// cuts of the parser's walk read a large payload once, not once per cut.
// Its words (cut, walk) are those of the glossary in docs/design.md.
#ifndef CLOSINGTAGS_H
#define CLOSINGTAGS_H

#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "Precondition.h"
#include "TagSearch.h"

namespace closingtags {
namespace {

using tagsearch::npos;

// Tags::tags: closing tags, "</msg>" first, each told apart from the others
// by its third byte (the walk tests that byte alone before the whole tag).
template <class Tags> class ClosingTags {
public:
    static constexpr std::size_t kCount = std::size(Tags::tags);

    // The walk goes from "/" to "/", since every closing tag has one just
    // after its "<": a text full of "<" then costs one strchr.
    explicit ClosingTags(const char* text) : text_(text) {
        first_.fill(npos);
        for (const char* slash = tagsearch::nextByte(text, '/');
             slash != nullptr && first_[0] == npos; slash = tagsearch::nextByte(slash + 1, '/')) {
            if (slash == text || slash[-1] != '<')
                continue;
            const char* lt = slash - 1;
            for (std::size_t i = 0; i < kCount; ++i)
                if (lt[2] == Tags::tags[i][2] && first_[i] == npos &&
                    tagsearch::hasTagAt(lt, Tags::tags[i]))
                    first_[i] = static_cast<std::size_t>(lt - text);
        }
    }

    // the offset of the first "</msg>", npos when there is none
    std::size_t msg() const { return first_[0]; }

    // The first occurrence of tag in view, as findTag(view, tag) gives it.
    // The view is a range of the text that ends at or before the first
    // "</msg>": the walk stopped there, so a tag found first at or after the
    // view's start is the view's first only because no view reaches past it.
    std::size_t findIn(std::string_view view, std::string_view tag) const {
        if (view.size() < tag.size())
            return npos; // the empty view of a failed cut among them
        const auto from = static_cast<std::size_t>(view.data() - text_);
        QARMSG_ASSERT(first_[0] != npos && from + view.size() <= first_[0]);
        for (std::size_t i = 0; i < kCount; ++i) {
            if (tag.size() != Tags::tags[i].size() ||
                !tagsearch::hasTagAt(tag.data(), Tags::tags[i]))
                continue;
            const std::size_t at = first_[i];
            if (at == npos) // none before the first "</msg>", nor in the view
                return npos;
            if (at >= from)
                return at + tag.size() <= from + view.size() ? at - from : npos;
            break; // it stands before the view: search the view itself
        }
        return tagsearch::findTag(view, tag);
    }

private:
    static constexpr bool toldApart() {
        for (std::size_t i = 0; i < kCount; ++i)
            for (std::size_t j = i + 1; j < kCount; ++j)
                if (Tags::tags[i][2] == Tags::tags[j][2])
                    return false;
        return Tags::tags[0] == "</msg>";
    }
    static_assert(toldApart(), "the closing tags differ in their third byte, </msg> first");

    const char* text_;
    std::array<std::size_t, kCount> first_;
};

} // namespace
} // namespace closingtags

#endif
