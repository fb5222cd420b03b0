// The page cache: shared clean pages, each session's dirty pages and page
// numbers, commit and cancel.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNPage.h"
#include "platform/os/Random.h"

namespace {

constexpr int32_t kNewPageStateRange = 0x3FFFFFFF;
// One cached page per this many bytes of free memory, at most kMaxCachedPages.
constexpr int64_t kFreeMemoryPerCachedPage = 65536;
constexpr int64_t kMaxCachedPages = 1000;
// Spare page objects kept for reuse: enough for the pages one operation
// evicts or commits in a row, little memory beside the cache.
constexpr size_t kMaxSparePages = 64;
// The bytes one statement saves as ranges before it saves whole images.
constexpr size_t kMaxStatementRangeBytes = 32768;

// Turns a range saved by PrepareShiftUp or PrepareShiftDown into the plain
// range of the same old bytes, taken from the page while it holds what the
// change left.
void UnshiftRange(TQVNStatementSavepoint& Statement, TQVNStatementSavepoint::TSavedRange& Range,
                  const uint8_t* PageBuffer) {
    // Kept as a plain range, so that a rollback repeated after a failure
    // puts the same bytes back again.
    const bool up = Range.Shift > 0;
    const auto shift = static_cast<size_t>(up ? Range.Shift : -int64_t{Range.Shift});
    const auto length = static_cast<size_t>(Range.Length);
    std::vector<uint8_t>& bytes = Statement.RangeBytes;
    const size_t at = bytes.size();
    bytes.resize(at + length);
    if (up) {
        std::memcpy(bytes.data() + at, PageBuffer + Range.Offset + shift, length - shift);
        std::memcpy(bytes.data() + at + length - shift, bytes.data() + Range.At, shift);
    } else {
        std::memcpy(bytes.data() + at, bytes.data() + Range.At, shift);
        std::memcpy(bytes.data() + at + shift, PageBuffer + Range.Offset, length - shift);
    }
    Range.At = at;
    Range.Shift = 0;
}

// Whether the statement already undoes the page whole. Most statements
// add no page and save no whole image: empty sets answer without a call.
bool SavedWhole(const TQVNStatementSavepoint& Statement, int32_t PageNo) {
    return (!Statement.JoinedDirtyPages.empty() && Statement.JoinedDirtyPages.count(PageNo)) ||
           (!Statement.SavedImages.empty() && Statement.SavedImages.count(PageNo));
}

// The session's slot among the few a manager has (one per user of the
// database, a few of its own): every take, put and statement step looks it
// up, so the walk stays small enough to be inlined where it is asked.
template <class TSessions>
auto FindSessionIn(TSessions& Sessions, int32_t SessionID) -> decltype(&Sessions.front()) {
    for (auto& s : Sessions)
        if (s.SessionID == SessionID) return &s;
    return nullptr;
}

// A session's first slot, out of the way of the lookups.
[[gnu::noinline]] TQVNSessionPageInfo& AddSessionSlot(std::vector<TQVNSessionPageInfo>& Sessions,
                                                      int32_t SessionID) {
    TQVNSessionPageInfo s;
    s.SessionID = SessionID;
    s.DirtyPages = std::make_unique<TQVNSortedPageList>(0);
    s.AddedPageNumbers = std::make_unique<TQVNIntegerArray>(0, 10, 100);
    s.RemovedPageNumbers = std::make_unique<TQVNIntegerArray>(0, 10, 100);
    Sessions.push_back(std::move(s));
    return Sessions.back();
}

}  // namespace

TQVNPageManager::TQVNPageManager()
    : FSharedPages(std::make_unique<TQVNSortedPageList>(0, true, TQVNSortedPageList::TOrder::None)) {
    FCacheCapacity = static_cast<int32_t>(
        std::min(QVNMemoryManager().GetFreeMemorySize() / kFreeMemoryPerCachedPage, kMaxCachedPages));
}

TQVNPageManager::~TQVNPageManager() { FreeAll(); }

void TQVNPageManager::Free() {
    for (const TQVNSessionPageInfo& s : FSessions)
        if (s.DirtyPages->Count() > 0 || (s.Spilled && s.Spilled->Count() > 0) || !s.WrittenInPlace.empty() ||
            !s.HeldWrites.empty())
            throw EQVNException(20097, "Cannot free non-commited pages");
    FreeAll();
}

void TQVNPageManager::FreeAll() {
    ++FChangeEpoch;
    for (int32_t i = 0; i < FSharedPages->Count(); ++i) delete FSharedPages->Item(i);
    FSharedPages->SetSize(0);
    for (TQVNSessionPageInfo& s : FSessions)
        for (int32_t i = 0; i < s.DirtyPages->Count(); ++i) delete s.DirtyPages->Item(i);
    FSessions.clear();
    for (TQVNPage* p : FDetachedPages) delete p;
    FDetachedPages.clear();
    for (TQVNPage* p : FSparePages) delete p;
    FSparePages.clear();
    FPagesInUse = 0;
    FKeptPageCount = 0;
}

const TQVNSessionPageInfo* TQVNPageManager::FindSession(int32_t SessionID) const {
    return FindSessionIn(FSessions, SessionID);
}

TQVNSessionPageInfo* TQVNPageManager::FindSessionSlot(int32_t SessionID) {
    return FindSessionIn(FSessions, SessionID);
}

