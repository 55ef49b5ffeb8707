#include "TraceLog.h"

#include <cstdio>
#include <cstring>
#include <new>

#include <zkdg61.h>

#include "ByteIo.h"

// The tool calls the library from one thread only, so the sink needs no lock.
TraceLog::TraceLog(bool echo, HeldOutput* held) : m_echo(echo), m_held(held) {
    // without its sink the tool could not say why a text was refused
    if (!ZkdgSetTraceSink([this](const char* pszText) { onTrace(pszText); }))
        throw std::bad_alloc();
}

TraceLog::~TraceLog() {
    ZkdgSetTraceSink(nullptr);
}

void TraceLog::echo(const char* pszText) noexcept {
    if (m_held != nullptr) {
        try {
            m_held->err(pszText);
            return;
        } catch (const std::bad_alloc&) {
            // out of its place beats lost
        }
    }
    std::fwrite(pszText, 1, std::strlen(pszText), stderr);
}

std::string TraceLog::lastLine() const {
    std::string line = m_last;
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

void TraceLog::onTrace(const char* pszText) noexcept {
    if (m_muted)
        return;
    if (m_echo)
        echo(pszText);
    try {
        m_last = pszText;
    } catch (const std::bad_alloc&) {
        m_last.clear(); // a sink must not throw; a missing reason beats a wrong one
    }
}
