// The B-tree record index: building and dropping its tree, keeping it in
// step with record changes, key-order navigation, record numbers, range
// scans, uniqueness checks and range estimates.
#include "db/storage/QVNBTreeRecordIndex.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNFinally.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNInProcessEngine.h"

namespace {

constexpr const char* kInvalidPageNo = "Invalid page number";
constexpr const char* kInvalidPosition = "Index error: invalid position";
constexpr const char* kPointerIsNil = "Pointer is nil";

constexpr TQVNBTreeStepCodes kNextCodes{20069, 20070};
// How many entries ahead of a walk its records are asked for: enough reads
// in flight to cover a memory miss, few enough to stay in the cache.
constexpr int32_t kExpectAhead = 8;
constexpr TQVNBTreeStepCodes kPriorCodes{20069, 20071};

// The memory the entries of a bottom-up build may take, with what sorting
// them adds per entry (its number, two pointers, where its sort key ends
// and whether it reached a cut) and the sort keys themselves.
constexpr size_t kBottomUpBuildBytes = size_t{32} << 20;
constexpr size_t kSortBytesPerEntry = 2 * sizeof(uint32_t) + 1 + 2 * sizeof(const uint8_t*);

using Buffer = std::vector<uint8_t>;

// The search info as this index made it, nil for any other kind: the class
// is final, so its exact type answers what a dynamic_cast would.
template <typename Info>
auto* BTreeSearchInfoOf(Info* SearchInfo) {
    using Target = std::conditional_t<std::is_const_v<Info>, const TQVNBTreeSearchInfo, TQVNBTreeSearchInfo>;
    return SearchInfo && typeid(*SearchInfo) == typeid(TQVNBTreeSearchInfo) ? static_cast<Target*>(SearchInfo)
                                                                            : nullptr;
}

void WriteReference(const TQVNPageItemID& RecordID, uint8_t* Reference) {
    WriteUnaligned<int32_t>(Reference, RecordID.PageNo);
    WriteUnaligned<uint16_t>(Reference + 4, RecordID.ItemNo);
}

Buffer ReferenceOf(const TQVNPageItemID& RecordID) {
    Buffer Reference(TQVNBTreeRecordIndex::kReferenceSize);
    WriteReference(RecordID, Reference.data());
    return Reference;
}

TQVNPageItemID RecordIDOf(const uint8_t* Reference) {
    TQVNPageItemID RecordID;
    RecordID.PageNo = ReadUnaligned<int32_t>(Reference);
    RecordID.ItemNo = ReadUnaligned<uint16_t>(Reference + 4);
    return RecordID;
}

bool SameRecordID(const TQVNPageItemID& A, const TQVNPageItemID& B) {
    return A.PageNo == B.PageNo && A.ItemNo == B.ItemNo;
}

void RequirePointer(const void* Pointer) {
    if (!Pointer) throw EQVNException(20077, kPointerIsNil);
}

int32_t SessionIDOf(const TQVNCursor& Cursor) { return Cursor.FSession ? Cursor.FSession->FSessionID : -2; }

// A key reference comparing fewer parts, or parts of a partial key, for one
// operation; all parts and whole values again on every way out.
class TKeyCompareScope {
public:
    TKeyCompareScope(TQVNRecordKeyRef& KeyRef, int32_t FieldCount)
        : FKeyRef(KeyRef), FSavedFieldCount(KeyRef.CompareFieldCount()) {
        FKeyRef.SetCompareFieldCount(FieldCount);
    }
    TKeyCompareScope(const TKeyCompareScope&) = delete;
    TKeyCompareScope& operator=(const TKeyCompareScope&) = delete;
    ~TKeyCompareScope() {
        FKeyRef.SetCompareFieldCount(FSavedFieldCount);
        FKeyRef.SetPartialCompare(nullptr, false);
    }
    void SetPartialCompare(const uint8_t* RecordBuffer, bool PartialCompare) {
        FKeyRef.SetPartialCompare(RecordBuffer, PartialCompare);
    }

private:
    TQVNRecordKeyRef& FKeyRef;
    int32_t FSavedFieldCount;
};

// Rounds half to even, as the engine's estimates always have.
int64_t RoundHalfToEven(double Value) {
    const double Floor = std::floor(Value);
    const double Fraction = Value - Floor;
    auto Result = static_cast<int64_t>(Floor);
    if (Fraction > 0.5 || (Fraction == 0.5 && Result % 2 != 0)) ++Result;
    return Result;
}

// The short key ShortKeyInto makes from a record buffer, zeros where the key
// leaves bytes alone, held on the stack when small: each key lookup makes
// one, and most keys are a few bytes.
class TSearchKey {
public:
    TSearchKey(TQVNRecordKeyRef& KeyRef, const uint8_t* RecordBuffer) {
        const auto Size = static_cast<size_t>(std::max(KeyRef.ShortKeySize(), 1));
        if (Size <= sizeof(FLocal)) {
            std::memset(FLocal, 0, Size);
            FData = FLocal;
        } else {
            FHeap.assign(Size, 0);
            FData = FHeap.data();
        }
        KeyRef.MakeShortKeyFromRecordBuffer(RecordBuffer, FData);
    }
    TSearchKey(const TSearchKey&) = delete;
    TSearchKey& operator=(const TSearchKey&) = delete;
    const uint8_t* data() const { return FData; }

private:
    alignas(8) uint8_t FLocal[256];
    std::vector<uint8_t> FHeap;
    uint8_t* FData = nullptr;
};

}  // namespace

TQVNBTreeRecordIndex::TQVNBTreeRecordIndex(TQVNBaseIndexManager* AIndexManager) : TQVNIndex(AIndexManager) {}

// ---- shared tree access ----

namespace {

// Out of line: every index step asks for its page manager, and the throws
// would give that short path a stack frame.
[[noreturn, gnu::noinline, gnu::cold]] void RaiseNoPageManager(bool HasIndexManager) {
    if (!HasIndexManager) throw std::logic_error("A record index needs its index manager");
    throw std::logic_error("The table gives its record index no page manager");
}

}  // namespace

TQVNPageManager* TQVNBTreeRecordIndex::Pages() const {
    if (FIndexManager)
        if (TQVNPageManager* PageManager = FIndexManager->GetPageManager(*this)) return PageManager;
    RaiseNoPageManager(FIndexManager != nullptr);
}

TQVNRecordKeyRef& TQVNBTreeRecordIndex::Keys() const {
    if (!FKeyRef) throw std::logic_error("The record index is neither created nor opened");
    return *FKeyRef;
}

TQVNBaseRecordManager& TQVNBTreeRecordIndex::Records() const {
    TQVNBaseRecordManager* RecordManager = FIndexManager ? FIndexManager->TableData()->RecordManager() : nullptr;
    if (!RecordManager) throw std::logic_error("The record index's table has no record manager");
    return *RecordManager;
}

// The new reference replaces the old only once it is complete.
void TQVNBTreeRecordIndex::AssignKeyRef() {
    if (!FIndexManager) throw std::logic_error("A record index needs its index manager");
    auto KeyRef = std::make_unique<TQVNRecordKeyRef>();
    KeyRef->Assign(*FIndexDef, FIndexManager->TableData(), BuildsPrivately());
    KeyRef->SetReferenceSize(kReferenceSize);
    const std::vector<TQVNKeyPart>& Parts = KeyRef->Parts;
    FShortKeyWhole =
        std::all_of(Parts.begin(), Parts.end(), [](const TQVNKeyPart& Part) { return Part.AddedSize == 0; });
    FKeyRef = std::move(KeyRef);
}

TQVNBTreePageRef TQVNBTreeRecordIndex::TakeRoot(int32_t SessionID, int32_t Code) {
    if (RootPageNo() == -1) throw EQVNException(Code, kInvalidPageNo);
    return TakePage(SessionID, RootPageNo());
}

TQVNBTreePageRef TQVNBTreeRecordIndex::TakePage(int32_t SessionID, int32_t PageNo) {
    return TakePage(*Pages(), SessionID, PageNo);
}

TQVNBTreePageRef TQVNBTreeRecordIndex::TakePage(TQVNPageManager& PageManager, int32_t SessionID, int32_t PageNo) {
    return TQVNBTreePage::TakeIndexPage(PageManager, Keys(), SessionID, PageNo);
}

bool TQVNBTreeRecordIndex::GetFirstPosition(int32_t SessionID, TQVNKeyPath& Path) {
    TQVNBTreePageRef Root = TakeRoot(SessionID, 20121);
    Path.Clear();
    return Root->GetFirstPosition(SessionID, Path);
}

bool TQVNBTreeRecordIndex::GetLastPosition(int32_t SessionID, TQVNKeyPath& Path) {
    TQVNBTreePageRef Root = TakeRoot(SessionID, 20122);
    Path.Clear();
    return Root->GetLastPosition(SessionID, Path);
}

bool TQVNBTreeRecordIndex::StepPosition(int32_t SessionID, TQVNKeyPath& Path, bool Forward) {
    return Forward ? BTreeGetNextPosition(Pages(), &Keys(), SessionID, Path, kNextCodes)
                   : BTreeGetPriorPosition(Pages(), &Keys(), SessionID, Path, kPriorCodes);
}

TQVNPageItemID TQVNBTreeRecordIndex::RecordIDAt(int32_t SessionID, const TQVNKeyPath& Path) {
    TQVNBTreePageRef Leaf;
    int32_t LeafNo = -1;
    return RecordIDAt(SessionID, Path, Leaf, LeafNo);
}

TQVNPageItemID TQVNBTreeRecordIndex::RecordIDAt(int32_t SessionID, const TQVNKeyPath& Path, TQVNBTreePageRef& Leaf,
                                                int32_t& LeafNo) {
    if (Path.Count <= 0 || Path.Count > kQVNKeyPathMaxLevels) throw EQVNException(20068, kInvalidPosition);
    const TQVNKeyPathItem& Item = Path.Items[Path.Count - 1];
    if (!Leaf || LeafNo != Item.PageNo) {
        Leaf.reset();
        LeafNo = -1;
        Leaf = TakePage(SessionID, Item.PageNo);
        LeafNo = Item.PageNo;
    }
    if (!Leaf->IsLeaf() || Item.EntryNo < 0 || Item.EntryNo >= Leaf->EntryCount())
        throw EQVNException(20068, kInvalidPosition);
    return RecordIDOf(Leaf->Controller().GetPReference(Item.EntryNo));
}

void TQVNBTreeRecordIndex::ExpectAhead(const TQVNBTreeSearchInfo& Info, int32_t EntryNo, int32_t Ahead) {
    const int64_t Entry = int64_t{EntryNo} + (Info.GoForward ? Ahead : -Ahead);
    if (Entry < 0 || static_cast<size_t>(Entry) >= Info.LeafIDs.References.size() / kReferenceSize) return;
    Records().ExpectRecord(RecordIDOf(Info.LeafIDs.References.data() + static_cast<size_t>(Entry) * kReferenceSize));
}

TQVNPageItemID TQVNBTreeRecordIndex::ScanRecordID(int32_t SessionID, TQVNBTreeSearchInfo& Info) {
    const TQVNKeyPath& Path = Info.CurrentPosition;
    if (Path.Count <= 0 || Path.Count > kQVNKeyPathMaxLevels) throw EQVNException(20068, kInvalidPosition);
    const TQVNKeyPathItem& Item = Path.Items[Path.Count - 1];
    TQVNBTreeSearchInfo::TLeafIDs& Kept = Info.LeafIDs;
    const bool SameLeaf = Kept.PageNo == Item.PageNo && Kept.SessionID == SessionID &&
                          Kept.TreeChanges == FTreeChanges && Kept.PageEpoch == Pages()->ChangeEpoch();
    const size_t Count = Kept.References.size() / kReferenceSize;
    if (SameLeaf && Item.EntryNo >= 0 && static_cast<size_t>(Item.EntryNo) < Count) {
        if (Kept.ExpectsRecords) ExpectAhead(Info, Item.EntryNo, kExpectAhead);
        return RecordIDOf(Kept.References.data() + static_cast<size_t>(Item.EntryNo) * kReferenceSize);
    }
    Kept.PageNo = -1;
    Kept.References.clear();
    TQVNBTreePageRef Leaf = TakePage(SessionID, Item.PageNo);
    const int32_t Entries = Leaf->EntryCount();
    if (!Leaf->IsLeaf() || Item.EntryNo < 0 || Item.EntryNo >= Entries) throw EQVNException(20068, kInvalidPosition);
    // The ids are copied at the second step into a leaf: a lookup that
    // reads one entry copies nothing. A file shared with other processes
    // keeps none: each take is where a change another process committed is
    // read again.
    if (SameLeaf && !Pages()->MultiUser()) {
        Kept.References.resize(static_cast<size_t>(Entries) * kReferenceSize);
        // The entries' place and size are read from the page header once, not
        // at every entry.
        const uint8_t* Reference = Leaf->Controller().GetPReference(0);
        const size_t Stride = static_cast<size_t>(Leaf->EntrySize());
        uint8_t* To = Kept.References.data();
        for (int32_t e = 0; e < Entries; ++e, Reference += Stride, To += kReferenceSize)
            std::memcpy(To, Reference, kReferenceSize);
        Kept.ExpectsRecords = dynamic_cast<const TQVNInProcessTableData*>(FIndexManager->TableData()) != nullptr;
        if (Kept.ExpectsRecords)
            for (int32_t Ahead = 1; Ahead <= kExpectAhead; ++Ahead) ExpectAhead(Info, Item.EntryNo, Ahead);
    }
    // Stamped after the take, which may have read the page again.
    Kept.PageNo = Item.PageNo;
    Kept.SessionID = SessionID;
    Kept.TreeChanges = FTreeChanges;
    Kept.PageEpoch = Pages()->ChangeEpoch();
    return RecordIDOf(Leaf->Controller().GetPReference(Item.EntryNo));
}

