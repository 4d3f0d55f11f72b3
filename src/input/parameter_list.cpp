/*
 * Builds the table that ties each input parameter's name to its file and to the address of its
 * value inside one Input. The scalars and arrays are written out by hand, while the analysis
 * switches are appended from switch_list. The entries hold pointers and no copies, so writing
 * through one changes that Input, which must outlive the list and stay where it is.
 */
#include "parameter_list.hpp"

#include <type_traits>

#include "switches.hpp"

namespace gradbind {

namespace {

template <class T>
Parameter entry(const char* name, const char* file, T& value)
{
    Parameter p{name, file};
    // The type of the field picks the one pointer to set; a type other than int, double or
    // IntArray has to be a RealArray, or the last branch does not compile.
    if constexpr (std::is_same_v<T, int>) {
        p.integer = &value;
    } else if constexpr (std::is_same_v<T, double>) {
        p.real = &value;
    } else if constexpr (std::is_same_v<T, IntArray>) {
        p.integers = &value;
    } else {
        p.reals = &value;
    }
    return p;
}

}  // namespace

std::vector<Parameter> parameter_list(Input& in)
{
    constexpr const char* species = "input_species.txt";
    constexpr const char* numerical = "input_numerical.txt";
    constexpr const char* reaction = "input_reaction.txt";
    constexpr const char* switches = "input_dataTools.txt";
    const auto size = [&](const char* name, const char* file, int& value) {
        Parameter p = entry(name, file, value);
        p.size = true;
        return p;
    };
    std::vector<Parameter> list = {
        entry("width", numerical, in.width),
        entry("tf", numerical, in.tf),
        entry("numchan", numerical, in.numchan),
        entry("dt", numerical, in.dt_requested),
        entry("l", numerical, in.l),
        entry("bc", numerical, in.bc),
        entry("ts_out", numerical, in.ts_out),
        size("ncq", species, in.ncq),
        size("ns", species, in.ns),
        size("nrxn", reaction, in.nrxn),
        entry("cs_init", species, in.cs_init),
        entry("cq_init", species, in.cq_init),
        entry("dc", species, in.dc),
        entry("channel", species, in.channel),
        entry("eqm_initial", species, in.eqm_initial),
        entry("midpoint_x", species, in.midpoint_x),
        entry("sigma", species, in.sigma),
        entry("nr", reaction, in.nr),
        entry("np", reaction, in.np),
        entry("k1", reaction, in.k1),
        entry("k2", reaction, in.k2),
        entry("kd", reaction, in.kd),
        entry("nu", reaction, in.nu),
    };
    // Each value is reached through its member pointer, so a switch added to switch_list appears
    // here without a change.
    for (const SwitchEntry& s : switch_list) {
        Parameter p = entry(s.name, switches, in.*s.value);
        p.analysis_switch = true;
        list.push_back(p);
    }
    return list;
}

}  // namespace gradbind
