// End-to-end runs whose messages point at the fix: the note on numbers of
// the parameter files that are not read (at the end of a complete run and in
// --check, never beside a stop's line), the note on a long explicit run
// before its first step, and the unstable step naming --auto-dt and the
// implicit integrator.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

#include "e2e_support.hpp"

namespace {

using e2e::Result;
using e2e::RunFolder;
using e2e::Settings;

// The default case with a fourth diffusion coefficient on the line of the
// three species: read as a comment, noted.
Settings with_unread_number(Settings s)
{
    s.dc += " 0.7";
    return s;
}

const std::string unread_note =
    "gradbind: note: input_species.txt: line 15: the number \"0.7\" after dc(3), the last value "
    "read from this line, is not read (blanks and commas both separate values)\n";

TEST(UnreadNumbers, AreNotedAtTheEndOfACompleteRunAndByCheck)
{
    RunFolder run;
    run.write_inputs(with_unread_number(Settings{}));
    const Result result = run.run();
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(result.error, unread_note);
    const Result check = run.run_with({"--check"});
    ASSERT_EQ(check.status, 0) << check.error;
    EXPECT_EQ(check.error, "");
    EXPECT_NE(check.output.find("\nnote: " + unread_note.substr(std::string("gradbind: note: ").size())),
              std::string::npos) << check.output;

    // After the note on the step used, which comes first.
    Settings limited = with_unread_number(Settings{});
    limited.dt = "1.0";
    RunFolder other;
    other.write_inputs(limited);
    const Result noted = other.run();
    ASSERT_EQ(noted.status, 0) << noted.error;
    ASSERT_EQ(e2e::line_count(noted.error), 2u) << noted.error;
    EXPECT_EQ(noted.error.rfind("gradbind: note: dt = ", 0), 0u) << noted.error;
    EXPECT_EQ(noted.error.substr(noted.error.find('\n') + 1), unread_note);
}

TEST(UnreadNumbers, LeaveAStoppedRunItsOneLine)
{
    RunFolder run;
    run.write_inputs(with_unread_number(e2e::strong_binding()));
    const Result result = run.run();
    EXPECT_EQ(result.status, 1);
    ASSERT_EQ(e2e::line_count(result.error), 1u) << result.error;
    EXPECT_EQ(result.error.find("note"), std::string::npos) << result.error;
}

// l = 200 (201 points) at dt = 4e-6: the note comes above 10^9 point-steps.
Settings long_run(const char* tf)
{
    Settings s;
    s.l = "200";
    s.dt = "4.0e-6";
    s.tf = tf;
    return s;
}

TEST(LongRun, IsNotedBeforeItsFirstStepAboveABillionPointSteps)
{
    struct Case {
        const char* tf;
        bool noted;
    };
    // 4975000 and 4977500 steps of 201 points.
    for (const Case c : {Case{"19.9", false}, Case{"19.91", true}}) {
        SCOPED_TRACE(c.tf);
        RunFolder run;
        run.write_inputs(long_run(c.tf));
        const Result check = run.run_with({"--check"});
        ASSERT_EQ(check.status, 0) << check.error;
        EXPECT_EQ(check.output.find("note: the explicit step takes 4977500 steps of dt = 4e-06 on 201 "
                                    "grid points here (1e+09 point-steps); --integrator bdf, which has "
                                    "no stability limit") != std::string::npos,
                  c.noted) << check.output;
    }

    // A run prints it before its first table and goes on; the stop's line
    // follows it.
    RunFolder run;
    run.write_inputs(long_run("19.91"));
    const pid_t pid = run.start({"--no-progress"});
    run.wait_for("P_mass.txt");
    ::kill(pid, SIGINT);
    const Result stopped = run.finish(pid);
    EXPECT_EQ(stopped.status, 128 + SIGINT) << stopped.error;
    ASSERT_EQ(e2e::line_count(stopped.error), 2u) << stopped.error;
    EXPECT_EQ(stopped.error.rfind("gradbind: note: the explicit step takes 4977500 steps", 0), 0u)
        << stopped.error;
    EXPECT_NE(stopped.error.find("\ngradbind: interrupted by SIGINT"), std::string::npos) << stopped.error;

    // The implicit integrator has no step limit to note.
    const Result implicit = run.run_with({"--check", "--integrator", "bdf"});
    if (implicit.status != 2) {
        EXPECT_EQ(implicit.output.find("note:"), std::string::npos) << implicit.output;
    }
}

TEST(UnstableStep, NamesAutoDtAtTimeZeroAndTheImplicitIntegratorAlways)
{
    const std::string bdf = " or run with --integrator bdf, which has no stability limit\n";
    RunFolder start, later;
    start.write_inputs(e2e::strong_binding());
    later.write_inputs(e2e::strong_binding_after_mixing());
    const Result at_start = start.run();
    EXPECT_EQ(at_start.status, 1);
    EXPECT_NE(at_start.error.find("in input_numerical.txt, run with --auto-dt, which takes that step," + bdf),
              std::string::npos) << at_start.error;
    const Result mid_run = later.run_with({"--auto-dt"});
    EXPECT_EQ(mid_run.status, 1);
    EXPECT_NE(mid_run.error.find("in input_numerical.txt (--auto-dt chooses the step at time zero only)" + bdf),
              std::string::npos) << mid_run.error;
}

}  // namespace
