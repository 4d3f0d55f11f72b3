// run.nc through netCDF-C, in the classic format with 64-bit data.
//
// Every table of the catalogue that the run writes is a variable defined
// with the header, which is written at time zero with room for the final
// attributes; the records follow, a block of rows at a time, and the
// profiles are written when their tables are. Unwritten snapshots keep a
// NaN time.
//
// The library is not linked: only its header is compiled in, and a run
// that writes run.nc loads it and resolves the functions below by name.

#include <dlfcn.h>
#include <netcdf.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "run_error.hpp"
#include "run_netcdf.hpp"
#include "table_catalogue.hpp"

namespace gradbind {

// The functions of netCDF-C that the writer calls, from the library loaded
// with its symbols kept to itself (nothing of it, HDF5 included, can be
// taken for a symbol of the program).
class NetcdfLibrary {
public:
    NetcdfLibrary();
    ~NetcdfLibrary() { ::dlclose(handle_); }
    NetcdfLibrary(const NetcdfLibrary&) = delete;
    NetcdfLibrary& operator=(const NetcdfLibrary&) = delete;

    decltype(&::nc__create) nc__create = nullptr;
    decltype(&::nc__open) nc__open = nullptr;
    decltype(&::nc_close) nc_close = nullptr;
    decltype(&::nc_strerror) nc_strerror = nullptr;
    decltype(&::nc_set_fill) nc_set_fill = nullptr;
    decltype(&::nc_put_att_double) nc_put_att_double = nullptr;
    decltype(&::nc_put_att_longlong) nc_put_att_longlong = nullptr;
    decltype(&::nc_def_dim) nc_def_dim = nullptr;
    decltype(&::nc_def_var) nc_def_var = nullptr;
    decltype(&::nc_put_att_text) nc_put_att_text = nullptr;
    decltype(&::nc_redef) nc_redef = nullptr;
    decltype(&::nc_enddef) nc_enddef = nullptr;
    decltype(&::nc__enddef) nc__enddef = nullptr;
    decltype(&::nc_inq_varid) nc_inq_varid = nullptr;
    decltype(&::nc_put_var_double) nc_put_var_double = nullptr;
    decltype(&::nc_inq_dimid) nc_inq_dimid = nullptr;
    decltype(&::nc_inq_dimlen) nc_inq_dimlen = nullptr;
    decltype(&::nc_put_vara_double) nc_put_vara_double = nullptr;
    decltype(&::nc_put_var1_double) nc_put_var1_double = nullptr;
    decltype(&::nc_sync) nc_sync = nullptr;
    decltype(&::nc_inq_varndims) nc_inq_varndims = nullptr;
    decltype(&::nc_inq_vardimid) nc_inq_vardimid = nullptr;
    decltype(&::nc_get_var_double) nc_get_var_double = nullptr;

private:
    template <class Function>
    void resolve(Function& function, const char* name);
    // Unloads what was loaded and throws.
    [[noreturn]] void fail(const std::string& reason);