TQVNSessionPageInfo& TQVNPageManager::SessionSlot(int32_t SessionID) {
    if (TQVNSessionPageInfo* s = FindSessionIn(FSessions, SessionID)) return *s;
    return AddSessionSlot(FSessions, SessionID);
}

bool TQVNPageManager::HasChanges(int32_t SessionID) const {
    const TQVNSessionPageInfo* s = FindSessionIn(FSessions, SessionID);
    return s && (s->DirtyPages->Count() > 0 || (s->Spilled && s->Spilled->Count() > 0) ||
                 !s->WrittenInPlace.empty() || !s->HeldWrites.empty() ||
                 s->AddedPageNumbers->ItemCount() > 0 || s->RemovedPageNumbers->ItemCount() > 0);
}

bool TQVNPageManager::AnyPageInUse() const {
    const auto inUse = [](const TQVNSortedPageList& list) {
        for (int32_t i = 0; i < list.Count(); ++i)
            if (list.Item(i)->FUseCount > 0) return true;
        return false;
    };
    if (!FDetachedPages.empty() || inUse(*FSharedPages)) return true;
    return std::any_of(FSessions.begin(), FSessions.end(),
                       [&](const TQVNSessionPageInfo& s) { return inUse(*s.DirtyPages); });
}

bool TQVNPageManager::IsPageTableStateValid(int32_t, TQVNPage*) { return false; }
void TQVNPageManager::SetPageTableState(int32_t, TQVNPage*) {}
void TQVNPageManager::LoadFromStream(platform::TStream&) {}
void TQVNPageManager::SaveToStream(platform::TStream&) {}
bool TQVNPageManager::ReadStoredPageState(int32_t, int32_t&) { return false; }
std::string TQVNPageManager::SpillFolder() const { return {}; }
bool TQVNPageManager::AddedPagesGoInPlace() const { return false; }
const uint8_t* TQVNPageManager::SealSpilledPage(int32_t, const uint8_t* Bytes, bool, std::vector<uint8_t>&) {
    return Bytes;
}
void TQVNPageManager::OpenSpilledPage(int32_t, uint8_t*, bool) {}
bool TQVNPageManager::SpillSealsForWrite(bool) const { return false; }

void TQVNPageManager::SetCacheCapacity(int32_t Pages) {
    FCacheCapacity = std::max(Pages, 1);
    EvictShared();
}

void TQVNPageManager::Release(TQVNPage* Page) {
    Page->FParentList = nullptr;
    if (Page->FUseCount > 0)
        FDetachedPages.push_back(Page);
    else
        FreePage(Page);
}

TQVNPage* TQVNPageManager::NewPage() {
    if (FSparePages.empty()) return new TQVNPage(this);
    TQVNPage* page = FSparePages.back();
    FSparePages.pop_back();
    return page;
}

void TQVNPageManager::FreePage(TQVNPage* Page) {
    assert(Page->FUseCount == 0);
    // A buffer enlarged past a page is not worth keeping.
    const bool keepable = !Page->FPageBuffer || !Page->FOwnBuffer || Page->HoldsPageSizeBuffer();
    if (!keepable || FSparePages.size() >= kMaxSparePages) {
        delete Page;
        return;
    }
    Page->Recycle();
    FSparePages.push_back(Page);
}

void TQVNPageManager::DropShared(int32_t PageNo) {
    TQVNPage* old = FSharedPages->Find(PageNo);
    if (!old) return;
    FSharedPages->Delete(PageNo);
    Release(old);
}

void TQVNPageManager::DropSharedPages() {
    ++FChangeEpoch;
    // From the highest number: each drop shortens the end of the list by number.
    while (FSharedPages->Count() > 0) DropShared(FSharedPages->Item(FSharedPages->Count() - 1)->FPageNo);
}

void TQVNPageManager::InsertShared(TQVNPage* Page) {
    assert(Page->FParentList == nullptr);
    DropShared(Page->FPageNo);
    FSharedPages->Insert(Page);
    Page->FParentList = FSharedPages.get();
}

TQVNPage* TQVNPageManager::AddPage(int32_t SessionID, uint16_t PageType) {
    TQVNSessionPageInfo& session = SessionSlot(SessionID);
    SpillExcess(session);
    std::unique_ptr<TQVNPage> page(NewPage());
    InternalAddPage(page.get());
    if (page->FPageNo == -1) throw EQVNException(20064, "Invalid page number");
    HandBackKeptNumber(page->FPageNo);
    page->FUseCount = 1;
    ++FPagesInUse;
    page->FIsDirty = true;
    page->FReloaded = false;
    page->FAddedHere = true;
    if (FPageHeaderSize > 0) {
        page->SetPageType(PageType);
        page->SetState(platform::RandomInt(kNewPageStateRange));
    }
    page->FSessionID = SessionID;
    // A stale copy of a number released earlier.
    DropShared(page->FPageNo);
    session.DirtyPages->Insert(page.get());
    page->FParentList = session.DirtyPages.get();
    session.AddedPageNumbers->Append(page->FPageNo);
    if (session.Statement) session.Statement->JoinedDirtyPages.insert(page->FPageNo);
    return page.release();
}

void TQVNPageManager::RemovePage(int32_t SessionID, int32_t PageNo) {
    SessionSlot(SessionID).RemovedPageNumbers->Append(PageNo);
}

