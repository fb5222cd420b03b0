// Internal files inside a database file: the stored layout of transacted and
// direct files and of the system directory, sizes around page boundaries,
// compression, sessions, byte locks seen from another handle, encryption,
// and damaged headers and chains.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "DiskCase.h"
#include "StorageTestUtil.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNDiskSystemFiles.h"

using storagetest::Bytes;
using storagetest::DiskCase;
using storagetest::Get;
using storagetest::NativeErrorOf;
using storagetest::Put;
using storagetest::RaisesNative;
using storagetest::ReadAll;
using storagetest::ShortWaits;
using storagetest::TempFolder;
using storagetest::WriteAll;

namespace {

// The page size comes from DiskCase, which also gives Create the database it builds, so every
// offset below follows the same layout.
constexpr int32_t kPageSize = DiskCase::kPageSize;
// A stored page starts with a 40-byte header, and the other 4056 bytes carry data. The first page
// of a file spends ten of them on the file header, which leaves 4046 for content.
constexpr int32_t kDataSize = kPageSize - 40;
// Literals such as 4046, 8102 and 20000 in the tests rest on this value. Another page size stops
// the build here instead of failing many tests with odd numbers.
static_assert(kDataSize == 4056);

// The page number is widened before the multiplication, so the offset is computed in 64 bits.
int64_t PageStart(int32_t pageNo) { return DiskCase::kFirstPage + int64_t(pageNo) * kPageSize; }

// Byte i is (i * 7 + seed) mod 251, so Pattern(3) gives 1, 8, 15. The period of 251 does not
// divide the 4056 data bytes of a page: bytes one data page apart differ, and content taken from
// the wrong page shows up. Seeds that differ by less than 251 differ at every position.
Bytes Pattern(int32_t count, int seed = 1) {
    Bytes b(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>((i * 7 + seed) % 251);
    return b;
}

// A page's header and file-header fields as stored in the file.
struct StoredPage {
    uint16_t Type;
    int32_t Next;
    uint8_t HeaderSize;
    // Length of the content as stored; with compression this is the compressed length, and
    // DecompressedSize holds the plain one. Without compression the two are equal.
    int32_t Size;
    int32_t DecompressedSize;
    uint8_t Algorithm;
};

// Reads fixed offsets in the raw file: type at 8, next page at 10, then the file header at 40 (its
// size), 41 (Size), 45 (DecompressedSize) and 49 (algorithm). The last four mean something only on
// the first page of a file; on later pages those bytes are already content.
StoredPage Stored(const Bytes& file, int32_t pageNo) {
    const auto at = static_cast<size_t>(PageStart(pageNo));
    return {Get<uint16_t>(file, at + 8),     Get<int32_t>(file, at + 10),     file[at + 40],
            Get<int32_t>(file, at + 41),     Get<int32_t>(file, at + 45),     file[at + 49]};
}

// The chain's page numbers, followed in the stored bytes.
std::vector<int32_t> StoredChain(const Bytes& file, int32_t first) {
    std::vector<int32_t> pages;
    // A link of -1 ends the chain. The cap of 100 pages ends the walk when links form a loop, and
    // is far above the longest chain the tests follow this way.
    for (int32_t p = first; p != -1 && pages.size() < 100; p = Stored(file, p).Next) pages.push_back(p);
    return pages;
}

// Each test gets a new database in a folder of its own. The helpers build files through the page
// manager, while Stored, StoredChain and Patch work on the raw bytes, so the tests compare what
// the engine says with what the file holds.
class InternalFileTest : public ::testing::Test {
protected:
    void SetUp() override { Create(); }

    void Create(const TQVNPassword& password = {}) {
        // Kept so that Open can present the same password later; a test that creates an encrypted
        // database needs nothing more to reopen it.
        password_ = password;
        pm = std::make_unique<TQVNDiskPageManager>();
        pm->CreateAndOpenDatabase(path, password, kPageSize, 8);
    }
    // Opens the file again as another process would (multi-user, so that a
    // second handle can share it).
    std::unique_ptr<TQVNDiskPageManager> Open(bool multiUser = true) {
        auto other = std::make_unique<TQVNDiskPageManager>();
        bool readOnly = false, repair = false, multi = multiUser;
        other->OpenDatabase(path, password_, readOnly, repair, false, multi);
        return other;
    }
    void Reopen() {
        // The old manager goes first. With the assignment alone, Open would run while the old one
        // still had the file open. File objects built on the old manager hold its pointer, so
        // tests make new ones after this call.
        pm.reset();
        pm = Open();
    }
    // A committed transacted file holding content.
    int32_t MakeTransacted(const Bytes& content, TQVNCompressionAlgorithm algorithm = acaNone,
                           uint16_t type = ptTableMetaData) {
        TQVNInternalDBTransactedAccessFile f(pm.get(), type);
        f.CreateFile(-2);
        f.WriteFile(-2, content.data(), static_cast<int32_t>(content.size()), algorithm, 1);
        // The write belongs to session -2 and reaches the database file only with this commit,
        // which has to name the same session.
        pm->ApplyChanges(-2);
        return f.StartPageNo();
    }
    // Direct files take no session number when created. Their new pages are pending under session
    // -2, so that is the session to commit. Only the size is set here; no content is written.
    int32_t MakeDirect(int32_t size, uint16_t type = ptTableLocks) {
        TQVNInternalDBDirectAccessFile f(pm.get(), type);
        f.CreateFile(size);
        pm->ApplyChanges(-2);
        return f.StartPageNo();
    }
    // Opens the file through a new object and reads as session 0, which sees the committed content
    // as long as it has no pending change itself. A count below the content's size reads just the
    // front.
    Bytes ReadTransacted(int32_t start, int32_t count, uint16_t type = ptTableMetaData) {
        TQVNInternalDBTransactedAccessFile f(pm.get(), type);
        f.OpenFile(start);
        Bytes b(static_cast<size_t>(count));
        f.ReadFile(0, b.data(), count, true);
        return b;
    }
    // Overwrites stored bytes of page n (0: the start of its header).
    void Patch(int32_t pageNo, int offset, const Bytes& bytes) {
        // Works on the whole file image outside the page manager. The copy overwrites in place and
        // does not extend the image, so the page must already exist in the file. Offset 41 on a
        // first page, for example, hits the stored size.
        Bytes file = ReadAll(path);
        std::copy(bytes.begin(), bytes.end(), file.begin() + PageStart(pageNo) + offset);
        WriteAll(path, file);
    }
    template <class T>
    void PatchValue(int32_t pageNo, int offset, T value) {
        // The size of T decides how many bytes are overwritten. Callers therefore name the type:
        // two bytes for a page type, since four would run on into the link at offset 10.
        Bytes b(sizeof value);
        std::memcpy(b.data(), &value, sizeof value);
        Patch(pageNo, offset, b);
    }

    // Members are built in this order and destroyed in reverse: path needs folder, and pm,
    // declared last, closes the database before the folder object goes.
    TempFolder folder;
    std::string path = folder.File("internal.db");
    TQVNPassword password_;
    std::unique_ptr<TQVNDiskPageManager> pm;
};

// ---------------------------------------------------------------------------
// Stored layout

TEST_F(InternalFileTest, NewTransactedFileIsOnePageWithAnEmptyHeader) {
    TQVNInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
    f.CreateFile(-2);
    // The page number is known before the commit. Two is the first page a file can get in a new
    // database; pages 0 and 1 hold free-space data, as the damage tests below use them.
    EXPECT_EQ(f.StartPageNo(), 2);
    pm->ApplyChanges(-2);
    const Bytes file = ReadAll(path);
    const size_t at = static_cast<size_t>(PageStart(2));
    EXPECT_EQ(Get<uint16_t>(file, at + 8), ptTableMetaData);
    EXPECT_EQ(Get<int32_t>(file, at + 10), -1);
    // The first byte is the header's own length, ten; both sizes and the algorithm are zero.
    EXPECT_EQ(Bytes(file.begin() + at + 40, file.begin() + at + 50), (Bytes{10, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(f.GetSize(-2), 0);
}

// An entry is one byte for the file type and four for its first page, low byte first. Entries keep
// the order in which they were added: type 2 with page 3 comes before type 1 with page 4.
TEST_F(InternalFileTest, SystemDirectoryLandsOnPageTwoAndStoresFiveByteEntries) {
    TQVNSystemDirectory dir(pm.get());
    // This has to be the first file of the new database, because the directory must land on page
    // two.
    dir.CreateDirectory();
    // The directory just records the numbers given. No files exist at pages 3 and 4 here, and
    // neither saving nor loading looks for them.
    dir.CreateFile(dbftActiveSessionsList, 3);
    dir.CreateFile(dbftTablesList, 4);
    dir.SaveDirectory();
    pm->ApplyChanges(-2);

    const Bytes file = ReadAll(path);
    const StoredPage page = Stored(file, 2);
    EXPECT_EQ(page.Type, ptFileSystemDirectory);
    EXPECT_EQ(page.Size, 10);
    EXPECT_EQ(page.DecompressedSize, 10);
    EXPECT_EQ(page.Algorithm, 0);
    // Content begins after the 40-byte page header and the ten-byte file header.
    const size_t content = static_cast<size_t>(PageStart(2)) + 50;
    EXPECT_EQ(Bytes(file.begin() + content, file.begin() + content + 10),
              (Bytes{2, 3, 0, 0, 0, 1, 4, 0, 0, 0}));

    // Loading through a new manager makes sure the entries come from the stored page and not from
    // memory.
    Reopen();
    TQVNSystemDirectory loaded(pm.get());
    loaded.LoadDirectory();
    ASSERT_EQ(loaded.FileList().size(), 2u);
    EXPECT_EQ(loaded.GetFileFirstPageNo(dbftActiveSessionsList), 3);
    EXPECT_EQ(loaded.GetFileFirstPageNo(dbftTablesList), 4);
    EXPECT_EQ(loaded.GetFileFirstPageNo(dbftUnknown), -1);
}

TEST_F(InternalFileTest, SystemDirectoryAnywhereButPageTwoIsRefused) {
    // An ordinary file takes page two, which pushes the directory to page three.
    MakeTransacted(Pattern(5));
    TQVNSystemDirectory dir(pm.get());
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { dir.CreateDirectory(); }, &message), 30392);
    EXPECT_NE(message.find("SystemDirectoryPageNo=3. Real PageNo=2."), std::string::npos) << message;
}

// ---------------------------------------------------------------------------
// Sizes around page boundaries

TEST_F(InternalFileTest, TransactedContentFillsPagesFromDataOffsetTen) {
    struct Case {
        int32_t size;
        size_t pages;
    };
    // With the ten header bytes counted in, n pages hold n * 4056 - 10 bytes: 4046, then 8102, and
    // 20270 for five. Each limit is tried with the byte that crosses it, and an empty file still
    // has its one page.
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{4046, 1}, Case{4047, 2}, Case{8102, 2}, Case{8103, 3},
                         Case{20000, 5}}) {
        SCOPED_TRACE(c.size);
        // Files of earlier rounds stay in the database. Seeding with the size gives each round
        // other bytes than the one before, so reading the previous file would not pass.
        const Bytes content = Pattern(c.size, c.size);
        const int32_t start = MakeTransacted(content);
        const Bytes file = ReadAll(path);
        const std::vector<int32_t> chain = StoredChain(file, start);
        ASSERT_EQ(chain.size(), c.pages);
        EXPECT_EQ(Stored(file, start).Size, c.size);
        EXPECT_EQ(Stored(file, start).DecompressedSize, c.size);
        for (int32_t p : chain) EXPECT_EQ(Stored(file, p).Type, ptTableMetaData);
        // Content byte p on chain page (p + 10) div D at data offset (p + 10) mod D.
        for (int32_t p : {0, c.size / 2, 4045, 4046, 4047, c.size - 1}) {
            // Small sizes lack some of these positions; for size 0 all of them drop out, including
            // c.size - 1, which is then -1.
            if (p < 0 || p >= c.size) continue;
            // Byte 4045 gives 4055, the last data byte of chain page 0. Byte 4046 gives 4056, so
            // page 1 at offset 0.
            const int32_t page = chain[static_cast<size_t>((p + 10) / kDataSize)];
            EXPECT_EQ(file[static_cast<size_t>(PageStart(page) + 40 + (p + 10) % kDataSize)],
                      content[static_cast<size_t>(p)])
                << "content byte " << p;
        }
        Reopen();
        EXPECT_EQ(ReadTransacted(start, c.size), content);
    }
}

TEST_F(InternalFileTest, DirectContentByteLiesAtItsComputedFileOffset) {
    struct Case {
        int32_t size;
        size_t pages;
        // What FileSize() reports after opening, as opposed to GetSize(), which returns the size
        // stored in the header. For 500 bytes on one page these are 4046 and 500.
        int32_t usable;
    };
    // A one-page file offers its whole page, whatever its size says.
    for (const Case c : {Case{0, 1, 4046}, Case{500, 1, 4046}, Case{4046, 1, 4046}, Case{4047, 2, 4047},
                         Case{6000, 2, 6000}, Case{8103, 3, 8103}}) {
        SCOPED_TRACE(c.size);
        const int32_t start = MakeDirect(c.size);
        // The next open then has to build its page list from the stored chain.
        Reopen();
        TQVNInternalDBDirectAccessFile f(pm.get(), ptTableLocks);
        f.OpenFile(start);
        ASSERT_EQ(static_cast<size_t>(f.FilePages().ItemCount()), c.pages);
        EXPECT_EQ(f.FileSize(), c.usable);
        EXPECT_EQ(f.GetSize(), c.size);
        for (int32_t p : {0, 4045, 4046, c.size - 1}) {
            // Positions stay below the stored size even where the page offers more, so a 500-byte
            // file is tried at 0 and 499 only.
            if (p < 0 || p >= c.size) continue;
            // Values run from 160 to 209, so none is zero and an untouched zero byte cannot pass
            // for a written one. Position 4046 gets 206.
            const uint8_t value = static_cast<uint8_t>(0xA0 + p % 50);
            f.WriteBuffer(&value, 1, p);
            // There is no ApplyChanges between the write and this look at the file: direct writes
            // skip the session's pending pages and show in the file at once.
            const Bytes file = ReadAll(path);
            const int32_t page = f.FilePages().Item((p + 10) / kDataSize);
            EXPECT_EQ(file[static_cast<size_t>(PageStart(page) + 40 + (p + 10) % kDataSize)], value) << p;
            uint8_t back = 0;
            f.ReadBuffer(&back, 1, p);
            EXPECT_EQ(back, value);
        }
    }
}

TEST_F(InternalFileTest, DirectByteFourThousandFortySixIsTheFirstDataByteOfThePageAfter) {
    const int32_t start = MakeDirect(6000);
    TQVNInternalDBDirectAccessFile f(pm.get(), ptTableLocks);
    f.OpenFile(start);
    const Bytes run = Pattern(20, 9);
    // Across the boundary: 10 bytes at the end of the first page, 10 after.
    f.WriteBuffer(run.data(), 20, 4036);
    const Bytes file = ReadAll(path);
    const int32_t second = f.FilePages().Item(1);
    // Content byte 4036 sits at data offset 4046, ten bytes before the end of the page, so the run
    // splits evenly.
    EXPECT_EQ(Bytes(file.begin() + PageStart(start) + kPageSize - 10, file.begin() + PageStart(start) + kPageSize),
              Bytes(run.begin(), run.begin() + 10));
    // The later page has no file header. Its content starts right after the page header, at offset
    // 40 instead of 50.
    EXPECT_EQ(Bytes(file.begin() + PageStart(second) + 40, file.begin() + PageStart(second) + 50),
              Bytes(run.begin() + 10, run.end()));
    Bytes back(20);
    f.ReadBuffer(back.data(), 20, 4036);
    EXPECT_EQ(back, run);
}

TEST_F(InternalFileTest, ANewDirectFileServesOnceItsPagesAreApplied) {
    TQVNInternalDBDirectAccessFile f(pm.get(), ptTableLocks);
    f.CreateFile(6000);
    // The page list is complete as soon as the file is created, although the pages are still
    // pending.
    ASSERT_EQ(f.FilePages().ItemCount(), 2);
    EXPECT_EQ(f.FileSize(), 6000);
    // Direct reads and writes go to the stored pages, so the new pages have to be committed before
    // the file is used.
    pm->ApplyChanges(-2);
    const Bytes run = Pattern(8, 2);
    // Bytes 4040 to 4045 go to the first page, the last two to the second.
    f.WriteBuffer(run.data(), 8, 4040);
    Bytes back(8);
    f.ReadBuffer(back.data(), 8, 4040);
    EXPECT_EQ(back, run);
    const Bytes file = ReadAll(path);
    // The list held in memory and the links in the file must name the same pages in the same
    // order.
    EXPECT_EQ(StoredChain(file, f.StartPageNo()), (std::vector<int32_t>{f.FilePages().Item(0), f.FilePages().Item(1)}));
    EXPECT_EQ(Stored(file, f.StartPageNo()).Size, 6000);
    EXPECT_EQ(Stored(file, f.FilePages().Item(1)).Type, ptTableLocks);
}

TEST_F(InternalFileTest, ShrinkingEndsTheChainAfterTheFirstPage) {
    // 20000 bytes take five pages, so the short write below has four to drop.
    const int32_t start = MakeTransacted(Pattern(20000));
    TQVNInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
    f.OpenFile(start);
    const Bytes small = Pattern(10, 3);
    f.WriteFile(-2, small.data(), 10, acaNone, 0);
    pm->ApplyChanges(-2);
    const Bytes file = ReadAll(path);
    // The first page stays, since its number is what identifies the file. Its link must end the
    // chain, or the dropped pages would still hang on it.
    EXPECT_EQ(Stored(file, start).Next, -1);
    EXPECT_EQ(Stored(file, start).Size, 10);
    Reopen();
    EXPECT_EQ(ReadTransacted(start, 10), small);
    // Growing again adds pages to the one left.
    TQVNInternalDBTransactedAccessFile g(pm.get(), ptTableMetaData);
    g.OpenFile(start);
    const Bytes big = Pattern(9000, 4);
    g.WriteFile(-2, big.data(), 9000, acaNone, 0);
    pm->ApplyChanges(-2);
    // 9000 content bytes and the ten header bytes need three pages of 4056.
    EXPECT_EQ(StoredChain(ReadAll(path), start).size(), 3u);
    Reopen();
    EXPECT_EQ(ReadTransacted(start, 9000), big);
}

// A write inside a statement, whether it keeps the page count, grows the
// chain or cuts it, is taken back whole by the statement's rollback: the
// session's change from before the statement is what it reads and commits.
TEST_F(InternalFileTest, AStatementRollbackTakesBackAWriteOfAnySize) {
    // Made once, outside the loop. The first round goes from 100 committed bytes to 5000, and the
    // later rounds start from the 5000 already committed.
    const int32_t start = MakeTransacted(Pattern(100, 1));
    const Bytes pending = Pattern(5000, 2);
    // The pending 5000 bytes take two pages. 12000 need three and 30 need one, so the rollback has
    // to undo both added and dropped pages.
    for (const int32_t size : {4000, 12000, 30}) {
        SCOPED_TRACE(size);
        TQVNInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
        f.OpenFile(start);
        f.WriteFile(5, pending.data(), 5000, acaNone, 0);
        // The statement begins after the pending write. That write is thereby part of the state
        // the rollback returns to; made after this line, it would be taken back too.
        pm->BeginStatement(5);
        const Bytes inStatement = Pattern(size, 3);
        f.WriteFile(5, inStatement.data(), size, acaNone, 0);
        // Shows that the write inside the statement took effect, as otherwise the rollback would
        // have nothing to undo.
        ASSERT_EQ(f.GetSize(5), size);
        pm->RollbackStatement(5);
        EXPECT_EQ(f.GetSize(5), 5000);
        Bytes got(5000);
        f.ReadFile(5, got.data(), 5000, true);
        EXPECT_EQ(got, pending);
        // The commit checks that the rollback left pages fit to be stored, not merely readable by
        // session 5.
        pm->ApplyChanges(5);
        const Bytes file = ReadAll(path);
        EXPECT_EQ(Stored(file, start).Size, 5000);
        EXPECT_EQ(StoredChain(file, start).size(), 2u);
        EXPECT_EQ(ReadTransacted(start, 5000), pending);
    }
}

TEST_F(InternalFileTest, CompressedContentKeepsBothSizes) {
    Bytes content(20000);
    // The text is 14 characters long, so the index stays short of its terminating zero. Such
    // repetition compresses well.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>("internal file "[i % 14]);
    const int32_t start = MakeTransacted(content, acaZLIB);
    const StoredPage page = Stored(ReadAll(path), start);
    EXPECT_EQ(page.Algorithm, acaZLIB);
    EXPECT_EQ(page.DecompressedSize, 20000);
    // The exact compressed length is up to the compression library, so only its bounds are
    // checked.
    EXPECT_GT(page.Size, 0);
    EXPECT_LT(page.Size, 20000);
    Reopen();
    TQVNInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
    f.OpenFile(start);
    // Callers see the plain size; the compressed one is a matter of storage.
    EXPECT_EQ(f.GetSize(0), 20000);
    EXPECT_EQ(ReadTransacted(start, 20000), content);
    // A partial read of compressed content counts plain bytes from the start, not stored ones.
    EXPECT_EQ(ReadTransacted(start, 100), Bytes(content.begin(), content.begin() + 100));
}

TEST_F(InternalFileTest, EmptyContentWrittenCompressedIsStoredPlainAndReadsBack) {
    // Starting from 5000 bytes makes the empty write replace real content on two pages instead of
    // an already empty file.
    const int32_t start = MakeTransacted(Pattern(5000));
    TQVNInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
    f.OpenFile(start);
    f.WriteFile(-2, nullptr, 0, acaZLIB, 1);
    pm->ApplyChanges(-2);
    const StoredPage page = Stored(ReadAll(path), start);
    // The header must not claim ZLIB here: with no stored bytes there is no stream to expand when
    // the file is read.
    EXPECT_EQ(page.Algorithm, acaNone);
    EXPECT_EQ(page.Size, 0);
    Reopen();
    TQVNInternalDBTransactedAccessFile g(pm.get(), ptTableMetaData);
    g.OpenFile(start);
    EXPECT_EQ(g.GetSize(0), 0);
    // NativeErrorOf gives 0 when nothing was raised. Reading no bytes needs no buffer, so null is
    // accepted.
    EXPECT_EQ(NativeErrorOf([&] { g.ReadFile(0, nullptr, 0, true); }), 0);
}

TEST_F(InternalFileTest, ReadingMoreThanTheContentIsRefused) {
    const int32_t start = MakeTransacted(Pattern(100));
    TQVNInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
    f.OpenFile(start);
    // The buffer is as long as the refused read, so the test stays within it even if the read went
    // through.
    Bytes b(101);
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { f.ReadFile(0, b.data(), 101, true); }, &message), 30387);
    EXPECT_NE(message.find("FileSize=100. ReadSize=101"), std::string::npos) << message;
    // A negative count gets the same error as one that is too large.
    EXPECT_EQ(NativeErrorOf([&] { f.ReadFile(0, b.data(), -1, true); }), 30387);
}

