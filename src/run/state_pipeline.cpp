#include "state_pipeline.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "field_array.hpp"

namespace gradbind {

namespace {

void copy_rows(const RealArray& from, RealArray& to)
{
    std::copy(&from.flat(1), &from.flat(1) + from.size(), &to.flat(1));
}

}  // namespace

StatePipeline::StatePipeline(const Model& model, SeriesSink& sink, int threads)
    : model_(model), sink_(sink)
{
    const Input& in = model.in;
    batch_size_ = batch_size(threads, model.grid.points);
    slots_.resize(2 * static_cast<std::size_t>(batch_size_));
    for (Slot& slot : slots_) slot.state.create(in, model.grid.points);
    batches_[0].first = 0;
    batches_[1].first = batch_size_;
    scratch_.resize(static_cast<std::size_t>(threads));
    for (StateScratch& scratch : scratch_) create_scratch(in, scratch);
    // The workers block every signal (they inherit the mask they are started
    // with), so that an interruption reaches the driver's thread, which
    // checks for it between steps.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        for (int w = 0; w < threads - 1; ++w) workers_.emplace_back(&StatePipeline::work, this, w);
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        stop_workers();
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

StatePipeline::~StatePipeline() { stop_workers(); }

void StatePipeline::stop_workers()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void StatePipeline::submit(int n, const State& state)
{
    Batch& batch = batches_[filling_];
    Slot& slot = slots_[static_cast<std::size_t>(batch.first + batch.count)];
    slot.n = n;
    slot.output_step = sink_.series_row(n);
    // The totals are read by the masses and the shift of output steps, and
    // at every state by the dissipation rate of the model's energy balance
    // and the check of the two-reaction equilibrium.
    if (slot.output_step || is_on(model_.in.energydiss) || model_.in.nrxn == 2) {
        copy_rows(state.totals, slot.state.totals);
    }
    copy_rows(state.species, slot.state.species);
    slot.state.integrals = state.integrals;
    if (++batch.count == batch_size_) hand_over();
}

void StatePipeline::drain()
{
    if (batches_[filling_].count > 0) hand_over();
    if (in_flight_) {
        finish(batches_[1 - filling_]);
        in_flight_ = false;
    }
}

// Hands the filled batch to the workers, then records the one handed over
// before it, whose slots the driver fills next.
void StatePipeline::hand_over()
{
    Batch& filled = batches_[filling_];
    filled.published.store(filled.count, std::memory_order_relaxed);
    filled.done.store(0, std::memory_order_relaxed);
    // A worker late for an earlier round may take an item of this one: the
    // release makes the count and the states copied into the slots visible
    // to it. (Taken before the reset, its item is past every count.)
    filled.next.store(0, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = &filled;
        ++generation_;
    }
    work_ready_.notify_all();
    if (in_flight_) finish(batches_[1 - filling_]);
    in_flight_ = true;
    filling_ = 1 - filling_;
}

void StatePipeline::finish(Batch& batch)
{
    evaluate(batch, scratch_.back());
    {
        std::unique_lock<std::mutex> lock(mutex_);
        batch_done_.wait(lock, [&] { return batch.done.load(std::memory_order_acquire) == batch.count; });
    }
    for (int i = 0; i < batch.count; ++i) {
        const Slot& slot = slots_[static_cast<std::size_t>(batch.first + i)];
        sink_.record(slot.n, model_.time.time_of(slot.n), slot.result);
    }
    batch.count = 0;
}

// Evaluates the states of the batch that nobody has taken yet.
void StatePipeline::evaluate(Batch& batch, StateScratch& scratch)
{
    for (;;) {
        // The count of the round the item belongs to, visible through the
        // reset of `next` that the item follows.
        const int i = batch.next.fetch_add(1, std::memory_order_acq_rel);
        const int count = batch.published.load(std::memory_order_relaxed);
        if (i >= count) return;
        Slot& slot = slots_[static_cast<std::size_t>(batch.first + i)];
        slot.result = sink_.evaluate(slot.n, slot.state, scratch);
        if (batch.done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
            std::lock_guard<std::mutex> lock(mutex_);
            batch_done_.notify_one();
        }
    }
}

void StatePipeline::work(int worker)
{
    std::uint64_t seen = 0;
    for (;;) {
        Batch* batch = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_ready_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
            batch = current_;
        }
        evaluate(*batch, scratch_[static_cast<std::size_t>(worker)]);
    }
}

int StatePipeline::batch_size(int threads, int points)
{
    // States per thread and batch: enough work to outweigh handing it over,
    // few enough that the states in flight stay in the cache of a core.
    return threads * std::clamp(1024 / points, 1, 16);
}

namespace {

// The work of the analyses of one state per grid point, in nanoseconds of
// the development machine (bench/analyses_bench.cpp, BM_StateCost): the
// dual potentials about 5, the three free energies (seven logarithms with
// the dual potentials) about 10, the model's energy balance about 3, the
// two-reaction equilibrium check about 2, each integrated row 0.3.
double analysis_work_per_point(const Input& in)
{
    const bool dual = is_on(in.dualpotl) || is_on(in.energydiss);
    const bool energies = is_on(in.chemenergy) || is_on(in.energydiss);
    const bool balance = is_on(in.energydiss);
    const double rows = (dual ? 2.0 : 0.0) + (energies ? 3.0 * in.ns : 0.0) + (balance ? 2.0 : 0.0);
    return (dual ? 5.0 : 0.0) + (energies ? 10.0 * in.ns / 3.0 : 0.0) + (balance ? 3.0 : 0.0) +
           (in.nrxn == 2 ? 2.0 : 0.0) + 0.3 * rows;
}

}  // namespace

int useful_threads(const Input& in, int grid_points, int nt)
{
    const double work = analysis_work_per_point(in);
    const double points = static_cast<double>(grid_points);
    // Threads pay for their start only when the analyses of the whole run
    // take some 20 ms, and for the hand-over of a batch only when a
    // thread's share of it (batch_size states) takes some 10 us.
    if (work * points * nt < 20e6 || work * points * StatePipeline::batch_size(1, grid_points) < 10e3) return 1;
    // The thread that steps also copies each state for the workers (about
    // 0.3 ns per value) and steps it (the explicit step about 6 ns per
    // point, the implicit integrator's sampling of a state about as much;
    // 5 is taken). With less work than that per state no worker gains
    // anything; with more, workers help until about twice the ratio of the
    // two (measured: a worker waits for its next batch about half the
    // time, the states being handed over two batches at a time).
    const bool totals_copied = is_on(in.energydiss) || in.nrxn == 2;
    const double driver = 5.0 + 0.3 * (in.ns + (totals_copied ? in.ncq : 0));
    if (work < driver) return 1;
    return 1 + static_cast<int>(2.0 * work / driver);
}

bool exact_threads_asked()
{
    const char* value = std::getenv("GRADBIND_EXACT_THREADS");
    return value != nullptr && std::string_view(value) == "1";
}

int choose_threads(const RunOptions& options, const Input& in, int points, int nt)
{
    // The copies of the state in flight (two batches) take at most a quarter
    // of the memory of the machine; fewer threads need fewer copies.
    const double state_bytes = 8.0 * (in.ncq + in.ns) * static_cast<double>(points);
    const double memory = static_cast<double>(physical_memory_bytes());
    int fitting = 1024;
    while (fitting > 1 && memory > 0.0 &&
           2.0 * StatePipeline::batch_size(fitting, points) * state_bytes > memory / 4.0) {
        fitting = fitting / 2;
    }
    if (options.threads >= 1 && options.exact_threads) return std::min(options.threads, fitting);
    const int useful = std::min(useful_threads(in, points, nt), fitting);
    if (options.threads >= 1) return std::min(options.threads, useful);
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int available = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
    // Beyond eight threads the time step itself, which runs on one, is the limit.
    return std::clamp(std::min(available, useful), 1, 8);
}

}  // namespace gradbind
