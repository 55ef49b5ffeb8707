// kPlainPaths: with QARMSG61_PLAIN_PATHS, every fast path gives way to its
// plain twin (the parser walks every text, each cut searches for its closing
// tag itself, the builder appends into the string), so that the suite tests
// the plain forms as it tests the fast ones. Results and traces are the same.
// Its words (cut, twin) are those of the glossary in docs/design.md.
#ifndef PLAINPATHS_H
#define PLAINPATHS_H

#if defined(QARMSG61_PLAIN_PATHS)
inline constexpr bool kPlainPaths = true;
#else
inline constexpr bool kPlainPaths = false;
#endif

#endif
