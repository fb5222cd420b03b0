// Free space of a database file (PFS and EAM pages) and the per-session
// table pages cache.
#include <algorithm>
#include <cstring>
#include <limits>

#include "db/foundation/QVNDesignMode.h"
#include "db/foundation/QVNException.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNWaits.h"
#include "platform/os/Exception.h"

namespace {

// One bit per page in a PFS byte and two bits per extent in an EAM byte. The masks and shifts
// further down are built on these two numbers, so they are part of the file format.
constexpr int kPagesPerPFSByte = 8;
constexpr int kExtentsPerEAMByte = 4;
constexpr uint8_t kExtentHasFreePages = 1;
constexpr uint8_t kExtentFull = 3;
// Steps of an empty file: the first allocation writes PFS page 0 and EAM
// page 1 and hands out page 2.
constexpr int32_t kFirstPagesStep = 6;

// Index of the first of count bytes that differs from value, or count.
int32_t FirstByteOtherThan(const uint8_t* P, int32_t Count, uint8_t Value) {
    // The multiplication copies Value into all eight bytes, so one comparison tests eight bytes at
    // once. The word loop only finds the block; the byte loop after it finds the place. With 20
    // bytes and the first difference at 13, the word at 0 matches, the word at 8 does not, and the
    // byte loop goes from 8 to 13.
    const uint64_t all = 0x0101010101010101ULL * Value;
    int32_t i = 0;
    for (; i + 8 <= Count; i += 8) {
        uint64_t word;
        // memcpy because P + i need not be aligned for a 64-bit read.
        std::memcpy(&word, P + i, 8);
        if (word != all) break;
    }
    while (i < Count && P[i] == Value) ++i;
    return i;
}

// Index of the last of count bytes that differs from value, or -1.
int32_t LastByteOtherThan(const uint8_t* P, int32_t Count, uint8_t Value) {
    // The mirror of FirstByteOtherThan: i is the count of bytes still in question, so whole words
    // are taken off the end first. When fewer than eight bytes are left, or a word differs, the
    // byte loop finishes. If nothing differs, i reaches 0 and the answer is -1.
    const uint64_t all = 0x0101010101010101ULL * Value;
    int32_t i = Count;
    for (; i >= 8; i -= 8) {
        uint64_t word;
        std::memcpy(&word, P + i - 8, 8);
        if (word != all) break;
    }
    while (i > 0 && P[i - 1] == Value) --i;
    return i - 1;
}

// Page arithmetic here runs in 64 bits so that group and extent products cannot wrap. This is the
// way back to a 32-bit page number, and it raises instead of cutting the value.
int32_t CheckedPageNo(int64_t Value) {
    if (Value < std::numeric_limits<int32_t>::min() || Value > std::numeric_limits<int32_t>::max())
        throw platform::EIntOverflow();
    return static_cast<int32_t>(Value);
}

}  // namespace

