// TraceCapture: records what the library traces while it lives.
#ifndef QARMSG61_TESTS_TRACECAPTURE_H
#define QARMSG61_TESTS_TRACECAPTURE_H

#include <mutex>
#include <string>
#include <vector>

#include <QarMsgDiag.h>
#include <zkdg61.h>

// Holds copies of the file name and text, so a record stays readable after the sink call that made
// it.
struct DumpRecord {
    std::string file;
    int line;
    std::string text;
    bool operator==(const DumpRecord& o) const {
        return file == o.file && line == o.line && text == o.text;
    }
};

class TraceCapture {
public:
    // With dump on, the library's trace points also dump, with their position.
    explicit TraceCapture(bool dump = false) {
        // The sink captures this, so the object must stay at one address while the sink is set.
        ZkdgSetTraceSink([this](const char* text) {
            std::lock_guard<std::mutex> lock(mutex_);
            traces_.emplace_back(text);
        });
        if (dump) {
            // The sink is in place before dumping is switched on, so the first dump is already
            // recorded.
            ZkdgSetDumpSink([this](const char* file, int line, const char* text) {
                std::lock_guard<std::mutex> lock(mutex_);
                dumps_.push_back({file, line, text});
            });
            ZkdgSetDumping(DIAG_DUMP_ID, true);
        }
    }
    // Clears the sinks and switches dumping off, whatever was set before the capture; it does not
    // restore earlier sinks.
    ~TraceCapture() {
        ZkdgSetTraceSink(nullptr);
        ZkdgSetDumpSink(nullptr);
        ZkdgSetDumping(DIAG_DUMP_ID, false);
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Returns a copy made under the lock, so a caller can walk it while other threads trace.
    std::vector<std::string> traces() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return traces_;
    }
    std::vector<DumpRecord> dumps() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return dumps_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        traces_.clear();
        dumps_.clear();
    }

private:
    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> traces_;
    std::vector<DumpRecord> dumps_;
};

#endif
