#pragma once
// A failure that ends the run: bad or unreadable input, a result file that
// exists already or cannot be written, an array too large to create, an
// unstable time step. The driver prints the message as one line on standard
// error and exits with status 1; result files already written stay on disk.

#include <stdexcept>
#include <string>

namespace gradbind {

class RunError : public std::runtime_error {
public:
    explicit RunError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace gradbind
