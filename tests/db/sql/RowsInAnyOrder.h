#pragma once
// A statement's rows compared with the expected ones as multisets, for
// cases whose statements fix no order.
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <string>

#include "tests/db/sql/SelectFixture.h"

namespace selecttest {

// Runs sql through query (a fixture's Query) and expects its rows, in any order.
template <class Run>
void ExpectRowsInAnyOrder(const std::string& sql, Rows expected, Run&& query) {
    Rows ours;
    try {
        ours = query(sql);
    } catch (const std::exception& e) {
        ADD_FAILURE() << sql << ": " << e.what();
        return;
    }
    std::sort(ours.begin(), ours.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ours, expected) << sql;
}

}  // namespace selecttest
