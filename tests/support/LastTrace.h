// The C interface's last trace of the calling thread, as a string, and what
// the interface keeps of a call's traces.
#ifndef QARMSG61_TESTS_LASTTRACE_H
#define QARMSG61_TESTS_LASTTRACE_H

#include <cstddef>
#include <string>
#include <vector>

#include "qarmsg61c.h"

inline std::string lastTrace() {
    const char* text = nullptr;
    size_t size = 0;
    if (qarmsg_last_trace(&text, &size) != QARMSG_OK)
        return "(failed)";
    return std::string(text, size);
}

// Whether kept is what the interface keeps of a call's traces, whole: whole
// itself within QARMSG_LAST_TRACE_MAX; past it, within the bound, whole's
// first bytes and its last, a quarter of the bound each at least, and
// between them a line of its own that counts the bytes left out.
inline bool keptOf(const std::string& kept, const std::string& whole) {
    const size_t max = QARMSG_LAST_TRACE_MAX;
    if (whole.size() <= max)
        return kept == whole;
    if (kept.size() > max)
        return false;
    const std::string before = "[... ";
    const std::string after = " bytes left out ...]\n";
    for (size_t at = kept.find(before); at != std::string::npos; at = kept.find(before, at + 1)) {
        size_t end = at + before.size();
        unsigned long long left = 0;
        while (end < kept.size() && kept[end] >= '0' && kept[end] <= '9')
            left = left * 10 + static_cast<unsigned>(kept[end++] - '0');
        if (end == at + before.size() || kept.compare(end, after.size(), after) != 0 || at == 0 ||
            kept[at - 1] != '\n')
            continue;
        const std::string tail = kept.substr(end + after.size());
        if (left + tail.size() > whole.size())
            continue;
        const size_t head = whole.size() - static_cast<size_t>(left) - tail.size();
        // the line's own newline before it when the head ends inside a line
        const bool ownLine = head == at || (head + 1 == at && whole[head - 1] != '\n');
        if (ownLine && head >= max / 4 && tail.size() >= max / 4 &&
            kept.compare(0, head, whole, 0, head) == 0 &&
            whole.compare(whole.size() - tail.size(), tail.size(), tail) == 0)
            return true;
    }
    return false;
}

// a text's lines, each with its newline
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t newline = text.find('\n', from);
        const std::size_t end = newline == std::string::npos ? text.size() : newline + 1;
        lines.push_back(text.substr(from, end - from));
        from = end;
    }
    return lines;
}

// Whether each line of part stands in whole, in order: a last trace that
// lacks some of its call's traces, and holds no other call's.
inline bool linesWithin(const std::string& part, const std::string& whole) {
    const std::vector<std::string> all = linesOf(whole);
    std::size_t at = 0;
    for (const std::string& line : linesOf(part)) {
        while (at < all.size() && all[at] != line)
            ++at;
        if (at == all.size())
            return false;
        ++at;
    }
    return true;
}

#endif