TQVNPage* TQVNPageManager::GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType, bool SynchronizeAllowed) {
    if (SessionID == -1) throw EQVNException(20186, "Invalid Session ID");
    // The checks ahead of the calls keep a take of a cached page, the common
    // case, from paying a call for each step that has nothing to do.
    if (FKeptPageCount > 0) HandBackKeptNumber(PageNo);
    TQVNSessionPageInfo* known = FindSessionIn(FSessions, SessionID);
    TQVNSessionPageInfo& session = known ? *known : AddSessionSlot(FSessions, SessionID);
    if (session.DirtyPages->Count() > FCacheCapacity) SpillExcess(session);
    TQVNPage* page = session.DirtyPages->Count() > 0 || session.Spilled || !session.WrittenInPlace.empty()
                         ? FindChanged(session, PageNo)
                         : nullptr;
    const bool wasDirty = page != nullptr;
    if (!page) {
        page = FSharedPages->Find(PageNo);
        // A failed read leaves nothing behind that a later GetPage could take
        // for the stored page.
        const auto readOrDrop = [&](const auto& read) {
            try {
                read();
            } catch (...) {
                DropShared(PageNo);
                throw;
            }
        };
        if (page) {
            // Before synchronising: a re-read would overwrite the other
            // session's unsaved changes.
            if (page->FUseCount > 0 && page->FSessionID != SessionID)
                throw EQVNException(20090, "Page is used by other session");
            if (SynchronizeAllowed && !IsPageTableStateValid(SessionID, page)) {
                // Another process may have changed any page of the table, this
                // one or others a kept place leads through. Pages no other
                // process writes (memory, temporary) stay as they were: a place
                // found by a descent outlives the takes that follow it.
                if (FMultiUser) ++FChangeEpoch;
                readOrDrop([&] { page->Synchronize(); });
                SetPageTableState(SessionID, page);
            }
        } else {
            // Read again after an eviction: another process may have
            // written it meanwhile.
            if (FMultiUser) ++FChangeEpoch;
            page = NewPage();
            page->FPageNo = PageNo;
            page->FSessionID = SessionID;
            InsertShared(page);
            readOrDrop([&] {
                if (!InternalReadPage(page))
                    throw EQVNException(20299, "Error reading database file page. Page No: %d, type %d",
                                        {PageNo, int(PageType)});
                if (!FIgnoreCRCErrors && FPageHeaderSize > 0 && PageType != ptAnyPageType &&
                    page->PageType() != PageType)
                    RaiseDamagedPageType(PageType, page->PageType());
            });
            SetPageTableState(SessionID, page);
        }
    }
    if (page->FUseCount > 0 && page->FSessionID != SessionID)
        throw EQVNException(20090, "Page is used by other session");
    if (session.Statement && FReadingTakes == 0) NoteStatementTake(*session.Statement, page, wasDirty);
    page->FSessionID = SessionID;
    if (page->FUseCount++ == 0) ++FPagesInUse;
    return page;
}

void TQVNPageManager::PutPage(TQVNPage* APage) {
    // Every PutPage answers one GetPage or AddPage.
    assert(APage->FUseCount > 0);
    if (--APage->FUseCount > 0) {
        if (APage->FParentList == FSharedPages.get()) EvictShared();
        return;
    }
    --FPagesInUse;
    APage->FReloaded = false;
    if (!APage->FParentList) {
        // Taken out of the lists while in use (released, or replaced by a
        // newer copy): its last user frees it.
        FDetachedPages.erase(std::find(FDetachedPages.begin(), FDetachedPages.end(), APage));
        FreePage(APage);
        return;
    }
    if (APage->FParentList != FSharedPages.get()) {
        // One of its session's changed pages.
        APage->FParentList->UpdateLRU(APage);
        return;
    }
    if (APage->FIsDirty) {
        FSharedPages->Delete(APage->FPageNo);
        TQVNSessionPageInfo& session = SessionSlot(APage->FSessionID);
        session.DirtyPages->Insert(APage);
        APage->FParentList = session.DirtyPages.get();
        if (session.Statement) session.Statement->JoinedDirtyPages.insert(APage->FPageNo);
        return;
    }
    FSharedPages->UpdateLRU(APage);
    if (FSharedPages->Count() > FCacheCapacity) EvictShared();
}

void TQVNPageManager::KeepPage(TQVNPage* APage) {
    assert(APage->FUseCount > 0);
    TQVNSessionPageInfo* session = FMultiUser ? nullptr : FindSessionIn(FSessions, APage->FSessionID);
    if (!session || session->KeptPage == APage) {
        PutPage(APage);
        return;
    }
    HandBackKept(*session);
    session->KeptPage = APage;
    ++FKeptPageCount;
}

TQVNPage* TQVNPageManager::TakeKeptPage(int32_t SessionID, int32_t PageNo, uint16_t PageType,
                                        bool SynchronizeAllowed) {
    if (TQVNSessionPageInfo* session = FKeptPageCount > 0 ? FindSessionIn(FSessions, SessionID) : nullptr) {
        TQVNPage* kept = session->KeptPage;
        // A kept page taken out of the lists meanwhile (a newer copy, the
        // cache dropped) is stale: the take reads the current one.
        if (kept && kept->FPageNo == PageNo && kept->FParentList) {
            session->KeptPage = nullptr;
            --FKeptPageCount;
            return kept;
        }
        HandBackKept(*session);
    }
    return GetPage(SessionID, PageNo, PageType, SynchronizeAllowed);
}

