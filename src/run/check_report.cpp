/*
 * Builds the text of a dry run from the model as set up, without touching any file. Parameters,
 * time grid and optional settings come first, then the memory estimate, and last the tables that
 * the switches select. The number format of the one shared stream is changed for the memory line
 * and set back afterwards.
 */
#include "check_report.hpp"

#include <charconv>
#include <iomanip>
#include <sstream>

#include "bdf_stepper.hpp"
#include "gradbind.hpp"
#include "parameter_list.hpp"
#include "run_record.hpp"
#include "table_catalogue.hpp"

namespace gradbind {

namespace {

// The shortest text that reads back as the same double.
std::string shortest(double value)
{
    // The shortest form of a double needs at most 24 characters, so 32 suffice. to_chars writes no
    // terminating null, hence the string is built from the end pointer.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// Expects one of the four pointers of the parameter to be set: when the first three are null,
// reals is dereferenced unchecked. Array elements are joined by blanks, so 1, 2, 3 gives "1 2 3".
std::string value_text(const Parameter& p)
{
    if (p.integer) return std::to_string(*p.integer);
    if (p.real) return shortest(*p.real);
    std::string text;
    const std::size_t count = p.integers ? p.integers->size() : p.reals->size();
    for (std::size_t e = 1; e <= count; ++e) {
        if (e > 1) text += ' ';
        text += p.integers ? std::to_string(p.integers->flat(e)) : shortest(p.reals->flat(e));
    }
    return text;
}

// Both switches must be on, and a table marked for two reactions also needs nrxn to be exactly 2.
bool table_written(const Input& in, const TableEntry& table)
{
    return is_on(in, table.gate) && is_on(in, table.also) && (!table.two_reactions || in.nrxn == 2);
}

}  // namespace

std::string check_report(const Model& model, int threads, Integrator integrator,
                         const std::vector<std::string>& notes, double until_steady,
                         const InitialState& initial)
{
    const Input& in = model.in;
    std::ostringstream out;
    out << "every check passed; nothing is written\n";
    out << "parameters as used:\n";
    // The parameter list names the fields of the parameters without changing them.
    for (const Parameter& p : parameter_list(const_cast<Input&>(in))) {
        out << "  " << p.name << " = " << value_text(p) << "\n";
    }
    out << "dx = " << shortest(in.dx) << "\n";
    out << "dt = " << shortest(model.time.dt) << " (" << dt_source(model.time)
        << "; requested " << shortest(in.dt_requested) << ", limit " << shortest(in.dt_limit)
        << ")\n";
    out << "nt = " << model.time.nt << " states, the series ";
    // A positive series interval takes precedence; ts_out, a count of states, is used only without
    // one.
    if (model.time.series_interval > 0.0) {
        out << "at the first state at or after each multiple of " << shortest(model.time.series_interval);
    } else {
        out << "every " << model.time.ts_out;
    }
    out << " and at the last; threads = " << threads << "\n";
    out << "ends = " << ends_name(model.ends)
        << (model.ends == Ends::reservoir ? " (x = 0 and x = width keep the initial totals)\n"
                                          : " (zero-gradient)\n");
    // The time of state nt is the upper bound, since the time grid ends there even if the
    // tolerance is never met.
    if (until_steady > 0.0) {
        out << "until steady: the run ends at the first state whose rate of change is below "
            << shortest(until_steady) << ", at t = " << shortest(model.time.time_of(model.time.nt))
            << " at the latest\n";
    }
    if (initial.given()) {
        out << "initial state: the last state (t = " << shortest(initial.t) << ") of " << initial.run_dir
            << ", read from " << initial.read_from << "\n";
    }
    const FieldMemory memory = field_memory(in, integrator);
    out << std::fixed;
    out.precision(1);
    // Bytes are divided by 2^20, so 3145728 bytes print as 3.0.
    out << "memory: about " << memory.bytes / 1048576.0 << " MiB for the arrays of the grid";
    if (integrator == Integrator::Bdf) {
        // The one-decimal fixed format of the MiB figures is dropped here, as it would round the
        // doubles per point.
        out << ", of it " << memory.integrator_bytes / 1048576.0 << " MiB for the implicit integrator ("
            << std::defaultfloat << std::setprecision(6) << bdf_doubles_per_point(in)
            << " doubles per grid point)";
    }
    out << std::defaultfloat << "\n";
    // The names are gathered in a string first because the line opens with their count, known only
    // after the loop.
    std::string names;
    int count = 0;
    for (const TableEntry& table : table_catalogue) {
        if (!table_written(in, table)) continue;
        if (count++ > 0) names += ' ';
        names += table.file;
    }
    out << "tables (" << count << "): " << names << "\n";
    for (const std::string& note : notes) out << "note: " << note << "\n";
    return out.str();
}

}  // namespace gradbind
