// Fuzz harness of the parameter reading: the input is the four parameter
// files, species, numerical, reaction and switches, separated by the byte
// 0x1e (a missing part is an empty file). It runs the whole path of reading
// and checking, and for grids small enough to be quick the set-up and the
// checks of time zero, which build the initial profiles and the binding
// equilibrium from what was read. Nothing is written to disk.
//
// A finding is anything that does not end in success or a RunError: a crash,
// a sanitizer report, an exception of another kind, or a time-out.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "finite_state.hpp"
#include "run_builder.hpp"

namespace {

constexpr char separator = '\x1e';

void read_and_check(const std::string (&files)[4])
{
    gradbind::Input in;
    run_builder::read_case(in, files);
    gradbind::check_parameters(in);
    if (in.l > 4096) return;
    const std::unique_ptr<gradbind::Run> run = run_builder::set_up_run(std::move(in));
    const gradbind::Model& model = run->model;
    if (gradbind::find_non_finite(model.in, model.grid, run->state).found) return;
    if (model.in.nt >= 2) (void)gradbind::check_step_stability(model.in, model.grid, model.in.dt, run->state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string files[4];
    std::size_t start = 0;
    for (std::string& file : files) {
        if (start > input.size()) break;
        std::size_t end = input.find(separator, start);
        if (end == std::string_view::npos) end = input.size();
        file.assign(input.substr(start, end - start));
        start = end + 1;
    }
    try {
        read_and_check(files);
    } catch (const gradbind::RunError&) {
        // Bad input stops the run with a message: the expected outcome.
    }
    return 0;
}