bool TQVNBTreeRecordIndex::FindByScanCondition(int32_t SessionID, const TQVNScanSearchCondition& Condition,
                                               int32_t KeyFieldCount, bool PartialCompare, bool First,
                                               TQVNKeyPath& Path, uint8_t* FoundReference) {
    RequirePointer(Condition.KeyRecordBuffer);
    TQVNRecordKeyRef& KeyRef = Keys();
    const TSearchKey Key(KeyRef, Condition.KeyRecordBuffer);
    TQVNPageManager& PageManager = *Pages();
    TQVNBTreePageRef Root;
    TQVNBTreePage* From = KeptRoot(SessionID, PageManager);
    if (!From) {
        Root = TakeRoot(SessionID, 20121);
        NoteRootRead(SessionID, PageManager, *Root);
        From = Root.get();
    }
    TKeyCompareScope Scope(KeyRef, KeyFieldCount);
    Scope.SetPartialCompare(Condition.KeyRecordBuffer, PartialCompare);
    Path.Clear();
    return From->FindByCondition(SessionID, First, Key.data(), Condition.Condition, Path, FoundReference);
}

TQVNBTreePage* TQVNBTreeRecordIndex::KeptRoot(int32_t SessionID, TQVNPageManager& PageManager) {
    const TKeptRoot& Kept = FKeptRoot;
    if (!Kept.Copied || !Kept.StampsHold(PageManager, FKeyRef.get(), SessionID, RootPageNo(), FTreeChanges) ||
        PageManager.MultiUser())
        return nullptr;
    return Kept.Wrapper.get();
}

void TQVNBTreeRecordIndex::NoteRootRead(int32_t SessionID, TQVNPageManager& PageManager, const TQVNBTreePage& Root) {
    TKeptRoot& Kept = FKeptRoot;
    // Stamped after the take, which may have read the page again.
    const bool Same = Kept.Seen && Kept.StampsHold(PageManager, FKeyRef.get(), SessionID, Root.PageNo(), FTreeChanges);
    Kept.Copied = false;
    Kept.Seen = false;
    if (PageManager.MultiUser() || Root.PageNo() != RootPageNo() || Root.Overflows()) return;
    Kept.Pages = &PageManager;
    Kept.Keys = FKeyRef.get();
    Kept.SessionID = SessionID;
    Kept.RootPageNo = Root.PageNo();
    Kept.TreeChanges = FTreeChanges;
    Kept.PageEpoch = PageManager.ChangeEpoch();
    Kept.Seen = true;
    if (!Same) return;
    try {
        Kept.Wrapper.reset();
        if (!Kept.Copy || Kept.Copy->PageManager() != &PageManager) Kept.Copy = std::make_unique<TQVNPage>(&PageManager);
        Kept.Copy->AllocPageBuffer();
        Kept.Wrapper = std::make_unique<TQVNBTreePage>(&PageManager, FKeyRef.get());
    } catch (...) {
        // Not kept: the next search takes the root again.
        Kept.Wrapper.reset();
        Kept.Copy.reset();
        return;
    }
    std::memcpy(Kept.Copy->PageBuffer(), Root.PageBuffer(), static_cast<size_t>(PageManager.PageSize()));
    Kept.Copy->SetPageNo(Root.PageNo());
    Kept.Wrapper->SetPage(Kept.Copy.get());
    Kept.Copied = true;
}

TQVNPageItemID TQVNBTreeRecordIndex::FoundRecordID(int32_t SessionID, TQVNBTreeSearchInfo& Info,
                                                   const uint8_t* FoundReference) {
    // Left as a first take of this leaf would leave it: a later step in the
    // same leaf copies its ids then.
    TQVNBTreeSearchInfo::TLeafIDs& Kept = Info.LeafIDs;
    Kept.References.clear();
    Kept.PageNo = Info.CurrentPosition.Items[Info.CurrentPosition.Count - 1].PageNo;
    Kept.SessionID = SessionID;
    Kept.TreeChanges = FTreeChanges;
    Kept.PageEpoch = Pages()->ChangeEpoch();
    return RecordIDOf(FoundReference);
}

// ---- building and dropping ----

void TQVNBTreeRecordIndex::CreateIndex(TQVNCursor& Cursor, TQVNIndexDef& AIndexDef) {
    ++FTreeChanges;
    TQVNIndex::CreateIndex(Cursor, AIndexDef);
    AssignKeyRef();
    const int32_t SessionID = SessionIDOf(Cursor);
    {
        TQVNBTreePage Pager(Pages(), &Keys());
        TQVNBTreePageRef Root = Pager.TakeNewIndexPage(SessionID);
        Root->InitAsRoot();
        Root->SetIsDirty(true);
        AIndexDef.RootPageNo = Root->PageNo();
        FIndexDef->RootPageNo = Root->PageNo();
    }
    if (Cursor.FSession) FillFromTable(Cursor, *Cursor.FSession);
}

// The table is read through a cursor of its own, so the caller's cursor
// keeps its position and buffers.
class TQVNBTreeRecordIndex::TTableReader {
public:
    TTableReader(TQVNCursor& Cursor, TQVNBaseSession& Session, TQVNTableData& Table) {
        TQVNLocalEngineServices* Services = QVNLocalEngineServices();
        if (!Services) throw std::logic_error("No engine services to read the table for an index build");
        Reader = Services->CreateLocalCursor(Session, Cursor.FTableName);
        Services->OpenTable(*Reader, Table);
        if (!Reader->FCurrentRecordBuffer) {
            Reader->FCurrentRecordBuffer = Reader->AllocateRecordBuffer();
            Owned = true;
        }
        Reader->FirstPosition = true;
        Reader->LastPosition = false;
    }
    TTableReader(const TTableReader&) = delete;
    TTableReader& operator=(const TTableReader&) = delete;
    // A buffer the reader did not come with is ours to free.
    ~TTableReader() {
        if (!Owned) return;
        try {
            Reader->FreeRecordBuffer(Reader->FCurrentRecordBuffer);
        } catch (...) {
        }
        Reader->FCurrentRecordBuffer = nullptr;
    }
    bool Next() { return Reader->GetRecordBuffer(grmNext) == grrOK; }

    std::unique_ptr<TQVNCursor> Reader;

private:
    bool Owned = false;
};

void TQVNBTreeRecordIndex::FillFromTable(TQVNCursor& Cursor, TQVNBaseSession& Session) {
    TQVNTableData& Table = *FIndexManager->TableData();
    TTableReader Reading(Cursor, Session, Table);
    TQVNCursor* Reader = Reading.Reader.get();
    // Posts rely on such an index holding each key once, so a key the rows
    // repeat refuses the index as a post would refuse the row; so does a
    // primary key left NULL.
    const bool KeepsUnique = Table.KeepsKeysUnique(*FIndexDef);
    const TQVNNullKeyCheck NullKey =
        KeepsUnique && FIndexDef->Primary ? Table.NullKeyCheck(*FIndexDef, Cursor) : TQVNNullKeyCheck();
    const int32_t SessionID = SessionIDOf(*Reader);
    const auto CheckNotNull = [&] {
        if (NullKey.Active()) NullKey.Check(Reader->FCurrentRecordBuffer);
    };
    const auto Insert = [&] {
        CheckNotNull();
        if (KeepsUnique && !CanInsertRecord(SessionID, Reader->FCurrentRecordBuffer))
            Table.RaiseDuplicateKey(*FIndexDef, Cursor);
        InsertRecord(*Reader);
    };
    if (!BuildsPrivately()) {
        while (Reading.Next()) Insert();
        return;
    }
    // One descent per record costs more than sorting the entries once; the
    // entries gathered are bounded, and past the bound the rest of the
    // table goes into the tree built so far one record at a time.
    const size_t EntrySize = static_cast<size_t>(Keys().ShortKeySize()) + kReferenceSize;
    std::vector<uint8_t> Entries;
    TSortKeys SortKeys;
    SortKeys.Exact = Keys().HasSortKeys();
    const auto Build = [&] {
        if (!BuildFromEntries(SessionID, Entries, EntrySize, SortKeys, KeepsUnique))
            Table.RaiseDuplicateKey(*FIndexDef, Cursor);
    };
    bool Built = false;
    while (Reading.Next()) {
        if (Built) {
            Insert();
            continue;
        }
        CheckNotNull();
        GatherEntry(*Reader, Entries, EntrySize, SortKeys);
        if (Entries.size() / EntrySize * (EntrySize + kSortBytesPerEntry) + SortKeys.Bytes.size() < kBottomUpBuildBytes)
            continue;
        Build();
        Entries = std::vector<uint8_t>();
        SortKeys = TSortKeys();
        Built = true;
    }
    if (!Built) Build();
}

bool TQVNBTreeRecordIndex::RecordOrder(TQVNCursor& Cursor, TQVNIndexDef& AIndexDef, size_t MaxBytes,
                                       std::vector<TQVNPageItemID>& RecordIDs) {
    WriteDeferredBeforeUse();
    TQVNIndex::CreateIndex(Cursor, AIndexDef);
    AssignKeyRef();
    if (!Cursor.FSession || !BuildsPrivately()) return false;
    TQVNTableData& Table = *FIndexManager->TableData();
    // A key the index would refuse raises where its build raises.
    if (Table.KeepsKeysUnique(*FIndexDef)) return false;
    TTableReader Reading(Cursor, *Cursor.FSession, Table);
    const size_t EntrySize = static_cast<size_t>(Keys().ShortKeySize()) + kReferenceSize;
    std::vector<uint8_t> Entries;
    TSortKeys SortKeys;
    SortKeys.Exact = Keys().HasSortKeys();
    while (Reading.Next()) {
        GatherEntry(*Reading.Reader, Entries, EntrySize, SortKeys);
        if (Entries.size() / EntrySize * (EntrySize + kSortBytesPerEntry + sizeof(TQVNPageItemID)) +
                SortKeys.Bytes.size() >
            MaxBytes)
            return false;
    }
    const std::vector<uint32_t> Order = SortedEntryOrder(SessionIDOf(*Reading.Reader), Entries, EntrySize, SortKeys);
    RecordIDs.clear();
    RecordIDs.reserve(Order.size());
    for (uint32_t i : Order)
        RecordIDs.push_back(RecordIDOf(Entries.data() + size_t{i} * EntrySize + EntrySize - kReferenceSize));
    return true;
}

void TQVNBTreeRecordIndex::GatherEntry(const TQVNCursor& Reader, std::vector<uint8_t>& Entries, size_t EntrySize,
                                       TSortKeys& SortKeys) {
    TQVNRecordKeyRef& KeyRef = Keys();
    const size_t KeySize = EntrySize - kReferenceSize;
    const size_t At = Entries.size();
    Entries.resize(At + EntrySize);
    KeyRef.MakeShortKeyFromRecordBuffer(Reader.FCurrentRecordBuffer, Entries.data() + At);
    WriteUnaligned<int32_t>(Entries.data() + At + KeySize, Reader.CurrentRecordID.PageNo);
    WriteUnaligned<uint16_t>(Entries.data() + At + KeySize + 4, Reader.CurrentRecordID.ItemNo);
    SortKeys.Add(KeyRef, Entries.data() + At);
}

void TQVNBTreeRecordIndex::TSortKeys::Add(const TQVNRecordKeyRef& KeyRef, const uint8_t* Key) {
    if (!Exact) return;
    bool ReachesCut = false;
    if (KeyRef.AppendSortKey(Key, Bytes, ReachesCut)) {
        Ends.push_back(static_cast<uint32_t>(Bytes.size()));
        ReachCut.push_back(ReachesCut ? 1 : 0);
        return;
    }
    Exact = false;
    Bytes = std::string();
    Ends = std::vector<uint32_t>();
    ReachCut = std::vector<uint8_t>();
}

bool TQVNBTreeRecordIndex::BuildsPrivately() const {
    if (FIndexDef && FIndexDef->Temporary) return true;
    return FIndexManager && dynamic_cast<const TQVNInProcessTableData*>(FIndexManager->TableData()) != nullptr;
}