// A PFS or EAM page read straight from the file and written straight back
// when changed; never cached between operations, never encrypted. Within one
// operation under the header lock nobody else changes these pages, so each is
// read once there and written through.
class TQVNDatabaseFreeSpaceManager::TSystemPage {
public:
    // Takes an existing page: from the kept pages while an operation caches them, else from the
    // file. WrongTypeCode is the error number of the calling operation, so the same damage is
    // reported differently by a search and by an update.
    TSystemPage(TQVNDatabaseFreeSpaceManager& Fsm, int64_t PageNo, uint16_t Type, int32_t WrongTypeCode)
        : fsm_(Fsm), pm_(*Fsm.LPageManager) {
        const int32_t no = CheckedPageNo(PageNo);
        if (Fsm.FCachingSystemPages) {
            const auto it = Fsm.FSystemPages.find(no);
            if (it != Fsm.FSystemPages.end()) {
                // The map goes on owning the page; own_ stays empty and the destructor gives
                // nothing back. Callers hold one of these objects while they take further pages,
                // so an insertion into FSystemPages must not move the elements already there.
                page_ = it->second.Page.get();
                fullBelow_ = &it->second.FullBelow;
                CheckPageType(page_->PageType(), Type, WrongTypeCode);
                return;
            }
        }
        auto page = Fsm.TakeSparePage();
        page->SetPageNo(no);
        // A page the file does not hold in full is no PFS or EAM page: its
        // zeros must not be taken for a bitmap.
        if (!pm_.InternalReadPage(page.get())) CheckPageType(ptUnknown, Type, WrongTypeCode);
        CheckPageType(page->PageType(), Type, WrongTypeCode);
        Keep(Fsm, std::move(page));
    }
    // A new page of the type, data byte 0 = 1, written at once.
    TSystemPage(TQVNDatabaseFreeSpaceManager& Fsm, int64_t PageNo, uint16_t Type)
        : fsm_(Fsm), pm_(*Fsm.LPageManager) {
        auto page = Fsm.TakeSparePage();
        page->SetPageNo(CheckedPageNo(PageNo));
        // A spare page still holds the bytes of the page it served before, so its buffer is
        // cleared and its header set up again. Without that, old bits would be written out as the
        // bitmap of a new group.
        if (page->PageBuffer()) {
            page->ClearPageBuffer();
            page->InitHeader();
        } else {
            page->AllocPageBuffer();
        }
        page->SetPageType(Type);
        // The value suits both types. In a PFS page it is bit 0, the PFS page's own bit, so the
        // page marks itself used. In an EAM page it sets the first extent's field to 1, an extent
        // with free pages.
        page->PageData()[0] = 1;
        pm_.InternalWritePage(page.get());
        Keep(Fsm, std::move(page));
    }
    ~TSystemPage() {
        if (own_) fsm_.KeepSparePage(std::move(own_));
    }
    // Not copyable: fullBelow_ may point at the object's own ownFullBelow_, and a copy would go on
    // pointing into the object it came from.
    TSystemPage(const TSystemPage&) = delete;
    TSystemPage& operator=(const TSystemPage&) = delete;
    const uint8_t* Data() const { return page_->PageData(); }
    int32_t DataSize() const { return page_->PageDataSize(); }
    // Stores one data byte, writing the page when it changed.
    void Set(int32_t Index, uint8_t Value) {
        uint8_t* data = page_->PageData();
        if (data[Index] == Value) return;
        data[Index] = Value;
        // Keeps the rule behind FirstNotFull: the bytes before *fullBelow_ are all 0xFF. When a
        // page is freed in byte 12 while the search start is 40, the start goes back to 12, or the
        // free page would be passed over. Setting bits needs no change, since the next search
        // moves the start up.
        if (Value != 0xFF && Index < *fullBelow_) *fullBelow_ = Index;
        pm_.InternalWritePage(page_);
    }
    // The first data byte other than 0xFF, or DataSize: the bytes before
    // the place a search of this copy found last are skipped.
    int32_t FirstNotFull() {
        // With the hints switched off the search starts at byte 0. The min keeps the remaining
        // length from going negative when the start lies at the end of a full page.
        const int32_t from = QVNFreeSpaceSearchHints() ? std::min(*fullBelow_, DataSize()) : 0;
        const int32_t found = from + FirstByteOtherThan(Data() + from, DataSize() - from, 0xFF);
        *fullBelow_ = found;
        return found;
    }

private:
    // page_ is set before the move, since the raw pointer stays good wherever the ownership goes.
    // A page kept under the same number is replaced, and its search start goes back to 0 because
    // nothing is known yet about the new copy.
    void Keep(TQVNDatabaseFreeSpaceManager& Fsm, std::unique_ptr<TQVNPage> Page) {
        page_ = Page.get();
        if (Fsm.FCachingSystemPages) {
            TKeptSystemPage& kept = Fsm.FSystemPages[page_->PageNo()];
            kept.Page = std::move(Page);
            kept.FullBelow = 0;
            fullBelow_ = &kept.FullBelow;
        } else {
            own_ = std::move(Page);
        }
    }

    TQVNDatabaseFreeSpaceManager& fsm_;
    TQVNDiskPageManager& pm_;
    TQVNPage* page_ = nullptr;
    std::unique_ptr<TQVNPage> own_;
    // The kept page's search start, or this object's own for a page read
    // for this object alone.
    int32_t ownFullBelow_ = 0;
    int32_t* fullBelow_ = &ownFullBelow_;
};

// One switch for the whole process, answered by reference so that it can be set as well as read.
// It changes where searches start, not what they find.
bool& QVNFreeSpaceSearchHints() {
    static bool on = true;
    return on;
}

// The page comes with the number and content of its last use; the caller must set the number and
// then read or clear the buffer before using it.
std::unique_ptr<TQVNPage> TQVNDatabaseFreeSpaceManager::TakeSparePage() {
    if (FSparePages.empty()) return std::make_unique<TQVNPage>(LPageManager);
    std::unique_ptr<TQVNPage> page = std::move(FSparePages.back());
    FSparePages.pop_back();
    return page;
}

