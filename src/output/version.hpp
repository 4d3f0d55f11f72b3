#pragma once
// The version of the program (from the project's CMake version) and the git
// commit it was built from.

#include <string>

namespace gradbind {

std::string program_version();
// Empty when the build did not know it; "-dirty" marks sources that
// differed from the commit.
std::string program_commit();

}  // namespace gradbind