namespace {

// An entry of a level being built: its key (the first key below it) and its
// reference bytes, both held by the build.
struct TBuiltEntry {
    const uint8_t* Key;
    const uint8_t* Reference;
};

void FillBuiltPage(TQVNBTreePage& Page, bool Leaf, const std::vector<TBuiltEntry>& Level, size_t From,
                   size_t Count) {
    Page.SetIsLeaf(Leaf);
    Page.SetEntryCount(static_cast<int32_t>(Count));
    for (size_t i = 0; i < Count; ++i) {
        const int32_t Position = static_cast<int32_t>(i);
        Page.UpdateKey(Position, Level[From + i].Key);
        Page.UpdateReference(Position, Level[From + i].Reference);
    }
    Page.SetIsDirty(true);
}

}  // namespace

std::vector<uint32_t> TQVNBTreeRecordIndex::SortedEntryOrder(int32_t SessionID, const std::vector<uint8_t>& Entries,
                                                            size_t EntrySize, const TSortKeys& SortKeys) {
    TQVNRecordKeyRef& KeyRef = Keys();
    const size_t KeySize = static_cast<size_t>(KeyRef.ShortKeySize());
    const size_t Count = Entries.size() / EntrySize;
    if (Count > UINT32_MAX) throw platform::EIntOverflow();
    std::vector<uint32_t> Order(Count);
    std::iota(Order.begin(), Order.end(), 0u);
    const uint8_t* Base = Entries.data();
    const auto ByReference = [&](uint32_t A, uint32_t B) {
        return TQVNBTreeKeyRef::CompareReferences(Base + size_t{A} * EntrySize + KeySize,
                                                  Base + size_t{B} * EntrySize + KeySize, kReferenceSize);
    };
    if (SortKeys.Exact) {
        const char* Bytes = SortKeys.Bytes.data();
        const uint32_t* Ends = SortKeys.Ends.data();
        const uint8_t* ReachCut = SortKeys.ReachCut.data();
        const auto Less = [&](uint32_t A, uint32_t B) {
            const uint32_t SizeA = Ends[A + 1] - Ends[A], SizeB = Ends[B + 1] - Ends[B];
            int c = std::memcmp(Bytes + Ends[A], Bytes + Ends[B], std::min(SizeA, SizeB));
            if (c == 0 && (ReachCut[A] || ReachCut[B]))
                c = KeyRef.CompareShortKeys(Base + size_t{A} * EntrySize, Base + size_t{B} * EntrySize, true,
                                            SessionID, Base + size_t{A} * EntrySize + KeySize,
                                            Base + size_t{B} * EntrySize + KeySize);
            else if (c == 0 && SizeA != SizeB)
                c = SizeA < SizeB ? -1 : 1;
            if (c == 0) c = ByReference(A, B);
            return c < 0;
        };
        // Most pairs differ within their first eight key bytes: those bytes
        // sit beside the entry number and decide without reaching into the
        // keys. A difference past either key's end, or none, is left to the
        // whole comparison, so the order is the same.
        struct TPrefixed {
            uint64_t Prefix;
            uint32_t Entry;
            uint32_t Known;
        };
        std::vector<TPrefixed> Prefixed(Count);
        for (size_t i = 0; i < Count; ++i) {
            const uint32_t Known = std::min<uint32_t>(Ends[i + 1] - Ends[i], 8);
            uint64_t Prefix = 0;
            for (uint32_t k = 0; k < 8; ++k)
                Prefix = (Prefix << 8) | (k < Known ? static_cast<uint8_t>(Bytes[Ends[i] + k]) : 0u);
            Prefixed[i] = {Prefix, static_cast<uint32_t>(i), Known};
        }
        std::sort(Prefixed.begin(), Prefixed.end(), [&](const TPrefixed& A, const TPrefixed& B) {
            if (const uint64_t Differ = A.Prefix ^ B.Prefix) {
                const uint32_t At = static_cast<uint32_t>(__builtin_clzll(Differ)) / 8;
                if (At < std::min(A.Known, B.Known)) return A.Prefix < B.Prefix;
            }
            return Less(A.Entry, B.Entry);
        });
        for (size_t i = 0; i < Count; ++i) Order[i] = Prefixed[i].Entry;
    } else {
        std::sort(Order.begin(), Order.end(), [&](uint32_t A, uint32_t B) {
            const uint8_t* EntryA = Base + size_t{A} * EntrySize;
            const uint8_t* EntryB = Base + size_t{B} * EntrySize;
            int c = KeyRef.CompareShortKeys(EntryA, EntryB, true, SessionID, EntryA + KeySize, EntryB + KeySize);
            if (c == 0) c = ByReference(A, B);
            return c < 0;
        });
    }
    return Order;
}

bool TQVNBTreeRecordIndex::BuildFromEntries(int32_t SessionID, std::vector<uint8_t>& Entries, size_t EntrySize,
                                            const TSortKeys& SortKeys, bool KeysUnique) {
    return BuildFromOrder(SessionID, Entries, EntrySize, SortedEntryOrder(SessionID, Entries, EntrySize, SortKeys),
                          KeysUnique);
}

bool TQVNBTreeRecordIndex::BuildFromOrder(int32_t SessionID, std::vector<uint8_t>& Entries, size_t EntrySize,
                                          std::vector<uint32_t> Order, bool KeysUnique) {
    TQVNRecordKeyRef& KeyRef = Keys();
    const size_t KeySize = static_cast<size_t>(KeyRef.ShortKeySize());
    const size_t Count = Entries.size() / EntrySize;
    const uint8_t* Base = Entries.data();
    // Sorted, equal keys are neighbours; the tree's own comparison decides.
    if (KeysUnique)
        for (size_t i = 1; i < Count; ++i) {
            const uint8_t* EntryA = Base + size_t{Order[i - 1]} * EntrySize;
            const uint8_t* EntryB = Base + size_t{Order[i]} * EntrySize;
            if (KeyRef.CompareShortKeys(EntryA, EntryB, true, SessionID, EntryA + KeySize, EntryB + KeySize) == 0)
                return false;
        }
    std::vector<TBuiltEntry> Level(Count);
    for (size_t i = 0; i < Count; ++i) {
        const uint8_t* Entry = Base + size_t{Order[i]} * EntrySize;
        Level[i] = {Entry, Entry + KeySize};
    }
    Order = std::vector<uint32_t>();
    ++FTreeChanges;
    TQVNBTreePageRef Root = TakeRoot(SessionID, 20127);
    // The child page numbers of every level made, as node references.
    std::vector<std::vector<uint8_t>> ChildNumbers;
    bool Leaf = true;
    while (true) {
        const size_t EntryBytes = KeySize + (Leaf ? size_t{kReferenceSize} : 4);
        const size_t PerPage = static_cast<size_t>(Root->PageDataSize() - Root->EntriesOffset()) / EntryBytes;
        if (Level.size() <= PerPage) {
            FillBuiltPage(*Root, Leaf, Level, 0, Level.size());
            return true;
        }
        // The level spread evenly over as few pages as hold it, linked
        // left to right as splits link them.
        const size_t PageCount = (Level.size() + PerPage - 1) / PerPage;
        std::vector<uint8_t>& Numbers = ChildNumbers.emplace_back(PageCount * 4);
        std::vector<TBuiltEntry> Above;
        Above.reserve(PageCount);
        TQVNBTreePageRef Previous;
        size_t From = 0;
        for (size_t p = 0; p < PageCount; ++p) {
            const size_t Left = PageCount - p;
            const size_t Take = (Level.size() - From + Left - 1) / Left;
            TQVNBTreePageRef Page = Root->TakeNewIndexPage(SessionID);
            Page->CopyFrom(*Root, 0, 0);
            Page->SetIsRoot(false);
            Page->SetRightPageNo(-1);
            Page->SetLeftPageNo(Previous ? Previous->PageNo() : -1);
            if (Previous) Previous->SetRightPageNo(Page->PageNo());
            FillBuiltPage(*Page, Leaf, Level, From, Take);
            WriteUnaligned<int32_t>(Numbers.data() + p * 4, Page->PageNo());
            Above.push_back({Level[From].Key, Numbers.data() + p * 4});
            From += Take;
            Previous = std::move(Page);
        }
        Level = std::move(Above);
        Leaf = false;
    }
}

namespace {

// The entries' order (short key then reference, EntrySize bytes each) for a
// key of one ascending whole integer part, as CompareShortKeys gives it: NULL
// first, then by value, then by reference. False for any other key.
bool OneIntegerOrder(const TQVNRecordKeyRef& KeyRef, const std::vector<uint8_t>& Entries, size_t EntrySize,
                     std::vector<uint32_t>& Order) {
    if (KeyRef.PartCount() != 1) return false;
    const TQVNKeyPart& Part = KeyRef.Parts[0];
    if (Part.Descending || Part.AddedSize != 0) return false;
    const size_t KeySize = static_cast<size_t>(KeyRef.ShortKeySize());
    const size_t Offset = static_cast<size_t>(Part.OffsetInShortKeyBuffer);
    uint64_t (*Read)(const uint8_t*) = nullptr;
    constexpr uint64_t kSign = uint64_t{1} << 63;
    switch (Part.WholeInteger) {
        case kikInt16: Read = [](const uint8_t* p) { return uint64_t(int64_t{ReadUnaligned<int16_t>(p)}) ^ kSign; }; break;
        case kikUInt16: Read = [](const uint8_t* p) { return uint64_t{ReadUnaligned<uint16_t>(p)}; }; break;
        case kikInt32: Read = [](const uint8_t* p) { return uint64_t(int64_t{ReadUnaligned<int32_t>(p)}) ^ kSign; }; break;
        case kikUInt32: Read = [](const uint8_t* p) { return uint64_t{ReadUnaligned<uint32_t>(p)}; }; break;
        case kikInt64: Read = [](const uint8_t* p) { return uint64_t(ReadUnaligned<int64_t>(p)) ^ kSign; }; break;
        default: return false;
    }
    const size_t Count = Entries.size() / EntrySize;
    if (Count > UINT32_MAX) throw platform::EIntOverflow();
    struct TValued {
        uint64_t Value;
        uint32_t Entry;
        uint32_t NotNull;
    };
    std::vector<TValued> Valued(Count);
    const uint8_t* Base = Entries.data();
    for (size_t i = 0; i < Count; ++i) {
        const uint8_t* Key = Base + i * EntrySize + Offset;
        const bool Null = Key[0] != 0;
        Valued[i] = {Null ? 0 : Read(Key + 1), static_cast<uint32_t>(i), Null ? 0u : 1u};
    }
    // NULLs first, then the values by a radix sort over the bytes in which
    // they differ (stable, so equal values keep the entries' order), and
    // runs of one key put in reference order.
    std::stable_partition(Valued.begin(), Valued.end(), [](const TValued& V) { return V.NotNull == 0; });
    const auto Values = std::find_if(Valued.begin(), Valued.end(), [](const TValued& V) { return V.NotNull != 0; });
    uint64_t Any = 0, All = ~uint64_t{0};
    for (auto v = Values; v != Valued.end(); ++v) {
        Any |= v->Value;
        All &= v->Value;
    }
    std::vector<TValued> Scratch(static_cast<size_t>(Valued.end() - Values));
    for (int Shift = 0; Shift < 64; Shift += 8) {
        if ((((Any ^ All) >> Shift) & 0xFF) == 0) continue;
        size_t Starts[257] = {};
        for (auto v = Values; v != Valued.end(); ++v) ++Starts[((v->Value >> Shift) & 0xFF) + 1];
        for (size_t b = 1; b < 257; ++b) Starts[b] += Starts[b - 1];
        for (auto v = Values; v != Valued.end(); ++v) Scratch[Starts[(v->Value >> Shift) & 0xFF]++] = *v;
        std::copy(Scratch.begin(), Scratch.end(), Values);
    }
    const auto ByReference = [&](const TValued& A, const TValued& B) {
        return TQVNBTreeKeyRef::CompareReferences(Base + size_t{A.Entry} * EntrySize + KeySize,
                                                  Base + size_t{B.Entry} * EntrySize + KeySize,
                                                  TQVNBTreeRecordIndex::kReferenceSize) < 0;
    };
    for (auto Run = Valued.begin(); Run != Valued.end();) {
        auto End = Run + 1;
        while (End != Valued.end() && End->NotNull == Run->NotNull && End->Value == Run->Value) ++End;
        if (End - Run > 1) std::sort(Run, End, ByReference);
        Run = End;
    }
    Order.resize(Count);
    for (size_t i = 0; i < Count; ++i) Order[i] = Valued[i].Entry;
    return true;
}

}  // namespace

void TQVNBTreeRecordIndex::DropIndex(int32_t SessionID) {
    DropDeferredEntries();
    ++FTreeChanges;
    TQVNBTreePageRef Root = TakeRoot(SessionID, 20119);
    Root->FreeAllPages(SessionID, false);
}

void TQVNBTreeRecordIndex::EmptyIndex(int32_t SessionID) {
    DropDeferredEntries();
    ++FTreeChanges;
    TQVNBTreePageRef Root = TakeRoot(SessionID, 20120);
    Root->FreeAllPages(SessionID, true);
    Root->InitAsRoot();
    Root->SetIsDirty(true);
}

