// Texts built to make a scan or a cut slow: each must still cost a small,
// constant multiple of one pass.
#include <memory>
#include <string>

#include <QarMsgParser.h>

#include "BenchSupport.h"

namespace {

enum class Hostile { AllLt, LtLetter, MsgAllLt, OpenNdat };

// A text of exactly n bytes (n of at least 64).
std::string hostileText(Hostile kind, std::size_t n) {
    switch (kind) {
    case Hostile::AllLt:
        return std::string(n, '<');
    case Hostile::LtLetter: {
        // "n" is the letter with the most candidate tags
        std::string s;
        s.reserve(n);
        while (s.size() + 2 <= n)
            s += "<n";
        s.resize(n, '<');
        return s;
    }
    case Hostile::MsgAllLt:
        return "<msg>" + std::string(n - 11, '<') + "</msg>";
    case Hostile::OpenNdat: {
        // every cut finds its opening tag and searches the rest for its close
        const std::string head = "<msg><bcst>";
        const std::string tail = "</bcst></msg>";
        std::string s = head;
        s.reserve(n);
        while (s.size() + 6 + tail.size() <= n)
            s += "<ndat>";
        s.resize(n - tail.size(), 'x');
        return s + tail;
    }
    }
    return {};
}

void BM_ParseHostile(benchmark::State& state, Hostile kind) {
    const std::string text = hostileText(kind, static_cast<std::size_t>(state.range(0)));
    bench::run(state, text.size(), [&text] {
        CQarMsgParser parser(text);
        const std::unique_ptr<tagBCMSG> record(parser.lpParseMsg());
        benchmark::DoNotOptimize(record.get());
    });
}

BENCHMARK_CAPTURE(BM_ParseHostile, all_lt, Hostile::AllLt)
    ->Apply(bench::hostileSizes)
    ->Arg(16 << 20);
BENCHMARK_CAPTURE(BM_ParseHostile, lt_letter, Hostile::LtLetter)->Apply(bench::hostileSizes);
BENCHMARK_CAPTURE(BM_ParseHostile, msg_all_lt, Hostile::MsgAllLt)->Apply(bench::hostileSizes);
BENCHMARK_CAPTURE(BM_ParseHostile, open_ndat, Hostile::OpenNdat)->Apply(bench::hostileSizes);

} // namespace
