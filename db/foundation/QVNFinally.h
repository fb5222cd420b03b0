#pragma once
// Runs a job and then its finish, on both paths. When the job raises, the
// finish runs quietly and the job's error is the one that leaves: a failing
// cleanup must not hide what went wrong first. When the job succeeds, an
// error of the finish is reported like any other. A function rather than a
// scope guard, so that no destructor ever has to throw.
#include <functional>
#include <type_traits>
#include <utility>

template <class Job, class Finish>
auto RunWithFinish(Job&& AJob, Finish&& AFinish) -> std::invoke_result_t<Job&> {
    using Result = std::invoke_result_t<Job&>;
    auto run = [&]() -> Result {
        try {
            return std::invoke(AJob);
        } catch (...) {
            try {
                std::invoke(AFinish);
            } catch (...) {
            }
            throw;
        }
    };
    if constexpr (std::is_void_v<Result>) {
        run();
        std::invoke(AFinish);
    } else {
        Result result = run();
        std::invoke(AFinish);
        return result;
    }
}
