// A trace sink that takes each text with its size: for what carries a copy
// of zkdg61 inside it and sets a sink of its own (the C interface, whose sink
// keeps the last trace). It is set as any sink, in the std::function, and
// kept as any sink; zkdg61 finds it there as the sink is set, and its calls
// then go straight to fn with the size that zkdg61 knows already: no call
// through the std::function, no strlen, and in the default store no hold.
// So fn may still be called a little after the setter that replaced it has
// returned, and must be a plain function that lasts as long as its library
// and holds nothing that a setter frees.
#ifndef ZKDG61_SIZEDSINK_H
#define ZKDG61_SIZEDSINK_H

#include <cstddef>
#include <cstring>

namespace zkdg {

struct SizedSink {
    using Fn = void (*)(const char* text, std::size_t size);
    Fn fn;

    // as a std::function called by anyone else
    void operator()(const char* text) const { fn(text, std::strlen(text)); }
};

} // namespace zkdg

#endif
