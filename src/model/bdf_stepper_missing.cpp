// The build without SUNDIALS: there is no implicit integrator.
#include "bdf_stepper.hpp"

#include "run_error.hpp"

namespace gradbind {

bool bdf_available() { return false; }

// Completes the nested type, since the unique_ptr member needs a full definition where its
// destructor is compiled.
class BdfStepper::Integrator {};

BdfStepper::BdfStepper(const Model&, const BdfSettings&)
{
    throw RunError("this gradbind was built without SUNDIALS CVODE: no --integrator bdf");
}

BdfStepper::~BdfStepper() = default;

StepVerdict BdfStepper::advance(const Model&, const State&, State&)
{
    // No object outlives the throwing constructor, so this only satisfies the interface; the
    // verdict is one that leaves `next` unwritten.
    StepVerdict verdict;
    verdict.kind = StepVerdict::Kind::interrupted;
    return verdict;
}

BdfStatistics BdfStepper::statistics() const { return {}; }

BdfSettings BdfStepper::settings() const { return {}; }

void BdfStepper::start_at(int) {}

}  // namespace gradbind
