#pragma once
// Parameter overrides from the command line, applied after the four files are
// read and before the parameters are checked:
//   NAME=VALUE          a scalar
//   NAME(i)=VALUE       one element of a list; of a table also NAME(i,j), or
//                       NAME(i) counting in file order (first index fastest)
//   NAME=V1,V2,...      a whole list or table, in file order
// Values are read as in the files (blanks or commas between values, r*v,
// e/E/d/D exponents, integers where the file has integers). The sizes ncq, ns
// and nrxn shape the rest of the files and can only be edited there.

#include <stdexcept>
#include <string>
#include <vector>

#include "input.hpp"

namespace gradbind {

// An override that names no parameter, an element that does not exist or a
// value of the wrong kind: a usage error, reported as one line that quotes
// the override.
class OverrideError : public std::runtime_error {
public:
    explicit OverrideError(const std::string& message) : std::runtime_error(message) {}
};

// Applies the overrides in order (a later one wins) and derives dx, dt_limit,
// the time step used and nt again from the result.
void apply_overrides(Input& in, const std::vector<std::string>& overrides);

// The message of a check that rejected the parameters, naming the overrides
// too when there are any, so that the value it quotes is not looked for in
// the files alone.
std::string noting_overrides(const std::string& message, const std::vector<std::string>& overrides);

}  // namespace gradbind
