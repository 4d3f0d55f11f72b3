/*
 * Writes the parameters held in an Input as four text files in the output folder. One function per
 * file builds its whole text with a Layout, alternating label lines and lines of values, and
 * create_file then stores it. Values are known to a reader such as ListReader by their position,
 * so the number of label lines and the order of the values matter, while the wording of a label
 * does not. A label must not begin with a quote or an apostrophe, which would make that reader
 * look for a closing one.
 */
#include "parameter_files.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "run_error.hpp"
#include "switches.hpp"
#include "whole_file.hpp"

namespace gradbind {

namespace {

// The text of one file, built line by line.
class Layout {
public:
    // Expects to be called at the start of a line: it does not close a line of values, so end_line
    // or values has to come first.
    Layout& label(const std::string& text)
    {
        text_ += text;
        text_ += '\n';
        return *this;
    }
    // Writes the elements in storage order and ends the line. Numbers already put on the open line
    // by real or integer stay in front of them.
    Layout& values(const RealArray& a)
    {
        for (std::size_t e = 1; e <= a.size(); ++e) real(a.flat(e));
        return end_line();
    }
    Layout& values(const IntArray& a)
    {
        for (std::size_t e = 1; e <= a.size(); ++e) integer(a.flat(e));
        return end_line();
    }
    Layout& real(double value)
    {
        char text[40];
        // Without a format or precision, to_chars gives the shortest text that reads back as the
        // same double, so 0.1 is written as 0.1 and no digits are lost. That takes at most 24
        // characters, well within the buffer. No null is added, hence the append up to result.ptr.
        const auto result = std::to_chars(text, text + sizeof text, value);
        separate();
        text_.append(text, result.ptr);
        return *this;
    }
    Layout& integer(int value)
    {
        separate();
        text_ += std::to_string(value);
        return *this;
    }
    Layout& end_line()
    {
        text_ += '\n';
        at_line_start_ = true;
        return *this;
    }
    const std::string& text() const { return text_; }

private:
    // Puts a blank before each number but the first on a line, so lines carry no leading or
    // trailing blank.
    void separate()
    {
        if (!at_line_start_) text_ += ' ';
        at_line_start_ = false;
    }
    std::string text_;
    bool at_line_start_ = true;
};

// Lists the names for a label, the whole series repeat times over: ns = 3 and repeat = 2 give "P,
// L, PL, P, L, PL". From the fifth on a species is called by its number, which also keeps the
// index inside the array.
std::string species_names(int ns, int repeat = 1)
{
    static const char* const names[] = {"P", "L", "PL", "PL2"};
    std::string text;
    for (int r = 0; r < repeat; ++r) {
        for (int k = 1; k <= ns; ++k) {
            if (!text.empty()) text += ", ";
            text += k <= 4 ? names[k - 1] : "species " + std::to_string(k);
        }
    }
    return text;
}

std::string species_text(const Input& in)
{
    const std::string species = "  " + species_names(in.ns);
    Layout f;
    f.label("number of conserved totals (ncq)").label("  total P and total L").integer(in.ncq).end_line();
    f.label("number of species (ns)").label(species).integer(in.ns).end_line();
    f.label("initial species concentrations (read, not used: the species follow from the totals)")
        .label(species)
        .values(in.cs_init);
    f.label("initial amplitude of each total").label("  total P, total L").values(in.cq_init);
    f.label("diffusion coefficient of each species").label(species).values(in.dc);
    f.label("shape code of the initial profile of each total")
        .label("  1 falling step, 2 band, 3 trough, 4 rising step, 5 uniform")
        .values(in.channel);
    f.label("equilibrium flag (read, not used)").label("  eqm_initial").integer(in.eqm_initial).end_line();
    // The names appear twice because the positions and widths run through all species for the
    // first step and then again for the second.
    const std::string twice = "  (" + species_names(in.ns, 2) + ")";
    f.label("step positions")
        .label("  first step of every species, then second step of every species")
        .label(twice)
        .values(in.midpoint_x);
    f.label("step widths").label("  same order as the positions").label(twice).values(in.sigma);
    return f.text();
}

std::string numerical_text(const Input& in)
{
    Layout f;
    f.label("domain length (width), final time (tf), number of channels (numchan, read, not used)")
        .label("  width  tf  numchan")
        .real(in.width)
        .real(in.tf)
        .integer(in.numchan)
        .end_line();
    // The step written is the one requested, not the one reduced to the stability limit, so a
    // later run can derive its own step from the same request.
    f.label("requested time step (dt, reduced to the stability limit when larger) and grid "
            "intervals (l)")
        .label("  dt  l")
        .real(in.dt_requested)
        .integer(in.l)
        .end_line();
    f.label("boundary flag (bc, read, not used: the ends are closed unless --ends reservoir)").label("  bc").integer(in.bc).end_line();
    f.label("output cadence of the time series, in states (ts_out)").label("  ts_out").integer(in.ts_out).end_line();
    return f.text();
}

std::string reaction_text(const Input& in)
{
    Layout f;
    f.label("number of binding reactions (nrxn)")
        .label("  1: P + L = PL, 2: and PL + L = PL2")
        .integer(in.nrxn)
        .end_line();
    // With no reactions the text ends after the count, and no labels are written for the empty
    // arrays.
    if (in.nrxn < 1) return f.text();
    f.label("reactant and product counts")
        .label("  nr(1..nrxn), then np(1..nrxn)")
        .label("  reactants are species 1 .. nr, products nr+1 .. nr+np")
        .label(in.nrxn == 1 ? "  P + L -> PL" : "  P + L -> PL, PL + L -> PL2");
    // The loop leaves the line open, and values adds np and ends it: two reactions give four
    // counts on one line. The rate constants below are joined in the same way.
    for (std::size_t e = 1; e <= in.nr.size(); ++e) f.integer(in.nr.flat(e));
    f.values(in.np);
    f.label("rate constants")
        .label("  k1(1..nrxn), k2(1..nrxn), kd(1..nrxn)")
        .label("  forward, backward, dissociation constant")
        .label("  kd = P L / PL at equilibrium");
    for (std::size_t e = 1; e <= in.k1.size(); ++e) f.real(in.k1.flat(e));
    for (std::size_t e = 1; e <= in.k2.size(); ++e) f.real(in.k2.flat(e));
    f.values(in.kd);
    f.label("stoichiometric coefficients")
        .label("  nu(reaction, species), the reaction index varying fastest")
        .label("  " + species_names(in.ns))
        .label("  only the magnitudes are used")
        .values(in.nu);
    return f.text();
}

// Names and values come from the same switches_on_line call for each line, so the columns of the
// label match the numbers under it. Each value is read through a pointer to a member of Input.
std::string switches_text(const Input& in)
{
    Layout f;
    for (int line = 1; line <= switch_lines; ++line) {
        std::string names = " ";
        for (const SwitchEntry& s : switches_on_line(line)) names.append(" ").append(s.name);
        f.label("analysis switches (1 on, anything else off)").label(names);
        for (const SwitchEntry& s : switches_on_line(line)) f.integer(in.*s.value);
        f.end_line();
    }
    return f.text();
}

// write_whole_file returns 0 or an errno value. An existing file gets its own message because the
// user can solve that by choosing another folder.
void create_file(const OutputFolder& folder, const std::string& name, const std::string& text)
{
    const int error = write_whole_file(folder, name, text);
    if (error == EEXIST) {
        throw RunError(name + ": a parameter file exists already in the output folder and is "
                              "not overwritten; choose a fresh folder with --out");
    }
    if (error != 0) throw RunError(name + ": cannot write the parameter file: " + std::strerror(error));
}

}  // namespace

// The files are written one after another, and the first failure throws: later files are then not
// created, while those already written stay in the folder.
void write_parameter_files(const Input& in, const OutputFolder& folder)
{
    create_file(folder, "input_species.txt", species_text(in));
    create_file(folder, "input_numerical.txt", numerical_text(in));
    create_file(folder, "input_reaction.txt", reaction_text(in));
    create_file(folder, "input_dataTools.txt", switches_text(in));
}

}  // namespace gradbind
