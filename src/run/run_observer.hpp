#pragma once
// What the entry point follows of a run: the model once every check has
// passed, then the progress of the time loop.

#include "model.hpp"
#include "table_log.hpp"

namespace gradbind {

class Checkpointer;
struct ZembOutput;

// The rows of state n, at time t, are written; `tables` logs every table
// created so far; `series` holds the accounts of the series up to state n.
struct RunProgress {
    int n = 0;
    double t = 0.0;
    TableLog& tables;
    const ZembOutput* series = nullptr;
};

class RunObserver {
public:
    virtual ~RunObserver() = default;
    // Every check has passed and the model is fixed (its time grid final);
    // the run will use `threads` threads and log its tables in `tables`. No
    // result file exists yet.
    virtual void checks_passed(const Model& model, int threads, TableLog& tables) = 0;
    virtual void state_done(const RunProgress& progress) = 0;
    // Where the checkpoints of the run go, once the checks have passed; null
    // for none.
    virtual Checkpointer* checkpoints() { return nullptr; }
};

}  // namespace gradbind
