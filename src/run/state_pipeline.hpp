#pragma once
// Evaluation of the series of several states at once, on worker threads,
// while the time step goes on. The driver copies each new state into a slot
// of the batch being filled; a full batch is handed to the workers, and
// before the driver fills the other batch again it takes the results of
// that one in state order and records them (accumulate, write) itself. So
// accumulation and writing stay in the driver's thread, in state order, and
// the tables are those of a run without threads, byte for byte. A fixed
// number of states is in flight (two batches), whatever the number of
// states of the run, and nothing is allocated after set-up.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "model.hpp"
#include "run_options.hpp"
#include "series_sink.hpp"

namespace gradbind {

class StatePipeline {
public:
    // `threads` >= 2: threads - 1 workers; the driver's thread helps when it
    // would otherwise wait. The states are evaluated and recorded by `sink`.
    StatePipeline(const Model& model, SeriesSink& sink, int threads);
    ~StatePipeline();
    StatePipeline(const StatePipeline&) = delete;
    StatePipeline& operator=(const StatePipeline&) = delete;

    // Enters state n.
    void submit(int n, const State& state);
    // Evaluates and records every state entered so far.
    void drain();

    // States in a batch of a pipeline of `threads` threads on the grid of `in`.
    static int batch_size(int threads, int points);

private:
    struct Slot {
        State state;
        int n = 0;
        bool output_step = false;
        StateAnalyses result;
    };
    struct Batch {
        int first = 0;  // first slot
        int count = 0;                 // states filled in (the driver's own count)
        std::atomic<int> published{0};  // the count of the round handed over
        std::atomic<int> next{0};
        std::atomic<int> done{0};
    };

    void hand_over();
    void finish(Batch& batch);
    void evaluate(Batch& batch, StateScratch& scratch);
    void work(int worker);
    void stop_workers();

    const Model& model_;
    SeriesSink& sink_;
    int batch_size_ = 0;
    std::vector<Slot> slots_;
    Batch batches_[2];
    int filling_ = 0;               // the batch the driver fills
    bool in_flight_ = false;        // the other batch is with the workers
    std::vector<StateScratch> scratch_;  // one per worker, then the driver's
    std::mutex mutex_;
    std::condition_variable work_ready_, batch_done_;
    std::uint64_t generation_ = 0;  // counts the batches handed over
    Batch* current_ = nullptr;      // the batch handed over last
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

// The number of threads of a run: the one asked for, or with 0 the cores
// available to the process (eight at the most), but never more than the
// work of the analyses of a state keeps busy (useful_threads; exactly the
// number asked for with options.exact_threads), nor than the copies of the
// state in flight leave memory for. The run has `nt` states on a grid of
// `points` points.
int choose_threads(const RunOptions& options, const Input& in, int points, int nt);

// The threads that help a run of `nt` states on a grid of `points` points, from the
// work of the analyses of a state (grid points times the analyses on at
// every state) against what the stepping thread spends on a state besides
// it (a step and the copy for the workers): one when that work is the
// smaller, or when a run or a batch has too little of it to pay for
// starting threads and handing states over; else about two more for each
// time it exceeds the stepping thread's.
int useful_threads(const Input& in, int points, int nt);

// Whether the environment asks for exactly the threads of --threads
// (GRADBIND_EXACT_THREADS=1), as the tests of the threads do on runs too
// small to be given them otherwise.
bool exact_threads_asked();

}  // namespace gradbind
