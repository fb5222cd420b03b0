// Internal files of a database file: the transacted kind (through the page
// cache, in a session), the direct kind (straight in the file, unencrypted,
// the target of the byte-range locks processes share) and the system
// directory on page 2.
//
// Sizes and links read from a file are never trusted: a file header and a
// chain are checked (sizes, algorithm, page count, in-range and non-repeating
// links of the file's page type) before anything is allocated or walked, so a
// damaged file gives 20300 (20155 for a direct file's page of another type),
// never a wild allocation, an endless walk or a page of another file.
#include <algorithm>
#include <cstring>
#include <vector>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNDiskSystemFiles.h"
#include "db/storage/QVNWaits.h"

namespace {

// Offsets of the record at the start of a file's first page: one byte for its own size, two 32-bit
// sizes and the algorithm byte, 10 bytes in all. The assertion stops the build if the layout and
// kInternalFileHeaderSize drift apart.
constexpr int kHeaderSizeField = 0;
constexpr int kSizeField = 1;
constexpr int kDecompressedSizeField = 5;
constexpr int kAlgorithmField = 9;
static_assert(kAlgorithmField + 1 == kInternalFileHeaderSize);

struct TFileHeader {
    int32_t Size = 0;
    int32_t DecompressedSize = 0;
    uint8_t CompressionAlgorithm = acaNone;
};

TFileHeader DecodeFileHeader(const uint8_t* Data) {
    TFileHeader h;
    // The sizes start at odd offsets, so they are read as unaligned values. Nothing is checked
    // here; what comes back is whatever the page holds until CheckFileHeader or OpenFile has
    // looked at it.
    h.Size = ReadUnaligned<int32_t>(Data + kSizeField);
    h.DecompressedSize = ReadUnaligned<int32_t>(Data + kDecompressedSizeField);
    h.CompressionAlgorithm = Data[kAlgorithmField];
    return h;
}

void EncodeFileHeader(uint8_t* Data, const TFileHeader& H) {
    Data[kHeaderSizeField] = kInternalFileHeaderSize;
    WriteUnaligned<int32_t>(Data + kSizeField, H.Size);
    WriteUnaligned<int32_t>(Data + kDecompressedSizeField, H.DecompressedSize);
    Data[kAlgorithmField] = H.CompressionAlgorithm;
}

// Pages a content of Size bytes occupies, the file header included.
int64_t PagesFor(int64_t Size, int32_t DataSize) {
    // Rounds up. With 4000 data bytes per page, 3990 bytes of content fill one page together with
    // the header, and 3991 need two. The sum runs in 64 bits, so a size near the 32-bit limit does
    // not wrap.
    return std::max<int64_t>(1, (Size + kInternalFileHeaderSize + DataSize - 1) / DataSize);
}

// LinksFollowed goes into the message and tells how far into the chain the damage was met; 0
// stands for the first page or the file header.
[[noreturn]] void RaiseBrokenChain(int32_t LinksFollowed) {
    throw EQVNException(20300, "Error getting %d-th table file page. Probably database is corrupted and needs repair.",
                        {LinksFollowed});
}

// Runs f when the scope ends, also on a raise.
template <class F>
class AtExit {
public:
    explicit AtExit(F AF) : f_(std::move(AF)) {}
    // The function runs in a destructor, so an error leaving it would end the process. Copies are
    // ruled out so that it runs once.
    ~AtExit() { f_(); }
    AtExit(const AtExit&) = delete;
    AtExit& operator=(const AtExit&) = delete;

private:
    F f_;
};

// A page taken from the cache, given back when the scope ends.
class TPageRef {
public:
    // Page may be null; the destructor then gives nothing back.
    TPageRef(TQVNPageManager* PageManager, TQVNPage* Page) : pm_(PageManager), page_(Page) {}
    ~TPageRef() {
        if (page_) pm_->PutPage(page_);
    }
    TPageRef(const TPageRef&) = delete;
    TPageRef& operator=(const TPageRef&) = delete;
    TQVNPage* operator->() const { return page_; }
    TQVNPage* Get() const { return page_; }
    void Release() {
        TQVNPage* p = page_;
        // Cleared before the page is given back, so that an error in PutPage does not make the
        // destructor give the same page back again.
        page_ = nullptr;
        pm_->PutPage(p);
    }
    void Reset(TQVNPage* Page) {
        // The held page goes back before the new one is taken over, so a loop over a chain holds
        // one page at a time through this object.
        if (page_) Release();
        page_ = Page;
    }

private:
    TQVNPageManager* pm_;
    TQVNPage* page_;
};

// The pages of one chain as it is walked: each must be a page of the file
// (below its page count, not a free-space page) and appear once. The page
// count in memory serves until a page lies beyond it; it is then read from
// the file once, since another process may have grown the file meanwhile.
class TChainWalk {
public:
    // Use one object for one walk: Start with the first page, then Follow for each link before the
    // page behind it is read.
    explicit TChainWalk(TQVNDiskPageManager* PageManager)
        : pm_(PageManager), pageCount_(PageManager->DBHeader()->TotalPageCount) {}