void TQVNDatabaseFreeSpaceManager::KeepSparePage(std::unique_ptr<TQVNPage> Page) {
    // A few buffers serve every operation; the rest go.
    constexpr size_t kSparePages = 4;
    if (FSparePages.size() < kSparePages) FSparePages.push_back(std::move(Page));
}

// Decides whether copies may outlive the header lock. They are good for the next operation only if
// nobody else can change the file between two locks.
bool TQVNDatabaseFreeSpaceManager::SystemPagesMayStay() const {
    TQVNDiskPageManager& pm = *LPageManager;
    if (pm.NoOtherWriter()) return true;
    // A single-user writer: no other process connects to write the file
    // while its session holds it. Not while a failed commit of its own
    // waits to be taken back, which another opener may do; nor at design
    // time, which closes the file between operations.
    return pm.SingleUserWriter() && !IsDesignMode() && !pm.TakeBackPending();
}

void TQVNDatabaseFreeSpaceManager::DropSystemPages() {
    for (auto& [no, kept] : FSystemPages) KeepSparePage(std::move(kept.Page));
    FSystemPages.clear();
}

// Called with the header lock held, before any PFS or EAM page is taken. Copies left by the last
// operation are used again only if they may stay and the file's handle generation has not changed
// since they were read.
void TQVNDatabaseFreeSpaceManager::BeginCachingSystemPages() {
    const uint64_t generation = LPageManager->FDatabaseFile->HandleGeneration();
    if (!SystemPagesMayStay() || generation != FSystemPagesGeneration) DropSystemPages();
    FSystemPagesGeneration = generation;
    FCachingSystemPages = true;
}

// Called while the header lock is still held. Switching the flag off makes later takes read the
// file again, also where the kept copies stay for the next operation.
void TQVNDatabaseFreeSpaceManager::EndCachingSystemPages() {
    FCachingSystemPages = false;
    if (!SystemPagesMayStay()) DropSystemPages();
}

TQVNDatabaseFreeSpaceManager::TQVNDatabaseFreeSpaceManager(TQVNDiskPageManager* APageManager)
    : LPageManager(APageManager) {
    const TQVNDBHeader& h = *APageManager->DBHeader();
    FPageCountInExtent = h.PageCountInExtent;
    FLastUsedPageNo = h.LastUsedPageNo;
    FTotalPageCount = h.TotalPageCount;
    const int64_t d = APageManager->PageDataSize();
    // Example with 4000 data bytes and 8 pages per extent: a PFS page covers 32000 pages, and an
    // EAM page covers 16000 extents, which is 128000 pages.
    FPFSPage_PagesAddressed = d * kPagesPerPFSByte;
    FEAMPage_ExtentsAddressed = d * kExtentsPerEAMByte;
    FEAMPage_PagesAddressed = FEAMPage_ExtentsAddressed * FPageCountInExtent;
    // True when the start of an EAM group is also the start of a PFS group, so that system pages
    // lie only at the first two places of a PFS group. 128000 is a multiple of 32000, so it holds
    // in the example above. With 5 pages per extent the EAM group has 80000 pages and it does not.
    FEAMPagesLeadPFSGroups = FPFSPage_PagesAddressed > 2 && FEAMPage_PagesAddressed > 0 &&
                             FEAMPage_PagesAddressed % FPFSPage_PagesAddressed == 0;
}

int32_t TQVNDatabaseFreeSpaceManager::AddPagesStep() const {
    if (FTotalPageCount == 0) return kFirstPagesStep;
    // Growth by a tenth of the file, but at least one extent: with 8 pages per extent, 1000 pages
    // grow by 100 and 50 pages grow by 8.
    return static_cast<int32_t>(std::max<int64_t>(FTotalPageCount / 10, FPageCountInExtent));
}

// Tells by arithmetic alone, without reading the file, whether a number belongs to a PFS or EAM
// page. It must agree with GetPFSPageNo and GetEAMPageNo, or system pages would be handed out as
// ordinary ones.
bool TQVNDatabaseFreeSpaceManager::IsSystemPage(int64_t PageNo) const {
    const int64_t p = FPFSPage_PagesAddressed, e = FEAMPage_PagesAddressed;
    if (PageNo < 1) return PageNo % p == 0 || PageNo % e == 0 || ((PageNo - 1) % p == 0 && (PageNo - 1) % e == 0);
    // Every page take asks this: no division while the pages asked about
    // stay in one group, two at most otherwise.
    const int64_t plainRun = FPlainRunStart.load(std::memory_order_relaxed);
    if (plainRun > 0 && PageNo >= plainRun && PageNo - plainRun < p - 2) return false;
    const int64_t inPFSGroup = PageNo % p;
    if (inPFSGroup == 0) return true;
    if (FEAMPagesLeadPFSGroups && inPFSGroup > 1) {
        // Remembers the first ordinary page of this PFS group. With 32000 pages per group, page
        // 32005 stores 32002, and 32002 to 63999 are then answered without a division.
        FPlainRunStart.store(PageNo - inPFSGroup + 2, std::memory_order_relaxed);
        return false;
    }
    const int64_t inEAMGroup = PageNo % e;
    // An EAM page stands at the start of its group, or one page later where a PFS page already has
    // that place. With groups of 32000 and 128000, page 128000 is a PFS page and 128001 an EAM
    // page, while 32001 is an ordinary page.
    return inEAMGroup == 0 || (inPFSGroup == 1 && inEAMGroup == 1);
}

