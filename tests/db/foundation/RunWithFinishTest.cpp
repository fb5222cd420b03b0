#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/foundation/QVNFinally.h"

namespace {

struct JobError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct FinishError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Escapes { Nothing, JobError, FinishError };

struct PathCase {
    const char* name;
    bool jobRaises;
    bool finishRaises;
    Escapes escapes;
};

const PathCase kPathCases[] = {
    {"job ok, finish ok", false, false, Escapes::Nothing},
    {"job raises, finish ok", true, false, Escapes::JobError},
    {"job ok, finish raises", false, true, Escapes::FinishError},
    {"job raises, finish raises", true, true, Escapes::JobError},
};

// Every path runs the job once and then the finish once, in that order, and
// lets out the error the table names: the job's before the finish's.
TEST(RunWithFinishTest, FinishRunsOnceAfterTheJobAndTheFirstErrorEscapes) {
    for (const PathCase& c : kPathCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> steps;
        auto job = [&] {
            steps.push_back("job");
            if (c.jobRaises) throw JobError("job");
        };
        auto finish = [&] {
            steps.push_back("finish");
            if (c.finishRaises) throw FinishError("finish");
        };
        Escapes escaped = Escapes::Nothing;
        try {
            RunWithFinish(job, finish);
        } catch (const JobError&) {
            escaped = Escapes::JobError;
        } catch (const FinishError&) {
            escaped = Escapes::FinishError;
        }
        EXPECT_EQ(escaped, c.escapes);
        EXPECT_EQ(steps, (std::vector<std::string>{"job", "finish"}));
    }
}

// The job's error leaves as thrown: its own type and text, not a slice of a
// base or a copy made by the guard.
TEST(RunWithFinishTest, TheJobsErrorLeavesWithItsOwnTypeAndText) {
    struct DetailedError : JobError {
        using JobError::JobError;
    };
    try {
        RunWithFinish([] { throw DetailedError("first"); }, [] { throw FinishError("second"); });
        FAIL() << "nothing escaped";
    } catch (const JobError& e) {
        EXPECT_NE(dynamic_cast<const DetailedError*>(&e), nullptr);
        EXPECT_STREQ(e.what(), "first");
    }
}

TEST(RunWithFinishTest, ReturnsWhatTheJobReturns) {
    int finished = 0;
    EXPECT_EQ(RunWithFinish([] { return 42; }, [&] { ++finished; }), 42);
    EXPECT_EQ(RunWithFinish([] { return std::string("text"); }, [&] { ++finished; }), "text");
    EXPECT_EQ(finished, 2);
}

// A move-only result passes through without a copy.
TEST(RunWithFinishTest, MoveOnlyResultPassesThrough) {
    bool finished = false;
    std::unique_ptr<int> p = RunWithFinish([] { return std::make_unique<int>(7); }, [&] { finished = true; });
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, 7);
    EXPECT_TRUE(finished);
}

// A job that returns a reference hands back the same object.
TEST(RunWithFinishTest, ReferenceResultNamesTheSameObject) {
    int target = 1;
    int& r = RunWithFinish([&]() -> int& { return target; }, [] {});
    r = 5;
    EXPECT_EQ(target, 5);
}

// When the finish fails after a good job, the result is dropped: the caller
// sees the failure, and a move-only result is freed, not leaked.
TEST(RunWithFinishTest, FinishErrorAfterAResultDropsTheResult) {
    std::weak_ptr<int> watch;
    EXPECT_THROW(RunWithFinish(
                     [&] {
                         auto p = std::make_shared<int>(3);
                         watch = p;
                         return p;
                     },
                     [] { throw FinishError("finish"); }),
                 FinishError);
    EXPECT_TRUE(watch.expired());
}

}  // namespace
