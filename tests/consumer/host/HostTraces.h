// How the host sees the library's traces. One build of the host watches them
// through zkdg61; the others call nothing of zkdg61, as most hosts don't, so
// that they start only if the installed libraries find each other.
#ifndef QARMSG61_HOST_HOSTTRACES_H
#define QARMSG61_HOST_HOSTTRACES_H

#include <string>
#include <vector>

// Starts watching; false when this build of the host does not watch.
bool watchTraces();

// The traces since the last call.
std::vector<std::string> takeTraces();

void stopWatching();

#endif