    // Whether the file has room for a chain of Count pages at all.
    void CheckLength(int64_t Count) {
        // A size record that claims more pages than the file has is refused before buffers are
        // sized from it. The count in memory can be too low, so the file is asked before the claim
        // is rejected.
        if (Count > pageCount_) Refresh();
        if (Count > pageCount_) RaiseBrokenChain(0);
    }
    void Start(int32_t PageNo) {
        if (!IsFilePage(PageNo)) RaiseBrokenChain(0);
        visited_.push_back(PageNo);
    }
    // The next link of the chain; -1 (the chain ended) is refused too.
    void Follow(int32_t NextPageNo) {
        if (!IsFilePage(NextPageNo)) RaiseBrokenChain(links_);
        // A page met twice means that the chain runs in a circle. Since no page is accepted twice,
        // a walk ends after at most as many steps as the file has pages. The insertion at the
        // found place keeps the list sorted for the next search.
        const auto at = std::lower_bound(visited_.begin(), visited_.end(), NextPageNo);
        if (at != visited_.end() && *at == NextPageNo) RaiseBrokenChain(links_);
        visited_.insert(at, NextPageNo);
        ++links_;
    }
    int32_t LinksFollowed() const { return links_; }

private:
    bool IsFilePage(int32_t PageNo) {
        if (PageNo < 0) return false;
        if (PageNo >= pageCount_) Refresh();
        if (PageNo >= pageCount_) return false;
        const TQVNDatabaseFreeSpaceManager* fsm = pm_->FreeSpaceManager();
        // Without a free-space manager the test for PFS and EAM pages is left out, and only the
        // range is checked.
        return !fsm || !fsm->IsSystemPage(PageNo);
    }
    void Refresh() {
        if (refreshed_) return;
        // Marked before the lock is tried: one walk reads the count at most once, however many
        // pages lie beyond it.
        refreshed_ = true;
        const TQVNWaitSettings& waits = QVNWaitSettings();
        if (!CallWithRetries(waits.HeaderLockTryCount, waits.HeaderLockDelayMS, [this] { return pm_->LockDBHeader(); }))
            throw EQVNException(20236, "Database is locked");
        // Stands after the lock was won, so a failed lock is not unlocked, and a raise while the
        // count is read still releases it.
        AtExit unlock([this] { pm_->UnlockDBHeader(); });
        pageCount_ = pm_->GetPageCount();
    }

    TQVNDiskPageManager* pm_;
    int32_t pageCount_;
    bool refreshed_ = false;
    int32_t links_ = 0;
    // Sorted: chains of many pages stay cheap to check.
    std::vector<int32_t> visited_;
};

// Also serves creating and resizing, which have no position yet and pass 0 for the file size and
// the position.
[[noreturn]] void RaiseNegativeCount(int32_t FileSize, int32_t Position, int32_t Count) {
    throw EQVNException(20158, "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d",
                        {FileSize, Position, Count});
}

}  // namespace

// ---------------------------------------------------------------------------
// Transacted file

TQVNInternalDBTransactedAccessFile::TQVNInternalDBTransactedAccessFile(TQVNDiskPageManager* PageManager,
                                                                       uint16_t PageTypeID)
    : LPageManager(PageManager), FPageTypeID(PageTypeID) {}

void TQVNInternalDBTransactedAccessFile::CheckOpened(const char* OperationName) const {
    // A start page of -1 is the closed state in both file classes.
    if (FStartPageNo == -1)
        throw EQVNException(30389, "Cannot perform this operation (%s) on closed internal file", {OperationName});
}

int32_t TQVNInternalDBTransactedAccessFile::GetPageCount(int64_t Size) const {
    return static_cast<int32_t>(PagesFor(Size, LPageManager->PageDataSize()));
}

TQVNPage* TQVNInternalDBTransactedAccessFile::TakePage(int32_t SessionID, int32_t PageNo, bool SynchronizeAllowed,
                                                       int32_t LinksFollowed) {
    // Any type is taken so that a page of another file is reported as a
    // broken chain, also when the cache already held it.
    TQVNPage* page = LPageManager->GetPage(SessionID, PageNo, ptAnyPageType, SynchronizeAllowed);
    // While CRC errors are ignored a page of another type is let through as well. Otherwise it is
    // given back before the raise, since no TPageRef holds it yet.
    if (page->PageType() != FPageTypeID && !LPageManager->IgnoreCRCErrors()) {
        LPageManager->PutPage(page);
        RaiseBrokenChain(LinksFollowed);
    }
    return page;
}

void TQVNInternalDBTransactedAccessFile::CreateFile(int32_t SessionID) {
    if (FStartPageNo != -1)
        throw EQVNException(30383, "Cannot create Internal file. File already exists. StartPageNo=%d", {FStartPageNo});
    // The file starts with one page and a header of zero sizes. The start page is noted last, so
    // if a step before it raises the object stays closed.
    TPageRef page(LPageManager, LPageManager->AddPage(SessionID, FPageTypeID));
    EncodeFileHeader(page->PageData(), TFileHeader{});
    FStartPageNo = page->PageNo();
}

void TQVNInternalDBTransactedAccessFile::OpenFile(int32_t StartPageNo) {
    // Nothing is read here: a wrong page number shows only at the first operation. With -1 the
    // number from before stays.
    if (StartPageNo != -1) FStartPageNo = StartPageNo;
}

void TQVNInternalDBTransactedAccessFile::DeleteFile(int32_t SessionID, int32_t StartPageNo) {
    if (StartPageNo != -1) FStartPageNo = StartPageNo;
    CheckOpened("DeleteFile");
    // The whole chain is checked before any page is given back: a damaged
    // link must not free a page of another file.
    std::vector<int32_t> pages;
    TChainWalk walk(LPageManager);
    walk.Start(FStartPageNo);
    for (int32_t pageNo = FStartPageNo;;) {
        pages.push_back(pageNo);
        TPageRef page(LPageManager, TakePage(SessionID, pageNo, true, walk.LinksFollowed()));
        const int32_t next = page->NextPageNo();
        // The end is taken from the links and not from the size record, so all pages linked behind
        // the content are found as well. The page goes back to the cache at the end of each round,
        // before any page is removed.
        if (next == -1) break;
        walk.Follow(next);
        pageNo = next;
    }
    for (const int32_t pageNo : pages) LPageManager->RemovePage(SessionID, pageNo);
    FStartPageNo = -1;
}

