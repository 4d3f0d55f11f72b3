#pragma once
// run.nc read back in the tests through netCDF-C, which the tests link when
// the program is built with it: variables by name (so that a variable read
// here is found whether or not it is also a coordinate), their shapes and
// values, and every value of the dataset at once for comparing two runs.
// Without netCDF-C every dataset fails to open, saying so; the tests of
// run.nc skip before they get here when the program says it was built
// without it.

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if GRADBIND_TEST_DATASETS
#include <netcdf.h>
#endif

namespace e2e {

class Dataset {
public:
    explicit Dataset(const std::filesystem::path& path)
    {
#if GRADBIND_TEST_DATASETS
        status_ = nc_open(path.c_str(), NC_NOWRITE, &id_);
#else
        (void)path;
#endif
    }
    ~Dataset()
    {
#if GRADBIND_TEST_DATASETS
        if (status_ == NC_NOERR) nc_close(id_);
#endif
    }
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;

    bool opened() const { return status_ == 0; }
    std::string error() const
    {
#if GRADBIND_TEST_DATASETS
        return nc_strerror(status_);
#else
        return "the tests are built without netCDF-C";
#endif
    }

    bool has(const std::string& name) const { return variable(name) >= 0; }

    // The lengths of the dimensions of a variable, slowest first (empty
    // when there is no such variable).
    std::vector<std::size_t> shape(const std::string& name) const
    {
        std::vector<std::size_t> lengths;
#if GRADBIND_TEST_DATASETS
        const int var = variable(name);
        int rank = 0;
        if (var < 0 || nc_inq_varndims(id_, var, &rank) != NC_NOERR) return lengths;
        std::vector<int> dims(static_cast<std::size_t>(rank));
        nc_inq_vardimid(id_, var, dims.data());
        for (int dim : dims) {
            std::size_t length = 0;
            nc_inq_dimlen(id_, dim, &length);
            lengths.push_back(length);
        }
#else
        (void)name;
#endif
        return lengths;
    }

    // Every value of a numeric variable as doubles, the last dimension
    // fastest (empty when there is no such variable).
    std::vector<double> values(const std::string& name) const
    {
        std::size_t count = 1;
        for (std::size_t length : shape(name)) count *= length;
        if (!has(name)) return {};
        std::vector<double> data(count);
#if GRADBIND_TEST_DATASETS
        if (count > 0 && nc_get_var_double(id_, variable(name), data.data()) != NC_NOERR) return {};
#endif
        return data;
    }

    // Row `row` of a variable on (dimension, x): `width` values.
    std::vector<double> row(const std::string& name, std::size_t row, std::size_t width) const
    {
        const std::vector<double> all = values(name);
        if ((row + 1) * width > all.size()) return {};
        return {all.begin() + static_cast<std::ptrdiff_t>(row * width),
                all.begin() + static_cast<std::ptrdiff_t>((row + 1) * width)};
    }

    // Every variable in order: its name, its shape and the bytes of its
    // values, without the attributes (which name the run).
    std::string all_values() const
    {
        std::string text;
#if GRADBIND_TEST_DATASETS
        int count = 0;
        nc_inq_nvars(id_, &count);
        for (int var = 0; var < count; ++var) {
            char name[NC_MAX_NAME + 1] = {};
            nc_type type = NC_NAT;
            nc_inq_varname(id_, var, name);
            nc_inq_vartype(id_, var, &type);
            std::size_t size = 0, values = 1;
            nc_inq_type(id_, type, nullptr, &size);
            text += name;
            for (std::size_t length : shape(name)) {
                text += ' ';
                text += std::to_string(length);
                values *= length;
            }
            text += ":";
            std::string bytes(values * size, '\0');
            if (values > 0 && nc_get_var(id_, var, bytes.data()) != NC_NOERR) bytes = "unreadable";
            text += bytes + "\n";
        }
#endif
        return text;
    }

private:
    int variable(const std::string& name) const
    {
        int var = -1;
#if GRADBIND_TEST_DATASETS
        if (!opened() || nc_inq_varid(id_, name.c_str(), &var) != NC_NOERR) return -1;
#else
        (void)name;
#endif
        return var;
    }

    int status_ = -1;
    int id_ = -1;
};

}  // namespace e2e
