/*
 * Fills one Input from four text files, derives the time grid and rejects values the model cannot
 * use. Each input_ function loads its file into a ListReader and hands it to the matching read_
 * function, which skips a fixed number of labels before each value line. The order matters: the
 * numerical reading needs ns and dc from the species file, and the reaction reading needs ns to
 * size nu. check_input comes last, as it looks at values from all three of those files. Failures
 * leave as RunError.
 */
#include "input.hpp"

#include <cfloat>
#include <cmath>
#include <sstream>

#include "list_reader.hpp"
#include "switches.hpp"

namespace gradbind {

namespace {

constexpr const char* species_file = "input_species.txt";
constexpr const char* numerical_file = "input_numerical.txt";
constexpr const char* reaction_file = "input_reaction.txt";
constexpr const char* switches_file = "input_dataTools.txt";

// The most species a case may have.
constexpr int max_species = 1024;

// Each label may overwrite junk, so what remains is the character of the last label that supplied
// one.
void labels(ListReader& file, char& junk, int count)
{
    for (int c = 0; c < count; ++c) file.label(junk);
}

// The notes of a file read to its end, kept with the parameters.
void keep_notes(const ListReader& file, Input& in)
{
    in.unread_numbers.insert(in.unread_numbers.end(), file.notes().begin(), file.notes().end());
}

// Seventeen significant digits tell any two doubles apart, so a message shows the value really
// compared: 0.1 prints as 0.10000000000000001.
std::string number(double value)
{
    std::ostringstream text;
    text.precision(17);
    text << value;
    return text.str();
}

[[noreturn]] void reject(const char* file, const std::string& what)
{
    throw RunError(std::string(file) + ": " + what);
}

// The sizes of the species file, checked before anything is sized by them.
void check_species_sizes(const Input& in)
{
    if (in.ncq != 2) {
        reject(species_file, "ncq = " + std::to_string(in.ncq) +
                                 ": the model transports exactly two conserved totals "
                                 "(total P and total L), so ncq must be 2");
    }
    if (in.ns < 3) {
        reject(species_file, "ns = " + std::to_string(in.ns) +
                                 ": the model has at least the species P, L and PL, so ns must "
                                 "be 3 or more");
    }
    // Further species diffuse alongside; the bound keeps the species-sized
    // arrays read next (and the rows of every grid array) of reasonable size.
    if (in.ns > max_species) {
        reject(species_file, "ns = " + std::to_string(in.ns) + ": at most " +
                                 std::to_string(max_species) + " species are supported");
    }
}

// The number of reactions, checked before the reaction arrays are sized by it.
void check_reaction_count(const Input& in)
{
    if (in.nrxn != 1 && in.nrxn != 2) {
        reject(reaction_file, "nrxn = " + std::to_string(in.nrxn) +
                                  ": the model has one binding reaction (P + L = PL) or two "
                                  "(and PL + L = PL2), so nrxn must be 1 or 2");
    }
}

}  // namespace

void input_species(Input& in, const std::string& directory)
{
    ListReader file = ListReader::from_file(directory, species_file);
    read_species(in, file);
}

void input_numerical(Input& in, const std::string& directory)
{
    ListReader file = ListReader::from_file(directory, numerical_file);
    read_numerical(in, file);
}

void input_reaction(Input& in, const std::string& directory)
{
    ListReader file = ListReader::from_file(directory, reaction_file);
    read_reaction(in, file);
}

void input_analysiszemb(Input& in, const std::string& directory)
{
    ListReader file = ListReader::from_file(directory, switches_file);
    read_analysiszemb(in, file);
}

// Each array is created before it is added to an operation, because add records its size and the
// address of its first element at that moment. ns is checked first, as five of the six arrays are
// sized by it.
void read_species(Input& in, ListReader& file)
{
    labels(file, in.junk, 2);
    file.operation().add("ncq", in.ncq).run();
    labels(file, in.junk, 2);
    file.operation().add("ns", in.ns).run();
    check_species_sizes(in);
    labels(file, in.junk, 2);
    in.cs_init.create("cs_init", in.ns);
    file.operation().add("cs_init", in.cs_init).run();
    labels(file, in.junk, 2);
    in.cq_init.create("cq_init", in.ncq);
    file.operation().add("cq_init", in.cq_init).run();
    labels(file, in.junk, 2);
    in.dc.create("dc", in.ns);
    file.operation().add("dc", in.dc).run();
    labels(file, in.junk, 2);
    in.channel.create("channel", in.ns);
    file.operation().add("channel", in.channel).run();
    labels(file, in.junk, 2);
    file.operation().add("eqm_initial", in.eqm_initial).run();
    // The two-column tables follow three labels instead of two. Their first index runs fastest:
    // with ns = 3 the fourth number goes to midpoint_x(1,2).
    labels(file, in.junk, 3);
    in.midpoint_x.create("midpoint_x", in.ns, 2);
    file.operation().add("midpoint_x", in.midpoint_x).run();
    labels(file, in.junk, 3);
    in.sigma.create("sigma", in.ns, 2);
    file.operation().add("sigma", in.sigma).run();
    keep_notes(file, in);
}

void read_numerical(Input& in, ListReader& file)
{
    labels(file, in.junk, 2);
    file.operation().add("width", in.width).add("tf", in.tf).add("numchan", in.numchan).run();
    labels(file, in.junk, 2);
    file.operation().add("dt", in.dt).add("l", in.l).run();
    labels(file, in.junk, 2);
    file.operation().add("bc", in.bc).run();
    labels(file, in.junk, 2);
    file.operation().add("ts_out", in.ts_out).run();
    keep_notes(file, in);
    // Saved before derive_grid_and_time can lower in.dt, so that a repeated derivation starts from
    // the request and not from an already limited step.
    in.dt_requested = in.dt;
    derive_grid_and_time(in);
}

// Can be called again after width, l, tf, dc or dt_requested changes. With width = 1, l = 100 and
// a largest coefficient of 0.001, dx is 0.01 and dt_limit is 0.0001 / 6 / 0.001, about 0.0167; a
// requested step of 0.05 is lowered to that, one of 0.01 is kept.
void derive_grid_and_time(Input& in)
{
    in.dx = in.width / static_cast<double>(in.l);

    // Stability limit of the explicit diffusion step, alpha = D dt / dx^2 <= 1/6,
    // taken with the largest coefficient of all species. The coefficients are
    // compared by value, so -0.0 counts as 0 and no diffusion gives no limit.
    double largest_dc = -DBL_MAX;
    for (int k = 1; k <= in.ns; ++k) {
        if (in.dc(k) > largest_dc) largest_dc = in.dc(k);
    }
    // Turns -0.0 into +0.0. Dividing by -0.0 would give a limit of minus infinity, whereas +0.0
    // gives plus infinity and the requested step stands.
    if (largest_dc == 0.0) largest_dc = 0.0;
    const double dx_squared = in.dx * in.dx;
    in.dt_limit = (0.16666666666666666 * dx_squared) / largest_dc;
    in.dt = in.dt_requested > in.dt_limit ? in.dt_limit : in.dt_requested;
    const StateCount count = count_states(in.tf, in.dt);
    in.nt = count.nt;
    in.step_count = count.steps;
}

// State 1 is time zero, so there is one state more than whole steps: tf = 1 with dt = 0.3 gives
// trunc(3.33) = 3 steps and 4 states.
StateCount count_states(double tf, double dt)
{
    // The states n = 1 .. nt are counted in 32 bits, n = nt + 1 included.
    const double steps = std::trunc(tf / dt);
    // The range is tested on the double, since converting an out-of-range double to int is
    // undefined. NaN fails the comparisons and also gives 0.
    const int nt = steps >= 0.0 && steps <= static_cast<double>(max_states - 1)
                       ? static_cast<int>(steps) + 1
                       : 0;
    return StateCount{nt, steps};
}

void check_state_count(const Input& in, double dt, const StateCount& count)
{
    // nt is 0 here, so the message takes the number of states from the double in count.steps.
    if (count.nt < 1) {
        reject(numerical_file, "tf = " + number(in.tf) + " with dt = " + number(dt) + " gives " +
                                   number(count.steps + 1.0) + " states, more than the " +
                                   std::to_string(max_states) + " a 32-bit count holds");
    }
}

void read_reaction(Input& in, ListReader& file)
{
    labels(file, in.junk, 2);
    file.operation().add("nrxn", in.nrxn).run();
    check_reaction_count(in);
    labels(file, in.junk, 4);
    in.nr.create("nr", in.nrxn);
    in.np.create("np", in.nrxn);
    file.operation().add("nr", in.nr).add("np", in.np).run();
    labels(file, in.junk, 4);
    in.k1.create("k1", in.nrxn);
    in.k2.create("k2", in.nrxn);
    in.kd.create("kd", in.nrxn);
    file.operation().add("k1", in.k1).add("k2", in.k2).add("kd", in.kd).run();
    labels(file, in.junk, 4);
    // With nrxn = 2 the numbers go to nu(1,1), nu(2,1), nu(1,2) and so on, both reactions of one
    // species before the next species.
    in.nu.create("nu", in.nrxn, in.ns);
    file.operation().add("nu", in.nu).run();
    keep_notes(file, in);
}

void read_analysiszemb(Input& in, ListReader& file)
{
    // Two labels, then the switches of one value line, line after line.
    for (int line = 1; line <= switch_lines; ++line) {
        labels(file, in.junk, 2);
        ListReader::Operation values = file.operation();
        // s.value is a pointer to member, so in.*s.value is the switch field itself; the table
        // decides which switches a line holds and in what order.
        for (const SwitchEntry& s : switches_on_line(line)) values.add(s.name, in.*s.value);
        values.run();
    }
    keep_notes(file, in);
}

// Sizes and nrxn are tested first, because the later loops index nr, np, kd and dc by them. They
// are repeated here for an Input filled without the read functions. The first failing test throws,
// so one problem is reported at a time.
void check_input(const Input& in, bool at_requested_dt)
{
    const std::string ns = std::to_string(in.ns);
    check_species_sizes(in);
    check_reaction_count(in);
    // PL2, the fourth species, is needed only by the second reaction; ns = 3 with nrxn = 2 passes
    // check_species_sizes and is stopped here.
    const int needed_species = in.nrxn == 1 ? 3 : 4;
    if (in.ns < needed_species) {
        reject(species_file, "ns = " + ns + ": " + std::to_string(in.nrxn) +
                                 (in.nrxn == 1 ? " binding reaction needs" : " binding reactions need") +
                                 " at least " + std::to_string(needed_species) + " species");
    }
    if (in.l < 2) {
        reject(numerical_file, "l = " + std::to_string(in.l) +
                                   ": the grid needs at least 2 intervals (3 points)");
    }
    // The largest l let through gives 2147483647 points, the largest 32-bit int.
    if (in.l > 2147483646) {
        reject(numerical_file, "l = " + std::to_string(in.l) +
                                   ": l + 1 grid points do not fit in a 32-bit count");
    }
    if (in.ts_out < 1) {
        reject(numerical_file, "ts_out = " + std::to_string(in.ts_out) +
                                   ": the output cadence must be at least 1 state");
    }
    // Negated so that NaN is rejected too, since width <= 0.0 would be false for it. The tests of
    // dt_requested, tf and kd are built the same way.
    if (!(in.width > 0.0)) {
        reject(numerical_file, "width = " + number(in.width) + ": the domain length must be positive");
    }
    if (!(in.dt_requested > 0.0)) {
        reject(numerical_file, "dt = " + number(in.dt_requested) + ": the time step must be positive");
    }
    if (!(in.tf >= 0.0)) {
        reject(numerical_file, "tf = " + number(in.tf) + ": the final time must not be negative");
    }
    for (int i = 1; i <= in.nrxn; ++i) {
        const std::string r = std::string("(") + std::to_string(i) + ")";
        if (in.nr(i) < 0) {
            reject(reaction_file, "nr" + r + " = " + std::to_string(in.nr(i)) +
                                      ": the number of reactants must not be negative");
        }
        if (in.np(i) < 0) {
            reject(reaction_file, "np" + r + " = " + std::to_string(in.np(i)) +
                                      ": the number of products must not be negative");
        }
        // Summed in 64 bits, as two large ints could overflow before the comparison.
        if (static_cast<long long>(in.nr(i)) + in.np(i) > in.ns) {
            reject(reaction_file, "nr" + r + " + np" + r + " = " +
                                      std::to_string(static_cast<long long>(in.nr(i)) + in.np(i)) +
                                      ": reactants and products of a reaction cannot exceed the " +
                                      ns + " species");
        }
        if (!(in.kd(i) > 0.0)) {
            reject(reaction_file, "kd" + r + " = " + number(in.kd(i)) +
                                      ": a dissociation constant must be positive");
        }
    }
    // Both elements exist, since ns is at least 3 by now.
    for (int k = 1; k <= 2; ++k) {
        if (in.dc(k) < 0.0) {
            reject(species_file, "dc(" + std::to_string(k) + ") = " + number(in.dc(k)) +
                                     ": a negative diffusion coefficient of free " +
                                     (k == 1 ? "P" : "L") + " is backward diffusion");
        }
    }
    // The count at the requested step is made afresh; the other was stored by
    // derive_grid_and_time, which must have run before.
    if (at_requested_dt) {
        check_state_count(in, in.dt_requested, count_states(in.tf, in.dt_requested));
    } else {
        check_state_count(in, in.dt, StateCount{in.nt, in.step_count});
    }
}

}  // namespace gradbind
