#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "FoundationTestUtil.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNStreams.h"
#include "support/FaultFileSystem.h"

namespace fs = std::filesystem;
using platform::SeekOrigin;

namespace {

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return v;
}

std::vector<uint8_t> Contents(platform::TStream& s) {
    std::vector<uint8_t> v(static_cast<size_t>(s.GetSize()));
    s.Seek(0, SeekOrigin::Beginning);
    if (!v.empty()) {
        EXPECT_EQ(s.Read(v.data(), static_cast<int32_t>(v.size())), static_cast<int32_t>(v.size()));
    }
    return v;
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qvn_streams_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST(MemoryStream, ReservesExactlyThenDoubles) {
    TQVNMemoryStream s;
    const auto data = Pattern(10);
    std::vector<int32_t> reserved;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(s.Write(data.data(), 10), 10);
        reserved.push_back(s.AllocatedBufferSize());
    }
    EXPECT_EQ(reserved, (std::vector<int32_t>{10, 40, 40, 40, 100}));
    EXPECT_EQ(QVNMemoryManager().GetMemoryBufferSize(s.Buffer()), 100);
    s.SetSize(0);
    EXPECT_EQ(s.Buffer(), nullptr);
    EXPECT_EQ(s.AllocatedBufferSize(), 0);
}

TEST(MemoryStream, ReadsAtTheEndAndRefusedSeeks) {
    TQVNMemoryStream s;
    uint8_t b[8];
    EXPECT_EQ(s.Read(b, 4), 0);
    s.Write("abcdef", 6);
    EXPECT_EQ(s.Read(b, 4), 0);
    s.Seek(4, SeekOrigin::Beginning);
    EXPECT_EQ(s.Read(b, 8), 2);
    EXPECT_EQ(s.Seek(-10, SeekOrigin::Current), 6);
    EXPECT_EQ(s.Seek(int64_t(INT32_MAX) + 1, SeekOrigin::Beginning), 6);
    EXPECT_EQ(s.Seek(-1, SeekOrigin::End), 5);
    s.SetSize(3);
    EXPECT_EQ(s.Position(), 3);
    std::string msg;
    EXPECT_EQ(NativeErrorOf([&] { CheckedStreamSeek(s, 777, -1); }, &msg), 777);
    EXPECT_EQ(msg, "Cannot set stream position to -1. Position = 3, Size = 3 - Native error:   777");
}

TEST(MemoryStream, AGapAfterASeekPastTheEndReadsAsZeros) {
    TQVNMemoryStream s;
    // Dirty the allocator's free lists so stale bytes would show.
    void* dirt = QVNMemoryManager().GetMem(4096);
    std::memset(dirt, 0xEE, 4096);
    QVNMemoryManager().FreeMem(dirt);
    s.Write("ab", 2);
    s.Seek(1000, SeekOrigin::Beginning);
    s.Write("z", 1);
    const auto v = Contents(s);
    ASSERT_EQ(v.size(), 1001u);
    for (size_t i = 2; i < 1000; ++i) ASSERT_EQ(v[i], 0) << i;
    s.SetSize(3000);
    const auto w = Contents(s);
    for (size_t i = 1001; i < 3000; ++i) ASSERT_EQ(w[i], 0) << i;
}

