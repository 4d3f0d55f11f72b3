// run.nc in a build without netCDF-C: the options that ask for it are
// refused before a run starts, so nothing here is ever reached by a run.

#include "run_error.hpp"
#include "run_netcdf.hpp"

namespace gradbind {

bool netcdf_available() { return false; }

std::unique_ptr<RunDataset> create_run_dataset(const OutputFolder&, const DatasetAttributes&,
                                               const DatasetLayout&)
{
    throw RunError("run.nc: this gradbind is built without netCDF-C (Debian: libnetcdf-dev)");
}

std::unique_ptr<RunDataset> reopen_run_dataset(const OutputFolder&, const DatasetLayout&,
                                               const DatasetPosition&)
{
    throw RunError("run.nc: this gradbind is built without netCDF-C (Debian: libnetcdf-dev)");
}

}  // namespace gradbind