void TQVNDatabaseFreeSpaceManager::CheckPageNoForSystemPages(int32_t PageNo) const {
    if (IsSystemPage(PageNo)) throw EQVNException(30434, "Cannot delete PFS or EAM page. PageNo=%d", {PageNo});
}

int64_t TQVNDatabaseFreeSpaceManager::GetPFSPageNoForPage(int64_t PageNo) const {
    return GetPFSPageNo(PageNo / FPFSPage_PagesAddressed);
}

int64_t TQVNDatabaseFreeSpaceManager::GetEAMPageNo(int64_t GroupNo) const {
    const int64_t first = GroupNo * FEAMPage_PagesAddressed;
    // That number is already a PFS page.
    return first % FPFSPage_PagesAddressed == 0 ? first + 1 : first;
}

int64_t TQVNDatabaseFreeSpaceManager::GetEAMPageNoForPage(int64_t PageNo) const {
    return GetEAMPageNo(PageNo / FEAMPage_PagesAddressed);
}

int64_t TQVNDatabaseFreeSpaceManager::GetLastPFSGroupNo() const {
    // An empty file answers group 0, the same as a file with one group. AppendPage therefore tells
    // the empty case apart by itself and uses -1.
    return std::max<int64_t>(int64_t(FTotalPageCount) - 1, 0) / FPFSPage_PagesAddressed;
}

int64_t TQVNDatabaseFreeSpaceManager::GetLastEAMGroupNo() const {
    return std::max<int64_t>(int64_t(FTotalPageCount) - 1, 0) / FEAMPage_PagesAddressed;
}

// The fields are copies that hold only under the header lock: another process may have taken or
// freed pages since the last operation. The header's values are checked before they are copied,
// since later loops take their bounds from them.
void TQVNDatabaseFreeSpaceManager::LoadFromDBHeader() {
    LPageManager->ReadDBHeader();
    LPageManager->CheckHeaderValues();
    FLastUsedPageNo = LPageManager->DBHeader()->LastUsedPageNo;
    FTotalPageCount = LPageManager->DBHeader()->TotalPageCount;
}

void TQVNDatabaseFreeSpaceManager::SaveToDBHeader() {
    TQVNDBHeader& h = *LPageManager->DBHeader();
    // An operation that changed neither number leaves the header unwritten, as when a page is
    // reused below the last used one.
    if (h.LastUsedPageNo == FLastUsedPageNo && h.TotalPageCount == FTotalPageCount) return;
    h.LastUsedPageNo = FLastUsedPageNo;
    h.TotalPageCount = FTotalPageCount;
    LPageManager->WriteDBHeader(true);
}

// Runs Work as one operation: lock, load the header values, work, save them, unlock. Work must
// return a value, which is why FreePage answers 0. The definition has to stand before its callers,
// as its return type is deduced from the body.
template <class F>
auto TQVNDatabaseFreeSpaceManager::UnderHeaderLock(int32_t LockErrorCode, F&& Work) {
    const TQVNWaitSettings& waits = QVNWaitSettings();
    if (!CallWithRetries(waits.HeaderLockTryCount, waits.HeaderLockDelayMS,
                         [this] { return LPageManager->LockDBHeader(); }))
        throw EQVNException(LockErrorCode, "Database is locked");
    // Declared before the pages are cached, so it runs on every way out after the lock was taken.
    // The copies are dealt with first, while the lock still holds. An error from unlocking is
    // swallowed because a raise out of a destructor would end the process.
    struct Unlock {
        TQVNDatabaseFreeSpaceManager* fsm;
        ~Unlock() {
            fsm->EndCachingSystemPages();
            try {
                fsm->LPageManager->UnlockDBHeader();
            } catch (...) {
            }
        }
    } unlock{this};
    BeginCachingSystemPages();
    // Outside the try on purpose: if loading fails, the fields may still hold the numbers of an
    // earlier operation, and the handler below would write those into the header.
    LoadFromDBHeader();
    try {
        auto result = Work();
        SaveToDBHeader();
        return result;
    } catch (...) {
        // A failed write may leave a kept page different from the file.
        DropSystemPages();
        // The values go back also after a failure; the first error is reported.
        try {
            SaveToDBHeader();
        } catch (...) {
        }
        throw;
    }
}

