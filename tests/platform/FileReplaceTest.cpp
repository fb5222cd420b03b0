// Moving and replacing whole files, and the free space of a folder.
#include "platform/os/FileReplace.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/os/Exception.h"
#include "support/Services.h"

namespace {

using qvn::test::ReadFile;
using qvn::test::WriteFile;

class FileReplaceTest : public testing::Test {
protected:
    void TearDown() override { platform::SetReplaceRenameRoutine({}); }
    std::string PathOf(const std::string& name) const { return folder_.File(name); }
    qvn::test::TempDir folder_{"qvn_replace"};
};

TEST_F(FileReplaceTest, RenameNoReplaceMovesOnlyOntoAFreeName) {
    WriteFile(PathOf("a"), "old a");
    WriteFile(PathOf("b"), "old b");
    errno = 0;
    EXPECT_FALSE(platform::RenameNoReplace(PathOf("a"), PathOf("b")));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFile(PathOf("a")), "old a");
    EXPECT_EQ(ReadFile(PathOf("b")), "old b");

    EXPECT_TRUE(platform::RenameNoReplace(PathOf("a"), PathOf("c")));
    EXPECT_FALSE(std::filesystem::exists(PathOf("a")));
    EXPECT_EQ(ReadFile(PathOf("c")), "old a");

    errno = 0;
    EXPECT_FALSE(platform::RenameNoReplace(PathOf("missing"), PathOf("d")));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(PathOf("d")));
}

TEST_F(FileReplaceTest, ReplaceFileAtomicallyPutsTheNewBytesUnderTheOldName) {
    WriteFile(PathOf("db"), "old contents");
    WriteFile(PathOf("db.tmp"), "new contents");
    platform::ReplaceFileAtomically(PathOf("db.tmp"), PathOf("db"));
    EXPECT_EQ(ReadFile(PathOf("db")), "new contents");
    EXPECT_FALSE(std::filesystem::exists(PathOf("db.tmp")));
    // Onto a name not taken yet as well.
    WriteFile(PathOf("x.tmp"), "x");
    platform::ReplaceFileAtomically(PathOf("x.tmp"), PathOf("x"));
    EXPECT_EQ(ReadFile(PathOf("x")), "x");
}

TEST_F(FileReplaceTest, AFailedReplacementRaisesAndLeavesBothFiles) {
    struct Case {
        const char* what;
        bool writeSource;
        bool failRename;
        int error;
    };
    const Case cases[] = {
        {"missing source", false, false, ENOENT},
        {"rename refused", true, true, EROFS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(PathOf("db"), "old contents");
        std::filesystem::remove(PathOf("db.tmp"));
        if (c.writeSource) WriteFile(PathOf("db.tmp"), "new contents");
        platform::SetReplaceRenameRoutine(c.failRename ? platform::RenameRoutine([](const std::string&,
                                                                                    const std::string&) {
            errno = EROFS;
            return false;
        })
                                                       : platform::RenameRoutine());
        try {
            platform::ReplaceFileAtomically(PathOf("db.tmp"), PathOf("db"));
            ADD_FAILURE() << "no error";
        } catch (const platform::EOSError& e) {
            EXPECT_EQ(e.ErrorCode(), c.error);
            EXPECT_NE(e.Message().find(PathOf("db")), std::string::npos) << e.Message();
        }
        EXPECT_EQ(ReadFile(PathOf("db")), "old contents");
        EXPECT_EQ(std::filesystem::exists(PathOf("db.tmp")), c.writeSource);
        platform::SetReplaceRenameRoutine({});
    }
}

TEST_F(FileReplaceTest, FlushFolderNeedsAnExistingFolder) {
    EXPECT_TRUE(platform::FlushFolder(folder_.Path()));
    errno = 0;
    EXPECT_FALSE(platform::FlushFolder(PathOf("missing")));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileReplaceTest, IdentityTellsNamesOfOneFileApartFromOtherFiles) {
    WriteFile(PathOf("a"), "12345");
    WriteFile(PathOf("b"), "12345");
    ASSERT_EQ(::link(PathOf("a").c_str(), PathOf("hard").c_str()), 0);
    ASSERT_EQ(::symlink(PathOf("a").c_str(), PathOf("soft").c_str()), 0);
    platform::FileIdentity a, other;
    ASSERT_TRUE(platform::IdentifyFile(PathOf("a"), a));
    for (const char* name : {"hard", "soft"}) {
        ASSERT_TRUE(platform::IdentifyFile(PathOf(name), other)) << name;
        EXPECT_EQ(other, a) << name;
    }
    ASSERT_TRUE(platform::IdentifyFile(PathOf("b"), other));
    EXPECT_FALSE(other == a);
    errno = 0;
    EXPECT_FALSE(platform::IdentifyFile(PathOf("missing"), other));
    EXPECT_EQ(errno, ENOENT);

    uint64_t size = 0;
    ASSERT_TRUE(platform::SizeOfFile(PathOf("soft"), size));
    EXPECT_EQ(size, 5u);
    EXPECT_FALSE(platform::SizeOfFile(PathOf("missing"), size));
}

TEST_F(FileReplaceTest, FolderOfPath) {
    const struct {
        const char* path;
        const char* folder;
    } cases[] = {{"/a/b/c.qvn", "/a/b"}, {"c.qvn", "."}, {"/c.qvn", "/"}, {"a/c.qvn", "a"}};
    for (const auto& c : cases) EXPECT_EQ(platform::FolderOfPath(c.path), c.folder) << c.path;
}

TEST_F(FileReplaceTest, FreeSpaceIsWhatTheCallerMayUseAndTheRoutineCanBeReplaced) {
    struct statvfs info {};
    ASSERT_EQ(::statvfs(folder_.Path().c_str(), &info), 0);
    uint64_t bytes = 0;
    ASSERT_TRUE(platform::FolderFreeSpace(folder_.Path(), bytes));
    const uint64_t expected = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    // Other programs write meanwhile: within a few megabytes.
    EXPECT_LT(bytes > expected ? bytes - expected : expected - bytes, uint64_t{64} << 20);
    errno = 0;
    EXPECT_FALSE(platform::FolderFreeSpace(PathOf("missing"), bytes));
    EXPECT_EQ(errno, ENOENT);

    platform::SetFreeSpaceRoutine([](const std::string&, uint64_t& b) {
        b = 1234;
        return true;
    });
    ASSERT_TRUE(platform::FolderFreeSpace(folder_.Path(), bytes));
    EXPECT_EQ(bytes, 1234u);
    platform::SetFreeSpaceRoutine({});
}

}  // namespace
