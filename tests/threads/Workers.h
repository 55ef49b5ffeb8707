// The workers of the thread tests: each runs its rounds while another
// thread changes the sinks, for as long as running says some are left.
#ifndef QARMSG61_TESTS_WORKERS_H
#define QARMSG61_TESTS_WORKERS_H

#include <atomic>
#include <thread>
#include <vector>

// Runs oneRound(worker, round) for each round on each of workers threads,
// counting running down as each thread is done; returns the sum of what the
// rounds returned, their broken results.
template <class Round>
int runWorkers(int workers, int rounds, std::atomic<int>& running, const Round& oneRound) {
    std::atomic<int> broken{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([w, rounds, &running, &broken, &oneRound] {
            for (int r = 0; r < rounds; ++r)
                broken += oneRound(w, r);
            --running;
        });
    for (std::thread& t : threads)
        t.join();
    return broken.load();
}

#endif
