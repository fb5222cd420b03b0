#pragma once
// For state a thread keeps from one statement to the next: the outcome of
// each text on a thread of its own, where nothing was kept yet, against
// its outcome on this thread after every other text.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "db/foundation/QVNException.h"

namespace freshthread {

// What Action answers, or its engine error's code and message.
template <class F>
std::string OutcomeOrError(F Action) {
    try {
        return Action();
    } catch (const EQVNException& e) {
        return "error " + std::to_string(e.NativeError) + " " + e.Message().substr(0, e.Message().find(" - Native"));
    }
}

// Runs Outcome over each text on a new thread, then over all texts on this
// thread forwards, backwards and forwards again, so that each follows texts
// of every kind, and expects the same outcomes. Answers the fresh ones.
template <class F>
std::vector<std::string> ExpectSameAsOnAFreshThread(const std::vector<std::string>& Texts, F Outcome) {
    std::vector<std::string> fresh;
    for (const std::string& text : Texts) {
        std::string outcome;
        std::thread([&] { outcome = Outcome(text); }).join();
        fresh.push_back(outcome);
    }
    const size_t count = Texts.size();
    for (int round = 0; round < 3; ++round) {
        for (size_t k = 0; k < count; ++k) {
            const size_t i = round == 1 ? count - 1 - k : k;
            SCOPED_TRACE(Texts[i].substr(0, 80));
            EXPECT_EQ(Outcome(Texts[i]), fresh[i]);
        }
    }
    return fresh;
}

}  // namespace freshthread