void TQVNInternalDBTransactedAccessFile::InitFileHeader(int32_t SessionID) {
    if (FStartPageNo == -1) throw EQVNException(20301, "Invalid page number");
    const bool saved = LPageManager->IgnoreCRCErrors();
    LPageManager->SetIgnoreCRCErrors(true);
    // Checks are off only for this call and come back also after a raise. The page is declared
    // later and so is given back first, while the setting still applies.
    AtExit restore([&] { LPageManager->SetIgnoreCRCErrors(saved); });
    // Puts an empty file header on the first page even if the page's content is damaged, which is
    // why the checks are switched off before it is taken.
    TPageRef page(LPageManager, LPageManager->GetPage(SessionID, FStartPageNo, FPageTypeID, true));
    page->InitHeader();
    page->SetPageType(FPageTypeID);
    EncodeFileHeader(page->PageData(), TFileHeader{});
    page->SetIsDirty(true);
}

void TQVNInternalDBTransactedAccessFile::CheckFileHeader(int32_t Size, int32_t DecompressedSize,
                                                         uint8_t CompressionAlgorithm) {
    // Deflate expands at most 1032 times: a larger claim is damage, and
    // callers would size their buffers from it.
    constexpr int64_t kZLIBMaxExpansion = 1032;
    // Plain content must have two equal sizes, and an algorithm number above the last known one is
    // damage. For ZLIB, 100 stored bytes may claim up to 103200 plain ones.
    if (Size < 0 || DecompressedSize < 0 || CompressionAlgorithm > acaPPM ||
        (CompressionAlgorithm == acaNone && Size != DecompressedSize) ||
        (CompressionAlgorithm == acaZLIB && DecompressedSize > int64_t(Size) * kZLIBMaxExpansion))
        RaiseBrokenChain(0);
    // The stored size must fit in the pages the file has, which also bounds the buffers later
    // allocated for the stored bytes.
    TChainWalk(LPageManager).CheckLength(GetPageCount(Size));
}

int32_t TQVNInternalDBTransactedAccessFile::GetNthPageNo(int32_t SessionID, int32_t N) {
    TChainWalk walk(LPageManager);
    walk.Start(FStartPageNo);
    int32_t pageNo = FStartPageNo;
    // N counts from 0, so 0 answers the start page. The inner block gives a page back before its
    // link is followed. If the chain is shorter than N asks for, the link is -1 and Follow raises
    // 20300.
    for (int32_t i = 0; i < N; ++i) {
        int32_t next = -1;
        {
            TPageRef page(LPageManager, TakePage(SessionID, pageNo, true, i));
            next = page->NextPageNo();
        }
        walk.Follow(next);
        pageNo = next;
    }
    return pageNo;
}

TQVNPage* TQVNInternalDBTransactedAccessFile::TakeFirstToResize(int32_t SessionID, int32_t NewSize,
                                                                 int32_t DecompressedSize) {
    CheckOpened("SetSize");
    if (NewSize < 0 || DecompressedSize < 0) RaiseNegativeCount(0, 0, NewSize < 0 ? NewSize : DecompressedSize);
    // The start page is checked before it is taken, as OpenFile accepts any number. The page
    // answered belongs to the caller.
    TChainWalk(LPageManager).Start(FStartPageNo);
    return TakePage(SessionID, FStartPageNo, true, 0);
}

void TQVNInternalDBTransactedAccessFile::Resize(int32_t SessionID, TQVNPage& First, int32_t NewSize,
                                                int32_t DecompressedSize,
                                                TQVNCompressionAlgorithm CompressionAlgorithm) {
    const int32_t storedSize = DecodeFileHeader(First.PageData()).Size;
    // A negative stored size is damage and says nothing about the chain. The old count is then set
    // equal to the new one, so the chain is left alone and only the header is replaced.
    const int32_t oldCount = GetPageCount(storedSize < 0 ? NewSize : storedSize);
    const int32_t newCount = GetPageCount(NewSize);
    if (newCount > oldCount) {
        // Growing starts at the last page the old size needs. With 4000 data bytes per page, going
        // from 3000 to 9000 bytes raises the count from 1 to 3, so two pages are added.
        TPageRef last(LPageManager, TakePage(SessionID, GetNthPageNo(SessionID, oldCount - 1), true, oldCount - 1));
        for (int32_t i = oldCount; i < newCount; ++i) {
            TQVNPage* added = LPageManager->AddPage(SessionID, FPageTypeID);
            // The link is set while the previous page is still held; Reset then gives that page
            // back and goes on with the new one.
            last->SetNextPageNo(added->PageNo());
            last->SetIsDirty(true);
            last.Reset(added);
        }
    } else if (newCount < oldCount) {
        TPageRef end(LPageManager, TakePage(SessionID, GetNthPageNo(SessionID, newCount - 1), true, newCount - 1));
        end->SetNextPageNo(-1);
        end->SetIsDirty(true);
    }
    // The header comes last: if adding or linking a page raises, it still has the old size.
    EncodeFileHeader(First.PageData(), TFileHeader{NewSize, DecompressedSize, CompressionAlgorithm});
    First.SetIsDirty(true);
}

void TQVNInternalDBTransactedAccessFile::SetFileSize(int32_t SessionID, int32_t NewSize, int32_t DecompressedSize,
                                                     TQVNCompressionAlgorithm CompressionAlgorithm) {
    TPageRef first(LPageManager, TakeFirstToResize(SessionID, NewSize, DecompressedSize));
    Resize(SessionID, *first.Get(), NewSize, DecompressedSize, CompressionAlgorithm);
}

