#pragma once
// Every parameter of the four files by the name the README gives it, with
// the file it belongs to and where its value lives in Input. Overrides look
// names up here; the run record and the parameter-file writer walk it.
//
// The time step is the requested one (Input::dt_requested): the step used is
// derived from it.

#include <string>
#include <vector>

#include "input.hpp"

namespace gradbind {

struct Parameter {
    const char* name;
    const char* file;
    // Exactly one of these points at the value.
    int* integer = nullptr;
    double* real = nullptr;
    IntArray* integers = nullptr;
    RealArray* reals = nullptr;
    // A size of the field state (ncq, ns, nrxn): fixed by its file.
    bool size = false;
    // One of the seventeen analysis switches.
    bool analysis_switch = false;

    bool is_array() const { return integers != nullptr || reals != nullptr; }
    bool is_integer() const { return integer != nullptr || integers != nullptr; }
};

// In the order: numerical file, the sizes, species file, reaction file,
// switches (as the file lists them).
std::vector<Parameter> parameter_list(Input& in);

}  // namespace gradbind
