/*
 * Returns the version and commit strings fixed when the program is built.
 */
#include "version.hpp"

#include "build_commit.hpp"

namespace gradbind {

std::string program_version() { return GRADBIND_VERSION; }

std::string program_commit() { return GRADBIND_COMMIT; }

}  // namespace gradbind