void TQVNBTreeRecordIndex::OpenIndex(const TQVNIndexDef& AIndexDef) {
    ++FTreeChanges;
    TQVNIndex::OpenIndex(AIndexDef);
    AssignKeyRef();
}

void TQVNBTreeRecordIndex::RebuildTemporaryIndex(TQVNCursor& Cursor) {
    DropIndex(SessionIDOf(Cursor));
    CreateIndex(Cursor, *FIndexDef);
}

// ---- navigation ----

// The entries read ahead hold while nothing could have changed what they
// read: the same session, index and record set, the tree unchanged and no
// page's bytes replaced (a rollback, a commit, another process's change).
struct TQVNIndexReadAhead {
    struct TEntry {
        TQVNPageItemID RecordID;
        // The path of FLeaves the entry lies on, with its number there.
        int32_t Leaf = 0;
        int32_t EntryNo = 0;
        TQVNGetRecordResult Result = grrError;
    };
    static constexpr size_t kFirstBatch = 8;
    static constexpr size_t kMaxBatch = 16384;
    static constexpr size_t kBatchBytes = 1 << 20;

    int32_t SessionID = -1;
    int32_t IndexID = -1;
    int32_t TableState = -1;
    uint64_t TreeChanges = 0;
    uint64_t PageEpoch = 0;
    int32_t RecordSize = 0;
    std::vector<TQVNKeyPath> Leaves;
    std::vector<TEntry> Entries;
    // Page, slot and entry number in one sortable number, sorted: the
    // records' page order, and where to find a record's entry.
    static constexpr int kPlaceBits = 16;
    static_assert(kMaxBatch <= size_t{1} << kPlaceBits);
    std::vector<uint64_t> Order;
    std::vector<uint8_t> Records;
    // The entry delivered last.
    size_t At = 0;
    size_t NextBatch = kFirstBatch;

    uint8_t* Slot(size_t n) { return Records.data() + n * static_cast<size_t>(RecordSize); }
    static uint64_t PlaceOf(const TQVNPageItemID& ID) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(ID.PageNo)) << 16 | ID.ItemNo) << kPlaceBits;
    }
    static size_t EntryIn(uint64_t Place) { return static_cast<size_t>(Place & ((uint64_t{1} << kPlaceBits) - 1)); }
    // The entry of the record; Entries.size() for none.
    size_t Find(const TQVNPageItemID& ID) const {
        const uint64_t Place = PlaceOf(ID);
        const auto It = std::lower_bound(Order.begin(), Order.end(), Place);
        return It != Order.end() && (*It >> kPlaceBits) == (Place >> kPlaceBits) ? EntryIn(*It) : Entries.size();
    }
};

TQVNIndexPositionCache::TQVNIndexPositionCache() : Position(std::make_unique<TQVNKeyPath>()) {}
TQVNIndexPositionCache::~TQVNIndexPositionCache() = default;

void TQVNIndexPositionCache::SetReadsAhead(bool On) {
    ReadsAhead = On;
    if (!On) Ahead.reset();
}

void TQVNBTreeRecordIndex::DeliverRecord(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                                         const TQVNKeyPath& Path, TQVNIndexPositionCache* IndexPositionCache,
                                         int32_t TableState) {
    const TQVNPageItemID RecordID = RecordIDAt(SessionID, Path);
    NavigationInfo.GetRecordResult = grrOK;
    NavigationInfo.FirstPosition = false;
    NavigationInfo.LastPosition = false;
    NavigationInfo.RecordID = RecordID;
    const TQVNGetRecordMode Mode = NavigationInfo.GetRecordMode;
    NavigationInfo.GetRecordMode = grmCurrent;
    try {
        Records().GetRecordBuffer(SessionID, NavigationInfo);
    } catch (...) {
        NavigationInfo.GetRecordMode = Mode;
        throw;
    }
    NavigationInfo.GetRecordMode = Mode;
    if (!IndexPositionCache || NavigationInfo.GetRecordResult != grrOK) return;
    IndexPositionCache->IndexID = FIndexDef->ObjectID;
    IndexPositionCache->TableState = TableState;
    IndexPositionCache->RecordID = RecordID;
    if (!IndexPositionCache->Position) IndexPositionCache->Position = std::make_unique<TQVNKeyPath>();
    IndexPositionCache->Position->Assign(Path);
}

namespace {

void AnswerPastEnd(TQVNNavigationInfo& NavigationInfo, bool Forward) {
    NavigationInfo.GetRecordResult = Forward ? grrEOF : grrBOF;
    NavigationInfo.LastPosition = Forward;
    NavigationInfo.FirstPosition = !Forward;
}

}  // namespace

void TQVNBTreeRecordIndex::GetRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                                           TQVNIndexPositionCache* IndexPositionCache, int32_t TableState) {
    WriteDeferredBeforeUse();
    if (NavigationInfo.GetRecordMode == grmCurrent)
        throw EQVNException(20053, "Invalid 'get record' mode for index: grmCurrent");
    if (RootPageNo() == -1) throw EQVNException(20123, kInvalidPageNo);
    const bool Forward = NavigationInfo.GetRecordMode == grmNext;
    // A cursor already past an end stays there rather than being handed the
    // record at that end.
    if (Forward ? NavigationInfo.LastPosition : NavigationInfo.FirstPosition) {
        AnswerPastEnd(NavigationInfo, Forward);
        return;
    }
    TQVNKeyPath Path;
    bool Positioned;
    bool OnRecord = false;
    if (NavigationInfo.FirstPosition) {
        Positioned = GetFirstPosition(SessionID, Path);
    } else if (NavigationInfo.LastPosition) {
        Positioned = GetLastPosition(SessionID, Path);
    } else {
        OnRecord = true;
        const TQVNIndexPositionCache* Cache = IndexPositionCache;
        if (Cache && Cache->Position && Cache->Position->Count > 0 && Cache->IndexID == FIndexDef->ObjectID &&
            SameRecordID(Cache->RecordID, NavigationInfo.RecordID) && Cache->TableState == TableState) {
            Path.Assign(*Cache->Position);
            Positioned = true;
        } else {
            Positioned = GetIndexPosition(SessionID, NavigationInfo.RecordID, NavigationInfo.RecordBuffer, Path);
        }
    }
    if (!Positioned) {
        NavigationInfo.GetRecordResult = grrError;
        return;
    }
    if (OnRecord && !StepPosition(SessionID, Path, Forward)) {
        AnswerPastEnd(NavigationInfo, Forward);
        return;
    }
    if (Forward && IndexPositionCache && IndexPositionCache->ReadsAhead)
        ReadAheadAndDeliver(SessionID, NavigationInfo, Path, *IndexPositionCache, TableState);
    else
        DeliverRecord(SessionID, NavigationInfo, Path, IndexPositionCache, TableState);
}

bool TQVNBTreeRecordIndex::GetNextRecordReadAhead(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                                                  TQVNIndexPositionCache& Cache, int32_t TableState) {
    WriteDeferredBeforeUse();
    TQVNIndexReadAhead* Ahead = Cache.Ahead.get();
    if (!Ahead || Ahead->Entries.empty() || Ahead->SessionID != SessionID ||
        Ahead->IndexID != FIndexDef->ObjectID || Ahead->TableState != TableState ||
        Ahead->TreeChanges != FTreeChanges || Ahead->PageEpoch != Pages()->ChangeEpoch() ||
        Ahead->RecordSize != Records().RecordBufferSize())
        return false;
    // Most often the cursor stands where the batch left it; after a jump
    // back (a bookmark) it may stand on any entry of the batch. An index
    // holds each record once.
    const auto Holds = [&](size_t n) { return SameRecordID(Ahead->Entries[n].RecordID, NavigationInfo.RecordID); };
    size_t Current = Ahead->At;
    if (Current >= Ahead->Entries.size() || !Holds(Current)) Current = Ahead->Find(NavigationInfo.RecordID);
    if (Current + 1 >= Ahead->Entries.size() || Ahead->Entries[Current].Result != grrOK) return false;
    DeliverAheadEntry(SessionID, NavigationInfo, *Ahead, Current + 1, Cache, TableState);
    return true;
}

void TQVNBTreeRecordIndex::ReadAheadAndDeliver(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                                               const TQVNKeyPath& Path, TQVNIndexPositionCache& Cache,
                                               int32_t TableState) {
    if (!Cache.Ahead) Cache.Ahead = std::make_unique<TQVNIndexReadAhead>();
    TQVNIndexReadAhead& Ahead = *Cache.Ahead;
    // A walk that went on past the last batch reads the next one larger.
    const bool WalkGoesOn = !Ahead.Entries.empty() && Ahead.At + 1 == Ahead.Entries.size() &&
                            SameRecordID(Ahead.Entries[Ahead.At].RecordID, NavigationInfo.RecordID);
    const size_t RecordSize = static_cast<size_t>(std::max(Records().RecordBufferSize(), 1));
    const size_t Batch = WalkGoesOn ? std::min({Ahead.NextBatch * 2, TQVNIndexReadAhead::kMaxBatch,
                                                std::max<size_t>(TQVNIndexReadAhead::kBatchBytes / RecordSize, 1)})
                                    : TQVNIndexReadAhead::kFirstBatch;
    // Holds nothing until read whole.
    Ahead.SessionID = -1;
    Ahead.Entries.clear();
    Ahead.Leaves.clear();
    Ahead.NextBatch = Batch;
    // The first entry fails as the direct read would; a failure further on
    // ends the batch there, and the walk meets it again in its turn.
    TQVNKeyPath Step;
    Step.Assign(Path);
    // The walk's leaf is taken once for all its entries.
    TQVNBTreePageRef Leaf;
    int32_t LeafNo = -1;
    const TQVNPageItemID First = RecordIDAt(SessionID, Step, Leaf, LeafNo);
    try {
        for (TQVNPageItemID ID = First; Ahead.Entries.size() < Batch;) {
            if (Ahead.Leaves.empty() || !Ahead.Leaves.back().SameLeaf(Step)) Ahead.Leaves.emplace_back().Assign(Step);
            Ahead.Entries.push_back(
                {ID, static_cast<int32_t>(Ahead.Leaves.size() - 1), Step.Items[Step.Count - 1].EntryNo, grrError});
            if (Ahead.Entries.size() == Batch || !StepPosition(SessionID, Step, true)) break;
            ID = RecordIDAt(SessionID, Step, Leaf, LeafNo);
        }
    } catch (...) {
    }
    Leaf.reset();
    const size_t Count = Ahead.Entries.size();
    std::vector<uint64_t>& Order = Ahead.Order;
    Order.resize(Count);
    for (size_t n = 0; n < Count; ++n) Order[n] = TQVNIndexReadAhead::PlaceOf(Ahead.Entries[n].RecordID) | n;
    std::sort(Order.begin(), Order.end());
    Ahead.RecordSize = static_cast<int32_t>(RecordSize);
    Ahead.Records.resize(Count * RecordSize);
    std::vector<TQVNPageItemID> IDs(Count);
    std::vector<uint8_t*> Buffers(Count);
    std::vector<TQVNGetRecordResult> Results(Count, grrError);
    for (size_t i = 0; i < Count; ++i) {
        const size_t n = TQVNIndexReadAhead::EntryIn(Order[i]);
        IDs[i] = Ahead.Entries[n].RecordID;
        Buffers[i] = Ahead.Slot(n);
    }
    size_t Done = 0;
    try {
        Records().GetRecordBuffers(SessionID, IDs.data(), Buffers.data(), Results.data(), Count, Done);
    } catch (...) {
        // The entries not read are read one by one when their turn comes.
    }
    for (size_t i = 0; i < Done && i < Count; ++i)
        Ahead.Entries[TQVNIndexReadAhead::EntryIn(Order[i])].Result = Results[i];
    Ahead.SessionID = SessionID;
    Ahead.IndexID = FIndexDef->ObjectID;
    Ahead.TableState = TableState;
    Ahead.TreeChanges = FTreeChanges;
    Ahead.PageEpoch = Pages()->ChangeEpoch();
    DeliverAheadEntry(SessionID, NavigationInfo, Ahead, 0, Cache, TableState);
}

void TQVNBTreeRecordIndex::DeliverAheadEntry(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                                             TQVNIndexReadAhead& Ahead, size_t EntryNo, TQVNIndexPositionCache& Cache,
                                             int32_t TableState) {
    const TQVNIndexReadAhead::TEntry& Entry = Ahead.Entries[EntryNo];
    TQVNKeyPath& Path = Ahead.Leaves[static_cast<size_t>(Entry.Leaf)];
    Path.Items[Path.Count - 1].EntryNo = Entry.EntryNo;
    Ahead.At = EntryNo;
    if (Entry.Result != grrOK) {
        // Read as without the batch, with whatever answer that gives.
        DeliverRecord(SessionID, NavigationInfo, Path, &Cache, TableState);
        return;
    }
    if (NavigationInfo.RecordBuffer)
        std::memcpy(NavigationInfo.RecordBuffer, Ahead.Slot(EntryNo), static_cast<size_t>(Ahead.RecordSize));
    NavigationInfo.GetRecordResult = grrOK;
    NavigationInfo.FirstPosition = false;
    NavigationInfo.LastPosition = false;
    NavigationInfo.RecordID = Entry.RecordID;
    Cache.IndexID = FIndexDef->ObjectID;
    Cache.TableState = TableState;
    Cache.RecordID = Entry.RecordID;
    if (!Cache.Position) Cache.Position = std::make_unique<TQVNKeyPath>();
    Cache.Position->Assign(Path);
}

