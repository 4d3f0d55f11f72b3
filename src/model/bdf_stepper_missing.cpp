// The build without SUNDIALS: there is no implicit integrator.
#include "bdf_stepper.hpp"

#include "run_error.hpp"

namespace gradbind {

bool bdf_available() { return false; }

class BdfStepper::Integrator {};

BdfStepper::BdfStepper(const Input&, const BdfSettings&)
{
    throw RunError("this gradbind was built without SUNDIALS CVODE: no --integrator bdf");
}

BdfStepper::~BdfStepper() = default;

BdfVerdict BdfStepper::advance(const Input&, double, double, const RealArray&, RealArray&,
                               RealArray&)
{
    return BdfVerdict::Interrupted;
}

BdfStatistics BdfStepper::statistics() const { return {}; }

}  // namespace gradbind