// Reuses a free page if there is one and grows the file only when there is none. The parameter is
// ignored. A reused page can lie past the last used one, in the part a growth added in advance, so
// that number may have to rise.
int32_t TQVNDatabaseFreeSpaceManager::GetPage(int32_t) {
    return UnderHeaderLock(20231, [this] {
        int32_t result = FindFreePage();
        if (result == -1) result = AppendPage();
        if (FLastUsedPageNo < result) FLastUsedPageNo = result;
        return result;
    });
}

void TQVNDatabaseFreeSpaceManager::FreePage(int32_t PageNo) {
    UnderHeaderLock(20232, [&] {
        // The order matters: the bit is cleared first so that the search for the last used page no
        // longer finds this page, and the cut then works with the new number. If 50 was the last
        // used page and 49 is free, freeing 50 makes it 48, when that is an ordinary used page.
        SetPageUsage(PageNo, false);
        FLastUsedPageNo = FindLastUsedPage();
        TruncateFreeTail();
        return 0;
    });
}

int32_t TQVNDatabaseFreeSpaceManager::FindFreePage() {
    if (FLastUsedPageNo == -1) return -1;
    const int64_t last = GetLastEAMGroupNo();
    // The last group is tried first, then the others from the start. The page found is marked used
    // before it is answered, still under the same header lock.
    int32_t result = FindFreePageInEAMGroup(GetEAMPageNo(last));
    for (int64_t g = 0; result == -1 && g < last; ++g) result = FindFreePageInEAMGroup(GetEAMPageNo(g));
    if (result != -1) SetPageUsage(result, true);
    return result;
}

int32_t TQVNDatabaseFreeSpaceManager::FindFreePageInEAMGroup(int64_t EAMPageNo) {
    TSystemPage eam(*this, EAMPageNo, ptEAM, 30423);
    const int64_t group = EAMPageNo / FEAMPage_PagesAddressed;
    int64_t extent = -1;
    const uint8_t* eamData = eam.Data();
    const int32_t eamSize = eam.DataSize();
    // Works in two steps: the EAM page names an extent with free pages, and the PFS pages over
    // that extent then give the page. An EAM page without such an extent saves reading any PFS
    // page.
    for (int32_t i = eam.FirstNotFull(); extent < 0 && i < eamSize; ++i) {
        const uint8_t v = eamData[i];
        if (v == 0xFF) continue;
        for (int f = 0; f < kExtentsPerEAMByte; ++f)
            if (((v >> (2 * f)) & 3) < 2) {
                // A field of 0 (never written) or 1 (has free pages) will do. For the byte 0x1F
                // the fields are 3, 3, 1, 0 from the low end, so f is 2 and the extent is the
                // third of this byte.
                extent = group * FEAMPage_ExtentsAddressed + int64_t(kExtentsPerEAMByte) * i + f;
                break;
            }
    }
    if (extent < 0) return -1;
    const int64_t p = extent * FPageCountInExtent / FPFSPage_PagesAddressed;
    // An extent can lie across the border of two PFS groups, so the first and last group it
    // touches are both worked out. Groups that start past the end of the file have no PFS page to
    // read and are cut off.
    int64_t q = ((extent + 1) * FPageCountInExtent - 1) / FPFSPage_PagesAddressed;
    if (p * FPFSPage_PagesAddressed >= FTotalPageCount) return -1;
    while (q * FPFSPage_PagesAddressed >= FTotalPageCount) --q;
    if (q < p) return -1;
    int64_t candidate = -1;
    for (int64_t k = p; k <= q; ++k) {
        TSystemPage pfs(*this, GetPFSPageNo(k), ptPFS, 30423);
        // The search covers the whole PFS page, so the page found need not lie in the extent that
        // led here.
        const int32_t i = pfs.FirstNotFull();
        if (i < pfs.DataSize()) {
            const uint8_t v = pfs.Data()[i];
            // Finds the lowest clear bit; the byte is not 0xFF, so there is one. For 0x17 the bits
            // 0, 1, 2 and 4 are set and the answer is 3.
            int bit = 0;
            while (v & (1 << bit)) ++bit;
            candidate = GetPFSPageNo(k) + int64_t(kPagesPerPFSByte) * i + bit;
        }
    }
    // Bits for pages past the end of the file are clear as well. A candidate there is no page yet,
    // so it counts as nothing found.
    return candidate >= 0 && candidate < FTotalPageCount ? static_cast<int32_t>(candidate) : -1;
}