void TQVNPageManager::HandBackKeptPage(int32_t SessionID) {
    if (TQVNSessionPageInfo* session = FKeptPageCount > 0 ? FindSessionIn(FSessions, SessionID) : nullptr)
        HandBackKept(*session);
}

void TQVNPageManager::HandBackKept(TQVNSessionPageInfo& Session) {
    TQVNPage* kept = std::exchange(Session.KeptPage, nullptr);
    if (!kept) return;
    --FKeptPageCount;
    PutPage(kept);
}

void TQVNPageManager::HandBackKeptNumber(int32_t PageNo) {
    if (FKeptPageCount == 0) return;
    for (TQVNSessionPageInfo& s : FSessions)
        if (s.KeptPage && s.KeptPage->FPageNo == PageNo) HandBackKept(s);
}

void TQVNPageManager::EvictShared() {
    if (FSharedPages->Count() <= FCacheCapacity) return;
    for (TQVNPage* p = FSharedPages->FirstByLRU(); p && FSharedPages->Count() > FCacheCapacity;
         p = FSharedPages->NextByLRU()) {
        if (p->FUseCount > 0) continue;
        FSharedPages->Delete(p->FPageNo);
        FreePage(p);
    }
}

void TQVNPageManager::SpillExcess(TQVNSessionPageInfo& Session) {
    TQVNSortedPageList& dirtyPages = *Session.DirtyPages;
    if (dirtyPages.Count() <= FCacheCapacity) return;
    if (!Session.Spilled) {
        // Asked once per spill file: a session past its capacity spills at
        // every page it adds, and the folder is a string built each time.
        const std::string folder = SpillFolder();
        if (folder.empty()) return;
        Session.Spilled = std::make_unique<TQVNSpillFile>(folder, PageSize());
    }
    HandBackKept(Session);
    const bool inPlace = AddedPagesGoInPlace();
    constexpr size_t kRun = static_cast<size_t>(kMaxPageRun);
    std::vector<TQVNPage*>& run = FInPlaceRun;
    for (bool moved = true; moved && dirtyPages.Count() > FCacheCapacity;) {
        moved = false;
        run.clear();
        // Added pages leave in runs: with the least recently used ones that
        // must go, the next ones up to a run, so that neighbouring pages
        // reach the file in one write rather than one each.
        int32_t excess = dirtyPages.Count() - FCacheCapacity;
        for (TQVNPage* p = dirtyPages.FirstByLRU(); p && (excess > 0 || (!run.empty() && run.size() < kRun));
             p = dirtyPages.NextByLRU()) {
            // A borrowed buffer is the storage itself: there is nothing to free.
            if (p->FUseCount > 0 || !p->FOwnBuffer) continue;
            if (inPlace && p->FAddedHere && p->FEncryptionEnabled) {
                if (run.size() == kRun) break;
                run.push_back(p);
                --excess;
                continue;
            }
            if (excess <= 0) continue;
            // The page stays whole in memory until its spilled copy is.
            Session.Spilled->Put(p->FPageNo,
                                 SealSpilledPage(p->FPageNo, p->FPageBuffer, p->FEncryptionEnabled, FSpillImage),
                                 p->FEncryptionEnabled);
            dirtyPages.Delete(p->FPageNo);
            FreePage(p);
            --excess;
            moved = true;
        }
        if (!run.empty()) {
            WriteInPlace(Session);
            moved = true;
        }
    }
}

// Written as the commit would write them: the commit then only flushes
// them, and a rollback gives their numbers back as it would. The pages stay
// whole in memory until all of them are on disk.
void TQVNPageManager::WriteInPlace(TQVNSessionPageInfo& Session) {
    std::vector<TQVNPage*>& run = FInPlaceRun;
    std::sort(run.begin(), run.end(), [](const TQVNPage* a, const TQVNPage* b) { return a->FPageNo < b->FPageNo; });
    FInPlaceStates.clear();
    BeginPageRuns();
    try {
        for (TQVNPage* p : run) {
            FInPlaceStates.push_back(p->State());
            InternalWritePage(p);
        }
    } catch (...) {
        EndPageRuns();
        throw;
    }
    EndPageRuns();
    for (size_t i = 0; i < run.size(); ++i) {
        Session.WrittenInPlace[run[i]->FPageNo] = FInPlaceStates[i];
        Session.DirtyPages->Delete(run[i]->FPageNo);
        FreePage(run[i]);
    }
    run.clear();
}

