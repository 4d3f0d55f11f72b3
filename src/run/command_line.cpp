/*
 * Turns the program's argument list into a CommandLine, and builds the help text and the short
 * hint shown after a usage error. Parsing is one pass from left to right: a cursor hands out the
 * arguments, each option checks its value and stores it, and the first bad input ends the pass
 * with a UsageError. What depends on several options together is judged only after the pass, so
 * their order does not matter there. Folders are kept as text and none is opened here.
 */
#include "command_line.hpp"

#include <charconv>
#include <cmath>

#include "bdf_stepper.hpp"
#include "list_reader.hpp"
#include "quoted_token.hpp"

namespace gradbind {

namespace {

// Shared by the full help and the hint. It ends with its own line break, so the "\n" that follows
// it in the help gives an empty line.
constexpr const char* synopsis = "usage: gradbind [OPTIONS] [RUN_DIR]\n";

// The value of an option given as "--name VALUE" or "--name=VALUE".
class Arguments {
public:
    // Keeps a reference, not a copy: the vector must outlive this object and stay unchanged while
    // arguments are being taken.
    explicit Arguments(const std::vector<std::string>& arguments) : arguments_(arguments) {}

    bool done() const { return next_ >= arguments_.size(); }
    // Call only when done() is false, as the index is not checked. The reference returned points
    // into the caller's vector, so it stays valid when later arguments are taken.
    const std::string& take() { return arguments_[next_++]; }
    // `attached` is empty or starts with '=', so "--out=" arrives as "=" and gives an empty value,
    // while a bare "--out" takes the next argument. That argument is taken whatever it looks like:
    // in "--out --check" the folder is "--check" and no check is asked for. Callers that cannot
    // use an empty value must refuse it themselves.
    std::string value_of(const std::string& option, const std::string& attached)
    {
        if (!attached.empty()) return attached.substr(1);
        if (done()) throw UsageError("option " + option + " needs a value");
        return take();
    }

private:
    const std::vector<std::string>& arguments_;
    // An empty vector is harmless: 1 >= 0, so done() is true at once.
    std::size_t next_ = 1;  // after the program name
};

// An option with its value as a message shows it: the value quoted, its
// control bytes escaped, so that the message stays one line.
std::string with_value(const std::string& option, const std::string& value)
{
    return option + " " + quoted_token(value);
}

}  // namespace

// Throws UsageError on the first argument it cannot accept, so a caller gets a complete
// CommandLine or none. Fields left at their defaults mean "not given", and the test for --resume
// at the end relies on that.
CommandLine parse_command_line(const std::vector<std::string>& arguments)
{
    CommandLine line;
    Arguments args(arguments);
    bool options_end = false;
    // Kept apart from line.run_dir because an empty argument also counts as a RUN_DIR, and a
    // second one must still be noticed after it.
    bool have_run_dir = false;
    // Each pass takes one argument, and value_of() may take a second, so an option's separate
    // value is never seen here as an argument of its own.
    while (!args.done()) {
        const std::string& argument = args.take();
        // An empty argument is a RUN_DIR, not an option. A lone "-" does start with '-', goes on
        // to the options and ends as an unknown one.
        if (options_end || argument.empty() || argument[0] != '-') {
            if (have_run_dir) {
                throw UsageError("only one RUN_DIR may be given (" + quoted_token(line.run_dir) +
                                 " and " + quoted_token(argument) + ")");
            }
            line.run_dir = argument;
            have_run_dir = true;
            continue;
        }
        // Only the first "--" is dropped. After it everything is a RUN_DIR, even a name such as
        // "-old" or another "--".
        if (argument == "--") {
            options_end = true;
            continue;
        }
        // "--name=value" keeps "=value" in `attached`.
        const std::size_t equals = argument.rfind("--", 0) == 0 ? argument.find('=') : std::string::npos;
        // The cut is at the first '=', so "--set=a=2" gives the option "--set" and the attached
        // "=a=2", from which value_of() makes "a=2". Without '=' the position is npos and substr
        // keeps the whole argument. Short options are not cut: "-o=dir" stays whole and is
        // unknown.
        const std::string option = argument.substr(0, equals);
        const std::string attached = equals == std::string::npos ? "" : argument.substr(equals);
        // Since `attached` keeps its '=', even "--check=" with nothing behind it is refused.
        const auto no_value = [&] {
            if (!attached.empty()) throw UsageError("option " + option + " takes no value");
        };
        if (option == "-h" || option == "--help") {
            no_value();
            // Parsing goes on after --help and --version, so a bad argument later in the line
            // still throws.
            line.help = true;
        } else if (option == "--version") {
            no_value();
            line.version = true;
        } else if (option == "-o" || option == "--out") {
            // A non-empty field is enough to detect a repeat, because the empty value is refused
            // just below. "-o a --out b" is caught too, as both spellings fill the same field.
            if (!line.out_dir.empty()) throw UsageError("option " + option + " given twice");
            line.out_dir = args.value_of(option, attached);
            if (line.out_dir.empty()) throw UsageError("option " + option + " needs a folder");
        } else if (option == "--set") {
            const std::string setting = args.value_of(option, attached);
            // Only the presence of '=' is tested. The setting is stored as one text, name and
            // value not yet taken apart.
            if (setting.find('=') == std::string::npos) {
                throw UsageError(with_value(option, setting) + ": expected NAME=VALUE");
            }
            // Repeats are kept in the order given, including several for the same name.
            line.overrides.push_back(setting);
        } else if (option == "--check") {
            no_value();
            line.check = true;
        } else if (option == "--auto-dt") {
            no_value();
            line.auto_dt = true;
        } else if (option == "--progress") {
            no_value();
            // Shares one field with --no-progress, so the last of the two wins. With neither, the
            // field stays at Terminal.
            line.progress = CommandLine::Progress::On;
        } else if (option == "--no-progress") {
            no_value();
            line.progress = CommandLine::Progress::Off;
        } else if (option == "--threads") {
            const std::string count = args.value_of(option, attached);
            // Refusing 0 keeps it free to mean "not given" in line.threads.
            if (!parse_int(count, line.threads) || line.threads < 1) {
                throw UsageError(with_value(option, count) +
                                 ": the number of threads is a whole number from 1");
            }
        } else if (option == "--resume") {
            if (!line.resume_dir.empty()) throw UsageError("option " + option + " given twice");
            line.resume_dir = args.value_of(option, attached);
            if (line.resume_dir.empty()) throw UsageError("option " + option + " needs a folder");
        } else if (option == "--checkpoint-interval") {
            const std::string seconds = args.value_of(option, attached);
            // The finite test is needed beside the sign test: NaN < 0.0 is false and infinity is
            // not negative, so both would pass the latter. Zero is allowed here, unlike for the
            // other intervals, because it turns checkpoints off.
            if (!parse_real(seconds, line.checkpoint_interval) || !std::isfinite(line.checkpoint_interval) ||
                line.checkpoint_interval < 0.0) {
                throw UsageError(with_value(option, seconds) +
                                 ": the interval is a number of seconds from 0 (0: no checkpoints)");
            }
        } else if (option == "--netcdf") {
            no_value();
            line.netcdf = true;
        } else if (option == "--snapshot-interval") {
            const std::string interval = args.value_of(option, attached);
            // Written as !(x > 0.0) so that NaN, for which each comparison is false, is refused.
            // Zero is refused as well, as it stands for "no snapshots" in the field.
            if (!parse_real(interval, line.snapshot_interval) || !(line.snapshot_interval > 0.0) ||
                !std::isfinite(line.snapshot_interval)) {
                throw UsageError(with_value(option, interval) +
                                 ": the interval between snapshots is a time above 0");
            }
            // Snapshots go into run.nc, so asking for them turns it on. The test for --resume can
            // then look at netcdf alone to cover both options.
            line.netcdf = true;
        } else if (option == "--series-interval") {
            const std::string interval = args.value_of(option, attached);
            // Zero must not get through: it is the field's mark for "not given", and the test for
            // --resume reads it that way.
            if (!parse_real(interval, line.series_interval) || !(line.series_interval > 0.0)) {
                throw UsageError("--series-interval " + quoted_token(interval) +
                                 ": the interval between the rows of the time series is a time above 0");
            }
        } else if (option == "--integrator") {
            // The values alone cannot tell whether the option was used, since "--integrator
            // explicit" leaves the default in place. This flag records it for the four integrator
            // options.
            line.integration_given = true;
            const std::string name = args.value_of(option, attached);
            if (name != "explicit" && name != "bdf") {
                throw UsageError(with_value(option, name) + ": the integrator is explicit or bdf");
            }
            line.integration.integrator = name == "bdf" ? Integrator::Bdf : Integrator::Explicit;
        } else if (option == "--rtol" || option == "--atol") {
            line.integration_given = true;
            const std::string text = args.value_of(option, attached);
            double tolerance = 0.0;
            // Both bounds are open, and the negated form refuses NaN along with 0 and 1.
            if (!parse_real(text, tolerance) || !(tolerance > 0.0 && tolerance < 1.0)) {
                throw UsageError(with_value(option, text) + ": the tolerance is a number above 0 and below 1");
            }
            // The floor holds for --rtol alone, and a value equal to it passes. --atol needs only
            // to lie between 0 and 1, so it may be smaller. The test does not depend on the
            // integrator chosen, which may come later in the line.
            if (option == "--rtol" && tolerance < bdf_tolerance_floor) {
                // std::to_chars writes no terminator. The end passed to it leaves out the last of
                // the 32 bytes, so there is room for the '\0' put where the number ends.
                char floor[32];
                *std::to_chars(floor, floor + sizeof floor - 1, bdf_tolerance_floor).ptr = '\0';
                throw UsageError(option + " " + text + ": below " + floor +
                                 ", the smallest relative tolerance double precision can deliver"
                                 " (the local error of a step is not resolved below its rounding)");
            }
            (option == "--rtol" ? line.integration.rtol : line.integration.atol) = tolerance;
        } else if (option == "--max-steps") {
            line.integration_given = true;
            const std::string count = args.value_of(option, attached);
            // The count is parsed straight into the options. A failed parse or a count below 1
            // throws, so a bad number never reaches the caller.
            if (!parse_int(count, line.integration.max_steps) || line.integration.max_steps < 1) {
                throw UsageError(with_value(option, count) + ": the number of steps is a whole number from 1");
            }
        } else if (option == "--ends") {
            const std::string name = args.value_of(option, attached);
            if (!ends_of(name, line.ends)) {
                throw UsageError("--ends " + quoted_token(name) + ": the ends are closed or reservoir");
            }
            // Needed because "--ends closed" equals the default and would otherwise look as if it
            // had not been given.
            line.ends_given = true;
        } else if (option == "--until-steady") {
            const std::string text = args.value_of(option, attached);
            // Zero means "run to tf", so it cannot be given as a tolerance.
            if (!parse_real(text, line.until_steady) || !(line.until_steady > 0.0) ||
                !std::isfinite(line.until_steady)) {
                throw UsageError("--until-steady " + quoted_token(text) +
                                 ": the tolerance of the rate of change is a number above 0");
            }
        } else if (option == "--initial-state") {
            // As with --out, this works because an empty folder is refused below.
            if (!line.initial_state.empty()) throw UsageError("option " + option + " given twice");
            line.initial_state = args.value_of(option, attached);
            if (line.initial_state.empty()) throw UsageError("option " + option + " needs a folder");
        } else {
            // Quotes the whole argument, with any "=value" part, as the user typed it.
            throw UsageError("unknown option " + quoted_token(argument));
        }
    }
    // Done after the loop so that "--check --resume d" and "--resume d --check" are refused alike.
    if (!line.resume_dir.empty()) {
        // A resumed run goes on as it was set up; only how it is carried out may change.
        const char* refused = have_run_dir            ? "RUN_DIR"
                              : !line.out_dir.empty()   ? "--out"
                              : !line.overrides.empty() ? "--set"
                              : line.auto_dt            ? "--auto-dt"
                              : line.integration_given  ? "--integrator, --rtol, --atol or --max-steps"
                              : line.netcdf             ? "--netcdf or --snapshot-interval"
                              : line.series_interval > 0.0 ? "--series-interval"
                              : line.ends_given         ? "--ends"
                              : line.until_steady > 0.0 ? "--until-steady"
                              : !line.initial_state.empty() ? "--initial-state"
                              : line.check              ? "--check"
                                                        : nullptr;
        if (refused != nullptr) {
            throw UsageError(std::string(refused) +
                             " cannot be given with --resume, which goes on with the run as it was"
                             " set up (only --threads, --progress, --no-progress and"
                             " --checkpoint-interval may be)");
        }
    }
    // Beyond --resume no combination is judged: "--rtol 1e-6" without "--integrator bdf" is
    // accepted and shows only in the integration fields.
    return line;
}

// Returns the text and prints nothing. The defaults and limits in it are typed by hand, such as
// 600 seconds, which is also the initial value of checkpoint_interval in CommandLine. Change both
// together.
std::string usage_text()
{
    // The std::string is needed for the +, as two character pointers cannot be added. The literals
    // that follow are joined into one by the compiler, so each line must carry its own "\n".
    return std::string(synopsis) +
           "\n"
           "Runs the binding-driven transport model on the four parameter files in RUN_DIR\n"
           "(input_species.txt, input_numerical.txt, input_reaction.txt, input_dataTools.txt;\n"
           "default: the working directory) and writes the result tables and the run record\n"
           "run.json there. Results are never overwritten.\n"
           "\n"
           "options:\n"
           "  -h, --help            show this help and exit\n"
           "      --version         show the version and exit\n"
           "  -o, --out DIR         write the tables and run.json into DIR (created if missing);\n"
           "                        when DIR is not RUN_DIR the parameter files as used are\n"
           "                        written there too, so DIR can be run again\n"
           "      --set NAME=VALUE  override a parameter of the files (repeatable):\n"
           "                        NAME=VALUE for a single value, NAME(i)=VALUE or\n"
           "                        NAME(i,j)=VALUE for one element, NAME=V1,V2,... for a\n"
           "                        whole list in file order; ncq, ns and nrxn are edited\n"
           "                        in the files\n"
           "      --check           read the files, apply --set and run every check of a\n"
           "                        run (the first step's stability and the memory\n"
           "                        included); print the parameters as used, dx, dt, nt,\n"
           "                        the tables the switches write and the notes of the\n"
           "                        run; write nothing; exit status as a run would\n"
           "      --auto-dt         when the step is unstable at time zero, run with the\n"
           "                        stable step the check names instead of stopping\n"
           "      --progress        show progress on standard error\n"
           "      --no-progress     do not show it (default: only when standard error is a\n"
           "                        terminal)\n"
           "      --threads N       threads the run may use, N >= 1\n"
           "      --checkpoint-interval SECONDS\n"
           "                        write checkpoint.bin into the output folder this often\n"
           "                        (default 600; 0: never), and when a signal stops the run\n"
           "      --resume DIR      go on with the stopped run whose output folder is DIR from\n"
           "                        its checkpoint; the tables (and run.nc, if it writes one)\n"
           "                        become those of a run never stopped\n"
           "      --netcdf          also write run.nc: every time series and end-of-run\n"
           "                        profile at full precision, with the facts of run.json\n"
           "      --snapshot-interval T\n"
           "                        also keep the profiles of the totals and species in\n"
           "                        run.nc at t = 0, at the first state at or after each\n"
           "                        multiple of T and at the last state (implies --netcdf)\n"
           "      --series-interval T\n"
           "                        write the rows of the time series at t = 0, at the\n"
           "                        first state at or after each multiple of T and at the\n"
           "                        last state, instead of every ts_out-th state; with bdf\n"
           "                        the sampling interval becomes T/2^p, the first of T,\n"
           "                        T/2, T/4, ... at most dt, so that the rows lie at k T\n"
           "      --integrator NAME explicit (default) or bdf: with bdf an implicit\n"
           "                        integrator (CVODE) with error control of its own takes\n"
           "                        the totals from one state to the next, dt is only the\n"
           "                        sampling interval (neither limited nor checked for\n"
           "                        stability) and the time integrals of the dissipation\n"
           "                        series are taken over those samples\n"
           "      --rtol R          bdf: relative tolerance of the local error (default 1e-9,\n"
           "                        at least 1e-13)\n"
           "      --atol A          bdf: absolute tolerance of the local error, in units of\n"
           "                        each total's largest initial value (default 1e-13)\n"
           "      --max-steps N     bdf: internal steps allowed between two states\n"
           "                        (default 100000)\n"
           "      --ends KIND       closed (default): zero-gradient ends, nothing enters or\n"
           "                        leaves; reservoir: the end points x = 0 and x = width\n"
           "                        keep the totals of the initial profile, so a held\n"
           "                        gradient drives a steady flux through the domain\n"
           "      --until-steady TOL\n"
           "                        end the run at the first state where the largest rate\n"
           "                        of change of each total, max |dc/dt| over x divided by\n"
           "                        the largest value of that total, is below TOL (bdf: at\n"
           "                        each sampling interval); tf stays the latest end\n"
           "      --initial-state DIR\n"
           "                        start from the last state of the complete run in DIR\n"
           "                        (from its run.nc at full precision, else from its\n"
           "                        Pt.txt and Lt.txt as printed): its totals, the species\n"
           "                        in equilibrium with the parameters of this run; the\n"
           "                        grid must be the same, time starts at 0\n"
           "\n"
           "exit status: 0 complete, 1 input error or run stopped, 2 usage error,\n"
           "128+n stopped by signal n\n";
}

// Kept to two lines so that the error message printed with it is not lost in the full help.
std::string usage_hint()
{
    return std::string(synopsis) + "Try 'gradbind --help' for the options.\n";
}

}  // namespace gradbind
