#pragma once
// Small files written in one go: the run record and the parameter files of
// an output folder.

#include <string>

#include "output_folder.hpp"

namespace gradbind {

// Writes all of `text` to the open file `fd`, retrying short writes.
// Returns 0, or the errno of the failure (ENOSPC when nothing more could be
// written).
int write_all(int fd, const std::string& text);

// Creates the file `name` in `folder` (it must not exist, and a symbolic
// link of that name is not followed), writes all of `text` into it and
// closes it. Returns 0, or the errno of the failure (EEXIST when the file
// exists already); a file that could not be written whole is removed.
int write_whole_file(const OutputFolder& folder, const std::string& name, const std::string& text);

}  // namespace gradbind
