/*
 * Tests creating, reading and replacing whole files in a temporary folder, above all what remains
 * on disk when a step fails. Failures are provoked by a limit on file size, by paths that cannot
 * be created and by missing files, and the reason is read from errno. Listing the folder
 * afterwards shows whether a partial or temporary file was left behind.
 */
#include "platform/os/FileContent.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/Services.h"

namespace {

namespace fs = std::filesystem;

class FileContentTest : public testing::Test {
protected:
    // A test may take the write permission away; the folder is removed all the same.
    void TearDown() override {
        // With an error code the call does not throw, so a failure here cannot break the teardown.
        // It runs before folder_ is destroyed, while the permissions can still help its removal.
        std::error_code ec;
        fs::permissions(folder_.Path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }

    std::string PathOf(const std::string& name) const { return folder_.File(name); }
    static std::string Bytes(const std::string& path) { return qvn::test::ReadFile(path); }

    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder_.Path())) names.push_back(e.path().filename().string());
        return names;
    }

    qvn::test::TempDir folder_{"qvn_content"};
};

// Files this process writes may not grow past a few bytes while it lives, so
// a write fails part-way whatever the user's rights (root included).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &FOld);
        // Exceeding the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored, the write fails with EFBIG instead.
        FOldHandler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = FOld;
        // Only the soft limit is lowered. The hard limit stays, since an ordinary user could not
        // raise it again in the destructor.
        small.rlim_cur = bytes;
        FActive = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &FOld);
        signal(SIGXFSZ, FOldHandler);
    }
    bool Active() const { return FActive; }

private:
    struct rlimit FOld {};
    sighandler_t FOldHandler;
    bool FActive = false;
};

// Larger than one write of the pipe and page sizes, so the loop runs on.
std::string LargeContent() {
    std::string bytes;
    for (int i = 0; bytes.size() < 300000; ++i) bytes += std::to_string(i) + "\r\n";
    return bytes;
}

TEST_F(FileContentTest, CreatesANewFileWithAllItsBytes) {
    // Covers an empty file, one with a zero byte inside, and one needing more than a small write.
    // The sizes differ, so each case gets its own file name.
    for (const std::string& bytes : {std::string(), std::string("a\0b\r\n", 5), LargeContent()}) {
        const std::string path = PathOf("NEW_" + std::to_string(bytes.size()) + ".INI");
        ASSERT_TRUE(platform::CreateNewFile(path, bytes)) << std::strerror(errno);
        EXPECT_EQ(Bytes(path), bytes);
        std::string back;
        ASSERT_TRUE(platform::ReadFileContent(path, back));
        EXPECT_EQ(back, bytes);
    }
}

TEST_F(FileContentTest, GivenPermissionsAreExactWhateverTheUmask) {
    // This mask would cut a requested 0644 down to 0600 if the mode were only passed to the
    // creating call.
    const mode_t oldMask = umask(077);
    const bool created = platform::CreateNewFile(PathOf("ENTRY"), "x", 0644);
    // Restored before the assertion, which leaves the test on failure and would otherwise keep the
    // mask for later tests.
    umask(oldMask);
    ASSERT_TRUE(created);
    EXPECT_EQ(fs::status(PathOf("ENTRY")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(FileContentTest, AnExistingNameIsRefusedAndItsFileKept) {
    const std::string path = PathOf("TAKEN.INI");
    ASSERT_TRUE(platform::CreateNewFile(path, "first"));
    errno = 0;
    EXPECT_FALSE(platform::CreateNewFile(path, "second"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(Bytes(path), "first");
}

TEST_F(FileContentTest, AFailedWriteRemovesThePartialFile) {
    const std::string path = PathOf("PART.INI");
    bool created;
    int error;
    {
        // The limit applies to the whole process, so its scope covers just the call under test.
        FileSizeLimit limit(100);
        ASSERT_TRUE(limit.Active());
        created = platform::CreateNewFile(path, LargeContent());
        // Saved while the limit is still in force, because the system calls in its destructor may
        // change errno.
        error = errno;
    }
    EXPECT_FALSE(created);
    EXPECT_EQ(error, EFBIG);
    EXPECT_TRUE(Entries().empty());
}

TEST_F(FileContentTest, CreationThatCannotStartSaysWhy) {
    fs::create_directory(PathOf("READONLY"));
    fs::permissions(PathOf("READONLY"), fs::perms::owner_read | fs::perms::owner_exec);
    std::ofstream(PathOf("FILE")) << "x";
    struct Case {
        std::string path;
        int error;
        bool asRootToo;
    };
    const std::vector<Case> cases = {
        {PathOf("MISSING/NEW.INI"), ENOENT, true},
        {PathOf("FILE/NEW.INI"), ENOTDIR, true},
        // Root writes into a read-only folder all the same.
        {PathOf("READONLY/NEW.INI"), EACCES, false},
    };
    for (const Case& c : cases) {
        // Root is not held back by the missing write permission, so the call would succeed and the
        // case would prove nothing.
        if (!c.asRootToo && geteuid() == 0) continue;
        errno = 0;
        EXPECT_FALSE(platform::CreateNewFile(c.path, "x")) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
        EXPECT_FALSE(fs::exists(c.path)) << c.path;
    }
}

TEST_F(FileContentTest, ReadingAMissingFileFailsWithItsReason) {
    std::string bytes = "stale";
    errno = 0;
    EXPECT_FALSE(platform::ReadFileContent(PathOf("NONE"), bytes));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileContentTest, ReplacingKeepsTheOldBytesUntilTheNewAreWhole) {
    const std::string path = PathOf("KEEP.INI");
    ASSERT_TRUE(platform::CreateNewFile(path, "old"));
    {
        FileSizeLimit limit(100);
        ASSERT_TRUE(limit.Active());
        // The new content is far larger than 100 bytes, so writing it must fail part-way.
        EXPECT_FALSE(platform::ReplaceFileContent(path, LargeContent()));
    }
    EXPECT_EQ(Bytes(path), "old");
    // The old file must be the only entry: a failed replacement may leave no temporary file next
    // to it.
    EXPECT_EQ(Entries(), std::vector<std::string>{"KEEP.INI"});

    ASSERT_TRUE(platform::ReplaceFileContent(path, "new", 0600));
    EXPECT_EQ(Bytes(path), "new");
    // The replaced file takes the permissions passed to this call, not those it was created with.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Entries(), std::vector<std::string>{"KEEP.INI"});
}

}  // namespace