void TQVNInternalDBTransactedAccessFile::GetFileSize(int32_t SessionID, int32_t& Size, int32_t& DecompressedSize,
                                                     TQVNCompressionAlgorithm& CompressionAlgorithm,
                                                     bool& FileWasChanged, bool SyncronizeAllowed) {
    CheckOpened("GetSize");
    TChainWalk(LPageManager).Start(FStartPageNo);
    TPageRef page(LPageManager, TakePage(SessionID, FStartPageNo, SyncronizeAllowed, 0));
    // The sizes are handed out as the page has them, unchecked. Callers that allocate or read by
    // them go through ReadCheckedHeader or GetSize. FileWasChanged repeats the page's Reloaded
    // flag.
    const TFileHeader h = DecodeFileHeader(page->PageData());
    Size = h.Size;
    DecompressedSize = h.DecompressedSize;
    CompressionAlgorithm = static_cast<TQVNCompressionAlgorithm>(h.CompressionAlgorithm);
    FileWasChanged = page->Reloaded();
}

int32_t TQVNInternalDBTransactedAccessFile::GetSize(int32_t SessionID) {
    int32_t size = 0, decompressedSize = 0;
    TQVNCompressionAlgorithm algorithm = acaNone;
    bool changed = false;
    GetFileSize(SessionID, size, decompressedSize, algorithm, changed, true);
    // Callers size their buffers from the answer.
    CheckFileHeader(size, decompressedSize, algorithm);
    // The length of the content after decompression, which is what ReadFile accepts as its largest
    // Count.
    return decompressedSize;
}

void TQVNInternalDBTransactedAccessFile::ReadStored(int32_t SessionID, uint8_t* Buffer, int32_t Count,
                                                    bool SynchronizeAllowed) {
    const int32_t dataSize = LPageManager->PageDataSize();
    TChainWalk walk(LPageManager);
    walk.Start(FStartPageNo);
    int32_t done = 0;
    // Only the first page has the file header in front of its content; offset goes to 0 after it.
    // With 4000 data bytes per page, 9000 bytes come as 3990, 4000 and 1010.
    int32_t offset = kInternalFileHeaderSize;
    for (int32_t pageNo = FStartPageNo;;) {
        TPageRef page(LPageManager, TakePage(SessionID, pageNo, SynchronizeAllowed, walk.LinksFollowed()));
        const int32_t n = std::min(Count - done, dataSize - offset);
        std::memcpy(Buffer + done, page->PageData() + offset, static_cast<size_t>(n));
        done += n;
        offset = 0;
        // Returns before the next link is looked at, so pages linked behind the wanted bytes are
        // neither read nor checked.
        if (done == Count) return;
        const int32_t next = page->NextPageNo();
        if (next == -1)
            // The text has no valid format: the engine appends that the
            // arguments are invalid, as it always has.
            throw EQVNException(30388,
                                "Cannot Read % bytes from internal file. FileSize=%d. ReadSize=%d, Count=%d",
                                {Count, done, Count});
        // Follow before the next take: the link comes from the file and may point anywhere.
        walk.Follow(next);
        pageNo = next;
    }
}

void TQVNInternalDBTransactedAccessFile::ReadCheckedHeader(int32_t SessionID, int32_t& Size, int32_t& DecompressedSize,
                                                           TQVNCompressionAlgorithm& Algorithm, bool SynchronizeAllowed) {
    CheckOpened("ReadFile");
    bool changed = false;
    GetFileSize(SessionID, Size, DecompressedSize, Algorithm, changed, SynchronizeAllowed);
    // Has to run before the caller allocates, because both sizes become buffer sizes.
    CheckFileHeader(Size, DecompressedSize, Algorithm);
}

namespace {

void Inflate(TQVNCompressionAlgorithm Algorithm, std::vector<uint8_t>& Stored, int32_t DecompressedSize,
             std::vector<uint8_t>& Plain) {
    // Goes in as the expected size and comes back as the real one. The two must be equal: a stream
    // that gives fewer bytes would leave the caller copying past the end of Plain. Stored bytes
    // with a plain size of 0 are refused without being expanded.
    int32_t plainSize = DecompressedSize;
    if (DecompressedSize == 0 ||
        !DecompressBufferByAlgorithm(Algorithm, Stored.data(), static_cast<int32_t>(Stored.size()), plainSize,
                                     Plain) ||
        plainSize != DecompressedSize)
        throw EQVNException(20189, "Table file decompression error. Possible table corruption (%s)",
                            {GetLastZlibErrorText()});
}

}  // namespace

void TQVNInternalDBTransactedAccessFile::ReadFile(int32_t SessionID, void* Buffer, int32_t Count,
                                                  bool SynchronizeAllowed) {
    int32_t size = 0, decompressedSize = 0;
    TQVNCompressionAlgorithm algorithm = acaNone;
    ReadCheckedHeader(SessionID, size, decompressedSize, algorithm, SynchronizeAllowed);
    // Asking for less than the whole content is allowed and gives its beginning; asking for more
    // raises.
    if (Count < 0 || decompressedSize < Count)
        throw EQVNException(30387, "Cannot Read internal file. FileSize=%d. ReadSize=%d", {decompressedSize, Count});
    if (algorithm == acaNone) {
        if (Count > 0) ReadStored(SessionID, static_cast<uint8_t*>(Buffer), Count, SynchronizeAllowed);
        return;
    }
    // No stream gives nothing; asking for an unknown size would let one
    // expand without bound.
    if (decompressedSize == 0 && size == 0) return;
    std::vector<uint8_t> stored(static_cast<size_t>(size));
    // A compressed file is read and expanded as a whole, also when only its first bytes are
    // wanted.
    if (size > 0) ReadStored(SessionID, stored.data(), size, SynchronizeAllowed);
    std::vector<uint8_t> plain;
    Inflate(algorithm, stored, decompressedSize, plain);
    if (Count > 0) std::memcpy(Buffer, plain.data(), static_cast<size_t>(Count));
}