// Content kept from an earlier read is reused only for the same stored bytes
// of the same file: a new write, another session's pending change, another
// file with equal bytes at another page, and a change another handle
// committed each give the content as now stored.
TEST_F(InternalFileTest, KnownContentServesOnlyWhileTheStoredBytesAreItsOwn) {
    Bytes text(20000);
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>("metadata "[i % 9]);
    const int32_t start = MakeTransacted(text, acaZLIB);
    // Same text and same algorithm, hence equal stored bytes at another start page. Comparing the
    // bytes alone could not tell the two files apart.
    const int32_t twin = MakeTransacted(text, acaZLIB);
    Reopen();
    TQVNInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
    f.OpenFile(start);
    TQVNKnownContent known;
    f.ReadContent(0, known);
    EXPECT_EQ(known.Plain, text);
    EXPECT_EQ(known.StartPageNo, start);

    // Kept content that no longer matches its stored bytes shows whether a
    // read took it without a compare.
    TQVNKnownContent stale = known;
    // Everything but the plain text stays as it was, so only a read that reuses the kept text
    // would return the x's.
    stale.Plain.assign(20000, 'x');
    TQVNInternalDBTransactedAccessFile g(pm.get(), ptTableMetaData);
    g.OpenFile(twin);
    g.ReadContent(0, stale);
    EXPECT_EQ(stale.Plain, text) << "another file's content was taken";
    EXPECT_EQ(stale.StartPageNo, twin);

    const Bytes changed = Pattern(7000, 3);
    // Both ways of storing the change are tried, as kept content may be reused for either.
    for (const auto algorithm : {acaZLIB, acaNone}) {
        SCOPED_TRACE(algorithm == acaZLIB ? "compressed" : "plain");
        TQVNKnownContent marked = known;
        marked.Plain.assign(marked.Plain.size(), 'x');
        // The change stays pending under session 5: that session must see it, and session 0 must
        // go on seeing the old text.
        f.WriteFile(5, changed.data(), static_cast<int32_t>(changed.size()), algorithm, 1);
        f.ReadContent(5, marked);
        EXPECT_EQ(marked.Plain, changed) << "the session's own change";
        // Now the kept content is the pending change, and session 0 must not be served from it.
        TQVNKnownContent fromChange = marked;
        f.ReadContent(0, fromChange);
        EXPECT_EQ(fromChange.Plain, text) << "another session's pending change";
        // Puts the file back to the committed text, which the next round and the part after the
        // loop expect.
        pm->CancelChanges(5);
    }

    auto other = Open();
    TQVNInternalDBTransactedAccessFile h(other.get(), ptTableMetaData);
    h.OpenFile(start);
    h.WriteFile(-2, changed.data(), static_cast<int32_t>(changed.size()), acaZLIB, 1);
    other->ApplyChanges(-2);
    other.reset();
    // The kept content outlives the manager it was read through. After this it still holds the old
    // text, while the file already holds the other handle's commit.
    Reopen();
    TQVNInternalDBTransactedAccessFile again(pm.get(), ptTableMetaData);
    again.OpenFile(start);
    again.ReadContent(0, known);
    EXPECT_EQ(known.Plain, changed) << "a change committed by another handle";
}

