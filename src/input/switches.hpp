#pragma once
// The seventeen analysis switches of "input_dataTools.txt", in the order of
// the file: each with its name, the value line it is read from and where its
// value lives in Input. Reading the file, writing it back, the overrides and
// the run record all walk this one list; the table catalogue names a table's
// switches by Switch.

#include <cstddef>
#include <span>

namespace gradbind {

// The values of the switches as read, which Input holds; a switch is on
// when it equals 1.
struct AnalysisSwitches {
    int finalconc = 0, masscons = 0, grad = 0;
    int poly = 0, gradpoly = 0, crossdiff = 0;
    int diffforce = 0, diffflux = 0, diffflux2 = 0;
    int thermforce = 0, thermflux = 0;
    int dualpotl = 0, energydiss = 0, chemenergy = 0;
    int molfrac = 0, qkratio = 0;
    int chemshift = 0;
};

inline bool is_on(int analysis_switch) { return analysis_switch == 1; }

enum class Switch {
    finalconc, masscons, grad,
    poly, gradpoly, crossdiff,
    diffforce, diffflux, diffflux2,
    thermforce, thermflux,
    dualpotl, energydiss, chemenergy,
    molfrac, qkratio,
    chemshift,
    none  // no switch: a table gated by one switch alone has none as its second
};

struct SwitchEntry {
    Switch id;
    const char* name;
    int line;  // value line of the file, from 1; two label lines come before each
    int AnalysisSwitches::*value;
};

inline constexpr SwitchEntry switch_list[] = {
    {Switch::finalconc, "finalconc", 1, &AnalysisSwitches::finalconc},
    {Switch::masscons, "masscons", 1, &AnalysisSwitches::masscons},
    {Switch::grad, "grad", 1, &AnalysisSwitches::grad},
    {Switch::poly, "poly", 2, &AnalysisSwitches::poly},
    {Switch::gradpoly, "gradpoly", 2, &AnalysisSwitches::gradpoly},
    {Switch::crossdiff, "crossdiff", 2, &AnalysisSwitches::crossdiff},
    {Switch::diffforce, "diffforce", 3, &AnalysisSwitches::diffforce},
    {Switch::diffflux, "diffflux", 3, &AnalysisSwitches::diffflux},
    {Switch::diffflux2, "diffflux2", 3, &AnalysisSwitches::diffflux2},
    {Switch::thermforce, "thermforce", 4, &AnalysisSwitches::thermforce},
    {Switch::thermflux, "thermflux", 4, &AnalysisSwitches::thermflux},
    {Switch::dualpotl, "dualpotl", 5, &AnalysisSwitches::dualpotl},
    {Switch::energydiss, "energydiss", 5, &AnalysisSwitches::energydiss},
    {Switch::chemenergy, "chemenergy", 5, &AnalysisSwitches::chemenergy},
    {Switch::molfrac, "molfrac", 6, &AnalysisSwitches::molfrac},
    {Switch::qkratio, "qkratio", 6, &AnalysisSwitches::qkratio},
    {Switch::chemshift, "chemshift", 7, &AnalysisSwitches::chemshift},
};

inline constexpr std::size_t switch_count = sizeof switch_list / sizeof switch_list[0];
inline constexpr int switch_lines = switch_list[switch_count - 1].line;

// The list is in the order of Switch, and its lines follow one another.
constexpr bool switch_list_in_order()
{
    for (std::size_t s = 0; s < switch_count; ++s) {
        if (switch_list[s].id != static_cast<Switch>(s)) return false;
        const int previous = s == 0 ? 1 : switch_list[s - 1].line;
        if (switch_list[s].line != previous && switch_list[s].line != previous + 1) return false;
    }
    return switch_list[0].line == 1;
}
static_assert(switch_list_in_order() && switch_count == static_cast<std::size_t>(Switch::none));

constexpr const SwitchEntry& switch_entry(Switch s) { return switch_list[static_cast<std::size_t>(s)]; }

// The switches of value line `line` (1 .. switch_lines), in the order of the line.
constexpr std::span<const SwitchEntry> switches_on_line(int line)
{
    std::size_t first = 0;
    while (first < switch_count && switch_list[first].line < line) ++first;
    std::size_t end = first;
    while (end < switch_count && switch_list[end].line == line) ++end;
    return {switch_list + first, end - first};
}

// Switch::none counts as on, so that a table gated by one switch names it
// first and none second.
inline bool is_on(const AnalysisSwitches& in, Switch s)
{
    return s == Switch::none || is_on(in.*switch_entry(s).value);
}

}  // namespace gradbind