void TQVNInternalDBTransactedAccessFile::ReadContent(int32_t SessionID, TQVNKnownContent& Known) {
    int32_t size = 0, decompressedSize = 0;
    TQVNCompressionAlgorithm algorithm = acaNone;
    ReadCheckedHeader(SessionID, size, decompressedSize, algorithm, true);
    std::vector<uint8_t> stored(static_cast<size_t>(size));
    // The stored bytes are read on every call; what a match saves is the expansion and whatever
    // was built from the content. Comparing the bytes themselves means that a change by another
    // process is noticed.
    if (size > 0) ReadStored(SessionID, stored.data(), size, true);
    if (Known.StartPageNo == FStartPageNo && Known.Algorithm == algorithm &&
        static_cast<int32_t>(Known.Plain.size()) == decompressedSize && Known.Stored == stored)
        return;
    // Known is made invalid before the expansion. If that raises, -1 matches no open file, and the
    // next call cannot take the old content for the new. Definitions goes too, as it belongs to
    // the content being replaced.
    Known.StartPageNo = -1;
    Known.Definitions.reset();
    std::vector<uint8_t> plain;
    if (algorithm == acaNone)
        plain = stored;
    else if (decompressedSize != 0 || size != 0)
        Inflate(algorithm, stored, decompressedSize, plain);
    Known.Plain = std::move(plain);
    Known.Stored = std::move(stored);
    Known.Algorithm = algorithm;
    // Set last: this number makes Known valid, so the other fields must be complete by then.
    Known.StartPageNo = FStartPageNo;
}

void TQVNInternalDBTransactedAccessFile::WriteFile(int32_t SessionID, const void* Buffer, int32_t Count,
                                                   TQVNCompressionAlgorithm Algorithm, int32_t CompressionMode) {
    CheckOpened("WriteFile");
    if (Count < 0) RaiseNegativeCount(0, 0, Count);
    const auto* stored = static_cast<const uint8_t*>(Buffer);
    int32_t storedSize = Count;
    std::vector<uint8_t> compressed;
    // Nothing compresses to nothing: empty content is stored plain.
    if (Count == 0) Algorithm = acaNone;
    // Two sizes are kept from here on: storedSize, the bytes that go into the pages, and Count,
    // the plain size for the header. Without compression they are equal, which CheckFileHeader
    // demands.
    if (Algorithm != acaNone) {
        TQVNCompressedStreamBlockHeader header;
        if (!CompressBufferByAlgorithm(Algorithm, static_cast<uint8_t>(CompressionMode), Buffer, Count, header,
                                       compressed))
            throw EQVNException(20187, "Table file compression error");
        stored = compressed.data();
        storedSize = header.CompressedSize;
    }
    // The first page, which holds the size record, is taken once for the
    // resize and the write: this runs after every record a table stores.
    TPageRef first(LPageManager, TakeFirstToResize(SessionID, storedSize, Count));
    // Makes the chain long enough and writes the header, so the loop below only fills existing
    // pages and starts behind the header. Empty content still has one page, and nothing is copied
    // into it.
    Resize(SessionID, *first.Get(), storedSize, Count, Algorithm);
    const int32_t dataSize = LPageManager->PageDataSize();
    const int32_t pageCount = GetPageCount(storedSize);
    TChainWalk walk(LPageManager);
    walk.Start(FStartPageNo);
    int32_t done = 0;
    int32_t offset = kInternalFileHeaderSize;
    int32_t pageNo = FStartPageNo;
    for (int32_t i = 0; i < pageCount; ++i) {
        // The link is followed at the start of the next round and not when it is read, because the
        // last page's link is -1 and Follow would refuse it.
        if (i > 0) walk.Follow(pageNo);
        // The first page is already held by first, so later stays empty in round 0 and gives
        // nothing back.
        TPageRef later(LPageManager, i == 0 ? nullptr : TakePage(SessionID, pageNo, true, i));
        TQVNPage* page = i == 0 ? first.Get() : later.Get();
        const int32_t n = std::min(storedSize - done, dataSize - offset);
        if (n > 0) std::memcpy(page->PageData() + offset, stored + done, static_cast<size_t>(n));
        page->SetIsDirty(true);
        done += n;
        offset = 0;
        // Read while the page is still held; later gives it back at the end of the round.
        pageNo = page->NextPageNo();
    }
}

bool TQVNInternalDBTransactedAccessFile::LockFile() {
    CheckOpened("LockFile");
    // The whole file is locked through one byte, the first of its start page, so the page must not
    // change while the lock is held.
    return LPageManager->LockPageByte(FStartPageNo, 0);
}

bool TQVNInternalDBTransactedAccessFile::UnlockFile() {
    CheckOpened("UnlockFile");
    return LPageManager->UnlockPageByte(FStartPageNo, 0);
}

// ---------------------------------------------------------------------------
// Direct file

TQVNInternalDBDirectAccessFile::TQVNInternalDBDirectAccessFile(TQVNDiskPageManager* PageManager, uint16_t PageTypeID)
    : LPageManager(PageManager), FPageTypeID(PageTypeID) {}