void TQVNBTreeRecordIndex::GetClosestRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                                                  TQVNIndexPositionCache* IndexPositionCache, int32_t TableState) {
    WriteDeferredBeforeUse();
    if (RootPageNo() == -1) throw EQVNException(20293, kInvalidPageNo);
    RequirePointer(NavigationInfo.RecordBuffer);
    const bool Forward = NavigationInfo.GetRecordMode == grmNext;
    const Buffer Key = ShortKeyOf(NavigationInfo.RecordBuffer);
    TQVNKeyPath Path;
    bool Found;
    {
        TQVNBTreePageRef Root = TakeRoot(SessionID, 20293);
        Found = Root->FindByCondition(SessionID, Forward, Key.data(), Forward ? scGreater : scLower, Path);
    }
    if (!Found) {
        AnswerPastEnd(NavigationInfo, Forward);
        return;
    }
    DeliverRecord(SessionID, NavigationInfo, Path, IndexPositionCache, TableState);
}

// ---- positions ----

std::unique_ptr<TQVNKeyPath> TQVNBTreeRecordIndex::CreateIndexPosition() { return std::make_unique<TQVNKeyPath>(); }

void TQVNBTreeRecordIndex::FreeIndexPosition(std::unique_ptr<TQVNKeyPath>& IndexPosition) { IndexPosition.reset(); }

bool TQVNBTreeRecordIndex::GetIndexPosition(int32_t SessionID, const TQVNPageItemID& RecordID,
                                            const uint8_t* RecordBuffer, TQVNKeyPath& IndexPosition) {
    WriteDeferredBeforeUse();
    TQVNBTreePageRef Root = TakeRoot(SessionID, 20124);
    RequirePointer(RecordBuffer);
    IndexPosition.Clear();
    const Buffer Key = ShortKeyOf(RecordBuffer);
    const Buffer Reference = ReferenceOf(RecordID);
    return Root->FindEntry(SessionID, Key.data(), Reference.data(), IndexPosition);
}

int TQVNBTreeRecordIndex::CompareRecordPositionsInIndex(const TQVNKeyPath& RecordPosition1,
                                                        const TQVNKeyPath& RecordPosition2) {
    if (RecordPosition1.Count <= 0) throw EQVNException(10384, "Nil pointer occured");
    if (RecordPosition2.Count <= 0) throw EQVNException(10385, "Nil pointer occured");
    return RecordPosition1.Compare(RecordPosition2);
}

// ---- record numbers ----

int64_t TQVNBTreeRecordIndex::GetRecNoByRecordID(int32_t SessionID, const TQVNPageItemID& RecordID,
                                                 const uint8_t* RecordBuffer) {
    WriteDeferredBeforeUse();
    TQVNKeyPath Path;
    if (!GetIndexPosition(SessionID, RecordID, RecordBuffer, Path)) return -1;
    const TQVNKeyPathItem& Item = Path.Items[Path.Count - 1];
    int64_t RecNo = int64_t{Item.EntryNo} + 1;
    int32_t PageNo;
    {
        TQVNBTreePageRef Leaf = TakePage(SessionID, Item.PageNo);
        PageNo = Leaf->LeftPageNo();
    }
    // A damaged chain that loops would never end: no chain is longer than
    // the pages there are.
    const int64_t Limit = int64_t{Pages()->PageCount()} + 1;
    for (int64_t Steps = 0; PageNo != -1; ++Steps) {
        if (Steps > Limit) throw EQVNException(20032, kQVNCircularLinksText, {PageNo, -1});
        TQVNBTreePageRef Leaf = TakePage(SessionID, PageNo);
        RecNo += Leaf->EntryCount();
        PageNo = Leaf->LeftPageNo();
    }
    return RecNo;
}

// Record numbers count from 1: anything outside 1..entry count is refused
// alike, and no entry is read outside its page.
TQVNPageItemID TQVNBTreeRecordIndex::GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo) {
    WriteDeferredBeforeUse();
    TQVNKeyPath Path;
    if (!GetFirstPosition(SessionID, Path)) throw EQVNException(20074, "Cannot retrieve record from empty index");
    static constexpr const char* kBeyondCount = "Cannot set RecNo greater than RecordCount";
    if (RecNo < 1) throw EQVNException(20075, kBeyondCount);
    int32_t PageNo = Path.Items[Path.Count - 1].PageNo;
    int64_t Before = 0;
    const int64_t Limit = int64_t{Pages()->PageCount()} + 1;
    for (int64_t Steps = 0; PageNo != -1; ++Steps) {
        if (Steps > Limit) throw EQVNException(20032, kQVNCircularLinksText, {PageNo, -1});
        TQVNBTreePageRef Leaf = TakePage(SessionID, PageNo);
        const int32_t Count = Leaf->EntryCount();
        if (RecNo <= Before + Count)
            return RecordIDOf(Leaf->Controller().GetPReference(static_cast<int32_t>(RecNo - Before - 1)));
        Before += Count;
        PageNo = Leaf->RightPageNo();
    }
    throw EQVNException(20075, kBeyondCount);
}

void TQVNBTreeRecordIndex::GetRecordIDByIndexPosition(int32_t SessionID, const TQVNKeyPath& IndexPos,
                                                      TQVNPageItemID& RecordID) {
    WriteDeferredBeforeUse();
    if (IndexPos.Count <= 0 || IndexPos.Count > kQVNKeyPathMaxLevels) throw EQVNException(20068, kInvalidPosition);
    TQVNBTreePageRef Page = TakeRoot(SessionID, 20121);
    for (int32_t Level = 0;; ++Level) {
        const bool Last = Level == IndexPos.Count - 1;
        const int32_t EntryNo = IndexPos.Items[Level].EntryNo;
        if (Page->IsLeaf() != Last || EntryNo < 0 || EntryNo >= Page->EntryCount())
            throw EQVNException(20068, kInvalidPosition);
        const uint8_t* Reference = Page->Controller().GetPReference(EntryNo);
        if (Last) {
            RecordID = RecordIDOf(Reference);
            return;
        }
        const int32_t ChildPageNo = ReadUnaligned<int32_t>(Reference);
        Page.reset();
        Page = TakePage(SessionID, ChildPageNo);
    }
}

// ---- DISTINCT ----

void TQVNBTreeRecordIndex::ApplyDistinctToRecordBitmap(int32_t SessionID, TQVNRecordBitmap& Bitmap,
                                                       int32_t DistinctFieldCount) {
    WriteDeferredBeforeUse();
    TQVNRecordKeyRef& KeyRef = Keys();
    TKeyCompareScope Scope(KeyRef, DistinctFieldCount);
    TQVNKeyPath Path;
    if (!GetFirstPosition(SessionID, Path)) return;
    const int32_t IndexID = FIndexDef->ObjectID;
    const size_t KeySize = static_cast<size_t>(KeyRef.ShortKeySize());
    Buffer Key(std::max<size_t>(KeySize, 1)), Reference(kReferenceSize);
    Buffer KeptKey(Key.size()), KeptReference(kReferenceSize);
    bool HaveKept = false;
    do {
        {
            const TQVNKeyPathItem& Item = Path.Items[Path.Count - 1];
            TQVNBTreePageRef Leaf = TakePage(SessionID, Item.PageNo);
            if (Item.EntryNo < 0 || Item.EntryNo >= Leaf->EntryCount()) throw EQVNException(20068, kInvalidPosition);
            std::copy_n(Leaf->Controller().GetPKey(Item.EntryNo), KeySize, Key.begin());
            std::copy_n(Leaf->Controller().GetPReference(Item.EntryNo), kReferenceSize, Reference.begin());
        }
        if (!Bitmap.IsRecordVisible(IndexID, Path)) continue;
        if (HaveKept && KeyRef.CompareShortKeys(Key.data(), KeptKey.data(), true, SessionID, Reference.data(),
                                                KeptReference.data()) == 0) {
            Bitmap.HideRecord(IndexID, Path);
            continue;
        }
        KeptKey.swap(Key);
        KeptReference.swap(Reference);
        HaveKept = true;
    } while (StepPosition(SessionID, Path, true));
}

// ---- range scans ----

bool& QVNReuseSearchInfos() {
    static bool Reuse = true;
    return Reuse;
}

void TQVNBTreeSearchInfo::Reset() {
    GoForward = true;
    Started = false;
    HasEndPosition = false;
    EndPosition.Clear();
    EndPosition.PositionType = kppUnknown;
    EndPosition.IndexState = 0;
    CurrentPosition.Clear();
    CurrentPosition.PositionType = kppUnknown;
    CurrentPosition.IndexState = 0;
    LeafIDs.PageNo = -1;
    LeafIDs.SessionID = 0;
    LeafIDs.TreeChanges = 0;
    LeafIDs.PageEpoch = 0;
    LeafIDs.References.clear();
    LeafIDs.ExpectsRecords = false;
}

std::unique_ptr<TQVNIndexSearchInfo> TQVNBTreeRecordIndex::CreateSearchInfo() {
    if (FSpareSearchInfo) return std::move(FSpareSearchInfo);
    return std::make_unique<TQVNBTreeSearchInfo>();
}

void TQVNBTreeRecordIndex::FreeSearchInfo(std::unique_ptr<TQVNIndexSearchInfo>& SearchInfo) {
    // One is kept: searches nest no deeper than a scan inside a scan, and a
    // second one made then is freed.
    if (auto* Info = BTreeSearchInfoOf(SearchInfo.get()); Info && !FSpareSearchInfo && QVNReuseSearchInfos()) {
        Info->Reset();
        SearchInfo.release();
        FSpareSearchInfo.reset(Info);
        return;
    }
    SearchInfo.reset();
}

bool TQVNBTreeRecordIndex::FindRecord(int32_t SessionID, bool Restart, bool GoForward,
                                      const TQVNScanSearchCondition* StartScanCondition,
                                      const TQVNScanSearchCondition* EndScanCondition, uint8_t* RecordBuffer,
                                      TQVNPageItemID& RecordID, TQVNIndexSearchInfo& SearchInfo) {
    WriteDeferredBeforeUse();
    auto* Info = BTreeSearchInfoOf(&SearchInfo);
    if (!Info) throw EQVNException(20077, kPointerIsNil);
    if (Restart && Info->Started) throw EQVNException(20078, "Index error: invalid params");
    TQVNKeyPath& Current = Info->CurrentPosition;
    // An equality on the whole key of an index that holds each key once
    // finds its one entry: that entry is also where the range ends, and the
    // index need not be searched for the end.
    const bool OneEntry = !Info->Started && StartScanCondition &&
                          (!EndScanCondition || EndScanCondition == StartScanCondition) &&
                          FindsOneEntry(*StartScanCondition);
    // A restarted one-entry search ends where its descent ended, with no
    // take in between that could read the leaf again: the id the descent
    // read is the one there, and the leaf is not taken a second time.
    uint8_t FoundReference[kReferenceSize];
    const bool KeepsFound = OneEntry && Restart;
    if (Restart || !Info->Started) {
        if (StartScanCondition) {
            const bool Partial = StartScanCondition->PartialCompare;
            if (!FindByScanCondition(SessionID, *StartScanCondition, StartScanCondition->KeyFieldCount, Partial,
                                     GoForward, Current, KeepsFound ? FoundReference : nullptr))
                return false;
            if (OneEntry) {
                Info->EndPosition.Assign(Current);
                Info->HasEndPosition = true;
            }
            if (!Restart) {
                TQVNKeyPath Given;
                if (!GetIndexPosition(SessionID, RecordID, RecordBuffer, Given)) return false;
                const int c = Given.Compare(Current);
                // A record before the start: one step back, so that the
                // step below lands on the start. A record in the index
                // before the start means the start is no edge of it.
                if (GoForward ? c < 0 : c > 0)
                    StepPosition(SessionID, Current, !GoForward);
                else
                    Current.Assign(Given);
            }
        } else if (Restart) {
            if (!(GoForward ? GetFirstPosition(SessionID, Current) : GetLastPosition(SessionID, Current)))
                return false;
        } else if (!GetIndexPosition(SessionID, RecordID, RecordBuffer, Current)) {
            return false;
        }
    }
    if (!Info->Started && StartScanCondition && !OneEntry) {
        const TQVNScanSearchCondition& EndCondition = EndScanCondition ? *EndScanCondition : *StartScanCondition;
        if (!FindByScanCondition(SessionID, EndCondition, EndCondition.KeyFieldCount,
                                 StartScanCondition->PartialCompare, !GoForward, Info->EndPosition))
            return false;
        Info->HasEndPosition = true;
    }
    const bool Forward = Info->Started ? Info->GoForward : GoForward;
    if (!Restart && !StepPosition(SessionID, Current, Forward)) return false;
    if (Info->HasEndPosition) {
        const int c = Current.Compare(Info->EndPosition);
        if (Forward ? c > 0 : c < 0) return false;
    }
    RecordID = KeepsFound ? FoundRecordID(SessionID, *Info, FoundReference) : ScanRecordID(SessionID, *Info);
    if (!Info->Started) {
        Info->GoForward = GoForward;
        Info->Started = true;
    }
    return true;
}