// ---------------------------------------------------------------------------
// Closed files and misuse

TEST_F(InternalFileTest, ClosedFilesNameTheOperation) {
    // Neither file is created or opened, so every call in the table meets a closed file.
    TQVNInternalDBTransactedAccessFile t(pm.get(), ptTableMetaData);
    TQVNInternalDBDirectAccessFile d(pm.get(), ptTableLocks);
    uint8_t b[4] = {};
    int32_t s = 0, ds = 0;
    TQVNCompressionAlgorithm a = acaNone;
    bool changed = false;
    struct Case {
        int32_t code;
        // The operation as the message names it, which is not quite the method's name: SetFileSize
        // reports SetSize, and ReadBuffer reports DirectReadBuffer. Opening at page -1 leaves the
        // file closed and is reported as GetSize.
        std::string name;
        std::function<void()> call;
    };
    const std::vector<Case> cases = {
        {30389, "SetSize", [&] { t.SetFileSize(0, 1, 1, acaNone); }},
        {30389, "GetSize", [&] { t.GetFileSize(0, s, ds, a, changed, true); }},
        {30389, "GetSize", [&] { t.GetSize(0); }},
        {30389, "ReadFile", [&] { t.ReadFile(0, b, 1, true); }},
        {30389, "WriteFile", [&] { t.WriteFile(0, b, 1, acaNone, 0); }},
        {30389, "LockFile", [&] { t.LockFile(); }},
        {30389, "UnlockFile", [&] { t.UnlockFile(); }},
        {20156, "GetSize", [&] { d.GetSize(); }},
        {20156, "DirectReadBuffer", [&] { d.ReadBuffer(b, 1, 0); }},
        {20156, "DirectWriteBuffer", [&] { d.WriteBuffer(b, 1, 0); }},
        {20156, "LockFile", [&] { d.LockFile(); }},
        {20156, "UnlockFile", [&] { d.UnlockFile(); }},
        {20156, "LockByte", [&] { d.LockByte(0); }},
        {20156, "UnlockByte", [&] { d.UnlockByte(0); }},
        {20156, "IsByteLocked", [&] { d.IsByteLocked(0); }},
        {20156, "IsRegionLocked", [&] { d.IsRegionLocked(0, 1); }},
        {20156, "GetSize", [&] { d.OpenFile(-1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        EXPECT_EQ(NativeErrorOf(c.call, &message), c.code);
        EXPECT_NE(message.find("Cannot perform this operation (" + c.name + ") on closed internal file"),
                  std::string::npos)
            << message;
    }
    // InitFileHeader has an error code of its own for a closed file, so it stands outside the
    // table.
    EXPECT_EQ(NativeErrorOf([&] { t.InitFileHeader(0); }), 20301);
}

TEST_F(InternalFileTest, CreatingOverAnOpenFileIsRefused) {
    TQVNInternalDBTransactedAccessFile t(pm.get(), ptTableMetaData);
    t.CreateFile(-2);
    std::string message;
    // The object already stands for the file at page two. A second create would replace that start
    // page, so it is refused.
    EXPECT_EQ(NativeErrorOf([&] { t.CreateFile(-2); }, &message), 30383);
    EXPECT_NE(message.find("StartPageNo=2"), std::string::npos) << message;
    TQVNInternalDBDirectAccessFile d(pm.get(), ptTableLocks);
    d.CreateFile(100);
    EXPECT_EQ(NativeErrorOf([&] { d.CreateFile(100); }, &message), 20157);
    // Page three also shows that the refused create above took no page.
    EXPECT_NE(message.find("StartPageNo=3"), std::string::npos) << message;
    pm->ApplyChanges(-2);
}

// Valid positions run from 0 to 5999, and position plus count may reach 6000 but not pass it.
// Writes have the error 20158; reads, byte locks and lock queries share 20159.
TEST_F(InternalFileTest, DirectPositionsOutsideTheContentAreRefused) {
    const int32_t start = MakeDirect(6000);
    TQVNInternalDBDirectAccessFile f(pm.get(), ptTableLocks);
    f.OpenFile(start);
    uint8_t b[8] = {};
    EXPECT_EQ(NativeErrorOf([&] { f.LockByte(-1); }), 20159);
    EXPECT_EQ(NativeErrorOf([&] { f.UnlockByte(-1); }), 20159);
    EXPECT_EQ(NativeErrorOf([&] { f.IsByteLocked(6000); }), 20159);
    EXPECT_EQ(NativeErrorOf([&] { f.ReadBuffer(b, 1, 6000); }), 20159);
    // The first byte is inside the content, the second is not: the whole range is checked, not
    // just where it starts.
    EXPECT_EQ(NativeErrorOf([&] { f.ReadBuffer(b, 2, 5999); }), 20159);
    EXPECT_EQ(NativeErrorOf([&] { f.IsRegionLocked(5999, 2); }), 20159);
    EXPECT_EQ(NativeErrorOf([&] { f.ReadBuffer(b, 1, -5); }), 20159);
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { f.WriteBuffer(b, 2, 5999); }, &message), 20158);
    EXPECT_NE(message.find("FileSize=6000. Position=5999, Count=2"), std::string::npos) << message;
    EXPECT_EQ(NativeErrorOf([&] { f.WriteBuffer(b, -1, 0); }), 20158);
    EXPECT_FALSE(f.IsRegionLocked(0, 0));
    // Zero bytes right at the end are accepted, since 6000 + 0 does not pass the size.
    EXPECT_EQ(NativeErrorOf([&] { f.ReadBuffer(b, 0, 6000); }), 0);
}

// ---------------------------------------------------------------------------
// Sessions

TEST_F(InternalFileTest, TransactedChangesFollowTheirSession) {
    const Bytes before = Pattern(5000, 1);
    const int32_t start = MakeTransacted(before);
    // The session changes then start from committed pages read through a new manager.
    Reopen();
    TQVNInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
    f.OpenFile(start);
    const Bytes after = Pattern(9000, 2);

    f.WriteFile(5, after.data(), 9000, acaNone, 0);
    EXPECT_EQ(f.GetSize(5), 9000);
    // Session 6 has no change, so it sees the committed size while session 5 sees its own.
    EXPECT_EQ(f.GetSize(6), 5000);
    pm->CancelChanges(5);
    EXPECT_EQ(f.GetSize(5), 5000);
    // After the cancel the old bytes must be back too, not only the old size.
    EXPECT_EQ(ReadTransacted(start, 5000), before);

    f.WriteFile(5, after.data(), 9000, acaNone, 0);
    pm->ApplyChanges(5);
    // A second manager shares no memory with pm, so it can see the new content only if the commit
    // reached the file.
    auto other = Open();
    TQVNInternalDBTransactedAccessFile g(other.get(), ptTableMetaData);
    g.OpenFile(start);
    Bytes got(9000);
    g.ReadFile(0, got.data(), 9000, true);
    EXPECT_EQ(got, after);
}

TEST_F(InternalFileTest, AReaderSeesAChainAnotherHandleGrewPastItsPageCount) {
    const int32_t start = MakeTransacted(Pattern(10));
    pm.reset();
    auto writer = Open();
    auto reader = Open();
    TQVNInternalDBTransactedAccessFile r(reader.get(), ptTableMetaData);
    r.OpenFile(start);
    // This first read makes the reader take in the file's old state before the writer changes it.
    EXPECT_EQ(r.GetSize(0), 10);
    // The new pages lie beyond the page count the reader knows.
    TQVNInternalDBTransactedAccessFile w(writer.get(), ptTableMetaData);
    w.OpenFile(start);
    const Bytes grown = Pattern(50000, 5);
    // 50000 bytes grow the chain from one page to 13.
    w.WriteFile(0, grown.data(), 50000, acaNone, 0);
    writer->ApplyChanges(0);
    // The reader neither reopens the file nor the database; its next access has to notice the
    // commit by itself.
    ASSERT_EQ(r.GetSize(0), 50000);
    Bytes got(50000);
    r.ReadFile(0, got.data(), 50000, true);
    EXPECT_EQ(got, grown);
}

TEST_F(InternalFileTest, DeletedFilesGiveTheirPagesBack) {
    const int32_t transacted = MakeTransacted(Pattern(9000));
    const int32_t direct = MakeDirect(6000);
    TQVNInternalDBTransactedAccessFile t(pm.get(), ptTableMetaData);
    // Deleting takes the start page, so the object need not have opened the file. The direct
    // variant below takes no session and works under session -2.
    t.DeleteFile(-2, transacted);
    EXPECT_EQ(t.StartPageNo(), -1);
    TQVNInternalDBDirectAccessFile d(pm.get(), ptTableLocks);
    d.DeleteFile(direct);
    EXPECT_EQ(d.StartPageNo(), -1);
    // Deleted pages go back at the commit. Until then they belong to the session's pending change.
    pm->ApplyChanges(-2);
    // The five pages are free again: the next file takes the lowest of them.
    TQVNInternalDBTransactedAccessFile again(pm.get(), ptTableMetaData);
    again.CreateFile(-2);
    EXPECT_EQ(again.StartPageNo(), 2);
    pm->ApplyChanges(-2);
}

TEST_F(InternalFileTest, InitFileHeaderEmptiesAFileWhoseFirstPageIsDamaged) {
    const int32_t start = MakeTransacted(Pattern(9000));
    Reopen();
    PatchValue<uint16_t>(start, 8, ptTableRecord);
    // The negative size alone would make an ordinary read fail; together with the wrong page type,
    // neither part of the header can be relied on.
    PatchValue<int32_t>(start, 41, -7);
    TQVNInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
    // Opening a transacted file does not check its header. That is what lets a damaged file be
    // opened and then emptied.
    f.OpenFile(start);
    f.InitFileHeader(0);
    // The manager's setting for ignoring CRC errors must be off again after the call, or later
    // reads of other pages would pass over checksum errors.
    EXPECT_FALSE(pm->IgnoreCRCErrors());
    pm->ApplyChanges(0);
    Reopen();
    TQVNInternalDBTransactedAccessFile g(pm.get(), ptTableMetaData);
    g.OpenFile(start);
    EXPECT_EQ(g.GetSize(0), 0);
    const Bytes content = Pattern(300, 8);
    // Emptying the file must leave a header that a later write can build on, not only one that
    // reads as size 0.
    g.WriteFile(0, content.data(), 300, acaNone, 0);
    pm->ApplyChanges(0);
    Reopen();
    EXPECT_EQ(ReadTransacted(start, 300), content);
}

// ---------------------------------------------------------------------------
// Damaged headers and chains

// A file built, closed, damaged in its stored bytes and opened again.
struct Damage {
    std::string name;
    int32_t page;  // index into the chain
    int offset;    // from the start of the page
    // Its length sets how much is overwritten. The offsets used are 8 for the page type, 10 for
    // the link, 41 and 45 for the sizes, 49 for the algorithm and 52 for content.
    Bytes bytes;
};

Bytes Int32Bytes(int32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}
Bytes Int16Bytes(uint16_t v) {
    // Two bytes exactly, because the link to the next page follows the type directly.
    Bytes b(2);
    std::memcpy(b.data(), &v, 2);
    return b;
}

// A decompressed size followed by the ZLIB algorithm (header bytes 45-49).
Bytes ClaimZLIB(int32_t decompressedSize) {
    // Size and algorithm are neighbours in the header, so one patch of five bytes at offset 45
    // sets both.
    Bytes b = Int32Bytes(decompressedSize);
    b.push_back(acaZLIB);
    return b;
}

class DamagedFileTest : public InternalFileTest {
protected:
    // Builds the file, applies the damage with the database closed, and
    // opens it again.
    void Damaged(const std::vector<int32_t>& chain, const Damage& d) {
        // With the manager gone, nothing it holds in memory can hide the damage or write over it.
        pm.reset();
        Patch(chain[static_cast<size_t>(d.page)], d.offset, d.bytes);
        pm = Open();
    }
    // Pages the session gives back at its commit.
    int32_t Removed(int32_t session) const {
        const TQVNSessionPageInfo* slot = pm->FindSession(session);
        // A session that has touched no pages has no slot, which counts as nothing removed.
        return slot ? slot->RemovedPageNumbers->ItemCount() : 0;
    }
    static std::string LinksText(int32_t n) { return "Error getting " + std::to_string(n) + "-th table file page"; }
};

TEST_F(DamagedFileTest, TransactedHeaderOrChainDamageIsReportedBeforeAnythingIsAllocatedOrWalked) {
    struct Case {
        Damage damage;
        // 20300 means a check of header or links caught the damage; 20189 means the header passed
        // and decompression failed. Deflate expands at most about 1032 to 1, so for 10000 stored
        // bytes a claim of 10320000 still passes the check, while 0x7FFFFFFF does not.
        int32_t readCode;
        // The number the message gives. In these cases it equals the chain index of the damaged
        // page: 0 for the first page, 1 for a bad link stored on the second, 2 for a wrong type on
        // the third.
        int32_t links;  // for 20300
    };
    // Chain of three pages: 10000 bytes.
    const std::vector<Case> cases = {
        {{"negative size", 0, 41, Int32Bytes(-1)}, 20300, 0},
        {{"huge size", 0, 41, Int32Bytes(0x7FFFFFFF)}, 20300, 0},
        {{"negative decompressed size", 0, 45, Int32Bytes(-10000)}, 20300, 0},
        {{"sizes differ uncompressed", 0, 45, Int32Bytes(9000)}, 20300, 0},
        {{"unknown algorithm", 0, 49, Bytes{9}}, 20300, 0},
        {{"first page of another type", 0, 8, Int16Bytes(ptTableRecord)}, 20300, 0},
        {{"loop", 1, 10, Int32Bytes(-2)}, 20300, 1},  // patched below to the first page
        {{"link past the file", 1, 10, Int32Bytes(99999)}, 20300, 1},
        {{"link to a free-space page", 1, 10, Int32Bytes(0)}, 20300, 1},
        {{"negative link", 1, 10, Int32Bytes(-5)}, 20300, 1},
        {{"page of another type", 2, 8, Int16Bytes(ptTableIndex)}, 20300, 2},
        {{"not compressed data", 0, 49, Bytes{acaZLIB}}, 20189, 0},
        {{"compressed claiming more than deflate expands to", 0, 45, ClaimZLIB(0x7FFFFFFF)}, 20300, 0},
        {{"compressed claiming just what deflate expands to", 0, 45, ClaimZLIB(10000 * 1032)}, 20189, 0},
    };
    // Taken by value, because the loop case gets its bytes only once the pages are known.
    for (Case c : cases) {
        SCOPED_TRACE(c.damage.name);
        pm.reset();
        Create();
        const int32_t start = MakeTransacted(Pattern(10000));
        const std::vector<int32_t> chain = StoredChain(ReadAll(path), start);
        ASSERT_EQ(chain.size(), 3u);
        // The second page's link is turned back to the first. That page's number is known only
        // after the file has been made.
        if (c.damage.name == "loop") c.damage.bytes = Int32Bytes(chain[0]);
        Damaged(chain, c.damage);

        TQVNInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
        f.OpenFile(start);
        Bytes b(10000);
        std::string message;
        EXPECT_EQ(NativeErrorOf([&] { f.ReadFile(0, b.data(), 10000, true); }, &message), c.readCode);
        if (c.readCode == 20300) {
            EXPECT_NE(message.find(LinksText(c.links)), std::string::npos) << message;
        }
        // Offsets 41 to 49 of the first page are sizes and algorithm. The type at 8 and the link
        // at 10 belong to the chain, so damage there takes the other branch.
        const bool headerOnly = c.damage.page == 0 && c.damage.offset > 40;
        const Bytes content = Pattern(12000, 6);
        if (headerOnly) {
            // The chain is sound: writing the file again repairs it, and
            // deleting it gives every page back.
            f.WriteFile(1, content.data(), 12000, acaNone, 0);
            Bytes back(12000);
            f.ReadFile(1, back.data(), 12000, true);
            EXPECT_EQ(back, content);
            // The cancel brings the damaged header back, so the delete below has to cope with it.
            // It goes by the links and still finds three pages.
            pm->CancelChanges(1);
            EXPECT_EQ(NativeErrorOf([&] { f.DeleteFile(1, start); }), 0);
            EXPECT_EQ(Removed(1), 3);
        } else {
            // Writing over the chain, growing it and deleting it stop at the
            // damage too, and nothing is given back.
            EXPECT_EQ(NativeErrorOf([&] { f.WriteFile(1, content.data(), 10000, acaNone, 0); }), 20300);
            pm->CancelChanges(1);
            EXPECT_EQ(NativeErrorOf([&] { f.WriteFile(1, content.data(), 12000, acaNone, 0); }), 20300);
            pm->CancelChanges(1);
            EXPECT_EQ(NativeErrorOf([&] { f.DeleteFile(1, start); }), 20300);
            // Some links before the damage are good, yet no page may be given back. The chain has
            // to be checked to its end before the first page is removed.
            EXPECT_EQ(Removed(1), 0);
        }
        pm->CancelChanges(1);
    }
}

TEST_F(DamagedFileTest, SizesCallersAllocateFromAreCheckedToo) {
    for (const Damage& d : {Damage{"negative size", 0, 41, Int32Bytes(-1)},
                            Damage{"huge size", 0, 41, Int32Bytes(0x7FFFFFFF)},
                            Damage{"huge decompressed size", 0, 45, Int32Bytes(0x7FFFFFF0)},
                            Damage{"unknown algorithm", 0, 49, Bytes{200}}}) {
        SCOPED_TRACE(d.name);
        pm.reset();
        Create();
        const int32_t start = MakeTransacted(Pattern(100));
        Damaged({start}, d);
        TQVNInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
        f.OpenFile(start);
        // A caller may size its buffer by this result. The header checks therefore apply here as
        // well as in ReadFile.
        EXPECT_EQ(NativeErrorOf([&] { f.GetSize(0); }), 20300);
    }
}

TEST_F(DamagedFileTest, ACutChainRunsOutOfPagesWithTheEnginesOddMessage) {
    // Three pages hold these 10000 bytes. Cut after the second, the chain has room for 2 * 4056 -
    // 10 = 8102.
    const int32_t start = MakeTransacted(Pattern(10000));
    const std::vector<int32_t> chain = StoredChain(ReadAll(path), start);
    Damaged(chain, {"cut", 1, 10, Int32Bytes(-1)});
    TQVNInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
    f.OpenFile(start);
    Bytes b(10000);
    std::string message;
    // The message's "% b" is no directive, so the text stays as written.
    EXPECT_EQ(NativeErrorOf([&] { f.ReadFile(0, b.data(), 10000, true); }, &message), 30388);
    EXPECT_NE(message.find("Cannot Read % bytes from internal file. FileSize=%d. ReadSize=%d, Count=%d "
                           "Arguments are invalid!"),
              std::string::npos)
        << message;
    // The first two pages are there: what they hold can still be read.
    EXPECT_EQ(NativeErrorOf([&] { f.ReadFile(0, b.data(), 8102, true); }), 0);
    std::string writeMessage;
    // The write needs the third page as well, but it reports the broken chain with 20300 instead
    // of the read's 30388.
    EXPECT_EQ(NativeErrorOf([&] { f.WriteFile(1, b.data(), 10000, acaNone, 0); }, &writeMessage), 20300);
    EXPECT_NE(writeMessage.find(LinksText(1)), std::string::npos) << writeMessage;
    pm->CancelChanges(1);
}

TEST_F(DamagedFileTest, CompressedContentThatDoesNotGiveItsSizeIsADecompressionError) {
    Bytes content(20000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>("abcabcabd"[i % 9]);
    // Each case keeps a header that passes the size checks, so the fault shows only when the
    // content is expanded. Offset 52 lies two bytes into the stored content, and the last case
    // claims no plain bytes for a stream that has some.
    for (const Damage& d : {Damage{"longer than stored", 0, 45, Int32Bytes(20001)},
                            Damage{"shorter than stored", 0, 45, Int32Bytes(19999)},
                            Damage{"garbled stream", 0, 52, Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
                            Damage{"other algorithm", 0, 49, Bytes{acaBZIP}},
                            Damage{"no plain bytes", 0, 45, Int32Bytes(0)}}) {
        SCOPED_TRACE(d.name);
        pm.reset();
        Create();
        const int32_t start = MakeTransacted(content, acaZLIB);
        Damaged({start}, d);
        TQVNInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
        f.OpenFile(start);
        Bytes b(19999);
        // The count must not exceed the claimed plain size, or the read would be refused with
        // 30387 before it came to decompression.
        const int32_t count = d.name == "no plain bytes" ? 0 : 19999;
        std::string message;
        EXPECT_EQ(NativeErrorOf([&] { f.ReadFile(0, b.data(), count, true); }, &message), 20189);
        EXPECT_NE(message.find("Table file decompression error. Possible table corruption ("), std::string::npos)
            << message;
    }
}

TEST_F(DamagedFileTest, DamagedContentIsReportedAlsoWhenContentWasKept) {
    Bytes content(20000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>("abcabcabd"[i % 9]);
    const int32_t start = MakeTransacted(content, acaZLIB);
    TQVNKnownContent known;
    {
        // The block ends this file object before Damaged destroys the manager it was built on.
        TQVNInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
        f.OpenFile(start);
        f.ReadContent(0, known);
    }
    Damaged({start}, Damage{"garbled stream", 0, 52, Bytes{0xFF, 0xFF, 0xFF, 0xFF}});
    TQVNInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
    f.OpenFile(start);
    // The kept text is still correct, but it belongs to other stored bytes. Serving it would hide
    // the damage.
    EXPECT_EQ(NativeErrorOf([&] { f.ReadContent(0, known); }), 20189);
    EXPECT_EQ(NativeErrorOf([&] { f.ReadContent(0, known); }), 20189) << "the failed read kept nothing";
}

TEST_F(DamagedFileTest, DirectFilesCheckTheirChainWhenOpened) {
    struct Case {
        Damage damage;
        // 20300 stands for sizes and links that do not fit, 20155 for a page of the wrong type.
        int32_t code;
    };
    // Chain of two pages: 6000 bytes.
    const std::vector<Case> cases = {
        {{"negative size", 0, 41, Int32Bytes(-1)}, 20300},
        {{"huge size", 0, 41, Int32Bytes(0x7FFFFFFF)}, 20300},
        {{"cut", 0, 10, Int32Bytes(-1)}, 20300},
        {{"loop", 0, 10, Int32Bytes(-2)}, 20300},  // patched below to the first page
        {{"link past the file", 0, 10, Int32Bytes(99999)}, 20300},
        {{"link to a free-space page", 0, 10, Int32Bytes(1)}, 20300},
        {{"first page of another type", 0, 8, Int16Bytes(ptTableRecord)}, 20155},
        {{"second page of another type", 1, 8, Int16Bytes(ptActiveSessionList)}, 20155},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.damage.name);
        pm.reset();
        Create();
        const int32_t start = MakeDirect(6000);
        const std::vector<int32_t> chain = StoredChain(ReadAll(path), start);
        ASSERT_EQ(chain.size(), 2u);
        if (c.damage.name == "loop") c.damage.bytes = Int32Bytes(chain[0]);
        Damaged(chain, c.damage);
        TQVNInternalDBDirectAccessFile f(pm.get(), ptTableLocks);
        std::string message;
        // Transacted files open unchecked; direct files walk their chain here, because later reads
        // and writes use the page list built now.
        EXPECT_EQ(NativeErrorOf([&] { f.OpenFile(start); }, &message), c.code);
        if (c.code == 20155) {
            EXPECT_NE(message.find("Invalid PageType found: "), std::string::npos) << message;
        }
        // A file whose chain does not check out stays closed.
        EXPECT_EQ(f.StartPageNo(), -1);
        // 20156 is the closed-file error, so the failed open left nothing half usable behind.
        EXPECT_EQ(NativeErrorOf([&] { f.LockByte(10); }), 20156);
        // Deleting follows the links alone: a damaged size does not stop it,
        // a damaged link stops it before any page is given back.
        const int32_t linked = c.damage.name == "cut" ? 1 : 2;
        const bool sizeOnly = c.damage.offset == 41;
        // A link of -1 is a regular chain end. The cut file therefore deletes without error as a
        // file of one page, and its second page is not given back.
        EXPECT_EQ(NativeErrorOf([&] { f.DeleteFile(start); }), sizeOnly || linked == 1 ? 0 : c.code);
        EXPECT_EQ(Removed(-2), sizeOnly || linked == 1 ? linked : 0);
        // Direct files work under session -2, so that is where the pages marked for removal wait.
        pm->CancelChanges(-2);
    }
}

TEST_F(DamagedFileTest, ADirectPageChangedAfterOpeningIsRefusedByTheNextAccess) {
    const int32_t start = MakeDirect(6000);
    Reopen();
    TQVNInternalDBDirectAccessFile f(pm.get(), ptTableLocks);
    f.OpenFile(start);
    const int32_t second = f.FilePages().Item(1);
    // Patched while the file is open and its page list already built, so the check made on opening
    // cannot catch it.
    PatchValue<uint16_t>(second, 8, ptTableRecord);
    uint8_t b[4] = {};
    std::string message;
    // Four bytes from 4044 take two from each page, so the read reaches the damaged second one.
    EXPECT_EQ(NativeErrorOf([&] { f.ReadBuffer(b, 4, 4044); }, &message), 20155);
    EXPECT_NE(message.find("Invalid PageType found: 10 but expecting: 7"), std::string::npos) << message;
    EXPECT_EQ(NativeErrorOf([&] { f.WriteBuffer(b, 4, 5000); }), 20155);
    // These bytes lie on the first page only. An access checks the pages it touches, and this one
    // is intact.
    EXPECT_EQ(NativeErrorOf([&] { f.ReadBuffer(b, 4, 0); }), 0);
}

TEST_F(DamagedFileTest, ADamagedDirectoryIsReportedNotTrusted) {
    struct Case {
        Damage damage;
        int32_t code;
        // Entries loaded: none when loading fails. In the last case both sizes are patched to 7,
        // since sizes that differ without compression count as damage. 7 / 5 gives one entry, and
        // the two bytes left over are ignored.
        size_t entries;
    };
    const std::vector<Case> cases = {
        {{"negative size", 0, 41, Int32Bytes(-5)}, 20300, 0},
        {{"huge size", 0, 41, Int32Bytes(0x7FFFFFFF)}, 20300, 0},
        {{"compressed", 0, 49, Bytes{acaZLIB}}, 20300, 0},
        {{"compressed and huge", 0, 45, Bytes{0xF0, 0xFF, 0xFF, 0x7F}}, 20300, 0},
        {{"wrong type", 0, 8, Int16Bytes(ptTableList)}, 20300, 0},
        // Size 7: one whole entry and two bytes that make none.
        {{"size not a multiple of five", 0, 41, Bytes{7, 0, 0, 0, 7, 0, 0, 0}}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage.name);
        pm.reset();
        Create();
        TQVNSystemDirectory dir(pm.get());
        dir.CreateDirectory();
        dir.CreateFile(dbftActiveSessionsList, 3);
        dir.CreateFile(dbftTablesList, 4);
        dir.SaveDirectory();
        pm->ApplyChanges(-2);
        Damaged({kSystemDirectoryPageNo}, c.damage);
        TQVNSystemDirectory loaded(pm.get());
        EXPECT_EQ(NativeErrorOf([&] { loaded.LoadDirectory(); }), c.code);
        EXPECT_EQ(loaded.FileList().size(), c.entries);
    }
}

// ---------------------------------------------------------------------------
// Byte locks of direct files, seen from a second handle

class DirectLocksTest : public InternalFileTest {
protected:
    void SetUp() override {
        InternalFileTest::SetUp();
        start = MakeDirect(6000);
        // The manager that created the database is closed first; the two opened next share the
        // file in multi-user mode.
        pm.reset();
        mine = Open();
        theirs = Open();
        // The file a works through mine and b through theirs. A lock taken by one can reach the
        // other only by way of the file.
        a = std::make_unique<TQVNInternalDBDirectAccessFile>(mine.get(), ptTableLocks);
        b = std::make_unique<TQVNInternalDBDirectAccessFile>(theirs.get(), ptTableLocks);
        a->OpenFile(start);
        b->OpenFile(start);
    }
    int32_t start = -1;
    std::unique_ptr<TQVNDiskPageManager> mine, theirs;
    // Declared after the managers, so these are destroyed before the managers they point to.
    std::unique_ptr<TQVNInternalDBDirectAccessFile> a, b;
};

TEST_F(DirectLocksTest, ALockedByteIsSeenExactlyThereByTheOtherHandle) {
    // 4045 is the last content byte of the first page and 4046 the first of the second, so both
    // sides of the page boundary are covered, as are both ends of the file.
    for (int32_t byte : {0, 7, 4045, 4046, 5999}) {
        SCOPED_TRACE(byte);
        ASSERT_TRUE(a->LockByte(byte));
        EXPECT_TRUE(b->IsByteLocked(byte));
        // A byte held by another handle makes LockByte return false; it raises no error.
        EXPECT_FALSE(b->LockByte(byte));
        if (byte > 0) {
            EXPECT_FALSE(b->IsByteLocked(byte - 1));
        }
        // The guards keep the neighbour inside the content: -1 and 6000 would raise 20159 instead
        // of giving an answer.
        if (byte < 5999) {
            EXPECT_FALSE(b->IsByteLocked(byte + 1));
        }
        // Released before the next round, where 4045 would otherwise still be locked as the
        // neighbour of 4046.
        EXPECT_TRUE(a->UnlockByte(byte));
        EXPECT_FALSE(b->IsByteLocked(byte));
    }
}

TEST_F(DirectLocksTest, TheFileLockIsTheFirstPagesHeaderByteNotContentByteZero) {
    ASSERT_TRUE(a->LockFile());
    EXPECT_FALSE(b->LockFile());
    EXPECT_FALSE(b->IsByteLocked(0));
    // Content byte 0 can be locked while the other handle holds the file lock, so the two do not
    // use the same byte.
    EXPECT_TRUE(b->LockByte(0));
    EXPECT_TRUE(b->UnlockByte(0));
    EXPECT_TRUE(a->UnlockFile());
    EXPECT_TRUE(b->LockFile());
    EXPECT_TRUE(b->UnlockFile());
}

TEST_F(DirectLocksTest, RegionQueriesFindALockAnywhereInTheRegion) {
    struct Case {
        int32_t locked;
        int32_t from;
        int32_t count;
        // A region covers from up to from + count - 1. From 4040, 11 bytes reach 4050 and find the
        // lock there, while 10 end at 4049 and miss it. 4000 with 46 ends at 4045, one byte short
        // of the lock on the second page.
        bool answer;
    };
    // The page boundary lies between content bytes 4045 and 4046.
    for (const Case c : {Case{4050, 4040, 11, true}, Case{4050, 4040, 10, false}, Case{4040, 4040, 11, true},
                         Case{4045, 4000, 100, true}, Case{4046, 4000, 46, false}, Case{5999, 0, 6000, true},
                         Case{100, 101, 5899, false}}) {
        SCOPED_TRACE(::testing::Message() << c.locked << " in " << c.from << "+" << c.count);
        ASSERT_TRUE(a->LockByte(c.locked));
        EXPECT_EQ(b->IsRegionLocked(c.from, c.count), c.answer);
        // Each round starts without locks, so an answer of true can come only from the byte locked
        // in that round.
        EXPECT_TRUE(a->UnlockByte(c.locked));
    }
}

// ---------------------------------------------------------------------------
// Encryption

TEST_F(InternalFileTest, DirectPagesAreStoredPlainInAnEncryptedFile) {
    // Drops the plain database made by SetUp; Create then makes an encrypted one at the same path.
    pm.reset();
    TQVNPassword password;
    password.Password = "secret";
    password.CryptoAlgorithm = 1;
    Create(password);
    const Bytes secret = {'T', 'R', 'A', 'N', 'S', 'A', 'C', 'T', 'E', 'D'};
    const int32_t transacted = MakeTransacted(secret);
    const int32_t direct = MakeDirect(6000);
    TQVNInternalDBDirectAccessFile d(pm.get(), ptTableLocks);
    d.OpenFile(direct);
    const Bytes plain = {'D', 'I', 'R', 'E', 'C', 'T'};
    // Content byte 4044 lies at data offset 4054, so two letters end the first page and four start
    // the second.
    d.WriteBuffer(plain.data(), 6, 4044);

    const Bytes file = ReadAll(path);
    // The header's length of ten, then 6000 as 0x1770 with the low byte first.
    const Bytes header = {10, 0x70, 0x17, 0, 0};
    EXPECT_EQ(Bytes(file.begin() + PageStart(direct) + 40, file.begin() + PageStart(direct) + 45), header);
    EXPECT_EQ(Bytes(file.begin() + PageStart(direct) + 40 + 4054, file.begin() + PageStart(direct) + 4096),
              Bytes(plain.begin(), plain.begin() + 2));
    const int32_t second = d.FilePages().Item(1);
    EXPECT_EQ(Bytes(file.begin() + PageStart(second) + 40, file.begin() + PageStart(second) + 44),
              Bytes(plain.begin() + 2, plain.end()));
    const auto page = file.begin() + PageStart(transacted);
    // The search returns the end of the page when the text is not found, so the transacted content
    // does not stand there in plain form.
    EXPECT_EQ(std::search(page, page + kPageSize, secret.begin(), secret.end()), page + kPageSize);

    Reopen();
    // Open passes the password kept by Create, and the text missing from the raw page reads back
    // whole.
    EXPECT_EQ(ReadTransacted(transacted, 10), secret);
    TQVNInternalDBDirectAccessFile e(pm.get(), ptTableLocks);
    e.OpenFile(direct);
    Bytes back(6);
    e.ReadBuffer(back.data(), 6, 4044);
    EXPECT_EQ(back, plain);
}

}  // namespace
