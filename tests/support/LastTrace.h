// The C interface's last trace of the calling thread, as a string.
#ifndef QARMSG61_TESTS_LASTTRACE_H
#define QARMSG61_TESTS_LASTTRACE_H

#include <string>

#include "qarmsg61c.h"

inline std::string lastTrace() {
    const char* text = nullptr;
    size_t size = 0;
    if (qarmsg_last_trace(&text, &size) != QARMSG_OK)
        return "(failed)";
    return std::string(text, size);
}

#endif
