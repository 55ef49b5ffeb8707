// A recording fake of the four diagnostics calls that trace points make.
#ifndef QARMSG61_TESTS_FAKEZKDG_H
#define QARMSG61_TESTS_FAKEZKDG_H

#include <string>
#include <vector>

#include <zkdg61.h>

struct FakeCall {
    std::string name;   // Trace, Get, IsDumping or Dump
    const void* object; // the object returned (Get), asked (IsDumping) or given (Dump)
    long arg;           // Get's iWhich, IsDumping's id, Dump's line
    std::string file;   // Dump only
    const char* format; // Trace and Dump
    std::string text;   // Trace and Dump: the formatted message
};

struct FakeZkdg {
    // Get hands out a different object on each call, so a test can tell which
    // fetch each later call used.
    bool haveObject = true;
    int dumping = 1;
    CZkDiagnostic objects[3];
    int fetches = 0;
    std::vector<FakeCall> calls;
};

// The fake's state, reset by each test.
FakeZkdg& fakeZkdg();

#endif
