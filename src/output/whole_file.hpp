#pragma once
// Small files written in one go: the run record and the parameter files of
// an output folder.

#include <string>

namespace gradbind {

// Writes all of `text` into the file `path` and closes it. With `exclusive`
// the file is created new and must not exist; otherwise it is created or
// emptied first. Returns 0, or the errno of the failure (EEXIST when an
// exclusive file exists already).
int write_whole_file(const std::string& path, const std::string& text, bool exclusive);

}  // namespace gradbind
