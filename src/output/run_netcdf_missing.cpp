// run.nc in a build without netCDF-C: the options that ask for it are
// refused before a run starts, and a run that starts from an earlier one
// reads its tables instead, so nothing here is ever reached by a run.

#include "run_error.hpp"
#include "run_netcdf.hpp"

namespace gradbind {

namespace {

[[noreturn]] void missing()
{
    throw RunError("run.nc: this gradbind is built without netCDF-C (Debian: libnetcdf-dev)");
}

}  // namespace

bool netcdf_available() { return false; }

std::shared_ptr<const NetcdfLibrary> load_netcdf() { missing(); }

std::unique_ptr<RunDataset> create_run_dataset(std::shared_ptr<const NetcdfLibrary>,
                                               const OutputFolder&, const DatasetAttributes&,
                                               const DatasetLayout&)
{
    missing();
}

std::unique_ptr<RunDataset> reopen_run_dataset(std::shared_ptr<const NetcdfLibrary>,
                                               const OutputFolder&, const DatasetLayout&,
                                               const DatasetPosition&)
{
    missing();
}

std::vector<std::vector<double>> read_dataset_profiles(const std::shared_ptr<const NetcdfLibrary>&,
                                                       const std::string&,
                                                       const std::vector<std::string>&, int)
{
    missing();
}

}  // namespace gradbind
