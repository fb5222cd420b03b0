#pragma once
// Commits a storage worker process cuts short, for the tests of what the
// journal takes back (the benches share StorageTestUtil.h without GoogleTest).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "db/storage/StorageTestUtil.h"

namespace storagetest {

// The writes of a worker's commit of three new pages to the file, which
// goes through: measured on the file itself, so that the next one of its
// commits makes as many. 0 (and a failure) when the worker answers otherwise.
inline int64_t CommitWrites(const std::string& path, bool multiUser) {
    Worker w;
    EXPECT_EQ(w.Ask("dbopen " + path + (multiUser ? " 1" : " 0")), "ok");
    const std::string answer = w.Ask("crashcommit 3 1000000");
    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    return answer.rfind("ok ", 0) == 0 ? std::stoll(answer.substr(3)) : 0;
}

// A worker dies in its commit, before the final header: the journal beside
// the file can take the commit back. Without it (as a program that keeps no
// journal leaves a file) the file needs repair.
inline void CutCommit(const std::string& path, bool keepJournal) {
    const int64_t writes = CommitWrites(path, false);
    ASSERT_GT(writes, 2);
    Worker w;
    EXPECT_EQ(w.Ask("dbopen " + path + " 0"), "ok");
    // The last two writes are the final header and the journal's blank.
    EXPECT_EQ(w.Ask("crashcommit 3 " + std::to_string(writes - 2)), "<eof>");
    if (!keepJournal) std::remove((path + "-journal").c_str());
}

}  // namespace storagetest