void TQVNInternalDBDirectAccessFile::CheckOpened(const char* OperationName) const {
    if (FStartPageNo == -1)
        throw EQVNException(20156, "Cannot perform this operation (%s) on closed internal file", {OperationName});
}

TQVNDiskPageHeader TQVNInternalDBDirectAccessFile::ReadPageHeader(int32_t PageNo) {
    uint8_t b[QVNPageHeaderLayout::Size];
    LPageManager->ReadPageRegion(b, PageNo, 0, QVNPageHeaderLayout::Size);
    // The leading :: picks the free function; inside this method the plain name would mean the
    // method itself. The type is checked on every read, since the page comes straight from the
    // file and may have been given to another use meanwhile.
    const TQVNDiskPageHeader h = ::ReadPageHeader(b);
    if (h.PageType != FPageTypeID)
        throw EQVNException(20155, "Invalid PageType found: %d but expecting: %d",
                            {int(h.PageType), int(FPageTypeID)});
    return h;
}

void TQVNInternalDBDirectAccessFile::CreateFile(int32_t Size) {
    if (FStartPageNo != -1)
        throw EQVNException(20157, "Cannot create Internal file. File already exists. StartPageNo=%d", {FStartPageNo});
    if (Size < 0) RaiseNegativeCount(0, 0, Size);
    // A direct file gets its full length here. WriteBuffer does not make it longer.
    const int64_t pageCount = PagesFor(Size, LPageManager->PageDataSize());
    TQVNIntegerArray pages;
    // Every page is stored plain, also in an encrypted file: its bytes are
    // read and locked in the file as they are.
    const auto addPage = [&] {
        TQVNPage* page = LPageManager->AddPage(-2, FPageTypeID);
        page->SetEncryptionEnabled(false);
        pages.Append(page->PageNo());
        return page;
    };
    TPageRef page(LPageManager, addPage());
    // Only Size is filled in; the second size stays 0. The transacted class would refuse such a
    // header for any size above 0, since it wants both sizes equal for plain content, so the two
    // kinds are not interchangeable.
    EncodeFileHeader(page->PageData(), TFileHeader{Size, 0, acaNone});
    for (int64_t i = 1; i < pageCount; ++i) {
        TQVNPage* added = addPage();
        // The earlier page gets its link while it is still held, then Reset gives it back and
        // keeps the new one.
        page->SetNextPageNo(added->PageNo());
        page.Reset(added);
    }
    // The last page is given back before the fields are set, so a raise here leaves the object
    // closed.
    page.Release();
    FStartPageNo = pages.Item(0);
    FFileSize = Size;
    FFilePages.Assign(pages);
}

void TQVNInternalDBDirectAccessFile::OpenFile(int32_t StartPageNo) {
    if (StartPageNo != -1) FStartPageNo = StartPageNo;
    // A file whose chain does not check out stays closed.
    const int32_t startPageNo = FStartPageNo;
    FStartPageNo = -1;
    FFileSize = 0;
    FFilePages.SetSize(0);
    // FStartPageNo is -1 at this point, so this call raises and nothing below runs without a page
    // number.
    if (startPageNo == -1) CheckOpened("GetSize");
    TChainWalk walk(LPageManager);
    walk.Start(startPageNo);
    TQVNDiskPageHeader header = ReadPageHeader(startPageNo);
    uint8_t sizeField[4];
    LPageManager->ReadPageRegion(sizeField, startPageNo, QVNPageHeaderLayout::Size + kSizeField, 4);
    const int32_t size = ReadUnaligned<int32_t>(sizeField);
    if (size < 0) RaiseBrokenChain(0);
    const int64_t pageCount = PagesFor(size, LPageManager->PageDataSize());
    // A size record that claims more pages than the file has fails here, before the first link is
    // followed.
    walk.CheckLength(pageCount);
    TQVNIntegerArray pages;
    pages.Append(startPageNo);
    const bool onePage = header.NextPageNo == -1;
    for (int64_t i = 1; i < pageCount; ++i) {
        const int32_t next = header.NextPageNo;
        // A chain shorter than the size record demands reaches -1 here and is refused. Pages
        // linked beyond the size are not looked at and do not get into the list.
        walk.Follow(next);
        header = ReadPageHeader(next);
        pages.Append(next);
    }
    FStartPageNo = startPageNo;
    // If the first page has no successor, the file may use all the room in that page whatever the
    // size record says: 3990 bytes with 4000 data bytes per page.
    FFileSize = onePage ? LPageManager->PageDataSize() - kInternalFileHeaderSize : size;
    FFilePages.Assign(pages);
}

void TQVNInternalDBDirectAccessFile::OpenKnownChain(const TQVNKnownChain& Chain) {
    // Takes over the chain without reading the file or checking anything, so the caller must pass
    // one that is still valid for this file. Later transfers do check the type of the pages they
    // touch.
    FStartPageNo = Chain.StartPageNo;
    FFileSize = Chain.FileSize;
    FFilePages.Assign(Chain.Pages);
}

void TQVNInternalDBDirectAccessFile::DeleteFile(int32_t StartPageNo) {
    if (StartPageNo != -1) FStartPageNo = StartPageNo;
    CheckOpened("DeleteFile");
    // The whole chain is checked before any page is given back: a damaged
    // link must not free a page of another file.
    std::vector<int32_t> pages;
    TChainWalk walk(LPageManager);
    walk.Start(FStartPageNo);
    for (int32_t pageNo = FStartPageNo;;) {
        pages.push_back(pageNo);
        // Links are read from the file and not from FFilePages, so deleting also works on a file
        // that was never opened here, and it reaches pages linked beyond the size record.
        const int32_t next = ReadPageHeader(pageNo).NextPageNo;
        if (next == -1) break;
        walk.Follow(next);
        pageNo = next;
    }
    for (const int32_t pageNo : pages) LPageManager->RemovePage(-2, pageNo);
    FStartPageNo = -1;
    FFileSize = 0;
    FFilePages.SetSize(0);
}