TEST(MemoryStream, WritesEndingBeyondTwoGigabytesWriteNothing) {
    TQVNMemoryStream s;
    const int64_t before = QVNMemoryManager().TotalMemAllocated();
    EXPECT_EQ(s.Seek(INT32_MAX - 4, SeekOrigin::Beginning), INT32_MAX - 4);
    EXPECT_EQ(s.Write("0123456789", 10), 0);
    EXPECT_EQ(s.GetSize(), 0);
    EXPECT_EQ(QVNMemoryManager().TotalMemAllocated(), before);
    std::string msg;
    EXPECT_EQ(NativeErrorOf([&] { CheckedStreamWrite("0123456789", 10, s, 4242); }, &msg), 4242);
    EXPECT_EQ(msg,
              "Cannot write to stream. Position = 2147483643, Stream size = 0, Block size = 10, Bytes Write = 0 - "
              "Native error:  4242");
    // A resize beyond the range raises the allocator's error and changes nothing.
    s.Seek(0, SeekOrigin::Beginning);
    s.Write("abc", 3);
    EXPECT_NE(NativeErrorOf([&] { s.SetSize(int64_t(INT32_MAX) + 1); }), 0);
    EXPECT_EQ(Contents(s), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST(MemoryStream, TakesOverAnAllocatorBlock) {
    void* block = QVNMemoryManager().GetMem(4);
    std::memcpy(block, "wxyz", 4);
    TQVNMemoryStream s(block);
    EXPECT_EQ(s.GetSize(), 4);
    EXPECT_EQ(Contents(s), (std::vector<uint8_t>{'w', 'x', 'y', 'z'}));
    TQVNMemoryStream reserved(nullptr, 64);
    EXPECT_EQ(reserved.GetSize(), 0);
    EXPECT_EQ(reserved.AllocatedBufferSize(), 64);
}

// A write one byte past the block hits its guard, which the allocator
// reports when the block is freed: the stream must stay usable after that.
TEST(MemoryStream, EmptiedWhateverFreeingADamagedBlockReports) {
    const int64_t before = QVNMemoryManager().TotalMemAllocated();
    {
        TQVNMemoryStream s;
        s.Write("12345678", 8);
        s.Buffer()[s.AllocatedBufferSize()] = 0;
        EXPECT_EQ(NativeErrorOf([&] { s.SetSize(0); }), 30137);
        EXPECT_EQ(s.Buffer(), nullptr);
        EXPECT_EQ(s.GetSize(), 0);
        EXPECT_EQ(s.AllocatedBufferSize(), 0);
        EXPECT_EQ(s.Position(), 0);
        uint8_t b[4];
        EXPECT_EQ(s.Read(b, 4), 0);
        EXPECT_EQ(s.Write("xyz", 3), 3);
        EXPECT_EQ(Contents(s), (std::vector<uint8_t>{'x', 'y', 'z'}));
    }
    EXPECT_EQ(QVNMemoryManager().TotalMemAllocated(), before);
}

TEST(MemoryStream, GrowingPastADamagedBlockKeepsTheNewBlock) {
    const int64_t before = QVNMemoryManager().TotalMemAllocated();
    {
        TQVNMemoryStream s;
        s.Write("0123456789", 10);
        uint8_t* old = s.Buffer();
        old[s.AllocatedBufferSize()] = 0;
        std::string msg;
        EXPECT_EQ(NativeErrorOf([&] { s.Write("a", 1); }, &msg), 30014);
        EXPECT_EQ(msg, "ReallocMem error: Memory overrun detected - Native error: 30137 - Native error: 30014");
        ASSERT_NE(s.Buffer(), nullptr);
        EXPECT_NE(s.Buffer(), old);
        EXPECT_EQ(QVNMemoryManager().GetMemoryBufferSize(s.Buffer()), s.AllocatedBufferSize());
        EXPECT_EQ(s.GetSize(), 10);
        EXPECT_EQ(s.Position(), 10);
        EXPECT_EQ(s.Write("ab", 2), 2);
        EXPECT_EQ(Contents(s), (std::vector<uint8_t>{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b'}));
    }
    EXPECT_EQ(QVNMemoryManager().TotalMemAllocated(), before);
}

TEST(CheckedStreamRoutines, MessagesToTheCharacter) {
    TQVNMemoryStream s;
    s.Write("12345678", 8);
    uint8_t b[4];
    std::string msg;
    EXPECT_EQ(NativeErrorOf([&] { CheckedStreamRead(b, 4, s, 10402); }, &msg), 10402);
    EXPECT_EQ(msg,
              "Cannot read from stream. Position = 8, Stream size = 8, Block size = 4, Bytes Read = 0 - Native error: "
              "10402");
    s.Seek(6, SeekOrigin::Beginning);
    EXPECT_EQ(NativeErrorOf([&] { CheckedStreamRead(b, 4, s, 5); }, &msg), 5);
    EXPECT_EQ(msg,
              "Cannot read from stream. Position = 6, Stream size = 8, Block size = 4, Bytes Read = 2 - Native error: "
              "    5");
    s.Seek(0, SeekOrigin::Beginning);
    CheckedStreamRead(b, 4, s, 1);
    CheckedStreamWrite(b, 4, s, 1);
    CheckedStreamSeek(s, 1, 2);
    EXPECT_EQ(s.Position(), 2);
}

TEST_F(TempDir, FileStreamCreateAndOpenErrors) {
    std::string msg;
    const std::string missingDir = Path("no/such/folder/x.dat");
    EXPECT_EQ(NativeErrorOf([&] { TQVNFileStream f(missingDir, kQVNFileCreateMode, false); }, &msg), 10104);
    EXPECT_EQ(msg, "Cannot create file. FileName = " + missingDir + " - Native error: 10104");
    const std::string missing = Path("missing.dat");
    EXPECT_EQ(NativeErrorOf([&] { TQVNFileStream f(missing, 0x20, false); }, &msg), 10105);
    EXPECT_EQ(msg, "Cannot open file. FileName = " + missing + ", Mode = 32 - Native error: 10105");
}

TEST_F(TempDir, FileStreamReadsWritesSeeksAndResizes) {
    const std::string name = Path("data.bin");
    {
        TQVNFileStream f(name, kQVNFileCreateMode, false);
        EXPECT_EQ(f.Write("hello world", 11), 11);
        EXPECT_EQ(f.Position(), 11);
        f.SetSize(5);
        EXPECT_EQ(f.Position(), 5);
        f.SetSize(8);
        EXPECT_EQ(f.Position(), 5);
        EXPECT_EQ(f.GetSize(), 8);
        EXPECT_EQ(f.Seek(-1, SeekOrigin::Beginning), 5);
        // An exclusive file cannot be opened a second time.
        EXPECT_EQ(NativeErrorOf([&] { TQVNFileStream g(name, 0x20, false); }), 10105);
    }
    TQVNFileStream f(name, 0x20, false);
    EXPECT_EQ(Contents(f), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', 0, 0, 0}));
    EXPECT_EQ(f.Write("x", 1), 0);  // opened for reading
    TQVNFileStream second(name, 0x40, false);
    EXPECT_EQ(second.GetSize(), 8);
}

TEST_F(TempDir, SaveAndLoadCopyAcrossBlocksWithProgress) {
    const auto data = Pattern(1000);
    TQVNMemoryStream src;
    src.Write(data.data(), 1000);
    src.Seek(123, SeekOrigin::Beginning);
    src.SetBlockSize(300);
    std::vector<double> progress;
    src.SetOnProgress([&](TQVNStream&, double p) { progress.push_back(p); });
    TQVNMemoryStream dst;
    dst.Write("pre", 3);
    src.SaveToStream(dst);
    EXPECT_EQ(progress, (std::vector<double>{0, 30, 60, 90, 100, 100}));
    EXPECT_EQ(src.Position(), 123);
    EXPECT_EQ(dst.Position(), 3);
    auto all = Contents(dst);
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + 3, all.end()), data);

    TQVNMemoryStream part;
    part.SetBlockSize(64);
    part.LoadFromStreamWithPosition(src, 100, 500);
    EXPECT_EQ(Contents(part), std::vector<uint8_t>(data.begin() + 100, data.begin() + 600));
    part.LoadFromStreamWithPosition(src, 100, 0);
    EXPECT_EQ(part.GetSize(), 0);

    const std::string name = Path("copy.bin");
    src.SaveToFile(name);
    EXPECT_EQ(fs::file_size(name), 1000u);
    TQVNMemoryStream back;
    back.LoadFromFile(name);
    EXPECT_EQ(Contents(back), data);

    TQVNMemoryStream empty;
    progress.clear();
    empty.SetOnProgress([&](TQVNStream&, double p) { progress.push_back(p); });
    empty.SaveToStream(dst);
    EXPECT_EQ(progress, (std::vector<double>{0, 100}));
}

TEST(StreamCopies, ErrorsAndTheBufferIsFreedOnEveryPath) {
    const int64_t before = QVNMemoryManager().TotalMemAllocated();
    TQVNMemoryStream src;
    src.Write("0123456789", 10);
    TQVNMemoryStream dst;
    std::string msg;
    src.SetBlockSize(0);
    EXPECT_EQ(NativeErrorOf([&] { src.SaveToStream(dst); }, &msg), 10418);
    EXPECT_EQ(msg, "Stream block size = 0 is not allowed - Native error: 10418");
    dst.SetBlockSize(0);
    EXPECT_EQ(NativeErrorOf([&] { dst.LoadFromStream(src); }), 10419);
    dst.SetBlockSize(4);
    // The source holds fewer bytes than asked for.
    EXPECT_EQ(NativeErrorOf([&] { dst.LoadFromStreamWithPosition(src, 5, 20); }, &msg), 10148);
    EXPECT_EQ(msg,
              "Cannot read from stream. Position = 9, Stream size = 10, Block size = 4, Bytes Read = 1 - Native error: "
              "10148");
    // A length read from a file whose end would pass the largest position.
    EXPECT_EQ(NativeErrorOf([&] { dst.LoadFromStreamWithPosition(src, 5, INT64_MAX); }), 10148);
    EXPECT_EQ(QVNMemoryManager().TotalMemAllocated(), before + src.AllocatedBufferSize() + dst.AllocatedBufferSize());
}

TEST_F(TempDir, TemporaryStreamSpillsOnTheByteAfterTheLimit) {
    setenv("TMPDIR", dir_.c_str(), 1);
    const auto data = Pattern(1048576);
    std::string fileName;
    {
        TQVNTemporaryStream t;
        EXPECT_EQ(t.MemoryLimit(), 1048576);
        ASSERT_EQ(t.Write(data.data(), 1048576 - 1000), 1048576 - 1000);
        ASSERT_EQ(t.Write(data.data(), 1000), 1000);  // exactly the limit
        EXPECT_TRUE(t.InMemory());
        EXPECT_EQ(t.FileStream(), nullptr);
        t.Seek(100, SeekOrigin::Beginning);
        ASSERT_EQ(t.Write("!", 1), 1);  // the size and the count decide, not where the write ends
        EXPECT_FALSE(t.InMemory());
        EXPECT_EQ(t.MemoryStream(), nullptr);
        ASSERT_NE(t.FileStream(), nullptr);
        EXPECT_EQ(t.Position(), 101);
        EXPECT_EQ(t.GetSize(), 1048576);
        fileName = t.FileName();
        EXPECT_EQ(fs::path(fileName).parent_path(), dir_);
        EXPECT_EQ(fs::path(fileName).filename().string().rfind("QVN", 0), 0u);
        struct stat st {};
        ASSERT_EQ(stat(fileName.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(fs::file_size(fileName), 1048576u);
        uint8_t b[3];
        t.Seek(99, SeekOrigin::Beginning);
        ASSERT_EQ(t.Read(b, 3), 3);
        EXPECT_EQ(b[0], data[99]);
        EXPECT_EQ(b[1], '!');
        EXPECT_EQ(b[2], data[101]);
    }
    EXPECT_FALSE(fs::exists(fileName));
    unsetenv("TMPDIR");
}

// A disk that fails under a file stream: the checked routines raise the
// caller's code, a spill that cannot create its file leaves the data in
// memory, and the temporary file goes away all the same.
TEST_F(TempDir, FileAndTemporaryStreamsOverAFailingDisk) {
    testsupport::FaultFileSystem files;
    {
        TQVNFileStream f(Path("f.bin"), kQVNFileCreateMode, false);
        files.Fail(testsupport::FileOp::Write, 1, ENOSPC);
        EXPECT_THROW(CheckedStreamWrite("abcd", 4, f, 30001), EQVNException);
        EXPECT_EQ(f.Position(), 0);
        files.Short(testsupport::FileOp::Write, 1, 2);
        EXPECT_EQ(f.Write("abcd", 4), 2);
        EXPECT_EQ(f.Position(), 2);
        files.Fail(testsupport::FileOp::Read, 1, EIO);
        char b[2];
        f.Seek(0, SeekOrigin::Beginning);
        EXPECT_EQ(f.Read(b, 2), 0);
        files.Fail(testsupport::FileOp::Truncate, 1, EIO);
        EXPECT_THROW(f.SetSize(0), platform::EOSError);
    }
    setenv("TMPDIR", dir_.c_str(), 1);
    const auto data = Pattern(64);
    {
        TQVNTemporaryStream t;
        t.SetMemoryLimit(32);
        ASSERT_EQ(t.Write(data.data(), 32), 32);
        files.Fail(testsupport::FileOp::Open, 1, EMFILE);
        EXPECT_THROW(t.Write(data.data(), 32), EQVNException);
        EXPECT_TRUE(t.InMemory());
        EXPECT_EQ(Contents(t), std::vector<uint8_t>(data.begin(), data.begin() + 32));
        // The reserved name is given back: only f.bin is left.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
        t.Seek(0, SeekOrigin::End);
        ASSERT_EQ(t.Write(data.data() + 32, 32), 32);
        EXPECT_FALSE(t.InMemory());
    }
    unsetenv("TMPDIR");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST(TemporaryStream, StaysInMemoryWhenFilesAreDisabled) {
    {
        // A memory stream 1000 bytes below the limit moves on a write of 1001 and keeps its position.
        TQVNTemporaryStream t;
        const auto data = Pattern(1048576);
        t.SetMemoryLimit(1 << 16);
        ASSERT_EQ(t.Write(data.data(), (1 << 16) - 1000), (1 << 16) - 1000);
        EXPECT_TRUE(t.InMemory());
        ASSERT_EQ(t.Write(data.data(), 1001), 1001);
        EXPECT_FALSE(t.InMemory());
        EXPECT_EQ(t.Position(), (1 << 16) + 1);
    }
    TQVNTemporaryStream t(true);
    const auto data = Pattern(1 << 20);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(t.Write(data.data(), 1 << 20), 1 << 20);
    EXPECT_TRUE(t.InMemory());
    EXPECT_EQ(t.GetSize(), 5 << 20);
    EXPECT_EQ(t.FileName(), "");
}

TEST_F(TempDir, TempFileNamesAreNewOwnerOnlyFiles) {
    setenv("TMPDIR", dir_.c_str(), 1);
    const std::string a = MakeTempFileName();
    const std::string b = MakeTempFileName();
    unsetenv("TMPDIR");
    EXPECT_NE(a, b);
    for (const auto& n : {a, b}) {
        EXPECT_EQ(fs::path(n).parent_path(), dir_);
        EXPECT_EQ(fs::path(n).filename().string().substr(0, 3), "QVN");
        struct stat st {};
        ASSERT_EQ(stat(n.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
    }
}

}  // namespace