    void* handle_ = nullptr;
};

namespace {
// The file to load: the soname of the library the program was built against.
constexpr const char* netcdf_library = GRADBIND_NETCDF_LIBRARY;
}  // namespace

NetcdfLibrary::NetcdfLibrary()
{
    // Kept mapped when closed: the thread-local storage of the HDF5 library
    // under it must outlive the run (LeakSanitizer reads it at exit).
    handle_ = ::dlopen(netcdf_library, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle_ == nullptr) {
        const char* reason = ::dlerror();
        fail(reason != nullptr ? reason : "not loaded");
    }
    resolve(nc__create, "nc__create");
    resolve(nc__open, "nc__open");
    resolve(nc_close, "nc_close");
    resolve(nc_strerror, "nc_strerror");
    resolve(nc_set_fill, "nc_set_fill");
    resolve(nc_put_att_double, "nc_put_att_double");
    resolve(nc_put_att_longlong, "nc_put_att_longlong");
    resolve(nc_def_dim, "nc_def_dim");
    resolve(nc_def_var, "nc_def_var");
    resolve(nc_put_att_text, "nc_put_att_text");
    resolve(nc_redef, "nc_redef");
    resolve(nc_enddef, "nc_enddef");
    resolve(nc__enddef, "nc__enddef");
    resolve(nc_inq_varid, "nc_inq_varid");
    resolve(nc_put_var_double, "nc_put_var_double");
    resolve(nc_inq_dimid, "nc_inq_dimid");
    resolve(nc_inq_dimlen, "nc_inq_dimlen");
    resolve(nc_put_vara_double, "nc_put_vara_double");
    resolve(nc_put_var1_double, "nc_put_var1_double");
    resolve(nc_sync, "nc_sync");
    resolve(nc_inq_varndims, "nc_inq_varndims");
    resolve(nc_inq_vardimid, "nc_inq_vardimid");
    resolve(nc_get_var_double, "nc_get_var_double");
}

template <class Function>
void NetcdfLibrary::resolve(Function& function, const char* name)
{
    ::dlerror();
    void* symbol = ::dlsym(handle_, name);
    if (symbol == nullptr) {
        const char* reason = ::dlerror();
        fail(reason != nullptr ? reason : std::string(name) + " is null");
    }
    function = reinterpret_cast<Function>(symbol);
}

void NetcdfLibrary::fail(const std::string& reason)
{
    if (handle_ != nullptr) ::dlclose(handle_);
    throw RunError(std::string("run.nc: cannot load netCDF-C (") + netcdf_library + "): " + reason);
}

namespace {

// Header room for the final attributes (status, message, end time).
constexpr const char* dataset_name = "run.nc";
constexpr std::size_t header_room = 16384;
// Rows of the series kept before they are written, so that a row costs one
// copy per value and not one library call; synced rows are always written.
constexpr std::size_t block_rows = 512;
constexpr std::size_t io_buffer_bytes = std::size_t{4} << 20;

// The species whose profiles the snapshots hold: (name, totals row or 0,
// species row or 0, long name).
struct SnapshotField {
    const char* name;
    int total_row;
    int species_row;
    const char* long_name;
};
constexpr SnapshotField snapshot_fields[] = {
    {"snapshot_Pt", 1, 0, "total P"},
    {"snapshot_Lt", 2, 0, "total L"},
    {"snapshot_P", 0, 1, "free P"},
    {"snapshot_L", 0, 2, "free L"},
    {"snapshot_PL", 0, 3, "complex PL"},
    {"snapshot_PL2", 0, 4, "complex PL2"},
};

// The sample of the model's energy balance on the dimension balance_time,
// whose coordinate its first column is.
struct BalanceColumn {
    const char* name;
    const char* long_name;
    double ModelBalanceSample::*field;
};
constexpr BalanceColumn balance_columns[] = {
    {"balance_time", "time of the sample of the model's energy balance", &ModelBalanceSample::t},
    {"model_energy_released", "free energy of the model released since time zero, F(0) - F(t)",
     &ModelBalanceSample::released},
    {"model_energy_dissipated", "energy the model dissipated since time zero, the time integral of D",
     &ModelBalanceSample::dissipated},
    {"model_energy_residual",
     "relative residual of the model's balance, (released + exchanged - dissipated) / (released + exchanged)",
     &ModelBalanceSample::residual},
    {"model_energy_exchanged",
     "free energy brought in through reservoir ends since time zero, the time integral of E (0 with closed ends)",
     &ModelBalanceSample::exchanged},
};
constexpr int balance_column_count = 5;

// Whether the run writes the table, as its switches and reactions say.
bool written(const TableEntry& table, const Input& in)
{
    return is_on(in, table.gate) && is_on(in, table.also) && (!table.two_reactions || in.nrxn == 2);
}

std::string stem(const std::string& table)
{
    const std::size_t dot = table.rfind('.');
    return dot == std::string::npos ? table : table.substr(0, dot);
}

class NetcdfDataset final : public RunDataset {
public:
    // `path` opens the file; messages name it run.nc.
    NetcdfDataset(std::shared_ptr<const NetcdfLibrary> netcdf, const std::string& path,
                  const DatasetAttributes& attributes, const DatasetLayout& layout);
    // Opens the run.nc of a run that goes on from `position`.
    NetcdfDataset(std::shared_ptr<const NetcdfLibrary> netcdf, const std::string& path,
                  const DatasetLayout& layout, const DatasetPosition& position);
    ~NetcdfDataset() override
    {
        if (ncid_ >= 0) nc_->nc_close(ncid_);
    }