int32_t TQVNDatabaseFreeSpaceManager::AppendPage() {
    const bool empty = FLastUsedPageNo == -1;
    // Taken before the file grows: the groups after these two are the ones whose PFS and EAM pages
    // must be written below.
    const int64_t lastPFS = empty ? -1 : GetLastPFSGroupNo();
    const int64_t lastEAM = empty ? -1 : GetLastEAMGroupNo();
    int64_t newPage = int64_t(FLastUsedPageNo) + 1;
    // A page marked used past the last used one was taken by an allocation
    // that a crash cut short before the header counted it (its growth of the
    // file may be uncounted too): it stays as it is.
    const int64_t pagesInFile = LPageManager->PagesInFile();
    while (IsSystemPage(newPage) || (newPage < pagesInFile && GetPageUsageFromPFS(CheckedPageNo(newPage)))) ++newPage;
    const int32_t page = CheckedPageNo(newPage);
    int64_t n = AddPagesStep();
    // Skipped pages can carry newPage beyond the normal step. With 100 pages, a step of 10 and
    // newPage 115, n becomes 16 and the file ends just behind page 115. The loop below then adds
    // pages until the last one is not a system page.
    if (newPage >= FTotalPageCount + n) n = newPage - FTotalPageCount + 1;
    while (IsSystemPage(FTotalPageCount + n - 1)) ++n;
    LPageManager->ExtendFile(CheckedPageNo(n));
    FTotalPageCount = LPageManager->DBHeader()->TotalPageCount;
    const int64_t newLastPFS = GetLastPFSGroupNo();
    const int64_t newLastEAM = GetLastEAMGroupNo();
    // The new system pages must all be in the file before any usage is set, because
    // SetPageUsageInPFS and UpdateExtentUsageInEAM read them and raise on a page of another type.
    for (int64_t k = lastPFS + 1; k <= newLastPFS; ++k) TSystemPage(*this, GetPFSPageNo(k), ptPFS);
    for (int64_t g = lastEAM + 1; g <= newLastEAM; ++g) TSystemPage(*this, GetEAMPageNo(g), ptEAM);
    // Set before the usage calls: UpdateExtentUsageInEAM takes a PFS page past the last used page
    // as not there yet, and would report its pages as free.
    FLastUsedPageNo = page;
    // A new PFS page marks itself used, but an EAM page's bit lies in a PFS page and has to be set
    // here. The extents holding the new PFS pages are then worked out from the finished bits.
    for (int64_t g = lastEAM + 1; g <= newLastEAM; ++g) SetPageUsageInPFS(CheckedPageNo(GetEAMPageNo(g)), true);
    for (int64_t k = lastPFS + 1; k <= newLastPFS; ++k) UpdateExtentUsageInEAM(CheckedPageNo(GetPFSPageNo(k)));
    SetPageUsage(page, true);
    return page;
}

void TQVNDatabaseFreeSpaceManager::SetPageUsage(int32_t PageNo, bool Used) {
    // The bit first, since the extent's field is derived from the bits.
    SetPageUsageInPFS(PageNo, Used);
    UpdateExtentUsageInEAM(PageNo);
}

void TQVNDatabaseFreeSpaceManager::SetPageUsageInPFS(int32_t PageNo, bool Used) {
    if (PageNo < 0 || PageNo >= FTotalPageCount)
        throw EQVNException(30430, "Page: %d cannot be addressed. TotalPageCount=%d", {PageNo, FTotalPageCount});
    const int64_t pfsNo = GetPFSPageNoForPage(PageNo);
    TSystemPage pfs(*this, pfsNo, ptPFS, 30424);
    // Bits are counted from the PFS page itself: a page 19 behind its PFS page has index 2 and
    // mask 8.
    const int64_t bit = PageNo - pfsNo;
    const int32_t index = static_cast<int32_t>(bit / kPagesPerPFSByte);
    const uint8_t mask = static_cast<uint8_t>(1 << (bit % kPagesPerPFSByte));
    const uint8_t v = pfs.Data()[index];
    // A page taken or freed twice is refused before anything is written. Going on would give one
    // page to two owners.
    if (Used && (v & mask)) throw EQVNException(30425, "Page: %d already used", {PageNo});
    if (!Used && !(v & mask)) throw EQVNException(30427, "Page: %d already free", {PageNo});
    pfs.Set(index, static_cast<uint8_t>(Used ? v | mask : v & ~mask));
}

