// The host that watches the traces through a sink.
#include "HostTraces.h"

#include <utility>

#include <zkdg61.h>

namespace {
std::vector<std::string> g_traces;
}

bool watchTraces() {
    return ZkdgSetTraceSink([](const char* text) { g_traces.emplace_back(text); });
}

std::vector<std::string> takeTraces() {
    return std::exchange(g_traces, {});
}

void stopWatching() {
    ZkdgSetTraceSink(nullptr);
}