    void add_series(const std::string& table) override;
    void series_value(double value) override;
    void row_done(double t) override;
    void profile(const std::string& table, int points,
                 const std::function<double(int)>& value) override;
    void state(int n, double t, const RealArray& totals, const RealArray& species,
               bool last) override;
    void sync() override;
    DatasetPosition position() const override
    {
        return {static_cast<std::int64_t>(records_ + pending_),
                static_cast<std::int64_t>(snapshots_), clock_.next_multiple()};
    }
    void balance(const std::vector<ModelBalanceSample>& samples) override;
    void finish(const std::vector<std::pair<std::string, std::string>>& texts) override;

private:
    void check(int status, const char* what) const
    {
        if (status != NC_NOERR) {
            throw RunError(path_ + ": cannot write the dataset (" + what + "): " + nc_->nc_strerror(status));
        }
    }
    int define(const std::string& name, int dims, const int* dim_ids, const std::string& table,
               const std::string& long_name);
    // The variable of a table: defined with the header, or now.
    int variable_of(const std::string& table, int dim);
    void text(int var, const char* name, const std::string& value);
    void define_header(const DatasetAttributes& attributes);
    // The balance sample's dimension and variables, and their untaken values.
    void define_balance();
    void write_untaken_balance();
    // Finds the dimensions and variables of a file opened again; throws
    // naming what does not match the run.
    void find_layout(const DatasetPosition& position);
    // Into define mode (to add variables or attributes), and back into data
    // mode, which writes the header (the first time with the room reserved,
    // the grid and the untaken snapshot times) and the profiles defined.
    void define_mode();
    void data_mode();
    void write_block();

