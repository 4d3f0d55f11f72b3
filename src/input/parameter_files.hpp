#pragma once
// Writes the four parameter files of a case from the parameters in Input, in
// the labelled layout of the example files: two (or three, or four) label
// lines before every value line. Reals are written with the fewest digits
// that read back to the same double, so the case runs again exactly; the
// time step is the requested one.

#include <string>

#include "input.hpp"
#include "output_folder.hpp"

namespace gradbind {

// Creates "input_species.txt", "input_numerical.txt", "input_reaction.txt"
// and "input_dataTools.txt" in `folder`; none of them may exist yet.
void write_parameter_files(const Input& in, const OutputFolder& folder);

}  // namespace gradbind