void TQVNDatabaseFreeSpaceManager::UpdateExtentUsageInEAM(int32_t PageNo) {
    if (PageNo < 0 || PageNo >= FTotalPageCount)
        throw EQVNException(30431, "Page: %d cannot be addressed. TotalPageCount=%d", {PageNo, FTotalPageCount});
    const int64_t eamNo = GetEAMPageNoForPage(PageNo);
    TSystemPage eam(*this, eamNo, ptEAM, 30428);
    const int64_t extent = PageNo / FPageCountInExtent;
    const int64_t first = extent * FPageCountInExtent, end = first + FPageCountInExtent;
    bool used = false, free = false;
    const int64_t pfsNo = GetPFSPageNoForPage(first);
    // The plain case reads the PFS page once. An extent across two PFS pages, or one reaching past
    // the largest page number, goes through the page-by-page branch, where CheckedPageNo raises on
    // a number that does not fit.
    if (first >= 0 && end - 1 <= std::numeric_limits<int32_t>::max() && GetPFSPageNoForPage(end - 1) == pfsNo) {
        // The extent's bits lie in one PFS page: read as GetPageUsageFromPFS
        // reads each, from one take of the page.
        if (pfsNo > FLastUsedPageNo) {
            free = true;
        } else {
            TSystemPage pfs(*this, pfsNo, ptPFS, 30430);
            const uint8_t* data = pfs.Data();
            const int32_t size = pfs.DataSize();
            for (int64_t bit = first - pfsNo; bit < end - pfsNo && !(used && free); ++bit) {
                const int64_t byte = bit / kPagesPerPFSByte;
                // Bits past the page's data count as free. The loop stops as soon as both kinds
                // were seen, since more bits cannot change the answer.
                const bool set = byte < size && ((data[byte] >> (bit % kPagesPerPFSByte)) & 1) != 0;
                (set ? used : free) = true;
            }
        }
    } else {
        for (int64_t n = first; n < end && !(used && free); ++n)
            (GetPageUsageFromPFS(CheckedPageNo(n)) ? used : free) = true;
    }
    // The extent's place within its EAM group, four fields to a byte. With 16000 extents per EAM
    // page, extent 16005 gives i = 5, index 1 and shift 2.
    const int64_t i = extent - (PageNo / FEAMPage_PagesAddressed) * FEAMPage_ExtentsAddressed;
    const int32_t index = static_cast<int32_t>(i / kExtentsPerEAMByte);
    const int shift = static_cast<int>(2 * (i % kExtentsPerEAMByte));
    const uint8_t field = free ? kExtentHasFreePages : kExtentFull;
    const uint8_t v = eam.Data()[index];
    eam.Set(index, static_cast<uint8_t>((v & ~(3 << shift)) | (field << shift)));
}

bool TQVNDatabaseFreeSpaceManager::GetPageUsageFromPFS(int32_t PageNo) {
    if (PageNo < 0) return false;
    const int64_t pfsNo = GetPFSPageNoForPage(PageNo);
    // A PFS page past the last used page may not have been written yet, so its pages count as free
    // instead of being read. AppendPage relies on this when it tries pages of a group that does
    // not exist so far.
    if (pfsNo > FLastUsedPageNo) return false;
    TSystemPage pfs(*this, pfsNo, ptPFS, 30430);
    const int64_t bit = PageNo - pfsNo;
    if (bit / kPagesPerPFSByte >= pfs.DataSize()) return false;
    return (pfs.Data()[bit / kPagesPerPFSByte] >> (bit % kPagesPerPFSByte)) & 1;
}

// Searches the bitmaps backwards from the end of the file. PFS and EAM pages have their bits set
// but do not count, so a tail holding nothing else can be cut off; a file with only system pages
// answers -1.
int32_t TQVNDatabaseFreeSpaceManager::FindLastUsedPage() {
    if (FLastUsedPageNo == -1) return -1;
    for (int64_t k = GetLastPFSGroupNo(); k >= 0; --k) {
        TSystemPage pfs(*this, GetPFSPageNo(k), ptPFS, 30432);
        const uint8_t* data = pfs.Data();
        for (int32_t i = LastByteOtherThan(data, pfs.DataSize(), 0); i >= 0; --i) {
            const uint8_t v = data[i];
            if (v == 0) continue;
            for (int b = 7; b >= 0; --b) {
                const int64_t page = GetPFSPageNo(k) + int64_t(kPagesPerPFSByte) * i + b;
                if ((v >> b) & 1 && !IsSystemPage(page)) return CheckedPageNo(page);
            }
        }
    }
    return -1;
}