    std::shared_ptr<const NetcdfLibrary> nc_;  // outlives the file
    std::string path_;
    DatasetLayout layout_;
    int ncid_ = -1;
    int time_dim_ = -1, x_dim_ = -1, snapshot_dim_ = -1;
    int time_var_ = -1, snapshot_time_var_ = -1;
    bool defining_ = true;         // in define mode
    bool header_written_ = false;  // data mode was entered once
    std::vector<int> series_vars_;        // in the order of their values
    std::vector<std::pair<std::string, int>> table_vars_;  // every table defined
    // The rows not yet written, `block_rows` of each variable in turn (time
    // first, then the series): one call per variable writes a block.
    std::vector<double> block_;
    std::size_t filled_ = 0;       // values of the row being recorded
    std::size_t pending_ = 0;      // whole rows in the block
    std::size_t records_ = 0;      // rows written to the file
    std::vector<int> snapshot_vars_;  // one per snapshot field, -1 without it
    int balance_vars_[balance_column_count] = {-1, -1, -1, -1, -1};
    SnapshotClock clock_;
    std::size_t snapshots_ = 0;
    std::vector<double> column_;   // one value per grid point
    // Profiles defined, written when data mode is entered again: the end of
    // the run adds them all in one pass over the header.
    std::vector<std::pair<int, std::vector<double>>> profiles_;
};

NetcdfDataset::NetcdfDataset(std::shared_ptr<const NetcdfLibrary> netcdf, const std::string& path,
                             const DatasetAttributes& attributes, const DatasetLayout& layout)
    : nc_(std::move(netcdf)), path_(dataset_name), layout_(layout), clock_(layout.snapshot_interval, layout.nt),
      column_(static_cast<std::size_t>(layout.points))
{
    // The I/O buffer of the library holds a whole block of rows, which lie
    // side by side in the file (a record holds one value of every series).
    std::size_t buffer_bytes = io_buffer_bytes;
    const int status = nc_->nc__create(path.c_str(), NC_NOCLOBBER | NC_64BIT_DATA, 0, &buffer_bytes, &ncid_);
    if (status == NC_EEXIST) {
        ncid_ = -1;
        throw RunError(path_ + ": the result file exists already and is not overwritten; "
                              "run in a folder without earlier results");
    }
    if (status != NC_NOERR) ncid_ = -1;
    check(status, "create");
    try {
        define_header(attributes);
    } catch (...) {
        nc_->nc_close(ncid_);
        ncid_ = -1;
        throw;
    }
}

void NetcdfDataset::define_header(const DatasetAttributes& attributes)
{
    const DatasetLayout& layout = layout_;
    // Every value is written before it is read: no fill pass over the records.
    int old_mode = 0;
    check(nc_->nc_set_fill(ncid_, NC_NOFILL, &old_mode), "fill mode");
    text(NC_GLOBAL, "Conventions", "CF-1.8");
    for (const auto& [name, value] : attributes.texts) text(NC_GLOBAL, name.c_str(), value);
    for (const auto& [name, values] : attributes.reals) {
        check(nc_->nc_put_att_double(ncid_, NC_GLOBAL, name.c_str(), NC_DOUBLE, values.size(),
                                values.data()),
              "attribute");
    }
    for (const auto& [name, values] : attributes.integers) {
        check(nc_->nc_put_att_longlong(ncid_, NC_GLOBAL, name.c_str(), NC_INT, values.size(),
                                  values.data()),
              "attribute");
    }
    check(nc_->nc_def_dim(ncid_, "time", NC_UNLIMITED, &time_dim_), "time dimension");
    check(nc_->nc_def_dim(ncid_, "x", static_cast<std::size_t>(layout.points), &x_dim_), "x dimension");
    time_var_ = define("time", 1, &time_dim_, "", "time");
    text(time_var_, "axis", "T");
    const int x_var = define("x", 1, &x_dim_, "", "position");
    text(x_var, "axis", "X");
    for (const TableEntry& table : table_catalogue) {
        if (layout.in == nullptr || !written(table, *layout.in)) continue;
        const int var = define(stem(table.file), 1,
                               table.kind == TableKind::Series ? &time_dim_ : &x_dim_, table.file,
                               table.value.what);
        table_vars_.emplace_back(table.file, var);
    }
    if (layout.end_fluxes) {
        for (const EndFluxSeries& series : end_flux_series) {
            table_vars_.emplace_back(series.name, define(series.name, 1, &time_dim_, "", series.long_name));
        }
    }
    if (layout.snapshot_interval > 0.0) {
        const int count = SnapshotClock::count(layout.snapshot_interval, layout.nt, layout.dt);
        // The snapshot times are the coordinate of their dimension (of the
        // same name), so that readers put the snapshots on the time axis.
        check(nc_->nc_def_dim(ncid_, "snapshot_time", static_cast<std::size_t>(count), &snapshot_dim_),
              "snapshot dimension");
        snapshot_time_var_ = define("snapshot_time", 1, &snapshot_dim_, "", "time of the snapshot");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        check(nc_->nc_put_att_double(ncid_, snapshot_time_var_, "_FillValue", NC_DOUBLE, 1, &nan),
              "fill value");
        check(nc_->nc_put_att_double(ncid_, NC_GLOBAL, "snapshot_interval", NC_DOUBLE, 1,
                                &layout.snapshot_interval),
              "attribute");
        const int dims[2] = {snapshot_dim_, x_dim_};
        for (const SnapshotField& field : snapshot_fields) {
            if (field.species_row == 4 && !layout.two_reactions) {
                snapshot_vars_.push_back(-1);
                continue;
            }
            snapshot_vars_.push_back(define(field.name, 2, dims, "",
                                            std::string(field.long_name) + " at the snapshot times"));
        }
    }
    define_balance();
    // The grid is written with the header, at the first row.
}

void NetcdfDataset::define_balance()
{
    if (layout_.balance_samples <= 0) return;
    int dim = -1;
    // The sample times are the coordinate of their dimension (of the same
    // name): the balance is read against time.
    check(nc_->nc_def_dim(ncid_, "balance_time", static_cast<std::size_t>(layout_.balance_samples), &dim),
          "balance dimension");
    for (int c = 0; c < balance_column_count; ++c) {
        balance_vars_[c] = define(balance_columns[c].name, 1, &dim, "", balance_columns[c].long_name);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    check(nc_->nc_put_att_double(ncid_, balance_vars_[0], "_FillValue", NC_DOUBLE, 1, &nan), "fill value");
}

void NetcdfDataset::write_untaken_balance()
{
    if (balance_vars_[0] < 0) return;
    const std::vector<double> untaken(static_cast<std::size_t>(layout_.balance_samples),
                                      std::numeric_limits<double>::quiet_NaN());
    for (int c = 0; c < balance_column_count; ++c) {
        check(nc_->nc_put_var_double(ncid_, balance_vars_[c], untaken.data()), "balance");
    }
}

int NetcdfDataset::define(const std::string& name, int dims, const int* dim_ids,
                          const std::string& table, const std::string& long_name)
{
    int var = -1;
    check(nc_->nc_def_var(ncid_, name.c_str(), NC_DOUBLE, dims, dim_ids, &var), "variable");
    text(var, "long_name", long_name);
    text(var, "units", "1");
    if (!table.empty()) text(var, "table", table);
    return var;
}

int NetcdfDataset::variable_of(const std::string& table, int dim)
{
    for (const auto& [file, var] : table_vars_) {
        if (file == table) return var;
    }
    // A table the catalogue does not give this run: defined on its own
    // (found, in a file opened again).
    int found = -1;
    if (nc_->nc_inq_varid(ncid_, stem(table).c_str(), &found) == NC_NOERR) {
        table_vars_.emplace_back(table, found);
        return found;
    }
    define_mode();
    const TableEntry* entry = find_table(table);
    const int var = define(stem(table), 1, &dim, table, entry != nullptr ? entry->value.what : stem(table));
    table_vars_.emplace_back(table, var);
    return var;
}

void NetcdfDataset::text(int var, const char* name, const std::string& value)
{
    check(nc_->nc_put_att_text(ncid_, var, name, value.size(), value.c_str()), "attribute");
}

void NetcdfDataset::define_mode()
{
    if (!defining_) check(nc_->nc_redef(ncid_), "definitions");
    defining_ = true;
}

void NetcdfDataset::data_mode()
{
    if (!defining_) return;
    if (header_written_) {
        check(nc_->nc_enddef(ncid_), "header");
    } else {
        check(nc_->nc__enddef(ncid_, header_room, 8, 0, 8), "header");
    }
    defining_ = false;
    if (!header_written_) {
        header_written_ = true;
        for (int j = 1; j <= layout_.points; ++j) column_[static_cast<std::size_t>(j - 1)] = (*layout_.x)(j);
        int x_var = -1;
        check(nc_->nc_inq_varid(ncid_, "x", &x_var), "x");
        check(nc_->nc_put_var_double(ncid_, x_var, column_.data()), "x");
        if (snapshot_time_var_ >= 0) {
            std::size_t count = 0;
            check(nc_->nc_inq_dimlen(ncid_, snapshot_dim_, &count), "snapshot dimension");
            const std::vector<double> untaken(count, std::numeric_limits<double>::quiet_NaN());
            if (count > 0) check(nc_->nc_put_var_double(ncid_, snapshot_time_var_, untaken.data()), "snapshot time");
        }
        write_untaken_balance();
    }
    for (const auto& [var, values] : profiles_) check(nc_->nc_put_var_double(ncid_, var, values.data()), "profile");
    profiles_.clear();
}

void NetcdfDataset::add_series(const std::string& table)
{
    series_vars_.push_back(variable_of(table, time_dim_));
    block_.resize((series_vars_.size() + 1) * block_rows, 0.0);  // the first row stays
}

void NetcdfDataset::series_value(double value)
{
    if (filled_ < series_vars_.size()) block_[(++filled_) * block_rows + pending_] = value;
}

void NetcdfDataset::row_done(double t)
{
    if (!header_written_) data_mode();
    if (block_.empty()) block_.assign(block_rows, 0.0);  // a run without series
    block_[pending_] = t;
    filled_ = 0;
    if (++pending_ == block_rows) {
        data_mode();
        write_block();
    }
}

void NetcdfDataset::write_block()
{
    if (pending_ == 0) return;
    const std::size_t start = records_, count = pending_;
    check(nc_->nc_put_vara_double(ncid_, time_var_, &start, &count, &block_[0]), "time");
    for (std::size_t v = 0; v < series_vars_.size(); ++v) {
        check(nc_->nc_put_vara_double(ncid_, series_vars_[v], &start, &count, &block_[(v + 1) * block_rows]),
              "series");
    }
    records_ += pending_;
    pending_ = 0;
}

void NetcdfDataset::profile(const std::string& table, int points,
                            const std::function<double(int)>& value)
{
    const int var = variable_of(table, x_dim_);
    if (!defining_) {
        for (int j = 1; j <= points; ++j) column_[static_cast<std::size_t>(j - 1)] = value(j);
        check(nc_->nc_put_var_double(ncid_, var, column_.data()), "profile");
        return;
    }
    // Before the header is written (a run of one state) or after a table
    // of its own was defined: written with the header.
    std::vector<double> values(static_cast<std::size_t>(points));
    for (int j = 1; j <= points; ++j) values[static_cast<std::size_t>(j - 1)] = value(j);
    profiles_.emplace_back(var, std::move(values));
}

void NetcdfDataset::state(int n, double t, const RealArray& totals, const RealArray& species,
                          bool last)
{
    if (snapshot_time_var_ < 0 || (!clock_.take(n, t) && !last)) return;
    data_mode();
    const std::size_t index = snapshots_++;
    check(nc_->nc_put_var1_double(ncid_, snapshot_time_var_, &index, &t), "snapshot time");
    const std::size_t start[2] = {index, 0};
    const std::size_t count[2] = {1, static_cast<std::size_t>(layout_.points)};
    for (std::size_t f = 0; f < snapshot_vars_.size(); ++f) {
        if (snapshot_vars_[f] < 0) continue;
        const SnapshotField& field = snapshot_fields[f];
        const RealArray& rows = field.total_row > 0 ? totals : species;
        const int row = field.total_row > 0 ? field.total_row : field.species_row;
        for (int j = 1; j <= layout_.points; ++j) column_[static_cast<std::size_t>(j - 1)] = rows(row, j);
        check(nc_->nc_put_vara_double(ncid_, snapshot_vars_[f], start, count, column_.data()), "snapshot");
    }
}

void NetcdfDataset::sync()
{
    if (!header_written_) return;  // nothing recorded yet
    data_mode();
    write_block();
    check(nc_->nc_sync(ncid_), "sync");
}

void NetcdfDataset::balance(const std::vector<ModelBalanceSample>& samples)
{
    if (ncid_ < 0 || samples.empty() || balance_vars_[0] < 0) return;
    data_mode();
    const std::size_t start = 0;
    const std::size_t count = std::min(samples.size(), static_cast<std::size_t>(layout_.balance_samples));
    std::vector<double> values(count);
    for (int c = 0; c < balance_column_count; ++c) {
        for (std::size_t i = 0; i < count; ++i) values[i] = samples[i].*balance_columns[c].field;
        check(nc_->nc_put_vara_double(ncid_, balance_vars_[c], &start, &count, values.data()), "balance");
    }
}

void NetcdfDataset::finish(const std::vector<std::pair<std::string, std::string>>& texts)
{
    if (ncid_ < 0) return;
    define_mode();
    for (const auto& [name, value] : texts) text(NC_GLOBAL, name.c_str(), value);
    data_mode();
    write_block();
    const int id = ncid_;
    ncid_ = -1;
    check(nc_->nc_close(id), "close");
}

NetcdfDataset::NetcdfDataset(std::shared_ptr<const NetcdfLibrary> netcdf, const std::string& path,
                             const DatasetLayout& layout, const DatasetPosition& position)
    : nc_(std::move(netcdf)), path_(dataset_name), layout_(layout), clock_(layout.snapshot_interval, layout.nt),
      column_(static_cast<std::size_t>(layout.points))
{
    // Checked read-only first: a file that is not the run's stays as it is.
    for (const int mode : {NC_NOWRITE, NC_WRITE}) {
        std::size_t buffer_bytes = io_buffer_bytes;
        const int status = nc_->nc__open(path.c_str(), mode, &buffer_bytes, &ncid_);
        if (status != NC_NOERR) {
            ncid_ = -1;
            throw RunError(path_ + ": cannot resume the run: the dataset does not open" +
                           (mode == NC_WRITE ? " for writing: " : ": ") + nc_->nc_strerror(status));
        }
        try {
            find_layout(position);
        } catch (...) {
            nc_->nc_close(ncid_);
            ncid_ = -1;
            throw;
        }
        if (mode == NC_NOWRITE) {
            nc_->nc_close(ncid_);
            ncid_ = -1;
        }
    }
    defining_ = false;
    header_written_ = true;
    records_ = static_cast<std::size_t>(position.records);
    snapshots_ = static_cast<std::size_t>(position.snapshots);
    clock_.resume_at(position.next_multiple);
}

void NetcdfDataset::find_layout(const DatasetPosition& position)
{
    const auto refuse = [&](const std::string& reason) {
        throw RunError(path_ + ": cannot resume the run: " + reason);
    };
    const auto dimension = [&](const char* name, std::size_t& length) {
        int dim = -1;
        if (nc_->nc_inq_dimid(ncid_, name, &dim) != NC_NOERR || nc_->nc_inq_dimlen(ncid_, dim, &length) != NC_NOERR) {
            refuse(std::string("it has no dimension ") + name + ", it is not the dataset of this run");
        }
        return dim;
    };
    const auto variable = [&](const std::string& name) {
        int var = -1;
        if (nc_->nc_inq_varid(ncid_, name.c_str(), &var) != NC_NOERR) {
            refuse("it has no variable " + name + ", it is not the dataset of this run");
        }
        return var;
    };
    table_vars_.clear();
    snapshot_vars_.clear();
    std::size_t records = 0, points = 0;
    time_dim_ = dimension("time", records);
    x_dim_ = dimension("x", points);
    if (points != static_cast<std::size_t>(layout_.points)) {
        refuse("its dimension x has " + std::to_string(points) + " points, the run " +
               std::to_string(layout_.points));
    }
    if (records < static_cast<std::size_t>(position.records)) {
        refuse("it holds " + std::to_string(records) + " time records, fewer than the " +
               std::to_string(position.records) + " of the checkpoint");
    }
    time_var_ = variable("time");
    for (const TableEntry& table : table_catalogue) {
        if (layout_.in != nullptr && written(table, *layout_.in)) {
            table_vars_.emplace_back(table.file, variable(stem(table.file)));
        }
    }
    if (layout_.end_fluxes) {
        for (const EndFluxSeries& series : end_flux_series) table_vars_.emplace_back(series.name, variable(series.name));
    }
    if (layout_.snapshot_interval > 0.0) {
        std::size_t count = 0;
        snapshot_dim_ = dimension("snapshot_time", count);
        if (count != static_cast<std::size_t>(SnapshotClock::count(layout_.snapshot_interval, layout_.nt, layout_.dt))) {
            refuse("its dimension snapshot_time does not fit the snapshot interval of the run");
        }
        snapshot_time_var_ = variable("snapshot_time");
        for (const SnapshotField& field : snapshot_fields) {
            snapshot_vars_.push_back(field.species_row == 4 && !layout_.two_reactions ? -1 : variable(field.name));
        }
    }
    if (layout_.balance_samples > 0) {
        std::size_t count = 0;
        dimension("balance_time", count);
        if (count != static_cast<std::size_t>(layout_.balance_samples)) {
            refuse("its dimension balance_time does not fit the run");
        }
        for (int c = 0; c < balance_column_count; ++c) balance_vars_[c] = variable(balance_columns[c].name);
    }
}

// The library takes a path: the folder's handle as a path of its own where
// the system has one, else the folder's path.
std::string dataset_path(const OutputFolder& folder)
{
    const std::string handle = "/proc/self/fd/" + std::to_string(folder.fd());
    const bool by_handle = folder.fd() >= 0 && ::access(handle.c_str(), F_OK) == 0;
    return (by_handle ? handle : folder.path()) + "/" + dataset_name;
}

}  // namespace

std::vector<std::vector<double>> read_dataset_profiles(const std::shared_ptr<const NetcdfLibrary>& netcdf,
                                                       const std::string& path,
                                                       const std::vector<std::string>& names,
                                                       int points)
{
    const NetcdfLibrary& nc = *netcdf;
    std::size_t buffer_bytes = io_buffer_bytes;
    int ncid = -1;
    const int status = nc.nc__open(path.c_str(), NC_NOWRITE, &buffer_bytes, &ncid);
    if (status != NC_NOERR) throw RunError(path + ": the dataset does not open: " + nc.nc_strerror(status));
    std::vector<std::vector<double>> profiles;
    std::string fault;
    int x_dim = -1;
    std::size_t x_points = 0;
    if (nc.nc_inq_dimid(ncid, "x", &x_dim) != NC_NOERR || nc.nc_inq_dimlen(ncid, x_dim, &x_points) != NC_NOERR) {
        fault = "it has no dimension x";
    } else if (x_points != static_cast<std::size_t>(points)) {
        fault = "its dimension x has " + std::to_string(x_points) + " points, not " + std::to_string(points);
    }
    for (const std::string& name : names) {
        if (!fault.empty()) break;
        int var = -1, dims = 0, dim = -1;
        if (nc.nc_inq_varid(ncid, name.c_str(), &var) != NC_NOERR) {
            fault = "it has no variable " + name;
        } else if (nc.nc_inq_varndims(ncid, var, &dims) != NC_NOERR || dims != 1 ||
                   nc.nc_inq_vardimid(ncid, var, &dim) != NC_NOERR || dim != x_dim) {
            fault = "its variable " + name + " is not a profile on x";
        } else {
            profiles.emplace_back(static_cast<std::size_t>(points));
            const int read = nc.nc_get_var_double(ncid, var, profiles.back().data());
            if (read != NC_NOERR) fault = "its variable " + name + " does not read: " + nc.nc_strerror(read);
        }
    }
    nc.nc_close(ncid);
    if (!fault.empty()) throw RunError(path + ": " + fault);
    return profiles;
}

bool netcdf_available() { return true; }

std::shared_ptr<const NetcdfLibrary> load_netcdf() { return std::make_shared<const NetcdfLibrary>(); }

std::unique_ptr<RunDataset> create_run_dataset(std::shared_ptr<const NetcdfLibrary> netcdf,
                                               const OutputFolder& folder,
                                               const DatasetAttributes& attributes,
                                               const DatasetLayout& layout)
{
    return std::make_unique<NetcdfDataset>(std::move(netcdf), dataset_path(folder), attributes, layout);
}

std::unique_ptr<RunDataset> reopen_run_dataset(std::shared_ptr<const NetcdfLibrary> netcdf,
                                               const OutputFolder& folder,
                                               const DatasetLayout& layout,
                                               const DatasetPosition& position)
{
    struct stat status {};
    if (::fstatat(folder.fd(), dataset_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        throw RunError(std::string(dataset_name) + ": cannot resume the run: the dataset of the run is missing");
    }
    if (!S_ISREG(status.st_mode)) {
        throw RunError(std::string(dataset_name) + ": cannot resume the run: not a regular file");
    }
    return std::make_unique<NetcdfDataset>(std::move(netcdf), dataset_path(folder), layout, position);
}

}  // namespace gradbind
