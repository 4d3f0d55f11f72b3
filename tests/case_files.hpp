#pragma once
// The cases of the tests and the benchmarks, described once: the four
// parameter files of a run from a few settings. The end-to-end tests write
// them into a folder for the real program; run_builder.hpp reads them
// through the program's own reader into the parameters of a run.

#include <array>
#include <cstdio>
#include <sstream>
#include <string>

namespace test_case {

// A real as a parameter file holds it, digit for digit: read back, it is
// the same double.
inline std::string exact(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Settings of a run; the defaults are the one-reaction example on a small
// grid (total P uniform 1, total L a falling step at the middle, dc 1 1 0.5,
// kd 0.5, l = 20, ten steps of dt = 1e-4, every switch on), a stable case.
struct Settings {
    // Species file.
    int ncq = 2;
    int ns = 3;
    std::string cq_init = "1.0 1.0";
    std::string dc = "1.0 1.0 0.5";
    std::string channel = "5 1 5";
    std::string midpoint_x = "0.5 0.5 0.5 0.5 0.5 0.5";
    std::string sigma = "0.1 0.1 0.1 0.1 0.1 0.1";
    // Numerical file.
    std::string width = "1.0";
    std::string tf = "0.002";
    std::string dt = "1.0e-4";
    std::string l = "20";
    std::string ts_out = "10";
    // Reaction file.
    int nrxn = 1;
    std::string counts = "2 1";             // nr(1..nrxn) then np(1..nrxn)
    std::string constants = "1.0 0.5 0.5";  // k1, k2, kd
    std::string nu = "-1 -1 1";
    // Switches, one string per data line.
    std::string switches[7] = {"1 1 1", "1 1 1", "1 1 1", "1 1", "1 1 1", "1 1", "1"};

    // The two-reaction variant of the defaults.
    static Settings two_reactions()
    {
        Settings s;
        s.ns = 4;
        s.cq_init = "1.0 2.0";
        s.dc = "1.0 1.0 0.5 0.4";
        s.channel = "5 2 5 5";
        s.midpoint_x = "0.5 0.3 0.5 0.5 0.5 0.7 0.5 0.5";
        s.sigma = "0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1";
        s.nrxn = 2;
        s.counts = "2 3 1 1";
        s.constants = "1.0 1.0 0.5 0.5 0.5 1.0";
        s.nu = "-1 0 -1 -1 1 -1 0 1";
        return s;
    }
    void all_switches(int value)
    {
        const std::string v = std::to_string(value);
        const std::string three = v + " " + v + " " + v, two = v + " " + v;
        switches[0] = switches[1] = switches[2] = switches[4] = three;
        switches[3] = switches[5] = two;
        switches[6] = v;
    }
};

// Both totals 1 with kd = 0.01: free P and free L are ten times kd. The
// requested dt is far above the diffusion limit, so the limit is used.
inline Settings strong_binding()
{
    Settings s;
    s.constants = "1.0 0.5 0.01";
    s.dt = "1.0";
    return s;
}

// Total P on the left, total L on the right: the start is stable, and the
// step turns unstable once diffusion has brought them together.
inline Settings strong_binding_after_mixing()
{
    Settings s = strong_binding();
    s.channel = "1 4 5";
    s.midpoint_x = "0.3 0.5 0.5 0.5 0.7 0.5";
    s.sigma = "0.05 0.05 0.05 0.05 0.05 0.05";
    s.tf = "0.05";
    s.ts_out = "1";
    return s;
}

inline std::string species_text(const Settings& s)
{
    std::ostringstream t;
    t << "label\nlabel\n" << s.ncq << "\nlabel\nlabel\n" << s.ns << "\nlabel\nlabel\n";
    for (int k = 0; k < s.ns; ++k) t << "0.0 ";
    t << "\nlabel\nlabel\n" << s.cq_init << "\nlabel\nlabel\n" << s.dc << "\nlabel\nlabel\n"
      << s.channel << "\nlabel\nlabel\n0\nlabel\nlabel\nlabel\n" << s.midpoint_x
      << "\nlabel\nlabel\nlabel\n" << s.sigma << "\n";
    return t.str();
}

inline std::string numerical_text(const Settings& s)
{
    return "label\nlabel\n" + s.width + " " + s.tf + " 1\nlabel\nlabel\n" + s.dt + " " + s.l +
           "\nlabel\nlabel\n0\nlabel\nlabel\n" + s.ts_out + "\n";
}

inline std::string reaction_text(const Settings& s)
{
    return "label\nlabel\n" + std::to_string(s.nrxn) + "\nl\nl\nl\nl\n" + s.counts +
           "\nl\nl\nl\nl\n" + s.constants + "\nl\nl\nl\nl\n" + s.nu + "\n";
}

inline std::string switches_text(const Settings& s)
{
    std::string text;
    for (const std::string& line : s.switches) text += "label\nlabel\n" + line + "\n";
    return text;
}

// The four files in the order a run reads them: species, numerical,
// reaction, switches.
inline std::array<std::string, 4> case_texts(const Settings& s)
{
    return {species_text(s), numerical_text(s), reaction_text(s), switches_text(s)};
}

// A case of plain coefficients for the tests of single kernels: one
// reaction or two on l intervals of [0, width], every diffusion coefficient
// and constant 1, total P and total L uniform 1, every switch off, and ten
// states of step dt, each a row of the series.
inline Settings uniform_case(int l, double width = 1.0, int nrxn = 1, double dt = 0.001)
{
    Settings s = nrxn == 2 ? Settings::two_reactions() : Settings{};
    // Every diffusion coefficient and constant 1, total P and total L uniform 1.
    s.cq_init = "1.0 1.0";
    s.dc = nrxn == 2 ? "1 1 1 1" : "1 1 1";
    s.channel = nrxn == 2 ? "5 5 5 5" : "5 5 5";
    s.constants = nrxn == 2 ? "1 1 1 1 1 1" : "1 1 1";
    s.width = exact(width);
    s.l = std::to_string(l);
    s.dt = exact(dt);
    s.tf = exact(9.0 * dt);
    s.ts_out = "1";
    s.all_switches(0);
    return s;
}

}  // namespace test_case