TQVNPage* TQVNPageManager::FindChanged(TQVNSessionPageInfo& Session, int32_t PageNo) {
    if (TQVNPage* page = Session.DirtyPages->Find(PageNo)) return page;
    // Past the cache, a changed page waits in its own place (one the session
    // added) or in the spill file; either way it comes back a dirty page.
    const auto inPlace = Session.WrittenInPlace.find(PageNo);
    const bool fromPlace = inPlace != Session.WrittenInPlace.end();
    if (!fromPlace && (!Session.Spilled || !Session.Spilled->Contains(PageNo))) return nullptr;
    auto page = std::make_unique<TQVNPage>(this);
    page->FPageNo = PageNo;
    page->AllocPageBuffer();
    if (fromPlace) {
        if (!InternalReadPage(page.get()))
            throw EQVNException(10487, "Spilled page %d does not read back as it was written", {PageNo});
        page->SetState(inPlace->second);
        page->FAddedHere = true;
    } else {
        Session.Spilled->Read(PageNo, page->FPageBuffer, page->FEncryptionEnabled);
        OpenSpilledPage(PageNo, page->FPageBuffer, page->FEncryptionEnabled);
    }
    page->FIsDirty = true;
    page->FSessionID = Session.SessionID;
    Session.DirtyPages->Insert(page.get());
    page->FParentList = Session.DirtyPages.get();
    if (fromPlace)
        Session.WrittenInPlace.erase(inPlace);
    else
        Session.Spilled->Drop(PageNo);
    return page.release();
}

void TQVNPageManager::ReadSpilledPage(TQVNSpillFile& Spilled, int32_t PageNo, TQVNPage& Writer,
                                      const uint8_t* Read) {
    Writer.FPageNo = PageNo;
    if (Read)
        Spilled.TakeRead(PageNo, Read, Writer.FPageBuffer, Writer.FEncryptionEnabled);
    else
        Spilled.Read(PageNo, Writer.FPageBuffer, Writer.FEncryptionEnabled);
    // Enciphered once on the way out, not opened and enciphered again.
    Writer.FSealed = SpillSealsForWrite(Writer.FEncryptionEnabled);
    if (!Writer.FSealed) OpenSpilledPage(PageNo, Writer.FPageBuffer, Writer.FEncryptionEnabled);
    Writer.FIsDirty = true;
}

void TQVNPageManager::ApplyChanges(int32_t SessionID) {
    WriteChanges(SessionID);
    KeepWrittenPages(SessionID);
}

void TQVNPageManager::WriteChanges(int32_t SessionID) {
    CheckNoOpenStatement(SessionID);
    WriteHeldWrites(SessionID);
    HandBackKeptPage(SessionID);
    for (int32_t i = 0; FPagesInUse > 0 && i < FSharedPages->Count(); ++i) {
        const TQVNPage* p = FSharedPages->Item(i);
        if (p->FSessionID == SessionID && p->FUseCount > 0)
            throw EQVNException(20152, "Some session pages not released");
    }
    TQVNSessionPageInfo* session = FindSessionIn(FSessions, SessionID);
    if (!session) return;
    // Removed pages are not written; they are given back only after every
    // written page, so a commit cut in between leaves at worst pages nobody
    // uses, never a page given back that a record on disk still names.
    TQVNIntegerArray& removed = *session->RemovedPageNumbers;
    for (int32_t i = 0; i < removed.ItemCount(); ++i) {
        const int32_t no = removed.Item(i);
        if (TQVNPage* dirty = session->DirtyPages->Find(no)) {
            session->DirtyPages->Delete(no);
            Release(dirty);
        }
        if (session->Spilled) session->Spilled->Drop(no);
        session->WrittenInPlace.erase(no);
    }
    session->AddedPageNumbers->SetSize(0);
    // Pages leave the dirty list only once all are written: a commit that
    // fails part-way keeps the session's changes, to be tried again or
    // cancelled.
    // The spilled pages go in the same page order, read back into page
    // objects kept for the commit: one per page the storage may hold back,
    // each used again only once the storage wrote what it held.
    TQVNSortedPageList& dirtyPages = *session->DirtyPages;
    static const TQVNSpillFile::TPages kNoneSpilled;
    const TQVNSpillFile::TPages& spilled = session->Spilled ? session->Spilled->Pages() : kNoneSpilled;
    auto nextSpilled = spilled.begin();
    std::vector<std::unique_ptr<TQVNPage>> writers;
    size_t writersUsed = 0;
    // Pages of consecutive slots, as a commit that spilled in page order
    // finds them, come back in one read for up to the writers left; where
    // that read fails each page is read alone, with its own answer.
    const size_t pageSize = static_cast<size_t>(PageSize());
    const auto writeSpilledBelow = [&](int64_t Limit) {
        while (nextSpilled != spilled.end() && nextSpilled->first < Limit) {
            if (writersUsed == size_t(kMaxPageRun)) {
                WriteHeldPages();
                writersUsed = 0;
            }
            auto runEnd = std::next(nextSpilled);
            int32_t run = 1;
            for (; run < kMaxPageRun - int32_t(writersUsed) && runEnd != spilled.end() && runEnd->first < Limit &&
                   runEnd->second.Slot == nextSpilled->second.Slot + run;
                 ++runEnd)
                ++run;
            bool runRead = false;
            if (run > 1) {
                if (FSpillRun.size() < size_t(kMaxPageRun) * pageSize) FSpillRun.resize(size_t(kMaxPageRun) * pageSize);
                runRead = session->Spilled->ReadSlots(nextSpilled->second.Slot, run, FSpillRun.data());
            }
            for (int32_t k = 0; k < run; ++k, ++nextSpilled) {
                if (writersUsed == writers.size()) {
                    writers.push_back(std::make_unique<TQVNPage>(this));
                    writers.back()->AllocPageBuffer();
                }
                TQVNPage& writer = *writers[writersUsed++];
                ReadSpilledPage(*session->Spilled, nextSpilled->first, writer,
                                runRead ? FSpillRun.data() + size_t(k) * pageSize : nullptr);
                InternalWritePage(&writer);
            }
        }
    };
    BeginPageRuns();
    try {
        for (int32_t i = 0; i < dirtyPages.Count(); ++i) {
            TQVNPage* page = dirtyPages.Item(i);
            if (!page->FIsDirty) throw EQVNException(20085, "Invalid page");
            if (page->FUseCount > 0) throw EQVNException(20086, "Cannot write used page");
            writeSpilledBelow(page->FPageNo);
            InternalWritePage(page);
        }
        writeSpilledBelow(std::numeric_limits<int64_t>::max());
    } catch (...) {
        // What was held back goes first, as page by page it would have gone
        // before whatever stopped the walk.
        EndPageRuns();
        throw;
    }
    EndPageRuns();
    // Numbers are taken off as they are given back, so a retry after a
    // failure does not give one back twice.
    while (removed.ItemCount() > 0) {
        const int32_t no = removed.Item(0);
        InternalRemovePage(no);
        DropShared(no);
        removed.Delete(0);
    }
}