bool TQVNBTreeRecordIndex::FindsOneEntry(const TQVNScanSearchCondition& Condition) const {
    if (Condition.Condition != scEqual || Condition.PartialCompare || !FIndexDef || !FIndexManager) return false;
    const TQVNTableData* Table = FIndexManager->TableData();
    return Table && Condition.KeyFieldCount >= FIndexDef->ColumnCount() && Table->KeepsKeysUnique(*FIndexDef);
}

const TQVNKeyPath* TQVNBTreeRecordIndex::FoundPlace(const TQVNIndexSearchInfo& SearchInfo) const {
    const auto* Info = BTreeSearchInfoOf(&SearchInfo);
    return Info && Info->Started ? &Info->CurrentPosition : nullptr;
}

bool TQVNBTreeRecordIndex::GetPositionAt(int32_t SessionID, const TQVNKeyPath* Place, const TQVNPageItemID& RecordID,
                                         const uint8_t* RecordBuffer, TQVNKeyPath& IndexPosition) {
    WriteDeferredBeforeUse();
    const TQVNKeyPath* Path = Place;
    if (Path && RecordBuffer && Path->Count > 0 && Path->Count <= kQVNKeyPathMaxLevels) {
        // The entry is trusted only as far as a search would find it: the same
        // record id under the record's own key; anything else searches.
        const TQVNKeyPathItem& Item = Path->Items[Path->Count - 1];
        const Buffer Key = ShortKeyOf(RecordBuffer);
        const Buffer Reference = ReferenceOf(RecordID);
        bool Same;
        {
            TQVNBTreePageRef Leaf = TakePage(SessionID, Item.PageNo);
            Same = Leaf->IsLeaf() && Item.EntryNo >= 0 && Item.EntryNo < Leaf->EntryCount() &&
                   TQVNBTreeKeyRef::CompareReferences(Reference.data(), Leaf->Controller().GetPReference(Item.EntryNo),
                                                      kReferenceSize) == 0 &&
                   Keys().CompareShortKeys(Key.data(), Leaf->Controller().GetPKey(Item.EntryNo), true, SessionID,
                                           nullptr, Leaf->Controller().GetPReference(Item.EntryNo)) == 0;
        }
        if (Same) {
            IndexPosition.Assign(*Path);
            return true;
        }
    }
    return GetIndexPosition(SessionID, RecordID, RecordBuffer, IndexPosition);
}

// ---- comparisons and estimates ----

int TQVNBTreeRecordIndex::CompareRecordBuffersByIndex(const uint8_t* Buffer1, const uint8_t* Buffer2,
                                                      int32_t IndexFieldCount) {
    RequirePointer(Buffer1);
    RequirePointer(Buffer2);
    TQVNRecordKeyRef& KeyRef = Keys();
    // Every changed record compares its old and new keys in each index
    // twice: keys of the usual sizes are built on the stack.
    constexpr size_t kStackKeySize = 512;
    const size_t size = static_cast<size_t>(std::max(KeyRef.FullKeySize(), 1));
    uint8_t stackKeys[2 * kStackKeySize];
    Buffer heapKeys;
    uint8_t* Key1 = stackKeys;
    if (size > kStackKeySize) {
        heapKeys.resize(2 * size);
        Key1 = heapKeys.data();
    } else {
        std::memset(stackKeys, 0, 2 * size);
    }
    uint8_t* const Key2 = Key1 + size;
    KeyRef.MakeFullKeyFromRecordBuffer(Buffer1, Key1);
    KeyRef.MakeFullKeyFromRecordBuffer(Buffer2, Key2);
    TKeyCompareScope Scope(KeyRef, IndexFieldCount);
    return KeyRef.CompareFullKeys(Key1, Key2);
}

int TQVNBTreeRecordIndex::CompareConditions(const TQVNScanSearchCondition& Condition1,
                                            const TQVNScanSearchCondition&) {
    switch (Condition1.Condition) {
        case scGreater:
        case scGreaterEqual: return -1;
        case scLower:
        case scLowerEqual: return 1;
        default: return 0;
    }
}

int64_t TQVNBTreeRecordIndex::GetApproxRangeRecordCount(int32_t SessionID, int64_t TableRecordCount,
                                                        const TQVNScanSearchCondition& RangeCondition1,
                                                        const TQVNScanSearchCondition& RangeCondition2) {
    WriteDeferredBeforeUse();
    if (RootPageNo() == -1) throw EQVNException(20125, kInvalidPageNo);
    const bool FirstIsLower = CompareConditions(RangeCondition1, RangeCondition2) == -1;
    const TQVNScanSearchCondition& Lower = FirstIsLower ? RangeCondition1 : RangeCondition2;
    const TQVNScanSearchCondition& Upper = FirstIsLower ? RangeCondition2 : RangeCondition1;
    TQVNKeyPath LowerPath, UpperPath;
    if (!FindByScanCondition(SessionID, Lower, Lower.KeyFieldCount, false, true, LowerPath)) return 0;
    if (!FindByScanCondition(SessionID, Upper, Lower.KeyFieldCount, false, false, UpperPath)) return 0;
    const double Count = (UpperPath.GetApproxRecNoInPercents() - LowerPath.GetApproxRecNoInPercents()) *
                         static_cast<double>(TableRecordCount);
    if (!(Count > 0) || TableRecordCount <= 0) return 0;
    if (Count >= static_cast<double>(TableRecordCount)) return TableRecordCount;
    return std::min(RoundHalfToEven(Count), TableRecordCount);
}

// ---- uniqueness ----

bool TQVNBTreeRecordIndex::CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) {
    if (FDeferred.Active) {
        if (SessionID == FDeferred.SessionID) {
            // The tree is empty: the held keys are all there is to meet.
            if (!FIndexDef->Primary && !FIndexDef->Unique) return true;
            RequirePointer(RecordBuffer);
            ShortKeyInto(RecordBuffer, FDeferred.Probe);
            return !FDeferred.Keys.Contains(FDeferred.Probe.data(), FDeferred.Entries.data());
        }
        WriteDeferredEntries();
    }
    // The check only reads, the root included: an open statement saves no
    // image of what it takes.
    TQVNPageManager& PageManager = *Pages();
    TQVNPageManager::TReadingTakes Reading(PageManager);
    // A key after the rightmost leaf needs no root: the last insert took it
    // under the same conditions.
    if (RecordBuffer && EndPlaceHolds(SessionID, FTreeChanges) && (FIndexDef->Primary || FIndexDef->Unique)) {
        const Buffer& Key = ShortKeyInto(RecordBuffer, FEntryKey);
        FKeyPlace.Valid = false;
        if (FindKeyPlaceAtEnd(SessionID, Key.data(), FTreeChanges, FKeyPlace.Path)) {
            RememberKeyPlace(PageManager, SessionID, RecordBuffer, Key);
            return true;
        }
    }
    if (RootPageNo() == -1) throw EQVNException(20126, kInvalidPageNo);
    TQVNBTreePageRef Root = TakePage(PageManager, SessionID, RootPageNo());
    if (!FIndexDef->Primary && !FIndexDef->Unique) return true;
    RequirePointer(RecordBuffer);
    const Buffer& Key = ShortKeyInto(RecordBuffer, FEntryKey);
    FKeyPlace.Valid = false;
    bool Found = false;
    if (Root->FindKeyPlace(SessionID, Key.data(), FKeyPlace.Path, Found)) {
        if (!Found) RememberKeyPlace(PageManager, SessionID, RecordBuffer, Key);
        return !Found;
    }
    TQVNKeyPath Path;
    return !Root->FindByCondition(SessionID, true, Key.data(), scEqual, Path);
}

void TQVNBTreeRecordIndex::RememberKeyPlace(TQVNPageManager& PageManager, int32_t SessionID,
                                            const uint8_t* RecordBuffer, const Buffer& Key) {
    // Without the shortcuts every insert searches from the root: the long
    // way the kept place is compared with.
    if (!QVNInsertShortcuts()) return;
    FKeyPlace.ByShortKey = FShortKeyWhole;
    if (FKeyPlace.ByShortKey) {
        FKeyPlace.FullKey.assign(Key.begin(), Key.end());
    } else {
        TQVNRecordKeyRef& KeyRef = Keys();
        FKeyPlace.FullKey.resize(static_cast<size_t>(std::max(KeyRef.FullKeySize(), 1)));
        KeyRef.MakeFullKeyFromRecordBuffer(RecordBuffer, FKeyPlace.FullKey.data());
    }
    FKeyPlace.SessionID = SessionID;
    FKeyPlace.RootPageNo = RootPageNo();
    FKeyPlace.TreeChanges = FTreeChanges;
    FKeyPlace.PageEpoch = PageManager.ChangeEpoch();
    FKeyPlace.Valid = true;
}

bool TQVNBTreeRecordIndex::TakeKeyPlace(int32_t SessionID, const uint8_t* RecordBuffer, const Buffer& Key) {
    TKeyPlace& Place = FKeyPlace;
    if (!Place.Valid) return false;
    Place.Valid = false;
    if (Place.SessionID != SessionID || Place.RootPageNo != RootPageNo() || Place.TreeChanges != FTreeChanges ||
        Place.PageEpoch != Pages()->ChangeEpoch() || Place.ByShortKey != FShortKeyWhole)
        return false;
    if (Place.ByShortKey) return Key == Place.FullKey;
    FKeyScratch.resize(Place.FullKey.size());
    Keys().MakeFullKeyFromRecordBuffer(RecordBuffer, FKeyScratch.data());
    return FKeyScratch == Place.FullKey;
}


bool TQVNBTreeRecordIndex::FindNewKeyPlace(int32_t SessionID, const Buffer& Key, TQVNBTreePageRef& Leaf) {
    TQVNPageManager& PageManager = *Pages();
    bool Found = false;
    Leaf.reset();
    const bool KeepsLeaf = QVNInsertShortcuts();
    // The insert counted itself already.
    if (!FindKeyPlaceAtEnd(SessionID, Key.data(), FTreeChanges - 1, FKeyPlace.Path, KeepsLeaf ? &Leaf : nullptr)) {
        TQVNPageManager::TReadingTakes Reading(PageManager);
        TQVNBTreePageRef Root = TakeRoot(SessionID, 20127);
        if (!Root->FindKeyPlace(SessionID, Key.data(), FKeyPlace.Path, Found, KeepsLeaf ? &Leaf : nullptr))
            return false;
        // A root that is the leaf itself stays held for the insert.
        if (KeepsLeaf && !Leaf) Leaf = std::move(Root);
    }
    FKeyPlace.PageEpoch = PageManager.ChangeEpoch();
    if (Found) Leaf.reset();
    return !Found;
}

bool TQVNBTreeRecordIndex::FindKeyPlaceAtEnd(int32_t SessionID, const uint8_t* Key, uint64_t Changes,
                                             TQVNKeyPath& Path, TQVNBTreePageRef* KeptLeaf) {
    if (!EndPlaceHolds(SessionID, Changes)) return false;
    const TQVNKnownLeaf& Known = FEndPlace.Leaf;
    TQVNPageManager& PageManager = *Pages();
    TQVNPageManager::TReadingTakes Reading(PageManager);
    TQVNBTreePageRef Leaf = TakePage(SessionID, Known.LeafPageNo);
    // Taking the leaf may have read it again.
    if (Known.PageEpoch != PageManager.ChangeEpoch() || !Leaf->IsLeaf()) return false;
    const int32_t Count = Leaf->EntryCount();
    if (Count == 0) return false;
    // Every key of the tree sorts at or before the rightmost leaf's last
    // entry, the nodes' keys on the way down included: a key after it meets
    // no key in any node and goes to the last child at every level. Only
    // that entry needs comparing.
    TQVNKeyPathPosition Type = kppUnknown;
    const int32_t Position = Leaf->Controller().FindPositionInPage(true, SessionID, Key, nullptr, Count - 1, Type, 0);
    if (Position != Count || Type == kppOnKey) return false;
    Path.Assign(FEndPlace.Path);
    Path.Items[Path.Count - 1] = {Known.LeafPageNo, Count, Count};
    if (KeptLeaf) *KeptLeaf = std::move(Leaf);
    return true;
}

bool TQVNBTreeRecordIndex::EndPlaceHolds(int32_t SessionID, uint64_t Changes) const {
    const TQVNKnownLeaf& Known = FEndPlace.Leaf;
    return QVNInsertShortcuts() && Known.Valid && Known.SessionID == SessionID && Known.RootPageNo == RootPageNo() &&
           Known.Changes == Changes && Known.PageEpoch == Pages()->ChangeEpoch();
}

