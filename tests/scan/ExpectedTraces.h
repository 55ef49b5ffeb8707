// The traces the scanning operations make, for building expected sequences.
#ifndef QARMSG61_TESTS_EXPECTEDTRACES_H
#define QARMSG61_TESTS_EXPECTEDTRACES_H

#include <initializer_list>
#include <string>
#include <vector>

namespace expected {

using Traces = std::vector<std::string>;

inline const std::string kPatternLength = "bStringStarts - ERROR invalid pattern length\n";

inline Traces cat(std::initializer_list<Traces> parts) {
    Traces all;
    for (const Traces& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// n failed prefix tests for want of length
inline Traces lengths(std::size_t n) {
    return Traces(n, kPatternLength);
}

// the three traces of a failed scan; whole is the text up to its first NUL
inline Traces failedScan(const std::string& whole) {
    return {"iGetNextTagType - ERROR no valid tag type found in...\n", whole + "\n", "\n"};
}

inline std::string noOpen(const std::string& tag) {
    return "bGetTaggedSection - Unable to find opening character - " + tag + "\n";
}
inline std::string noClose(const std::string& tag) {
    return "bGetTaggedSection - Unable to find closing character - " + tag + "\n";
}

} // namespace expected

#endif