int32_t TQVNInternalDBDirectAccessFile::GetSize() {
    CheckOpened("GetSize");
    uint8_t b[4];
    // Reads the recorded size from the file on each call. It can differ from FFileSize, which
    // OpenFile sets to the full room of a one-page file.
    LPageManager->ReadPageRegion(b, FStartPageNo, QVNPageHeaderLayout::Size + kSizeField, 4);
    return ReadUnaligned<int32_t>(b);
}

int32_t TQVNInternalDBDirectAccessFile::GetByteIndex(int64_t Position, uint16_t& Offset) const {
    // Negative positions would land on the file header, and positions past
    // the content beyond the chain.
    if (Position < 0 || Position >= FFileSize)
        throw EQVNException(20159, "Seek position bigger then file size. FileSize=%d. Position=%d",
                            {FFileSize, static_cast<long long>(Position)});
    const int32_t dataSize = LPageManager->PageDataSize();
    // Shifts the position by the file header and divides by the data bytes per page. With 4000 of
    // them, position 3989 is the last byte of page 0 and 3990 the first of page 1. The list length
    // is checked separately, because the size and the list can come from a caller through
    // OpenKnownChain.
    const int64_t index = (Position + kInternalFileHeaderSize) / dataSize;
    if (index >= FFilePages.ItemCount())
        throw EQVNException(20159, "Seek position bigger then file size. FileSize=%d. Position=%d",
                            {FFileSize, static_cast<long long>(Position)});
    // Counted from the start of the page, page header included, since region reads, writes and
    // byte locks work on the raw page in the file.
    Offset = static_cast<uint16_t>((Position + kInternalFileHeaderSize) % dataSize + QVNPageHeaderLayout::Size);
    return static_cast<int32_t>(index);
}

void TQVNInternalDBDirectAccessFile::GetBytePosition(int32_t Position, int32_t& PageNo, uint16_t& Offset) const {
    PageNo = FFilePages.Item(GetByteIndex(Position, Offset));
}

void TQVNInternalDBDirectAccessFile::Transfer(uint8_t* Buffer, int32_t Count, int32_t Position, bool Write) {
    if (Count < 0) RaiseNegativeCount(FFileSize, Position, Count);
    if (Count == 0) return;
    uint16_t offset = 0, lastOffset = 0;
    // Both ends of the range are checked before the first byte moves, so a request that reaches
    // too far fails without a partial write.
    int32_t index = GetByteIndex(Position, offset);
    // The whole range lies in the content, so the walk stays in the chain.
    GetByteIndex(int64_t(Position) + Count - 1, lastOffset);
    const int32_t pageSize = LPageManager->PageSize();
    int32_t done = 0;
    while (done < Count) {
        const int32_t pageNo = FFilePages.Item(index);
        ReadPageHeader(pageNo);
        // Bounded by PageSize and not by the data size, because offset already includes the page
        // header.
        const auto n = static_cast<uint16_t>(std::min(Count - done, pageSize - offset));
        if (Write)
            LPageManager->WritePageRegion(Buffer + done, pageNo, offset, n);
        else
            LPageManager->ReadPageRegion(Buffer + done, pageNo, offset, n);
        done += n;
        ++index;
        // From the second page on the content starts right behind the page header, as the file
        // header exists only once.
        offset = QVNPageHeaderLayout::Size;
    }
}

void TQVNInternalDBDirectAccessFile::ReadBuffer(void* Buffer, int32_t Count, int32_t Position) {
    CheckOpened("DirectReadBuffer");
    Transfer(static_cast<uint8_t*>(Buffer), Count, Position, false);
}

void TQVNInternalDBDirectAccessFile::WriteBuffer(const void* Buffer, int32_t Count, int32_t Position) {
    CheckOpened("DirectWriteBuffer");
    // A write must pass two limits: the size recorded in the file, and FFileSize, which Transfer
    // checks through GetByteIndex. For a one-page file the recorded size can be the smaller one.
    const int32_t size = GetSize();
    if (Count < 0 || int64_t(Position) + Count > size)
        throw EQVNException(20158, "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d",
                            {size, Position, Count});
    // The cast only serves the shared signature: with Write set, Transfer reads from the buffer
    // and does not change it.
    Transfer(const_cast<uint8_t*>(static_cast<const uint8_t*>(Buffer)), Count, Position, true);
}

bool TQVNInternalDBDirectAccessFile::LockFile() {
    CheckOpened("LockFile");
    // Byte 0 lies in the page header, where GetByteIndex places no content byte, so this lock does
    // not collide with those of LockByte.
    return LPageManager->LockPageByte(FStartPageNo, 0);
}

bool TQVNInternalDBDirectAccessFile::UnlockFile() {
    CheckOpened("UnlockFile");
    return LPageManager->UnlockPageByte(FStartPageNo, 0);
}

template <class F>
bool TQVNInternalDBDirectAccessFile::OnByte(const char* OperationName, int32_t ByteNo, F&& Call) {
    CheckOpened(OperationName);
    int32_t pageNo = 0;
    uint16_t offset = 0;
    // Uses the same mapping as ReadBuffer and WriteBuffer, so the byte locked under a number is
    // the byte these transfer at that position. A number outside the content raises 20159 and no
    // lock call is made.
    GetBytePosition(ByteNo, pageNo, offset);
    return Call(pageNo, offset);
}