void TQVNBTreeRecordIndex::NoteEndPlace(int32_t SessionID, const TQVNKeyPath& Path) {
    TQVNKnownLeaf& Known = FEndPlace.Leaf;
    Known.Valid = false;
    if (Path.Count <= 0) return;
    for (int32_t i = 0; i + 1 < Path.Count; ++i)
        if (Path.Items[i].EntryNo != Path.Items[i].EntryCount - 1) return;
    FEndPlace.Path.Assign(Path);
    Known = {true, SessionID, RootPageNo(), Path.Items[Path.Count - 1].PageNo, FTreeChanges, Pages()->ChangeEpoch()};
}

bool TQVNBTreeRecordIndex::FindEntryPlace(int32_t SessionID, const Buffer& Key, const Buffer& Reference,
                                          TQVNBTreePageRef& Leaf) {
    TQVNPageManager& PageManager = *Pages();
    TQVNKeyPath& Path = FKeyPlace.Path;
    Leaf.reset();
    {
        TQVNPageManager::TReadingTakes Reading(PageManager);
        TQVNBTreePageRef Page = TakeRoot(SessionID, 20127);
        Page->CheckKeyFitsPage();
        if (!QVNInsertShortcuts()) {
            // The long way: the insert takes the leaf again.
            if (!Page->FindEntryPlace(SessionID, Key.data(), Reference.data(), Path)) return false;
        } else {
            // The same descent as the page's FindEntryPlace, keeping the
            // page it ends in.
            Path.Clear();
            while (!Page->IsLeaf()) {
                TQVNBTreeNodeController& Node = Page->NodeController();
                const int32_t Count = Page->EntryCount();
                const int32_t Child = Count > 0 ? Node.ChildForEntry(SessionID, Key.data(), Reference.data()) : -1;
                if (Child < 0 || Child >= Count) return false;
                Path.AddItem(Page->PageNo(), Child, Count);
                Page = TakePage(SessionID, Node.ChildPageNo(Child));
            }
            TQVNKeyPathPosition Type = kppUnknown;
            const int32_t Position =
                Page->LeafController().FindPositionInPage(true, SessionID, Key.data(), Reference.data(), 0, Type, 2);
            Path.AddItem(Page->PageNo(), Position, Page->EntryCount());
            Leaf = std::move(Page);
        }
    }
    FKeyPlace.PageEpoch = PageManager.ChangeEpoch();
    return true;
}

bool TQVNBTreeRecordIndex::InsertAtKeyPlace(int32_t SessionID, const Buffer& Key, const Buffer& Reference,
                                            TQVNBTreePageRef Leaf) {
    TKeyPlace& Place = FKeyPlace;
    TQVNPageManager& PageManager = *Pages();
    if (!Leaf) {
        TQVNPageManager::TReadingTakes Reading(PageManager);
        Leaf = TakePage(PageManager, SessionID, Place.Path.Items[Place.Path.Count - 1].PageNo);
    }
    // Taking the leaf may have read it again.
    if (Place.PageEpoch != PageManager.ChangeEpoch()) return false;
    Leaf->PrepareLeafEntryInsert(Place.Path);
    const int32_t Before = Leaf->EntryCount();
    Leaf->InsertLeafEntryAt(SessionID, Key.data(), Reference.data(), Place.Path);
    // A split leaves the path to the new pages unknown here.
    if (Leaf->EntryCount() == Before + 1)
        NoteEndPlace(SessionID, Place.Path);
    else
        FEndPlace.Leaf.Valid = false;
    return true;
}

bool TQVNBTreeRecordIndex::CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer,
                                           const uint8_t* NewRecordBuffer) {
    if (CompareRecordBuffersByIndex(OldRecordBuffer, NewRecordBuffer, Keys().PartCount()) == 0) return true;
    return CanInsertRecord(SessionID, NewRecordBuffer);
}

// ---- record changes ----

void TQVNBTreeRecordIndex::InsertRecord(TQVNCursor& Cursor) {
    const int32_t SessionID = SessionIDOf(Cursor);
    if (FDeferred.Active) {
        if (SessionID == FDeferred.SessionID) {
            HoldEntry(Cursor.FCurrentRecordBuffer, Cursor.CurrentRecordID);
            return;
        }
        WriteDeferredEntries();
    }
    InsertEntry(SessionID, Cursor.FCurrentRecordBuffer, Cursor.CurrentRecordID);
}

void TQVNBTreeRecordIndex::DeleteRecord(TQVNCursor& Cursor) {
    if (FDeferred.Active && SessionIDOf(Cursor) == FDeferred.SessionID &&
        ForgetDeferredEntry(Cursor.CurrentRecordID))
        return;
    WriteDeferredBeforeUse();
    if (!DeleteEntry(SessionIDOf(Cursor), Cursor.FCurrentRecordBuffer, Cursor.CurrentRecordID))
        throw EQVNException(20027, "Index error: cannot delete entry. Entry not found");
}

// ---- entries held back ----

void TQVNHeldKeySet::Start(size_t KeySize, size_t Stride) {
    FKeySize = KeySize;
    FStride = Stride;
    FSlots = std::vector<uint64_t>();
    FLive = 0;
    FTaken = 0;
}

uint32_t TQVNHeldKeySet::HashOf(const uint8_t* Key) const {
    // Eight bytes a step, mixed at the end: the slot number is the hash's
    // low bits, and integer keys differ mostly in their last bytes.
    uint64_t Hash = FKeySize;
    size_t i = 0;
    for (; i + 8 <= FKeySize; i += 8) {
        uint64_t Word;
        std::memcpy(&Word, Key + i, 8);
        Hash = (Hash ^ Word) * 0x9E3779B97F4A7C15ull;
        Hash ^= Hash >> 32;
    }
    if (i < FKeySize) {
        uint64_t Word = 0;
        std::memcpy(&Word, Key + i, FKeySize - i);
        Hash = (Hash ^ Word) * 0x9E3779B97F4A7C15ull;
    }
    Hash ^= Hash >> 33;
    Hash *= 0xFF51AFD7ED558CCDull;
    Hash ^= Hash >> 33;
    Hash *= 0xC4CEB9FE1A85EC53ull;
    Hash ^= Hash >> 33;
    return static_cast<uint32_t>(Hash);
}

bool TQVNHeldKeySet::Contains(const uint8_t* Key, const uint8_t* Base) const {
    if (FLive == 0) return false;
    const uint64_t Hash = HashOf(Key);
    const size_t Mask = FSlots.size() - 1;
    for (size_t i = Hash & Mask;; i = (i + 1) & Mask) {
        const uint64_t Slot = FSlots[i];
        if (Slot == kEmpty) return false;
        const auto Entry = static_cast<uint32_t>(Slot);
        if (Entry != 0 && (Slot >> 32) == Hash &&
            std::memcmp(Base + size_t{Entry - 1} * FStride, Key, FKeySize) == 0)
            return true;
    }
}

void TQVNHeldKeySet::Rehash(size_t SlotCount) {
    // Allocated before anything changes: out of memory leaves the set whole.
    std::vector<uint64_t> Slots(SlotCount, kEmpty);
    const size_t Mask = SlotCount - 1;
    for (const uint64_t Slot : FSlots) {
        if (static_cast<uint32_t>(Slot) == 0) continue;
        size_t i = (Slot >> 32) & Mask;
        while (Slots[i] != kEmpty) i = (i + 1) & Mask;
        Slots[i] = Slot;
    }
    FSlots.swap(Slots);
    FTaken = FLive;
}

void TQVNHeldKeySet::Add(uint32_t Entry, const uint8_t* Base) {
    if (Entry == UINT32_MAX) throw platform::EIntOverflow();
    // At most half the slots taken, gone ones included. Full of live
    // entries it doubles; where the live ones fill a quarter at most, the
    // gone ones are swept at the same size.
    if ((FTaken + 1) * 2 > FSlots.size()) {
        size_t SlotCount = std::max(FSlots.size(), kFirstSlots);
        if ((FLive + 1) * 4 > SlotCount) SlotCount *= 2;
        while ((FLive + 1) * 2 > SlotCount) SlotCount *= 2;
        Rehash(SlotCount);
    }
    const uint64_t Hash = HashOf(Base + size_t{Entry} * FStride);
    const size_t Mask = FSlots.size() - 1;
    size_t i = Hash & Mask;
    // A gone slot takes the entry: lookups walk past it either way.
    while (static_cast<uint32_t>(FSlots[i]) != 0) i = (i + 1) & Mask;
    if (FSlots[i] == kEmpty) ++FTaken;
    FSlots[i] = (Hash << 32) | (uint64_t{Entry} + 1);
    ++FLive;
}

void TQVNHeldKeySet::Remove(uint32_t Entry, const uint8_t* Base) {
    if (FLive == 0) return;
    const uint64_t Hash = HashOf(Base + size_t{Entry} * FStride);
    const uint64_t Want = (Hash << 32) | (uint64_t{Entry} + 1);
    const size_t Mask = FSlots.size() - 1;
    for (size_t i = Hash & Mask; FSlots[i] != kEmpty; i = (i + 1) & Mask)
        if (FSlots[i] == Want) {
            FSlots[i] = kGone;
            --FLive;
            return;
        }
}

namespace {
constexpr const char* kTestFaultNotWritten = "Index error: entry not written (test fault)";
}  // namespace

bool& QVNDeferIndexEntries() {
    static bool on = true;
    return on;
}

int64_t& QVNDeferredEntriesWrittenBeforeFault() {
    static int64_t count = -1;
    return count;
}

bool TQVNBTreeRecordIndex::DeferEntries(int32_t SessionID) {
    if (FDeferred.Active) return FDeferred.SessionID == SessionID;
    if (!QVNDeferIndexEntries()) return false;
    if (!FIndexDef || !FKeyRef || FIndexDef->Temporary || RootPageNo() == -1 || Keys().PartCount() == 0 ||
        Keys().ShortKeySize() <= 0)
        return false;
    const bool Unique = FIndexDef->Primary || FIndexDef->Unique;
    bool WholeIntegers = true;
    for (const TQVNKeyPart& Part : Keys().Parts) {
        // An integer's key bytes are equal exactly where its values are, a
        // NULL's value bytes stay zero; texts and integers order totally.
        const bool WholeInteger = Part.AddedSize == 0 && Part.WholeInteger != kikNone && Part.WholeInteger != kikDouble;
        if (Unique ? !WholeInteger : !(WholeInteger || IsStringBaseFieldType(Part.DataType))) return false;
        WholeIntegers = WholeIntegers && WholeInteger;
    }
    {
        TQVNPageManager& PageManager = *Pages();
        TQVNPageManager::TReadingTakes Reading(PageManager);
        TQVNBTreePageRef Root = TakePage(PageManager, SessionID, RootPageNo());
        if (!Root->IsLeaf() || Root->EntryCount() != 0) return false;
    }
    TDeferred& Held = FDeferred;
    Held.Unique = Unique;
    Held.WholeIntegers = WholeIntegers;
    Held.SessionID = SessionID;
    Held.KeySize = static_cast<size_t>(Keys().ShortKeySize());
    Held.EntrySize = Held.KeySize + kReferenceSize;
    Held.Entries.clear();
    Held.Gone.clear();
    Held.Keys.Start(Held.KeySize, Held.EntrySize);
    Held.Active = true;
    return true;
}

void TQVNBTreeRecordIndex::HoldEntry(const uint8_t* RecordBuffer, const TQVNPageItemID& RecordID) {
    RequirePointer(RecordBuffer);
    TDeferred& Held = FDeferred;
    const size_t Count = Held.Gone.size();
    if (Count >= TDeferred::kMostEntries) throw platform::EIntOverflow();
    const auto Entry = static_cast<uint32_t>(Count);
    // Zeroed first: bytes the key leaves alone are stored as zeros.
    Held.Entries.resize((Count + 1) * Held.EntrySize, 0);
    uint8_t* At = Held.Entries.data() + Count * Held.EntrySize;
    try {
        Keys().MakeShortKeyFromRecordBuffer(RecordBuffer, At);
        WriteReference(RecordID, At + Held.KeySize);
        Held.Gone.push_back(0);
        if (Held.Unique) Held.Keys.Add(Entry, Held.Entries.data());
    } catch (...) {
        Held.Entries.resize(Count * Held.EntrySize);
        Held.Gone.resize(Count);
        throw;
    }
    ++FTreeChanges;
}