void TQVNPageManager::KeepWrittenPages(int32_t SessionID) {
    ++FChangeEpoch;
    TQVNSessionPageInfo* session = FindSessionIn(FSessions, SessionID);
    if (!session) return;
    TQVNSortedPageList& dirtyPages = *session->DirtyPages;
    for (int32_t i = 0; i < dirtyPages.Count(); ++i) {
        TQVNPage* page = dirtyPages.Item(i);
        page->FIsDirty = false;
        page->FAddedHere = false;
        page->FParentList = nullptr;
        // The written page replaces any copy another session read meanwhile.
        DropShared(page->FPageNo);
        if (FSharedPages->Count() < FCacheCapacity) {
            FSharedPages->Insert(page);
            page->FParentList = FSharedPages.get();
        } else {
            FreePage(page);
        }
    }
    dirtyPages.DeleteFirst(dirtyPages.Count());
    for (const auto& [no, state] : session->WrittenInPlace) DropShared(no);
    session->WrittenInPlace.clear();
    if (!session->Spilled) return;
    for (const auto& [no, entry] : session->Spilled->Pages()) DropShared(no);
    // Closed: the file's room goes back to the disk at once.
    session->Spilled.reset();
}

void TQVNPageManager::CancelChanges(int32_t SessionID) {
    ++FChangeEpoch;
    TQVNSessionPageInfo* session = FindSessionIn(FSessions, SessionID);
    if (!session) return;
    HandBackKept(*session);
    TQVNSortedPageList& dirtyPages = *session->DirtyPages;
    for (int32_t i = 0; i < dirtyPages.Count(); ++i) {
        const TQVNPage* p = dirtyPages.Item(i);
        if (!p->FIsDirty) throw EQVNException(20087, "Invalid index page");
        if (p->FUseCount > 0) throw EQVNException(20088, "Cannot remove used page");
    }
    // Nothing the statement saved is worth keeping once every change went.
    session->Statement.reset();
    session->HeldWrites.clear();
    session->Spilled.reset();
    session->WrittenInPlace.clear();
    for (int32_t i = 0; i < dirtyPages.Count(); ++i) FreePage(dirtyPages.Item(i));
    dirtyPages.DeleteFirst(dirtyPages.Count());
    TQVNIntegerArray& added = *session->AddedPageNumbers;
    while (added.ItemCount() > 0) {
        InternalRemovePage(added.Item(0));
        added.Delete(0);
    }
    session->RemovedPageNumbers->SetSize(0);
}

// ---------------------------------------------------------------------------
// Held writes

void TQVNPageManager::HoldWrite(int32_t SessionID, int32_t Key, std::unique_ptr<TQVNHeldWrite> Write) {
    SessionSlot(SessionID).HeldWrites[Key] = std::move(Write);
}

TQVNHeldWrite* TQVNPageManager::HeldWrite(int32_t SessionID, int32_t Key) {
    TQVNSessionPageInfo* session = FindSessionIn(FSessions, SessionID);
    if (!session || session->HeldWrites.empty()) return nullptr;
    const auto held = session->HeldWrites.find(Key);
    return held == session->HeldWrites.end() ? nullptr : held->second.get();
}

void TQVNPageManager::DropHeldWrite(int32_t SessionID, int32_t Key) noexcept {
    if (TQVNSessionPageInfo* session = FindSessionIn(FSessions, SessionID)) session->HeldWrites.erase(Key);
}

void TQVNPageManager::DropHeldWrites(int32_t Key) noexcept {
    for (TQVNSessionPageInfo& s : FSessions) s.HeldWrites.erase(Key);
}

void TQVNPageManager::WriteHeld(int32_t SessionID, int32_t Key) {
    if (TQVNHeldWrite* held = HeldWrite(SessionID, Key)) held->Write(SessionID);
}

void TQVNPageManager::WriteHeldWrites(int32_t SessionID) {
    TQVNSessionPageInfo* session = FindSessionIn(FSessions, SessionID);
    if (!session) return;
    auto& held = session->HeldWrites;
    while (!held.empty()) {
        held.begin()->second->Write(SessionID);
        held.erase(held.begin());
    }
}

// ---------------------------------------------------------------------------
// Statement savepoint