void TQVNDatabaseFreeSpaceManager::TruncateFreeTail() {
    const int64_t s = DelPagesStep();
    const int64_t f = int64_t(FTotalPageCount) - FLastUsedPageNo - 1;
    if (f < s) return;
    // Only whole steps are cut: with 25 free pages at the end and a step of 8, 24 go and one
    // stays. A tail shorter than one step is left for the next allocations.
    LPageManager->TruncateFile(CheckedPageNo(f / s * s));
    FTotalPageCount = LPageManager->DBHeader()->TotalPageCount;
    // Groups cut off are written anew when the file grows over them again.
    for (auto it = FSystemPages.lower_bound(FTotalPageCount); it != FSystemPages.end();) {
        KeepSparePage(std::move(it->second.Page));
        it = FSystemPages.erase(it);
    }
}

// ---------------------------------------------------------------------------
// Table pages cache

void TQVNDTPCTableInfo::Reset() {
    IsMostUpdatedLoaded = false;
    TableState = -1;
}

void TQVNDTPCTableInfo::TableIsSLocked() {
    // What was known before the first lock of either kind is dropped, since the table was not held
    // in between.
    if (TableSLockCount == 0 && TableRWLockCount == 0) Reset();
    ++TableSLockCount;
}

void TQVNDTPCTableInfo::TableIsRWLocked() {
    if (TableSLockCount == 0 && TableRWLockCount == 0) Reset();
    ++TableRWLockCount;
}

void TQVNDTPCTableInfo::TableIsSUnlocked() {
    // An unlock without a lock leaves the count at 0. The state is forgotten when the last lock of
    // both kinds is gone.
    if (TableSLockCount > 0) --TableSLockCount;
    if (TableSLockCount == 0 && TableRWLockCount == 0) Reset();
}

void TQVNDTPCTableInfo::TableIsRWUnlocked() {
    if (TableRWLockCount > 0) --TableRWLockCount;
    if (TableSLockCount == 0 && TableRWLockCount == 0) Reset();
}

void TQVNDTPCTableInfo::SetIsMostUpdatedLoaded(int32_t ATableState) {
    // The first state loaded under a lock stands until Reset; later calls change nothing.
    if (IsMostUpdatedLoaded) return;
    IsMostUpdatedLoaded = true;
    TableState = ATableState;
}

TQVNDTPCTableInfo& TQVNDTPCSessionInfo::GetTableInfo(int32_t TableID) {
    for (auto& t : FTableInfo)
        if (t->TableID == TableID) return *t;
    // Each entry is allocated by itself, so references given out earlier stay good when the list
    // grows.
    FTableInfo.push_back(std::make_unique<TQVNDTPCTableInfo>(TableID));
    return *FTableInfo.back();
}

void TQVNDTPCSessionInfo::EndWorkWithTable(int32_t TableID) {
    const auto it = std::find(FWorkTableIDs.begin(), FWorkTableIDs.end(), TableID);
    // Takes out one entry only; if the ID is listed again, that entry stays.
    if (it != FWorkTableIDs.end()) FWorkTableIDs.erase(it);
}

bool TQVNDTPCSessionInfo::GetWorkTableState(int32_t& WorkTableID, int32_t& WorkTableState) {
    if (FWorkTableIDs.empty()) return false;
    // The table listed last is the one asked about. Both results are filled in even when the
    // answer is false, and may be used only on true: the table is locked and its state was loaded
    // under that lock.
    const TQVNDTPCTableInfo& t = GetTableInfo(FWorkTableIDs.back());
    WorkTableID = t.TableID;
    WorkTableState = t.TableState;
    return t.IsTableLockedFromModification() && t.IsMostUpdatedLoaded;
}

TQVNDTPCSessionInfo& TQVNDiskTablePagesCacheManager::Session(int32_t SessionID) {
    if (SessionID < -2) throw platform::ERangeError();
    // Session numbers start at -2, so -2 is at index 0 and session 0 at index 2. Sessions missing
    // below the one asked for are created along with it.
    const size_t index = static_cast<size_t>(SessionID + 2);
    while (FSessionInfo.size() <= index) FSessionInfo.push_back(std::make_unique<TQVNDTPCSessionInfo>());
    return *FSessionInfo[index];
}