bool TQVNBTreeRecordIndex::ForgetDeferredEntry(const TQVNPageItemID& RecordID) {
    TDeferred& Held = FDeferred;
    if (!Held.Active) return false;
    uint8_t Reference[kReferenceSize];
    WriteReference(RecordID, Reference);
    // Mostly the entry just held, of a record whose statement failed.
    for (size_t i = Held.Gone.size(); i-- > 0;) {
        const uint8_t* Entry = Held.Entries.data() + i * Held.EntrySize;
        if (Held.Gone[i] || std::memcmp(Entry + Held.KeySize, Reference, kReferenceSize) != 0) continue;
        const auto Number = static_cast<uint32_t>(i);
        if (Held.Unique) Held.Keys.Remove(Number, Held.Entries.data());
        if (i + 1 == Held.Gone.size()) {
            Held.Entries.resize(i * Held.EntrySize);
            Held.Gone.pop_back();
        } else {
            Held.Gone[i] = 1;
        }
        ++FTreeChanges;
        return true;
    }
    return false;
}

void TQVNBTreeRecordIndex::DropDeferredEntries() {
    TDeferred& Held = FDeferred;
    Held.Active = false;
    Held.Keys.Clear();
    Held.Entries = std::vector<uint8_t>();
    Held.Gone = std::vector<uint8_t>();
}

void TQVNBTreeRecordIndex::WriteDeferredEntries() {
    TDeferred& Held = FDeferred;
    if (!Held.Active) return;
    // The tree serves from here on, also when a write below fails: the
    // caller then undoes the whole fill.
    std::vector<uint8_t> Entries = std::move(Held.Entries);
    const std::vector<uint8_t> Gone = std::move(Held.Gone);
    DropDeferredEntries();
    const size_t EntrySize = Held.EntrySize;
    const int32_t SessionID = Held.SessionID;
    size_t Live = 0;
    for (size_t i = 0; i < Gone.size(); ++i) {
        if (Gone[i]) continue;
        if (Live != i) std::memmove(Entries.data() + Live * EntrySize, Entries.data() + i * EntrySize, EntrySize);
        ++Live;
    }
    Entries.resize(Live * EntrySize);
    if (Live == 0) return;
    std::vector<uint32_t> Order;
    if (!OneIntegerOrder(Keys(), Entries, EntrySize, Order)) {
        TSortKeys SortKeys;
        SortKeys.Exact = Keys().HasSortKeys();
        for (size_t i = 0; i < Live; ++i) SortKeys.Add(Keys(), Entries.data() + i * EntrySize);
        Order = SortedEntryOrder(SessionID, Entries, EntrySize, SortKeys);
    }
    int64_t& Fault = QVNDeferredEntriesWrittenBeforeFault();
    bool TreeEmpty = false;
    if (Held.WholeIntegers) {
        TQVNPageManager::TReadingTakes Reading(*Pages());
        TQVNBTreePageRef Root = TakeRoot(SessionID, 20127);
        TreeEmpty = Root->IsLeaf() && Root->EntryCount() == 0;
    }
    if (TreeEmpty) {
        // Integer keys sort alike in every tree: the empty tree is built
        // bottom-up, full leaves and nodes over them, as a private build
        // makes it. Repeats the unique check let through stay, as the
        // inserts would have kept them.
        if (Fault == 0) throw EQVNException(20127, kTestFaultNotWritten);
        BuildFromOrder(SessionID, Entries, EntrySize, std::move(Order), false);
        FEndPlace.Leaf.Valid = false;
        if (Fault > 0 && static_cast<size_t>(Fault) < Live) {
            Fault = -1;
            throw EQVNException(20127, kTestFaultNotWritten);
        }
        if (Fault > 0) Fault -= static_cast<int64_t>(Live);
        return;
    }
    // In the tree's order every entry after the first goes after the
    // rightmost leaf's last one. A search compares a cut key by the whole
    // values of the record it was made from: each entry's record is read
    // for it.
    TQVNRecordKeyRef& KeyRef = Keys();
    std::vector<uint8_t> Record;
    if (!FShortKeyWhole) Record.resize(static_cast<size_t>(std::max(KeyRef.LTableData->InMemoryRecordSize(), 1)));
    const uint8_t* const KeyRecord = KeyRef.LRecordBuffer;
    const auto PutBackKeyRecord = [&] { KeyRef.LRecordBuffer = KeyRecord; };
    RunWithFinish([&] { PlaceInOrder(SessionID, Entries, EntrySize, Order, Record); }, PutBackKeyRecord);
}

void TQVNBTreeRecordIndex::PlaceInOrder(int32_t SessionID, const std::vector<uint8_t>& Entries, size_t EntrySize,
                                        const std::vector<uint32_t>& Order, std::vector<uint8_t>& Record) {
    const size_t KeySize = EntrySize - kReferenceSize;
    const bool Unique = FIndexDef->Primary || FIndexDef->Unique;
    int64_t& Fault = QVNDeferredEntriesWrittenBeforeFault();
    Buffer& Key = FEntryKey;
    Buffer& Reference = FEntryReference;
    for (const uint32_t Entry : Order) {
        const uint8_t* At = Entries.data() + size_t{Entry} * EntrySize;
        Key.assign(At, At + KeySize);
        Reference.assign(At + KeySize, At + EntrySize);
        if (!Record.empty()) {
            if (Keys().LTableData->GetRecordByID(SessionID, RecordIDOf(At + KeySize), grmCurrent, Record.data()) !=
                grrOK)
                throw EQVNException(20170, "Cannot retrieve record for index");
            Keys().LRecordBuffer = Record.data();
        }
        if (Fault >= 0 && Fault-- == 0)
            throw EQVNException(20127, kTestFaultNotWritten);
        ++FTreeChanges;
        // A repeated key sorted after the rightmost leaf's last key goes
        // there whatever its reference. Only a whole one: a cut key that
        // ties the last one at the cut is left to the descent by key and
        // reference.
        TQVNBTreePageRef Leaf;
        if (!Unique && FShortKeyWhole && FindKeyPlaceAtEnd(SessionID, Key.data(), FTreeChanges - 1, FKeyPlace.Path,
                                              QVNInsertShortcuts() ? &Leaf : nullptr)) {
            FKeyPlace.PageEpoch = Pages()->ChangeEpoch();
            if (InsertAtKeyPlace(SessionID, Key, Reference, std::move(Leaf))) continue;
        }
        PlaceEntry(SessionID, Key, Reference, false);
    }
}

// An update that leaves the key's bytes as they were keeps the entry.
bool TQVNBTreeRecordIndex::KeepsEntryOnUpdate(const TQVNCursor& Cursor) {
    return QVNModifyShortcuts() && Keys().SameKeyBytes(Cursor.FEditRecordBuffer, Cursor.FCurrentRecordBuffer);
}

void TQVNBTreeRecordIndex::UpdateRecord(TQVNCursor& Cursor, bool BeforeNewRecordIsStored) {
    if (KeepsEntryOnUpdate(Cursor)) return;
    if (CompareRecordBuffersByIndex(Cursor.FEditRecordBuffer, Cursor.FCurrentRecordBuffer, Keys().PartCount()) == 0)
        return;
    const int32_t SessionID = SessionIDOf(Cursor);
    if (FDeferred.Active && SessionID == FDeferred.SessionID) {
        if (!BeforeNewRecordIsStored) {
            HoldEntry(Cursor.FCurrentRecordBuffer, Cursor.CurrentRecordID);
            return;
        }
        if (ForgetDeferredEntry(Cursor.CurrentRecordID)) return;
    }
    WriteDeferredBeforeUse();
    if (!BeforeNewRecordIsStored) {
        InsertEntry(SessionID, Cursor.FCurrentRecordBuffer, Cursor.CurrentRecordID);
        return;
    }
    if (!DeleteEntry(SessionID, Cursor.FEditRecordBuffer, Cursor.CurrentRecordID))
        throw EQVNException(20250, "Index error: cannot delete entry. Entry not found");
}

TQVNBTreeRecordIndex::Buffer TQVNBTreeRecordIndex::ShortKeyOf(const uint8_t* RecordBuffer) {
    Buffer Key;
    ShortKeyInto(RecordBuffer, Key);
    return Key;
}

const TQVNBTreeRecordIndex::Buffer& TQVNBTreeRecordIndex::ShortKeyInto(const uint8_t* RecordBuffer, Buffer& Key) {
    TQVNRecordKeyRef& KeyRef = Keys();
    // Cleared first: bytes the key leaves alone are stored as zeros.
    Key.assign(static_cast<size_t>(std::max(KeyRef.ShortKeySize(), 1)), 0);
    KeyRef.MakeShortKeyFromRecordBuffer(RecordBuffer, Key.data());
    return Key;
}

void TQVNBTreeRecordIndex::InsertEntry(int32_t SessionID, const uint8_t* RecordBuffer,
                                       const TQVNPageItemID& RecordID) {
    if (RootPageNo() == -1) throw EQVNException(20127, kInvalidPageNo);
    RequirePointer(RecordBuffer);
    const Buffer& Key = ShortKeyInto(RecordBuffer, FEntryKey);
    const bool AtPlace = TakeKeyPlace(SessionID, RecordBuffer, Key);
    ++FTreeChanges;
    Buffer& Reference = FEntryReference;
    Reference.resize(kReferenceSize);
    WriteReference(RecordID, Reference.data());
    PlaceEntry(SessionID, Key, Reference, AtPlace);
}

void TQVNBTreeRecordIndex::PlaceEntry(int32_t SessionID, const Buffer& Key, const Buffer& Reference, bool AtPlace) {
    // A key of an index that allows repeats is mostly there already, and a
    // search by key alone would only find that out: the place by key and
    // reference is the one it would end at, in one descent.
    const bool Repeats = !FIndexDef->Primary && !FIndexDef->Unique;
    TQVNBTreePageRef KeyLeaf;
    if ((AtPlace || (!Repeats && FindNewKeyPlace(SessionID, Key, KeyLeaf))) &&
        InsertAtKeyPlace(SessionID, Key, Reference, std::move(KeyLeaf)))
        return;
    KeyLeaf.reset();
    // A key the tree holds already: its place depends on the reference too.
    TQVNBTreePageRef Leaf;
    if (FindEntryPlace(SessionID, Key, Reference, Leaf) && InsertAtKeyPlace(SessionID, Key, Reference, std::move(Leaf)))
        return;
    TQVNBTreePageRef Root = TakeRoot(SessionID, 20127);
    TQVNKeyPath Path;
    Root->InsertLeafEntry(SessionID, Key.data(), Reference.data(), Path);
}

bool TQVNBTreeRecordIndex::DeleteEntry(int32_t SessionID, const uint8_t* RecordBuffer,
                                       const TQVNPageItemID& RecordID) {
    ++FTreeChanges;
    if (RootPageNo() == -1) throw EQVNException(20127, kInvalidPageNo);
    RequirePointer(RecordBuffer);
    // Kept between deletes: a statement of many rows would otherwise make
    // and free both for each of them.
    const Buffer& Key = ShortKeyInto(RecordBuffer, FDeleteKey);
    Buffer& Reference = FDeleteReference;
    Reference.resize(kReferenceSize);
    WriteReference(RecordID, Reference.data());
    if (QVNModifyShortcuts() && DeleteInLastLeaf(SessionID, Key, Reference)) return true;
    TQVNBTreePageRef Root = TQVNBTreePage(Pages(), &Keys()).ReadOnTheWayDown(SessionID, RootPageNo());
    TQVNKeyPath Path;
    if (!Root->DeleteLeafEntry(SessionID, Key.data(), Reference.data(), Path)) return false;
    // The path ends in the leaf only where no merge changed the tree above
    // it. The leaf is kept once two descents in a row end in it, as deletes
    // along this index's order do: deletes in another order would only pay
    // for looking at it.
    const int32_t LeafNo = Path.Count > 0 ? Path.Items[Path.Count - 1].PageNo : -1;
    if (LeafNo != -1 && LeafNo == FDeleteLeaf.LeafPageNo)
        FDeleteLeaf = {true, SessionID, RootPageNo(), LeafNo, FTreeChanges, Pages()->ChangeEpoch()};
    FDeleteLeaf.LeafPageNo = LeafNo;
    return true;
}

bool TQVNBTreeRecordIndex::DeleteInLastLeaf(int32_t SessionID, const Buffer& Key, const Buffer& Reference) {
    TQVNKnownLeaf& Place = FDeleteLeaf;
    if (!Place.Valid) return false;
    Place.Valid = false;
    TQVNPageManager& PageManager = *Pages();
    // This delete has counted itself already.
    if (Place.SessionID != SessionID || Place.RootPageNo != RootPageNo() || Place.Changes + 1 != FTreeChanges ||
        Place.PageEpoch != PageManager.ChangeEpoch())
        return false;
    TQVNBTreePageRef Leaf;
    {
        TQVNPageManager::TReadingTakes Reading(PageManager);
        Leaf = TakePage(SessionID, Place.LeafPageNo);
    }
    // Taking the leaf may have read it again.
    if (Place.PageEpoch != PageManager.ChangeEpoch() || !Leaf->IsLeaf() ||
        !Leaf->LeafController().DeleteEntryWithoutMerge(SessionID, Key.data(), Reference.data()))
        return false;
    Place.Valid = true;
    Place.Changes = FTreeChanges;
    return true;
}

int32_t TQVNBTreeRecordIndex::GetMaxEntriesPerPage() { return Pages()->PageDataSize() / (Keys().ShortKeySize() + 4); }
