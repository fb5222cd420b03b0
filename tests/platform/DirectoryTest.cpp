/*
 * Runs the directory listing over a temporary folder and compares what it returns with what was
 * put there. The listing fills a caller's vector with names and a folder flag, replacing what the
 * vector held, and reports failure through its result and errno.
 */
#include "platform/os/Directory.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/Services.h"

namespace {

namespace fs = std::filesystem;

class DirectoryTest : public testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return folder_.File(name); }

    // The listing as sorted (name, is folder) pairs.
    static std::vector<std::pair<std::string, bool>> Sorted(const std::vector<platform::DirectoryEntry>& entries) {
        std::vector<std::pair<std::string, bool>> out;
        for (const auto& e : entries) out.emplace_back(e.name, e.isFolder);
        // Sorting keeps the comparison independent of the order in which the file system hands out
        // the names.
        std::sort(out.begin(), out.end());
        return out;
    }

    qvn::test::TempDir folder_{"qvn_dir"};
};

TEST_F(DirectoryTest, AnEmptyFolderListsNothing) {
    std::vector<platform::DirectoryEntry> entries = {{"stale", false}};
    ASSERT_TRUE(platform::ListDirectory(folder_.Path(), entries));
    EXPECT_TRUE(entries.empty());
}

TEST_F(DirectoryTest, ListsFilesAndFoldersButNoLinksOrOtherKinds) {
    std::ofstream(PathOf("A_20240101000000.INI")) << "x";
    fs::create_directory(PathOf("SUB"));
    std::ofstream(PathOf("SUB/inner.INI")) << "x";
    // LOOP points back at the folder being listed, and SUB holds a file of its own. Neither may
    // add entries: links are left out and subfolders are not descended into.
    fs::create_directory_symlink(folder_.Path(), PathOf("LOOP"));
    fs::create_symlink(PathOf("A_20240101000000.INI"), PathOf("LINK.INI"));
    ASSERT_EQ(mkfifo(PathOf("PIPE").c_str(), 0600), 0);
    std::vector<platform::DirectoryEntry> entries;
    // The trailing slash checks that a path written either way is accepted.
    ASSERT_TRUE(platform::ListDirectory(folder_.Path() + "/", entries));
    const std::vector<std::pair<std::string, bool>> expected = {{"A_20240101000000.INI", false}, {"SUB", true}};
    EXPECT_EQ(Sorted(entries), expected);
}

TEST_F(DirectoryTest, AFolderThatCannotBeReadFailsWithItsReason) {
    std::ofstream(PathOf("FILE")) << "x";
    const std::vector<std::pair<std::string, int>> cases = {{PathOf("MISSING"), ENOENT}, {PathOf("FILE"), ENOTDIR}};
    for (const auto& [path, error] : cases) {
        std::vector<platform::DirectoryEntry> entries = {{"stale", false}};
        // Cleared so that the value checked below must come from this call and not from an earlier
        // case.
        errno = 0;
        EXPECT_FALSE(platform::ListDirectory(path, entries)) << path;
        EXPECT_EQ(errno, error) << path;
        EXPECT_TRUE(entries.empty()) << path;
    }
}

}  // namespace