bool TQVNPageManager::SessionHoldsPages(int32_t SessionID) const {
    if (FPagesInUse == 0) return false;
    const auto held = [SessionID](const TQVNPage* p) { return p->FUseCount > 0 && p->FSessionID == SessionID; };
    if (const TQVNSessionPageInfo* s = FindSessionIn(FSessions, SessionID))
        for (int32_t i = 0; i < s->DirtyPages->Count(); ++i)
            if (held(s->DirtyPages->Item(i))) return true;
    for (int32_t i = 0; i < FSharedPages->Count(); ++i)
        if (held(FSharedPages->Item(i))) return true;
    return std::any_of(FDetachedPages.begin(), FDetachedPages.end(), held);
}

void TQVNPageManager::CheckNoOpenStatement(int32_t SessionID) {
    RepeatFailedRollback(SessionID);
    if (InStatement(SessionID))
        throw std::logic_error("ApplyChanges while a statement of the session is open");
}

bool TQVNPageManager::InStatement(int32_t SessionID) const {
    const TQVNSessionPageInfo* s = FindSessionIn(FSessions, SessionID);
    return s && s->Statement;
}

void TQVNPageManager::RepeatFailedRollback(int32_t SessionID) {
    const TQVNSessionPageInfo* s = FindSessionIn(FSessions, SessionID);
    if (s && s->Statement && s->Statement->RollbackFailed) RollbackStatement(SessionID);
}

void TQVNPageManager::BeginStatement(int32_t SessionID) {
    if (InStatement(SessionID)) throw std::logic_error("BeginStatement while a statement is open");
    HandBackKeptPage(SessionID);
    // A page already held could be changed without another take, so its
    // image would never be saved.
    if (SessionHoldsPages(SessionID)) throw EQVNException(20152, "Some session pages not released");
    TQVNSessionPageInfo& session = SessionSlot(SessionID);
    auto statement = FSpareStatement ? std::move(FSpareStatement) : std::make_unique<TQVNStatementSavepoint>();
    statement->AddedCount = session.AddedPageNumbers->ItemCount();
    statement->RemovedCount = session.RemovedPageNumbers->ItemCount();
    session.Statement = std::move(statement);
}

void TQVNPageManager::PrepareChange(TQVNPage* Page) {
    TQVNSessionPageInfo* session = FindSessionIn(FSessions, Page->FSessionID);
    if (!session || !session->Statement || FReadingTakes > 0) return;
    NoteStatementTake(*session->Statement, Page, Page->FParentList == session->DirtyPages.get());
}

void TQVNPageManager::PrepareRangeChange(TQVNPage* Page, const uint8_t* At, size_t Length) {
    SaveStatementRange(Page, At, Length, 0);
}

void TQVNPageManager::PrepareShiftUp(TQVNPage* Page, const uint8_t* At, size_t Length, size_t Shift) {
    // A shift that moves nothing back is a plain range.
    SaveStatementRange(Page, At, Length, Shift > 0 && Shift < Length ? static_cast<int64_t>(Shift) : 0);
}

void TQVNPageManager::PrepareShiftDown(TQVNPage* Page, const uint8_t* At, size_t Length, size_t Shift) {
    SaveStatementRange(Page, At, Length, Shift > 0 && Shift < Length ? -static_cast<int64_t>(Shift) : 0);
}

void TQVNPageManager::SaveStatementRange(TQVNPage* Page, const uint8_t* At, size_t Length, int64_t Shift) {
    // Every record a statement stores comes here a few times: the cheap
    // answers first.
    if (FReadingTakes > 0) return;
    TQVNSessionPageInfo* session = FindSessionIn(FSessions, Page->FSessionID);
    if (!session || !session->Statement) return;
    TQVNStatementSavepoint& statement = *session->Statement;
    const bool wasDirty = Page->FParentList == session->DirtyPages.get();
    // Below the page's start the offset wraps past any page size.
    const size_t offset = reinterpret_cast<uintptr_t>(At) - reinterpret_cast<uintptr_t>(Page->FPageBuffer);
    const auto pageSize = static_cast<size_t>(PageSize());
    const bool inPage = offset <= pageSize && Length <= pageSize - offset;
    // Many ranges of one statement (a statement of many records) would
    // outgrow the images they stand for: whole images from then on.
    if (!wasDirty || !Page->FOwnBuffer || !inPage || statement.RangeSpan + Length > kMaxStatementRangeBytes) {
        NoteStatementTake(statement, Page, wasDirty);
        return;
    }
    const int32_t no = Page->FPageNo;
    // Most statements save no whole image: the sets are asked only when
    // one holds something.
    if ((!statement.JoinedDirtyPages.empty() || !statement.SavedImages.empty()) && SavedWhole(statement, no)) return;
    statement.RangeSpan += Length;
    statement.SavedRanges.push_back({no, static_cast<int32_t>(offset), static_cast<int32_t>(Length),
                                     statement.RangeBytes.size(), static_cast<int32_t>(Shift)});
    // Up: the bytes pushed off the end; down: the bytes moved over at the
    // start; otherwise all of them.
    const uint8_t* const from = Shift > 0 ? At + (Length - static_cast<size_t>(Shift)) : At;
    const size_t saved = Shift > 0 ? static_cast<size_t>(Shift) : Shift < 0 ? static_cast<size_t>(-Shift) : Length;
    statement.RangeBytes.insert(statement.RangeBytes.end(), from, from + saved);
}

