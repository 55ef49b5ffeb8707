// Symbol visibility for the message library's public classes.
#ifndef QARMSGEXPORT_H
#define QARMSGEXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define QARMSG61_API __attribute__((visibility("default")))
#else
#define QARMSG61_API
#endif

#endif
