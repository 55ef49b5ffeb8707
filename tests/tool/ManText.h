// The man page as its reader sees the words: without roff's escapes for
// minus, font changes and zero-width breaks.
#ifndef QARMSG61_TESTS_MANTEXT_H
#define QARMSG61_TESTS_MANTEXT_H

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

inline std::string manText() {
    std::ifstream in(QARMSG_MAN_PAGE);
    EXPECT_TRUE(in) << "cannot read " << QARMSG_MAN_PAGE;
    std::ostringstream raw;
    raw << in.rdbuf();
    const std::string page = raw.str();
    std::string text;
    for (std::size_t i = 0; i < page.size(); ++i) {
        if (page[i] != '\\' || i + 1 == page.size()) {
            text.push_back(page[i]);
        } else if (page[i + 1] == '-') {
            text.push_back('-');
            ++i;
        } else if (page[i + 1] == '&') {
            ++i;
        } else if (page[i + 1] == 'f' && i + 2 < page.size()) {
            i += 2;
        } else {
            text.push_back(page[i]);
        }
    }
    return text;
}

#endif