void TQVNPageManager::NoteStatementTake(TQVNStatementSavepoint& Statement, TQVNPage* Page, bool WasDirty) {
    const int32_t no = Page->FPageNo;
    // A page that joined the dirty list in the statement is dropped on
    // rollback; its borrowed block, if any, was saved when it was taken clean.
    if (SavedWhole(Statement, no)) return;
    const bool borrowed = !Page->FOwnBuffer;
    if (!WasDirty && !borrowed) return;
    TQVNStatementSavepoint::TSavedImage image;
    if (!FSpareImages.empty()) {
        image.Bytes = std::move(FSpareImages.back());
        FSpareImages.pop_back();
    }
    image.Bytes.assign(Page->FPageBuffer, Page->FPageBuffer + PageSize());
    if (borrowed) image.BorrowedBlock = Page->FPageBuffer;
    Statement.SavedImages.emplace(no, std::move(image));
}

void TQVNPageManager::RollbackStatement(int32_t SessionID) {
    TQVNSessionPageInfo* session = FindSessionIn(FSessions, SessionID);
    if (!session || !session->Statement) throw std::logic_error("RollbackStatement without an open statement");
    // Cleared when the statement closes below.
    session->Statement->RollbackFailed = true;
    HandBackKept(*session);
    if (SessionHoldsPages(SessionID)) throw EQVNException(20152, "Some session pages not released");
    ++FChangeEpoch;
    TQVNStatementSavepoint& statement = *session->Statement;
    TQVNSortedPageList& dirtyPages = *session->DirtyPages;
    const size_t pageSize = static_cast<size_t>(PageSize());
    // Every step can be repeated: a rollback that failed part-way (a number
    // the storage did not take back) keeps the statement open for a retry.
    for (const int32_t no : statement.JoinedDirtyPages) {
        TQVNPage* page = dirtyPages.Find(no);
        if (!page) {
            if (session->Spilled) session->Spilled->Drop(no);
            session->WrittenInPlace.erase(no);
            continue;
        }
        const auto saved = statement.SavedImages.find(no);
        if (saved != statement.SavedImages.end() && saved->second.BorrowedBlock)
            std::memcpy(saved->second.BorrowedBlock, saved->second.Bytes.data(), pageSize);
        dirtyPages.Delete(no);
        Release(page);
    }
    for (const auto& [no, image] : statement.SavedImages) {
        if (statement.JoinedDirtyPages.count(no)) continue;
        TQVNPage* page = FindChanged(*session, no);
        if (!page) continue;  // taken clean and left clean
        std::memcpy(page->FPageBuffer, image.Bytes.data(), pageSize);
        if (image.BorrowedBlock && image.BorrowedBlock != page->FPageBuffer)
            std::memcpy(image.BorrowedBlock, image.Bytes.data(), pageSize);
        page->FIsDirty = true;
    }
    for (auto range = statement.SavedRanges.rbegin(); range != statement.SavedRanges.rend(); ++range) {
        if (statement.JoinedDirtyPages.count(range->PageNo)) continue;
        TQVNPage* page = FindChanged(*session, range->PageNo);
        if (!page) continue;
        if (range->Shift != 0) UnshiftRange(statement, *range, page->FPageBuffer);
        std::memcpy(page->FPageBuffer + range->Offset, statement.RangeBytes.data() + range->At,
                    static_cast<size_t>(range->Length));
        page->FIsDirty = true;
    }
    TQVNIntegerArray& added = *session->AddedPageNumbers;
    while (added.ItemCount() > statement.AddedCount) {
        InternalRemovePage(added.Item(added.ItemCount() - 1));
        added.Delete(added.ItemCount() - 1);
    }
    if (session->RemovedPageNumbers->ItemCount() > statement.RemovedCount)
        session->RemovedPageNumbers->SetSize(statement.RemovedCount);
    RecycleStatement(*session);
}

void TQVNPageManager::EndStatement(int32_t SessionID) {
    TQVNSessionPageInfo* session = FindSessionIn(FSessions, SessionID);
    if (!session || !session->Statement) throw std::logic_error("EndStatement without an open statement");
    RecycleStatement(*session);
}

void TQVNPageManager::RecycleStatement(TQVNSessionPageInfo& Session) {
    std::unique_ptr<TQVNStatementSavepoint> statement = std::move(Session.Statement);
    // A statement that saved many images gives back only a few buffers: the
    // spares must not hold on to what one large change needed.
    constexpr size_t kMaxSpareImages = 8;
    for (auto& [no, image] : statement->SavedImages) {
        if (FSpareImages.size() >= kMaxSpareImages) break;
        FSpareImages.push_back(std::move(image.Bytes));
    }
    if (statement->SavedImages.size() + statement->JoinedDirtyPages.size() > 64) return;
    // Clearing a set clears its buckets too, empty or not: most statements
    // of one record add no page and save no image.
    if (!statement->SavedImages.empty()) statement->SavedImages.clear();
    if (!statement->JoinedDirtyPages.empty()) statement->JoinedDirtyPages.clear();
    statement->SavedRanges.clear();
    statement->RangeBytes.clear();
    statement->RangeSpan = 0;
    statement->AddedCount = statement->RemovedCount = 0;
    statement->RollbackFailed = false;
    FSpareStatement = std::move(statement);
}