bool TQVNInternalDBDirectAccessFile::LockByte(int32_t ByteNo) {
    return OnByte("LockByte", ByteNo, [this](int32_t p, uint16_t o) { return LPageManager->LockPageByte(p, o); });
}

bool TQVNInternalDBDirectAccessFile::UnlockByte(int32_t ByteNo) {
    return OnByte("UnlockByte", ByteNo, [this](int32_t p, uint16_t o) { return LPageManager->UnlockPageByte(p, o); });
}

bool TQVNInternalDBDirectAccessFile::IsByteLocked(int32_t ByteNo) {
    return OnByte("IsByteLocked", ByteNo,
                  [this](int32_t p, uint16_t o) { return LPageManager->IsPageByteLocked(p, o); });
}

bool TQVNInternalDBDirectAccessFile::IsRegionLocked(int32_t ByteNo, int32_t ByteCount) {
    CheckOpened("IsRegionLocked");
    // An empty region counts as not locked, and its position is not checked.
    if (ByteCount <= 0) return false;
    uint16_t firstOffset = 0, lastOffset = 0;
    const int32_t firstIndex = GetByteIndex(ByteNo, firstOffset);
    const int32_t lastIndex = GetByteIndex(int64_t(ByteNo) + ByteCount - 1, lastOffset);
    // One region query per page touched.
    for (int32_t index = firstIndex; index <= lastIndex; ++index) {
        const uint16_t from = index == firstIndex ? firstOffset : QVNPageHeaderLayout::Size;
        // Both limits are inclusive, hence the + 1 in the query. With 4000 data bytes per page, 20
        // bytes from position 3980 are asked as 10 at the end of page 0 and 10 at the start of
        // page 1.
        const int32_t to = index == lastIndex ? lastOffset : LPageManager->PageSize() - 1;
        if (LPageManager->IsPageRegionLocked(FFilePages.Item(index), from, static_cast<uint16_t>(to - from + 1)))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// System directory

TQVNSystemDirectory::TQVNSystemDirectory(TQVNDiskPageManager* PageManager)
    : LPageManager(PageManager),
      FHandle(std::make_unique<TQVNInternalDBTransactedAccessFile>(PageManager, ptFileSystemDirectory)) {}

void TQVNSystemDirectory::CreateDirectory() {
    FHandle->CreateFile(-2);
    // LoadDirectory finds the directory by this fixed number and by nothing else, so it has to be
    // the first page handed out in a new file. Any page taken earlier makes this raise.
    if (FHandle->StartPageNo() != kSystemDirectoryPageNo)
        throw EQVNException(30392, "Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.",
                            {FHandle->StartPageNo(), kSystemDirectoryPageNo});
}

void TQVNSystemDirectory::LoadDirectory() {
    FHandle->OpenFile(kSystemDirectoryPageNo);
    int32_t size = 0, decompressedSize = 0;
    TQVNCompressionAlgorithm algorithm = acaNone;
    bool changed = false;
    FHandle->GetFileSize(-2, size, decompressedSize, algorithm, changed, true);
    // The directory is always stored plain: a compressed one would let a
    // damaged header ask for any amount of memory.
    if (algorithm != acaNone) RaiseBrokenChain(0);
    // Replaces the raw size by the checked one. GetSize raises on a damaged header, so the
    // allocation below stays within what the file can hold.
    size = FHandle->GetSize(-2);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    FHandle->ReadFile(-2, bytes.data(), size, true);
    // A size that is no multiple of the entry size leaves its tail unused.
    std::vector<TQVNSystemDirectoryListItem> list(static_cast<size_t>(size / kSystemDirectoryItemSize));
    for (size_t i = 0; i < list.size(); ++i) {
        // An entry is one byte for the file type followed by a 32-bit page number, which is
        // unaligned for that reason.
        const uint8_t* entry = bytes.data() + i * kSystemDirectoryItemSize;
        list[i].FileID = static_cast<TQVNDBFileType>(entry[0]);
        list[i].FirstPageNo = ReadUnaligned<int32_t>(entry + 1);
    }
    // The list is replaced only after everything was read, so a failed load leaves the former
    // entries in place.
    FFileList = std::move(list);
}

void TQVNSystemDirectory::SaveDirectory() {
    std::vector<uint8_t> bytes(FFileList.size() * kSystemDirectoryItemSize);
    for (size_t i = 0; i < FFileList.size(); ++i) {
        uint8_t* entry = bytes.data() + i * kSystemDirectoryItemSize;
        entry[0] = FFileList[i].FileID;
        WriteUnaligned<int32_t>(entry + 1, FFileList[i].FirstPageNo);
    }
    // Must stay acaNone, because LoadDirectory refuses any other algorithm. An empty list is fine:
    // WriteFile then copies nothing and stores a size of 0.
    FHandle->WriteFile(-2, bytes.data(), static_cast<int32_t>(bytes.size()), acaNone, 0);
}

void TQVNSystemDirectory::CreateFile(TQVNDBFileType FileType, int32_t FirstPageNo) {
    // Adds the entry in memory only; SaveDirectory writes it to the file. A type that is already
    // listed is not refused, but GetFileFirstPageNo goes on finding the earlier entry.
    FFileList.push_back({FileType, FirstPageNo});
}

int32_t TQVNSystemDirectory::GetFileFirstPageNo(TQVNDBFileType FileType) const {
    for (const TQVNSystemDirectoryListItem& item : FFileList)
        if (item.FileID == FileType) return item.FirstPageNo;
    // Not listed. The same -1 makes OpenFile of the file classes keep its former start page, so
    // callers must test for it.
    return -1;
}
