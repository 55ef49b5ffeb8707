// The host that calls only the builder and the parser.
#include "HostTraces.h"

bool watchTraces() {
    return false;
}

std::vector<std::string> takeTraces() {
    return {};
}

void stopWatching() {}
