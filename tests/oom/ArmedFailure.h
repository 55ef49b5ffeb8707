// The failure that the out-of-memory tests arm: with the operator new of
// ReplacedNew.h, the t_failAt-th allocation from now on of the running thread
// fails. Include it in exactly one source file of a program, in place of
// ReplacedNew.h.
#ifndef QARMSG61_TESTS_ARMEDFAILURE_H
#define QARMSG61_TESTS_ARMEDFAILURE_H

#include <cstddef>
#include <string>

#include "ReplacedNew.h"

namespace {

thread_local long t_failAt = -1;    // allocations left before the failing one; -1: none
thread_local bool t_failed = false; // the armed failure happened
thread_local bool t_failedNothrow = false;

// what repeats until it is size bytes long
std::string longText(const char* what, std::size_t size) {
    std::string s;
    while (s.size() < size)
        s += what;
    return s;
}

} // namespace

bool replacednew::failAllocation(bool nothrow) noexcept {
    if (t_failAt >= 0 && t_failAt-- == 0) {
        t_failed = true;
        t_failedNothrow = nothrow;
        return true;
    }
    return false;
}

using replacednew::g_live;

#endif
