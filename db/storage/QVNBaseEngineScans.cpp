// The open-table object's record finding: navigation steps, visibility of a
// record in a cursor's view, search conditions and the scans that serve
// them, the record bitmap, record counts and numbers, Locate and FindKey.
#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNBaseEngineGuards.h"

using qvn_storage::SessionIDOf;
using qvn_storage::TCursorPositionKeeper;
using qvn_storage::TTableLockGuard;

namespace {

// A zero-filled engine buffer, freed however the block is left.
class TWorkBuffer {
public:
    // At least one byte is requested, so a size of zero never reaches the allocator. The size is
    // fixed for the life of the block, and callers must ask for enough room for the largest record
    // that will be read into it.
    explicit TWorkBuffer(int64_t Size)
        : FBuffer(static_cast<uint8_t*>(QVNMemoryManager().AllocMem(std::max<int64_t>(Size, 1)))) {}
    // Copying is ruled out because two owners of one pointer would free the same memory twice.
    TWorkBuffer(const TWorkBuffer&) = delete;
    TWorkBuffer& operator=(const TWorkBuffer&) = delete;
    ~TWorkBuffer() { QVNMemoryManager().FreeMem(FBuffer); }
    uint8_t* Get() const { return FBuffer; }

private:
    uint8_t* FBuffer;
};

// An object an index makes (a position, a search info), given back to that
// index however the block is left.
template <typename T, std::unique_ptr<T> (TQVNIndex::*Create)(), void (TQVNIndex::*Free)(std::unique_ptr<T>&)>
class TIndexObject {
public:
    // The two member pointers in the template arguments pair the maker with its release, so an
    // object cannot go back by the wrong call. The index is kept by reference and must outlive
    // this holder, because the destructor hands the object back to it.
    explicit TIndexObject(TQVNIndex& Index) : FIndex(Index), FObject((Index.*Create)()) {}
    TIndexObject(const TIndexObject&) = delete;
    TIndexObject& operator=(const TIndexObject&) = delete;
    ~TIndexObject() {
        // The destructor may run while another exception is unwinding the stack, and a second one
        // leaving it would end the process. A failure to give the object back is therefore
        // dropped.
        try {
            (FIndex.*Free)(FObject);
        } catch (...) {
        }
    }
    T& operator*() const { return *FObject; }

private:
    TQVNIndex& FIndex;
    std::unique_ptr<T> FObject;
};

using TIndexPosition = TIndexObject<TQVNKeyPath, &TQVNIndex::CreateIndexPosition, &TQVNIndex::FreeIndexPosition>;
using TSearchInfo = TIndexObject<TQVNIndexSearchInfo, &TQVNIndex::CreateSearchInfo, &TQVNIndex::FreeSearchInfo>;

// A cursor without a bitmap of its own gets one for the call, so counts and
// record numbers of a restricted view still have bits to work on.
class TCursorBitmapScope {
public:
    // A bitmap already on the cursor is used as it stands and FOwned stays empty. That makes
    // nesting work: GetRecNo and SetRecNo open a scope, then CountViewRecords opens another inside
    // it. The inner one owns nothing, so the bitmap it had built is still on the cursor when the
    // outer function looks up the record number.
    TCursorBitmapScope(TQVNCursor& Cursor, TQVNTableData& TableData) : FCursor(Cursor) {
        if (!Cursor.FRecordBitmap) {
            FOwned = std::make_unique<TQVNRecordBitmap>(&TableData);
            Cursor.FRecordBitmap = FOwned.get();
        }
    }
    TCursorBitmapScope(const TCursorBitmapScope&) = delete;
    TCursorBitmapScope& operator=(const TCursorBitmapScope&) = delete;
    ~TCursorBitmapScope() {
        // Only the scope that made the bitmap clears the pointer. The destructor body runs before
        // the members are destroyed, so the cursor has let go of the bitmap by the time FOwned
        // deletes it.
        if (FOwned) FCursor.FRecordBitmap = nullptr;
    }

private:
    TQVNCursor& FCursor;
    std::unique_ptr<TQVNRecordBitmap> FOwned;
};

// The cursor's record buffer pointer set aside (nil) for a while.
class TRecordBufferAside {
public:
    // While this lives, code that rebinds filters to the cursor's buffer binds them to nil.
    // ScanByConditions does so when it ends, which is why RebuildRecordBitmap binds the filters
    // once more after the block.
    explicit TRecordBufferAside(TQVNCursor& Cursor) : FCursor(Cursor), FSaved(Cursor.FCurrentRecordBuffer) {
        Cursor.FCurrentRecordBuffer = nullptr;
    }
    TRecordBufferAside(const TRecordBufferAside&) = delete;
    TRecordBufferAside& operator=(const TRecordBufferAside&) = delete;
    ~TRecordBufferAside() { FCursor.FCurrentRecordBuffer = FSaved; }

private:
    TQVNCursor& FCursor;
    uint8_t* FSaved;
};

// A fresh distinct record buffer for one navigation; whatever the cursor
// held there before comes back afterwards.
class TDistinctBuffer {
public:
    // The buffer being non-nil is itself a signal: BuildScanConditions adds the distinct bound
    // only when the cursor has one. GetRecordBuffer fills it with the current record before the
    // step starts.
    explicit TDistinctBuffer(TQVNCursor& Cursor) : FCursor(Cursor), FSaved(Cursor.FDistinctRecordBuffer) {
        Cursor.FDistinctRecordBuffer = Cursor.AllocateRecordBuffer();
    }
    TDistinctBuffer(const TDistinctBuffer&) = delete;
    TDistinctBuffer& operator=(const TDistinctBuffer&) = delete;
    ~TDistinctBuffer() {
        try {
            // The temporary buffer goes first and the saved pointer is put back afterwards, even
            // when freeing throws. Restoring first would lose the temporary buffer and free the
            // cursor's earlier one in its place.
            FCursor.FreeRecordBuffer(FCursor.FDistinctRecordBuffer);
        } catch (...) {
        }
        FCursor.FDistinctRecordBuffer = FSaved;
    }

private:
    TQVNCursor& FCursor;
    uint8_t* FSaved;
};

bool SameRecordID(const TQVNPageItemID& A, const TQVNPageItemID& B) {
    return A.PageNo == B.PageNo && A.ItemNo == B.ItemNo;
}

[[noreturn]] void CannotPlaceRecord(int32_t Code, int32_t IndexID, const TQVNPageItemID& RecordID) {
    throw EQVNException(Code, "Cannot find record position in index %d, RecordID = %d %d",
                        {IndexID, RecordID.PageNo, static_cast<int32_t>(RecordID.ItemNo)});
}

// A missing scan condition is passed as -1. Item numbers start at 0, so -1 matches no item and
// needs no test of its own.
bool IsChosen(int32_t ItemNo, int32_t ScanCondition, int32_t ScanEndCondition) {
    return ItemNo == ScanCondition || ItemNo == ScanEndCondition;
}

// Conditions come in two kinds, told apart by the expression pointer alone: with one, the
// expression is evaluated; without one, the key buffer is compared through an index.
bool IsKeyCondition(const TQVNScanSearchCondition& Condition) { return !Condition.Expression; }

bool IsLowerBound(TQVNSearchCondition Condition) { return Condition == scGreater || Condition == scGreaterEqual; }
bool IsUpperBound(TQVNSearchCondition Condition) { return Condition == scLower || Condition == scLowerEqual; }
// Equality and scNone are neither a lower nor an upper bound, so a pair containing one of them
// answers False here and cannot form the two edges of a scan.
bool BoundsOppositeSides(TQVNSearchCondition A, TQVNSearchCondition B) {
    return (IsLowerBound(A) && IsUpperBound(B)) || (IsUpperBound(A) && IsLowerBound(B));
}

// The intersection of two key conditions, as one cell of the table below
// answers it.
enum class TIntersection { C1, C2, Shorter, Longer, LongerAsEqual, Empty, Both };

// One cell per comparison r < 0, r = 0, r > 0; the r = 0 cell of some pairs
// depends on which condition has the Min or Max key fields.
struct TIntersectionCell {
    TIntersection Below, Equal, Above;
};

// Short names keep the table readable as a grid. There is none for LongerAsEqual, because that
// answer depends on the field counts and comes from IntersectionOf instead of a cell.
constexpr TIntersection kC1 = TIntersection::C1, kC2 = TIntersection::C2, kSh = TIntersection::Shorter,
                        kLo = TIntersection::Longer, kEm = TIntersection::Empty, kBo = TIntersection::Both;

// Rows C1, columns C2, in the order scEqual, scLower, scGreater,
// scLowerEqual, scGreaterEqual. Equal-key cells that depend on the field
// counts are resolved in IntersectionOf.
constexpr TIntersectionCell kIntersections[5][5] = {
    {{kEm, kLo, kEm}, {kC1, kEm, kEm}, {kEm, kEm, kC1}, {kC1, kBo, kEm}, {kEm, kBo, kC1}},
    {{kEm, kEm, kC2}, {kC1, kSh, kC2}, {kEm, kEm, kBo}, {kC1, kC1, kC2}, {kEm, kBo, kBo}},
    {{kC2, kEm, kEm}, {kBo, kEm, kEm}, {kC2, kSh, kC1}, {kBo, kBo, kEm}, {kC2, kC1, kC1}},
    {{kEm, kBo, kC2}, {kC1, kBo, kC2}, {kEm, kBo, kBo}, {kC1, kLo, kC2}, {kEm, kBo, kBo}},
    {{kC2, kBo, kEm}, {kBo, kBo, kEm}, {kC2, kC2, kC1}, {kBo, kBo, kEm}, {kC2, kLo, kC1}},
};

// The numbers are the row and column positions of kIntersections, so the two must change together.
// A comparison outside the five gives -1, which IntersectionOf turns into Both: the conditions
// stay separate and nothing is lost.
int RowOf(TQVNSearchCondition Condition) {
    switch (Condition) {
        case scEqual: return 0;
        case scLower: return 1;
        case scGreater: return 2;
        case scLowerEqual: return 3;
        case scGreaterEqual: return 4;
        default: return -1;
    }
}

// R compares the key of A with the key of B over the fields they share. For A "> 5" and B "< 3", R
// is positive, and row 2, column 1 gives Empty in its Above cell. For "< 5" and "< 9", R is
// negative and the Below cell of row 1, column 1 gives C1, the tighter bound.
TIntersection IntersectionOf(TQVNSearchCondition A, TQVNSearchCondition B, int R, int32_t CountA, int32_t CountB) {
    const int row = RowOf(A), column = RowOf(B);
    if (row < 0 || column < 0) return TIntersection::Both;
    const TIntersectionCell& cell = kIntersections[row][column];
    if (R < 0) return cell.Below;
    if (R > 0) return cell.Above;
    const int32_t minCount = std::min(CountA, CountB), maxCount = std::max(CountA, CountB);
    // The equal-key cells that depend on which side has the Min or Max
    // fields.
    if (A == scEqual && (B == scLowerEqual || B == scGreaterEqual)) return CountA == maxCount ? kC1 : kBo;
    // An equality that names the most fields already implies the inclusive bound: "= (5,3)" lies
    // within ">= (5)", so the equality alone remains. The other way round, "= (5)" with ">= (5,3)"
    // still has to exclude (5,1), so both conditions are kept.
    if (B == scEqual && (A == scLowerEqual || A == scGreaterEqual)) return CountB == maxCount ? kC2 : kBo;
    // The field counts decide whether the strict side excludes the whole shared prefix. "< (5)"
    // rules out every key beginning with 5, so with ">= (5,3)" nothing is left. "< (5,3)" with ">=
    // (5)" still admits (5,1), so both are kept. The next test is the mirror case, with the strict
    // condition on the side of B.
    if ((A == scLower && B == scGreaterEqual) || (A == scGreater && B == scLowerEqual))
        return CountA == minCount ? kEm : kBo;
    if ((A == scLowerEqual && B == scGreater) || (A == scGreaterEqual && B == scLower))
        return CountB == minCount ? kEm : kBo;
    // Two inclusive bounds that meet on the same fields leave one value: "<= 7" and ">= 7" become
    // "= 7". With different field counts the longer key still bounds the fields the shorter one
    // leaves open, so the pair stays a range.
    if ((A == scLowerEqual && B == scGreaterEqual) || (A == scGreaterEqual && B == scLowerEqual))
        return minCount == maxCount ? TIntersection::LongerAsEqual : kBo;
    return cell.Equal;
}

}  // namespace

// ---------------------------------------------------------------------------
// Navigation steps and visibility

void TQVNTableData::InternalGetRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                                            int32_t TableState, TQVNIndexPositionCache* IndexPositionCache) {
    if (!FRecordManager) throw EQVNException(10015, "Nil pointer occured");
    // An index manager is required even for a walk in physical order, which goes through the
    // record manager alone.
    if (!FIndexManager) throw EQVNException(10380, "Nil pointer occured");
    if (!NavigationInfo.RecordBuffer) throw EQVNException(10016, "Nil pointer occured");
    // The index is used only to step from one record to another. A grmCurrent read already has its
    // record id, so it goes to the record manager even when an index is active.
    if (NavigationInfo.IndexID != -1 && NavigationInfo.GetRecordMode != grmCurrent)
        FIndexManager->GetRecordBuffer(SessionID, NavigationInfo, IndexPositionCache, TableState);
    else
        FRecordManager->GetRecordBuffer(SessionID, NavigationInfo);
}

bool TQVNTableData::IsRecordInRange(TQVNCursor& Cursor) {
    // Without either end there is no range, and this return comes before an index is looked for. A
    // cursor with a range needs an index that can be opened, since both ends are compared by its
    // fields.
    if (!Cursor.FRangeStartBuffer && !Cursor.FRangeEndBuffer) return true;
    TQVNIndex* Index = FIndexManager ? FIndexManager->OpenIndex(Cursor.FIndexID) : nullptr;
    if (!Index) throw EQVNException(10380, "Nil pointer occured");
    if (Cursor.FRangeStartBuffer) {
        const int r = Index->CompareRecordBuffersByIndex(Cursor.FCurrentRecordBuffer, Cursor.FRangeStartBuffer,
                                                         Cursor.FRangeStartKeyFieldCount);
        // The record is compared with the start key over the start's own field count, so a
        // one-field start of 5 sees (5,9) as equal. An exclusive start rejects that record with r
        // = 0, an inclusive one keeps it. The end is tested the same way in the opposite
        // direction, with a field count of its own.
        if (Cursor.FRangeStartExclusive ? r <= 0 : r < 0) return false;
    }
    if (Cursor.FRangeEndBuffer) {
        const int r = Index->CompareRecordBuffersByIndex(Cursor.FCurrentRecordBuffer, Cursor.FRangeEndBuffer,
                                                         Cursor.FRangeEndKeyFieldCount);
        if (Cursor.FRangeEndExclusive ? r >= 0 : r > 0) return false;
    }
    return true;
}

bool TQVNTableData::IsRecordVisibleInCursor(TQVNCursor& Cursor) {
    if (!IsRecordInRange(Cursor)) return false;
    for (TQVNBaseExpression* Filter : {Cursor.FFilterExpression, Cursor.FSQLFilterExpression}) {
        if (!Filter) continue;
        // The filter is bound to the cursor's current buffer before it is evaluated and stays
        // bound to it afterwards. That buffer must therefore hold the record being judged, and
        // whoever swaps the buffer later has to bind the filters again.
        Filter->AssignCursorBuffer(Cursor.FCurrentRecordBuffer, false);
        if (!Filter->GetResult()) return false;
    }
    return !Cursor.FilterRecord || Cursor.FilterRecord(Cursor.FCurrentRecordBuffer, Cursor.Dataset);
}

TQVNGetRecordResult TQVNTableData::NavigateCursor(TQVNCursor& Cursor, TQVNGetRecordMode GetRecordMode,
                                                  bool FillBitmap) {
    // A restricted view steps by searching for the next visible record, because the neighbour in
    // the index or the file may be hidden. An unrestricted view, and a read of the current record,
    // take the direct way at the end of the method.
    const bool Restricted = Cursor.IsViewRestricted();
    const int32_t SessionID = SessionIDOf(&Cursor);
    if (Restricted && GetRecordMode != grmCurrent) {
        const bool GoForward = GetRecordMode == grmNext;
        const TQVNGetRecordResult NotFound = GoForward ? grrEOF : grrBOF;
        // Past the end in the direction asked there is nothing more; only
        // the opposite end starts the search over.
        if (GoForward ? Cursor.LastPosition : Cursor.FirstPosition) return NotFound;
        // With neither flag set the search goes on from CurrentRecordID. Standing before the first
        // record while going forward, or after the last while going back, there is no current
        // record to go on from, so the search starts over.
        const bool Restart = GoForward ? Cursor.FirstPosition : Cursor.LastPosition;
        TQVNPageItemID Found;
        if (!FindVisibleRecord(Cursor, nullptr, FillBitmap, Cursor.FRecordBitmap, Found, GoForward, Restart, nullptr))
            return NotFound;
        // The cursor's id and flags change only after the record has been read. A found record
        // that can no longer be read answers grrError and leaves the cursor's place as it was.
        if (GetRecordByID(SessionID, Found, grmCurrent, Cursor.FCurrentRecordBuffer) != grrOK) return grrError;
        Cursor.CurrentRecordID = Found;
        Cursor.FirstPosition = Cursor.LastPosition = false;
        return grrOK;
    }
    TQVNNavigationInfo Info;
    Info.GetRecordMode = GetRecordMode;
    Info.IndexID = Cursor.FIndexID;
    Info.RecordID = Cursor.CurrentRecordID;
    Info.RecordBuffer = Cursor.FCurrentRecordBuffer;
    Info.FirstPosition = Cursor.FirstPosition;
    Info.LastPosition = Cursor.LastPosition;
    InternalGetRecordBuffer(SessionID, Info, FRecordManager ? FRecordManager->TableState() : -1,
                            Cursor.FIndexPositionCache.get());
    // On a restricted view only a grmCurrent read gets this far. A record that has left the view
    // answers grrError before the id and flags are copied back, but by then its data is already in
    // the cursor's buffer.
    if (Info.GetRecordResult == grrOK && Restricted && !IsRecordVisibleInCursor(Cursor)) return grrError;
    Cursor.CurrentRecordID = Info.RecordID;
    Cursor.FirstPosition = Info.FirstPosition;
    Cursor.LastPosition = Info.LastPosition;
    return Info.GetRecordResult;
}

// ---------------------------------------------------------------------------
// Record bitmap

void TQVNTableData::PrepareRecordBitmap(TQVNRecordBitmap& Bitmap, int32_t IndexID) {
    Bitmap.Clear();
    // The table state is recorded before any record is read, so the bitmap carries the state its
    // scan began with. PerformDeleteRecord compares this value with the state before the delete to
    // decide whether one hidden bit is enough to bring the bitmap up to date.
    Bitmap.SetTableState(FRecordManager ? FRecordManager->TableState() : -1);
    // This settles how the bits are addressed until the next preparation: by position in the index
    // when the cursor has one, by record id otherwise. The scans ask IndexBased before they set a
    // bit, and FindRecordInBitmap before it reads one.
    Bitmap.SetIndexBased(IndexID != -1);
}

void TQVNTableData::CheckRecordBitmap(TQVNCursor& Cursor) {
    TQVNRecordBitmap* Bitmap = Cursor.FRecordBitmap;
    if (!Bitmap) return;
    // An active bitmap is rebuilt once it is outdated. An inactive one is built only for a
    // restricted view, because an unrestricted view gets its counts and record numbers without
    // reading bits.
    if (Bitmap->Active() ? Bitmap->Outdated() : Cursor.IsViewRestricted()) RebuildRecordBitmap(Cursor);
}

void TQVNTableData::RebuildRecordBitmap(TQVNCursor& Cursor) {
    // The guard is taken again by FindVisibleRecord further down, and CountViewRecords reaches
    // this method with its own guard held. The table lock therefore has to admit the thread that
    // already owns it.
    TTableLockGuard Guard(*this);
    TQVNRecordBitmap* Bitmap = Cursor.FRecordBitmap;
    if (!Bitmap) return;
    const int32_t SessionID = SessionIDOf(&Cursor);
    Bitmap->Clear();
    Bitmap->SetSize(GetBitmapSize(SessionID));
    if (!FRecordManager || FRecordManager->RecordCount() <= 0) return;
    {
        // Both holders end with this block, and the order matters: the filters below are bound to
        // FCurrentRecordBuffer, which is nil until the second holder has put the pointer back. The
        // first restores the cursor's place, which the scan's starting flags overwrite.
        TCursorPositionKeeper Position(Cursor);
        TRecordBufferAside Buffer(Cursor);
        Cursor.FirstPosition = true;
        Cursor.LastPosition = false;
        TQVNPageItemID Found;
        // The answer is ignored because a filling scan reads to the end and reports False even
        // when records passed. What it leaves behind is the bits and the active mark.
        FindVisibleRecord(Cursor, nullptr, true, Bitmap, Found, true, true, nullptr);
    }
    // The scan left the filters reading no buffer at all.
    for (TQVNBaseExpression* Filter : {Cursor.FFilterExpression, Cursor.FSQLFilterExpression})
        if (Filter) Filter->AssignCursorBuffer(Cursor.FCurrentRecordBuffer, false);
}

bool TQVNTableData::GetIndexPositionOfRecord(int32_t SessionID, int32_t IndexID, TQVNKeyPath& IndexPos,
                                             const TQVNPageItemID& RecordID) {
    if (!FRecordManager || !FIndexManager) return false;
    TWorkBuffer Record(FRecordManager->RecordBufferSize());
    // The index finds a position by the record's key, so the record is read first, into a buffer
    // of its own to leave the cursor's data alone. A record that can no longer be read has no key
    // to search with, and the answer is False.
    if (GetRecordByID(SessionID, RecordID, grmCurrent, Record.Get()) != grrOK) return false;
    return FIndexManager->OpenIndex(IndexID)->GetIndexPosition(SessionID, RecordID, Record.Get(), IndexPos);
}

void TQVNTableData::GetRecordIDByIndexPosition(int32_t SessionID, int32_t IndexID, TQVNPageItemID& RecordID,
                                               const TQVNKeyPath& IndexPos) {
    if (!FIndexManager) throw EQVNException(10380, "Nil pointer occured");
    FIndexManager->OpenIndex(IndexID)->GetRecordIDByIndexPosition(SessionID, IndexPos, RecordID);
}

bool TQVNTableData::FindRecordInBitmap(int32_t SessionID, bool Restart, int32_t IndexID, TQVNRecordBitmap& Bitmap,
                                       TQVNPageItemID& FoundRecordID, const TQVNPageItemID& CurrentRecordID,
                                       bool GoForward) {
    // Bits addressed by record id can be searched directly. Bits addressed by index position need
    // the longer way below: current id to position, position to the next set bit, and that bit's
    // position back to a record id.
    if (!Bitmap.IndexBased()) return Bitmap.FindRecord(Restart, GoForward, CurrentRecordID, FoundRecordID);
    if (!FIndexManager) throw EQVNException(10380, "Nil pointer occured");
    TQVNIndex& Index = *FIndexManager->OpenIndex(IndexID);
    TIndexPosition Current(Index), Found(Index);
    // A restart does not start from the current record, which may be gone.
    if (!Restart && !GetIndexPositionOfRecord(SessionID, IndexID, *Current, CurrentRecordID)) return false;
    if (!Bitmap.FindRecord(Restart, GoForward, *Current, *Found, IndexID)) return false;
    GetRecordIDByIndexPosition(SessionID, IndexID, FoundRecordID, *Found);
    return true;
}

// ---------------------------------------------------------------------------
// The central search

bool TQVNTableData::FindVisibleRecord(TQVNCursor& Cursor, TQVNBaseExpression* SearchExpression, bool FillBitmap,
                                      TQVNRecordBitmap* Bitmap, TQVNPageItemID& FoundRecordID, bool GoForward,
                                      bool Restart, const TQVNScanSearchCondition* KeyCondition) {
    TTableLockGuard Guard(*this);
    // An empty table is answered before the bitmap is prepared, so the bitmap keeps its previous
    // content and marks here. RebuildRecordBitmap clears its bitmap itself before it comes this
    // way.
    if (!FRecordManager || FRecordManager->RecordCount() <= 0) return false;
    const int32_t SessionID = SessionIDOf(&Cursor);
    if (Bitmap && (FillBitmap || Bitmap->Outdated())) PrepareRecordBitmap(*Bitmap, Cursor.FIndexID);
    // An active bitmap already holds the outcome of the filters and the range, so no condition is
    // built or tested. A search with an extra expression must not come this way, which is why
    // Locate passes no bitmap.
    if (Bitmap && Bitmap->Active())
        return FindRecordInBitmap(SessionID, Restart, Cursor.FIndexID, *Bitmap, FoundRecordID, Cursor.CurrentRecordID,
                                  GoForward);

    TQVNScanSearchConditionArray Conditions;
    // A filter and the key condition made from it, or a range's two ends:
    // room for a few without growing the list one by one.
    Conditions.Items.reserve(4);
    BuildScanConditions(Cursor, Conditions, GoForward, SearchExpression, KeyCondition);
    // Index conditions are derived from the filter expressions before simplifying, so that they
    // can merge with the range and key conditions on the same index and take part in the choice of
    // the scan.
    if (FIndexManager) Conditions.CreateIndexScanConditionsFromExpressions(FIndexManager->IndexDefs(), SessionID);
    bool IsEmpty = false;
    SimplifyScanConditions(Conditions, IsEmpty);
    if (IsEmpty) {
        // Nothing can pass: the prepared, empty bitmap is the whole answer.
        if (Bitmap && FillBitmap) Bitmap->SetActive(true);
        return false;
    }
    int32_t ScanCondition = -1, ScanEndCondition = -1;
    // A scan that starts over has every record ahead, wherever the cursor stands.
    const std::optional<TQVNPageItemID> From =
        Restart ? std::nullopt : std::optional<TQVNPageItemID>(Cursor.CurrentRecordID);
    // The choice answers with item numbers of Conditions, -1 meaning none. From here on the order
    // of the list carries meaning, so nothing may rearrange it without adjusting these two
    // numbers.
    ChooseScanConditions(SessionID, Conditions, ScanEndCondition, ScanCondition, Cursor.FilterRecord, GoForward, From,
                         Cursor.FIndexID);
    Conditions.RemoveUnusedConditionsCreatedFromExpressions(ScanCondition, ScanEndCondition);
    // The part of an expression that the chosen scan already guarantees is taken out, so it is not
    // evaluated again for each record. The expressions belong to the cursor or the caller and
    // outlive this search, so the part is put back on both ways out, including when a filter or a
    // page read throws.
    Conditions.ExtractChosenConditionsFromExpressions(ScanCondition, ScanEndCondition);
    bool Found;
    try {
        Found = ScanByConditions(Cursor, Conditions, ScanCondition, ScanEndCondition, FillBitmap, Bitmap,
                                 FoundRecordID, GoForward, Restart);
    } catch (...) {
        Conditions.ReturnExtractedConditionsToExpressions(ScanCondition, ScanEndCondition);
        throw;
    }
    Conditions.ReturnExtractedConditionsToExpressions(ScanCondition, ScanEndCondition);
    if (Bitmap && FillBitmap) Bitmap->SetActive(true);
    // Duplicates are removed from the bitmap after the scan has set its bits and only when the
    // search started over. FoundRecordID is settled by then and does not change; later steps and
    // counts that read the bitmap see the reduced set.
    if (Restart && Bitmap && Bitmap->Active() && Cursor.IsDistinctApplied() && FIndexManager)
        FIndexManager->OpenIndex(Cursor.FIndexID)->ApplyDistinctToRecordBitmap(SessionID, *Bitmap,
                                                                               Cursor.FDistinctFieldCount);
    return Found;
}

// ---------------------------------------------------------------------------
// Conditions

void TQVNTableData::BuildScanConditions(TQVNCursor& Cursor, TQVNScanSearchConditionArray& Conditions,
                                        bool GoForward, TQVNBaseExpression* SearchExpression,
                                        const TQVNScanSearchCondition* KeyCondition) {
    // The condition points at the cursor's own key buffer instead of copying it.
    // SimplifyScanConditions makes the copy before anything may write to the key. Without an
    // active index there are no fields to compare by, so a range fails here with the same message
    // as a key search.
    const auto AddKeyCondition = [&](TQVNSearchCondition Comparison, uint8_t* Key, int32_t KeySize,
                                     int32_t KeyFieldCount) {
        TQVNScanSearchCondition Condition(true);
        Condition.Condition = Comparison;
        Condition.KeyRecordBuffer = Key;
        Condition.KeyRecordBufferSize = KeySize;
        Condition.KeyFieldCount = KeyFieldCount;
        Condition.IndexID = Cursor.FIndexID;
        if (Condition.IndexID == -1)
            throw EQVNException(20258, "No active index is set for Key search. Set Table.IndexName to the index on "
                                       "search fields.");
        Conditions.AddCondition(Condition);
    };
    if (KeyCondition) {
        if (KeyCondition->IndexID == -1)
            throw EQVNException(20258, "No active index is set for Key search. Set Table.IndexName to the index on "
                                       "search fields.");
        Conditions.AddCondition(*KeyCondition);
    }
    if (SearchExpression) Conditions.AddExpression(SearchExpression);
    if (Cursor.FFilterExpression) Conditions.AddExpression(Cursor.FFilterExpression);
    if (Cursor.FSQLFilterExpression) Conditions.AddExpression(Cursor.FSQLFilterExpression);
    if (Cursor.FRangeStartBuffer)
        AddKeyCondition(Cursor.FRangeStartExclusive ? scGreater : scGreaterEqual, Cursor.FRangeStartBuffer,
                        Cursor.FKeyBufferSize, Cursor.FRangeStartKeyFieldCount);
    if (Cursor.FRangeEndBuffer)
        AddKeyCondition(Cursor.FRangeEndExclusive ? scLower : scLowerEqual, Cursor.FRangeEndBuffer,
                        Cursor.FKeyBufferSize, Cursor.FRangeEndKeyFieldCount);
    // The strict bound skips the rest of a group of duplicates. With one distinct field and a
    // current value of 7, going forward adds "> 7", so the other records with 7 are passed over;
    // going back adds "< 7". Before the first or after the last record there is no current group
    // to skip.
    if (Cursor.IsDistinctApplied() && Cursor.FDistinctRecordBuffer && !Cursor.FirstPosition && !Cursor.LastPosition)
        AddKeyCondition(GoForward ? scGreater : scLower, Cursor.FDistinctRecordBuffer, Cursor.FRecordBufferSize,
                        Cursor.FDistinctFieldCount);
}

bool TQVNTableData::CanIntersectScanConditions(const TQVNScanSearchCondition& A, const TQVNScanSearchCondition& B) {
    // A prefix comparison is no bound of the full key: kept apart, both are
    // tested as they are.
    if (A.PartialCompare || B.PartialCompare) return false;
    const auto IsStrict = [](TQVNSearchCondition c) { return c == scLower || c == scGreater; };
    // The table's cell for equal shared fields would answer Empty here, which is right only when
    // the equality names at least as many fields as the strict bound. "= (5)" with "< (5,3)" still
    // has (5,1) and (5,2) as answers, so such a pair is kept apart and both are tested.
    if (A.Condition == scEqual && IsStrict(B.Condition)) return A.KeyFieldCount >= B.KeyFieldCount;
    if (B.Condition == scEqual && IsStrict(A.Condition)) return B.KeyFieldCount >= A.KeyFieldCount;
    return true;
}

// The result is written into C1, so its key buffer must not be a caller's. With both flags False
// on return the two conditions stand side by side. Both must belong to the same index, because the
// keys are compared through the index of C1 alone.
void TQVNTableData::IntersectScanConditions(TQVNScanSearchCondition& C1, const TQVNScanSearchCondition& C2,
                                            bool& Merged, bool& Empty) {
    Merged = Empty = false;
    if (C1.Condition == scNone || C2.Condition == scNone) return;
    if (!FIndexManager) throw EQVNException(10380, "Nil pointer occured");
    TQVNIndex& Index = *FIndexManager->OpenIndex(C1.IndexID);
    // Only the fields both keys have can be compared. For (5) and (5,3) that is one field and r is
    // 0; IntersectionOf then works out what the extra field means.
    const int32_t MinCount = std::min(C1.KeyFieldCount, C2.KeyFieldCount);
    const int r = Index.CompareRecordBuffersByIndex(C1.KeyRecordBuffer, C2.KeyRecordBuffer, MinCount);
    const auto Keep = [&](const TQVNScanSearchCondition& Source) {
        Merged = true;
        if (&Source != &C1) C1.Assign(Source);
    };
    // With equal field counts both names refer to C1, so a Shorter or Longer answer then keeps C1
    // without copying anything.
    const TQVNScanSearchCondition& ShorterOne = C2.KeyFieldCount < C1.KeyFieldCount ? C2 : C1;
    const TQVNScanSearchCondition& LongerOne = C2.KeyFieldCount > C1.KeyFieldCount ? C2 : C1;
    switch (IntersectionOf(C1.Condition, C2.Condition, r, C1.KeyFieldCount, C2.KeyFieldCount)) {
        case TIntersection::C1: Keep(C1); break;
        case TIntersection::C2: Keep(C2); break;
        case TIntersection::Shorter: Keep(ShorterOne); break;
        case TIntersection::Longer: Keep(LongerOne); break;
        case TIntersection::LongerAsEqual:
            // This answer is given only for equal field counts, so the longer one is C1 itself.
            // Its key stays and only the comparison changes.
            Keep(LongerOne);
            C1.Condition = scEqual;
            break;
        case TIntersection::Empty: Empty = true; break;
        case TIntersection::Both: break;
    }
}

bool TQVNTableData::ScanConditionsEqual(const TQVNScanSearchCondition& A, const TQVNScanSearchCondition& B) {
    // scNone is not equal even to another scNone. The plain members are compared first, so the
    // keys are read only when index, comparison and field count already agree.
    if (A.IndexID != B.IndexID || A.Condition != B.Condition || A.Condition == scNone) return false;
    if (A.KeyFieldCount != B.KeyFieldCount || A.PartialCompare != B.PartialCompare) return false;
    if (!IsKeyCondition(A) || !IsKeyCondition(B) || !FIndexManager) return false;
    return FIndexManager->OpenIndex(A.IndexID)->CompareRecordBuffersByIndex(A.KeyRecordBuffer, B.KeyRecordBuffer,
                                                                            A.KeyFieldCount) == 0;
}

void TQVNTableData::RemoveDuplicateScanConditions(TQVNScanSearchConditionArray& Conditions) {
    for (int32_t i = 0; i < Conditions.Count() && Conditions.Count() > 1;) {
        bool Duplicate = false;
        for (int32_t j = 0; j < Conditions.Count() && !Duplicate; ++j)
            Duplicate = j != i && ScanConditionsEqual(*Conditions.Items[i], *Conditions.Items[j]);
        if (Duplicate)
            Conditions.Delete(i);
        else
            ++i;
    }
}

namespace {

// True when no index has two key conditions: then nothing intersects and
// nothing is a duplicate, and simplifying only orders the conditions.
bool EachIndexHasOneKeyCondition(const TQVNScanSearchConditionArray& Conditions) {
    for (int32_t i = 0; i < Conditions.Count(); ++i) {
        if (!IsKeyCondition(*Conditions.Items[i])) continue;
        for (int32_t j = i + 1; j < Conditions.Count(); ++j)
            if (IsKeyCondition(*Conditions.Items[j]) && Conditions.Items[j]->IndexID == Conditions.Items[i]->IndexID)
                return false;
    }
    return true;
}

}  // namespace

void TQVNTableData::SimplifyScanConditions(TQVNScanSearchConditionArray& Conditions, bool& IsEmpty) {
    IsEmpty = false;
    // The short way below is open only when no two key conditions share an index, so there is
    // nothing to intersect and no contradiction to find. It leaves IsEmpty False.
    if (EachIndexHasOneKeyCondition(Conditions)) {
        // The order the full pass gives (key conditions as they came, the
        // rest after them), made in place: a point lookup plans this way on
        // every run, and a second array and its moves cost more than the
        // planning they serve. A caller's key buffer is copied as there.
        auto& Items = Conditions.Items;
        auto KeyEnd = Items.begin();
        for (auto It = Items.begin(); It != Items.end(); ++It)
            if (IsKeyCondition(**It)) {
                // The rotation brings one key condition to the end of the key block and shifts the
                // others by one, keeping both kinds in their order. From E1, K1, E2, K2 it makes
                // K1, E1, E2, K2 and then K1, K2, E1, E2. No condition is copied, only the
                // pointers move.
                std::rotate(KeyEnd, It, It + 1);
                ++KeyEnd;
            }
        for (auto& Condition : Items)
            if (Condition->ExternalKeyRecordBuffer()) {
                auto Copy = std::make_unique<TQVNScanSearchCondition>(false);
                Copy->Assign(*Condition);
                Condition = std::move(Copy);
            }
        return;
    }
    // The ids are collected in the order they first appear, and the merge below works through them
    // one at a time. Conditions on the same index thus end up next to each other, which
    // ChooseCheapestScanConditions relies on: it looks for the second edge of a range only in the
    // following item.
    std::vector<int32_t> IndexIDs;
    for (const auto& Condition : Conditions.Items)
        if (IsKeyCondition(*Condition) &&
            std::find(IndexIDs.begin(), IndexIDs.end(), Condition->IndexID) == IndexIDs.end())
            IndexIDs.push_back(Condition->IndexID);

    TQVNScanSearchConditionArray Simplified;
    // A condition with a key buffer of its own moves over, its slot left
    // empty; one that reads a caller's buffer is copied, so that a merge
    // into it never writes the caller's key.
    const auto Take = [&](std::unique_ptr<TQVNScanSearchCondition>& Condition) {
        if (Condition->ExternalKeyRecordBuffer())
            Simplified.AddCondition(*Condition);
        else
            Simplified.AddCondition(std::move(Condition));
    };
    for (int32_t IndexID : IndexIDs) {
        for (auto& Condition : Conditions.Items) {
            if (!Condition || !IsKeyCondition(*Condition) || Condition->IndexID != IndexID) continue;
            bool AnyMerged = false;
            const int32_t Existing = Simplified.Count();
            for (int32_t k = 0; k < Existing; ++k) {
                TQVNScanSearchCondition& Kept = *Simplified.Items[k];
                if (Kept.IndexID != IndexID || !CanIntersectScanConditions(Kept, *Condition)) continue;
                bool Merged = false, Empty = false;
                IntersectScanConditions(Kept, *Condition, Merged, Empty);
                // Two contradicting conditions settle the whole search, since all of them have to
                // hold. Some slots of Conditions may already have been moved out and be empty
                // here, so the caller must not read the list after IsEmpty; FindVisibleRecord
                // returns at once.
                if (Empty) {
                    IsEmpty = true;
                    return;
                }
                AnyMerged = AnyMerged || Merged;
            }
            // A condition merged into a kept one is already expressed there and is dropped. One
            // that merged with none is added by itself, and later conditions on this index are
            // then tried against it as well.
            if (!AnyMerged) Take(Condition);
        }
    }
    // One condition can merge into several kept ones and leave them equal. With ">= 3" and "<= 9"
    // kept, "= 5" turns both into "= 5", and one of the two is removed here. Expressions are added
    // afterwards, so this pass compares keys alone.
    RemoveDuplicateScanConditions(Simplified);
    for (auto& Condition : Conditions.Items)
        if (Condition && !IsKeyCondition(*Condition)) Take(Condition);
    Conditions.Items = std::move(Simplified.Items);
}

// ---------------------------------------------------------------------------
// Choosing the scan

bool TQVNTableData::IsUniqueIndex(int32_t IndexID) {
    if (!FIndexManager) return false;
    const auto* Def = static_cast<const TQVNIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(IndexID));
    if (!Def) return false;
    if (Def->Unique || Def->Primary) return true;
    // An index led by an auto-increment field counts as unique even when its definition does not
    // say so. Only the first column is looked at; FindObviousScanCondition adds the test that the
    // index has no other column.
    if (Def->ColumnCount() == 0 || !HasFieldManager() || !HasFieldDefs()) return false;
    int32_t FieldNo = -1;
    const TQVNFieldDef* Field = FindFieldDef(Def->GetIndexColumn(0).FieldName, FieldNo);
    return Field && IsAutoincAdvancedFieldType(Field->AdvancedFieldType);
}

bool TQVNTableData::KeepsKeysUnique(const TQVNIndexDef& Def) const {
    // This is stricter than IsUniqueIndex: the definition must say so, the index must not be
    // temporary, and the table must check keys when it stores them. IsUniqueIndex only steers the
    // choice of a scan, while callers of this method stop after one hit and would miss records if
    // a second one shared the key.
    return (Def.Unique || Def.Primary) && !Def.Temporary && ChecksUniqueKeys();
}

bool TQVNTableData::FindObviousScanCondition(const TQVNScanSearchConditionArray& Conditions,
                                             int32_t& ScanEndCondition, int32_t& ScanCondition, int32_t IndexID) {
    ScanCondition = ScanEndCondition = -1;
    // Two cases need no cost estimate: an equality on a one-column unique index, which is taken as
    // soon as it is met, and a single key condition on the index the cursor is ordered by.
    // OnlyKeyCondition is meaningful only when the count ends at exactly one.
    int32_t KeyConditions = 0, OnlyKeyCondition = -1;
    for (int32_t i = 0; i < Conditions.Count(); ++i) {
        const TQVNScanSearchCondition& Condition = *Conditions.Items[i];
        if (!IsKeyCondition(Condition)) continue;
        ++KeyConditions;
        OnlyKeyCondition = i;
        if (Condition.Condition != scEqual || !IsUniqueIndex(Condition.IndexID)) continue;
        const auto* Def =
            static_cast<const TQVNIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(Condition.IndexID));
        if (Def && Def->ColumnCount() == 1) {
            ScanCondition = i;
            return true;
        }
    }
    // IndexID is the cursor's index. The scan then delivers records in the order the cursor wants,
    // so no sorting out of the nearest record is needed, and with one key condition there is no
    // other index scan to weigh it against.
    if (KeyConditions == 1 && Conditions.Items[OnlyKeyCondition]->IndexID == IndexID) {
        ScanCondition = OnlyKeyCondition;
        return true;
    }
    return false;
}

namespace {

// Bytes read, in pages; without a page size every item counts one.
double Pages(double Items, double ItemSize, int32_t PageDataSize) {
    // For 1000 items of 40 bytes and 4000 data bytes a page the answer is 10. The result is a
    // fraction for small ranges and is not rounded up, so short ranges can still be told apart.
    return PageDataSize > 0 ? Items * ItemSize / PageDataSize : Items;
}

}  // namespace

double TQVNTableData::EstimateIndexScanCost(int32_t SessionID, TQVNScanSearchConditionArray& Conditions,
                                            int32_t ScanCondition, int32_t ScanEndCondition,
                                            TQVNFilterRecordEvent FilterRecord, int32_t IndexID) {
    const TQVNScanSearchCondition& Start = *Conditions.Items.at(static_cast<size_t>(ScanCondition));
    const TQVNScanSearchCondition& End =
        ScanEndCondition >= 0 ? *Conditions.Items.at(static_cast<size_t>(ScanEndCondition)) : Start;
    TQVNIndex* Index = FIndexManager ? FIndexManager->OpenIndex(Start.IndexID) : nullptr;
    if (!Index || !Index->IndexDef()) throw EQVNException(20058, "Pointer is nil");
    // The size of the range comes from the index as an approximation. A single condition is passed
    // as both start and end. The figure only ranks the scans: a poor estimate makes the search
    // slower, not its answer different.
    const double Entries = static_cast<double>(
        Index->GetApproxRangeRecordCount(SessionID, FRecordManager->RecordCount(), Start, End));

    double EntrySize;
    if (HasFieldManager() && HasFieldDefs()) {
        TQVNRecordKeyRef Keys;
        Keys.Assign(*Index->IndexDef(), this);
        EntrySize = Keys.ShortKeySize() + kPageItemIDSize;
    } else {
        // A table without field definitions keys on its whole record.
        EntrySize = FRecordManager->RecordBufferSize() + kPageItemIDSize;
    }
    const int32_t PageDataSize = FPageManager ? FPageManager->PageDataSize() : 0;
    const double RecordSize = HasFieldManager() ? FFieldManager->FieldDefs().GetDiskRecordBufferSize()
                                                : FRecordManager->RecordBufferSize();

    // The question whether records must be read is asked with the chosen parts taken out of the
    // expressions, as they will be during the real scan. Otherwise a filter that the index range
    // covers completely would be charged for record reads. The parts go back at once, since other
    // candidates are still to be weighed.
    Conditions.ExtractChosenConditionsFromExpressions(ScanCondition, ScanEndCondition);
    bool CheckNeeded;
    try {
        CheckNeeded = IsRecordCheckNeeded(Conditions, ScanCondition, FilterRecord, ScanEndCondition);
    } catch (...) {
        Conditions.ReturnExtractedConditionsToExpressions(ScanCondition, ScanEndCondition);
        throw;
    }
    Conditions.ReturnExtractedConditionsToExpressions(ScanCondition, ScanEndCondition);

    const bool OtherOrder = IndexID != -1 && IndexID != Start.IndexID;
    // Take 1000 entries of 40 bytes, records of 400 bytes and pages of 4000. Walking the range
    // costs 10. Testing the records adds 100. When the cursor is ordered by another index the
    // records are read in any case, and finding their places in that index adds another 10, making
    // 120.
    double Cost = Pages(Entries, EntrySize, PageDataSize);
    if (CheckNeeded || OtherOrder) Cost += Pages(Entries, RecordSize, PageDataSize);
    if (OtherOrder) Cost += Pages(Entries, EntrySize, PageDataSize);
    return Cost;
}

double TQVNTableData::EstimateTableScanCost(int32_t SessionID, const std::optional<TQVNPageItemID>& CurrentRecordID,
                                            int32_t IndexID) {
    const int64_t Count = FRecordManager->RecordCount();
    // A search that goes on from a record is charged only for what lies behind that record's
    // approximate number: with 1000 records and number 400, 600 remain. Without a current record
    // the whole table counts.
    const double Remaining = static_cast<double>(
        CurrentRecordID ? Count - FRecordManager->GetApproximateRecNo(SessionID, *CurrentRecordID) : Count);
    // In index order neighbouring entries may lie on different record pages, so one page is
    // charged for each remaining record. In physical order a page serves as many records as fit on
    // it, as computed below.
    if (IndexID != -1) return Remaining;
    const double RecordSize = HasFieldManager() ? FFieldManager->FieldDefs().GetDiskRecordBufferSize()
                                                : FRecordManager->RecordBufferSize();
    return Pages(Remaining, RecordSize, FPageManager ? FPageManager->PageDataSize() : 0);
}

void TQVNTableData::ChooseCheapestScanConditions(int32_t SessionID, TQVNScanSearchConditionArray& Conditions,
                                                 int32_t& ScanEndCondition, int32_t& ScanCondition,
                                                 TQVNFilterRecordEvent FilterRecord,
                                                 const std::optional<TQVNPageItemID>& CurrentRecordID,
                                                 int32_t IndexID) {
    ScanCondition = ScanEndCondition = -1;
    // The record count is the starting limit, so an index scan that costs that much or more is not
    // chosen and the search falls back to reading the table.
    double Best = static_cast<double>(FRecordManager->RecordCount());
    for (int32_t i = 0; i < Conditions.Count();) {
        const TQVNScanSearchCondition& Start = *Conditions.Items[i];
        if (!IsKeyCondition(Start)) {
            ++i;
            continue;
        }
        // Two conditions make one range only when one bounds it from below
        // and the other from above: the scan tests neither of the pair per
        // record, and an equality or a second bound on the same side left
        // unmerged would not be kept by the other's edge.
        int32_t End = -1;
        if (i + 1 < Conditions.Count() && IsKeyCondition(*Conditions.Items[i + 1]) &&
            Conditions.Items[i + 1]->IndexID == Start.IndexID &&
            BoundsOppositeSides(Start.Condition, Conditions.Items[i + 1]->Condition))
            End = i + 1;
        const double Cost = EstimateIndexScanCost(SessionID, Conditions, i, End, FilterRecord, IndexID);
        if (Cost < Best) {
            Best = Cost;
            ScanCondition = i;
            ScanEndCondition = End;
        }
        // A pair is weighed once as a whole and then skipped, so its second half is not offered as
        // an open-ended scan of its own.
        i = End >= 0 ? End + 1 : i + 1;
    }
    // The table scan is compared only when a page size is known. Without one, Pages counts items
    // instead of pages, and the limit set at the start has already made the comparison with the
    // record count.
    if (ScanCondition >= 0 && FPageManager && FPageManager->PageDataSize() > 0 &&
        EstimateTableScanCost(SessionID, CurrentRecordID, IndexID) < Best)
        ScanCondition = ScanEndCondition = -1;
}

void TQVNTableData::ChooseScanConditions(int32_t SessionID, TQVNScanSearchConditionArray& Conditions,
                                         int32_t& ScanEndCondition, int32_t& ScanCondition,
                                         TQVNFilterRecordEvent FilterRecord, bool GoForward,
                                         const std::optional<TQVNPageItemID>& CurrentRecordID, int32_t IndexID) {
    if (FindObviousScanCondition(Conditions, ScanEndCondition, ScanCondition, IndexID)) return;
    ChooseCheapestScanConditions(SessionID, Conditions, ScanEndCondition, ScanCondition, FilterRecord,
                                 CurrentRecordID, IndexID);
    // Orientation matters only for a pair. A single condition is handed to the index as the start
    // with no end.
    if (ScanCondition < 0 || ScanEndCondition < 0) return;
    const TQVNScanSearchCondition& Start = *Conditions.Items[ScanCondition];
    TQVNIndex* Index = FIndexManager ? FIndexManager->OpenIndex(Start.IndexID) : nullptr;
    if (!Index) throw EQVNException(20273, "Pointer is nil");
    const bool StartIsLower = Index->CompareConditions(Start, *Conditions.Items[ScanEndCondition]) < 0;
    // The scan begins at ScanCondition and runs to ScanEndCondition, so the first must be the edge
    // met first in the direction of travel. For ">= 3" and "<= 9", going forward starts at 3;
    // going back, the two change places and the walk starts at 9.
    if (StartIsLower != GoForward) std::swap(ScanCondition, ScanEndCondition);
}

// ---------------------------------------------------------------------------
// Testing records

bool TQVNTableData::IsRecordCheckNeeded(const TQVNScanSearchConditionArray& Conditions, int32_t ScanCondition,
                                        TQVNFilterRecordEvent FilterRecord, int32_t ScanEndCondition) {
    // A handler is the application's own code and the index cannot answer for it, so its presence
    // alone forces the records to be read.
    if (FilterRecord) return true;
    for (int32_t i = 0; i < Conditions.Count(); ++i) {
        if (IsChosen(i, ScanCondition, ScanEndCondition)) continue;
        const TQVNScanSearchCondition& Condition = *Conditions.Items[i];
        // An expression emptied by the extraction asks for nothing more. A key condition asks for
        // a check unless it was derived from an expression. The answer decides whether a scan may
        // take ids from the index without reading records, so a False given wrongly would let
        // unwanted records through.
        if (Condition.Expression ? !Condition.Expression->IsEmpty() : !Condition.CreatedFromExpression) return true;
    }
    return false;
}

bool TQVNTableData::IsRecordMatchingScanCondition(const TQVNScanSearchCondition& Condition,
                                                  const uint8_t* RecordBuffer) {
    if (!FIndexManager) throw EQVNException(10380, "Nil pointer occured");
    if (Condition.Condition == scNone) return false;
    // The record stands on the left of the comparison and only the key's fields count. For the key
    // (5), the record (5,9) gives r = 0: it passes "<=", "=" and ">=", but neither "<" nor ">".
    const int r = FIndexManager->OpenIndex(Condition.IndexID)
                      ->CompareRecordBuffersByIndex(RecordBuffer, Condition.KeyRecordBuffer, Condition.KeyFieldCount);
    switch (Condition.Condition) {
        case scEqual: return r == 0;
        case scLower: return r < 0;
        case scGreater: return r > 0;
        case scLowerEqual: return r <= 0;
        case scGreaterEqual: return r >= 0;
        default: return false;
    }
}

// This makes the same decision as GatherRecordChecks followed by IsRecordPassingChecks, for a
// caller with a single record to test, where building a list first would gain nothing. The
// expressions must already be bound to RecordBuffer.
bool TQVNTableData::IsRecordMatchingConditions(TQVNCursor& Cursor, TQVNScanSearchConditionArray& Conditions,
                                               int32_t ScanCondition, const TQVNPageItemID& RecordID,
                                               const uint8_t* RecordBuffer, int32_t ScanEndCondition) {
    for (int32_t i = 0; i < Conditions.Count(); ++i) {
        if (IsChosen(i, ScanCondition, ScanEndCondition)) continue;
        const TQVNScanSearchCondition& Condition = *Conditions.Items[i];
        if (!Condition.Expression) {
            if (!IsRecordMatchingScanCondition(Condition, RecordBuffer)) return false;
        } else if (!Condition.Expression->IsEmpty() && !Condition.Expression->GetResult()) {
            return false;
        }
    }
    // The handler comes last: it needs a buffer of its own and a copy of the record for each call,
    // so records rejected by a plain condition do not pay for that.
    return !Cursor.FilterRecord || IsRecordAcceptedByFilterHandler(Cursor, RecordID, RecordBuffer);
}

// The choice of what to test is the same for all records of a scan, so it is made once. Checks
// holds plain pointers into Conditions, which must neither lose nor replace items while the list
// is in use. Gathering has to follow the extraction, since an expression is left out when it is
// empty at this moment.
void TQVNTableData::GatherRecordChecks(const TQVNScanSearchConditionArray& Conditions, int32_t ScanCondition,
                                       int32_t ScanEndCondition, TRecordChecks& Checks) {
    Checks.clear();
    for (int32_t i = 0; i < Conditions.Count(); ++i) {
        if (IsChosen(i, ScanCondition, ScanEndCondition)) continue;
        const TQVNScanSearchCondition& Condition = *Conditions.Items[i];
        if (Condition.Expression && Condition.Expression->IsEmpty()) continue;
        Checks.push_back(&Condition);
    }
}

bool TQVNTableData::IsRecordPassingChecks(TQVNCursor& Cursor, const TRecordChecks& Checks,
                                          const TQVNPageItemID& RecordID, const uint8_t* RecordBuffer) {
    // GetResult takes no record: an expression reads the buffer it was bound to. ScanByConditions
    // binds them to the work buffer and passes that same buffer down, so a scan that read records
    // elsewhere would test stale data here.
    for (const TQVNScanSearchCondition* Condition : Checks) {
        if (!Condition->Expression) {
            if (!IsRecordMatchingScanCondition(*Condition, RecordBuffer)) return false;
        } else if (!Condition->Expression->GetResult()) {
            return false;
        }
    }
    return !Cursor.FilterRecord || IsRecordAcceptedByFilterHandler(Cursor, RecordID, RecordBuffer);
}

bool TQVNTableData::IsRecordAcceptedByFilterHandler(TQVNCursor& Cursor, const TQVNPageItemID& RecordID,
                                                    const uint8_t* RecordBuffer) {
    // The handler gets a copy in the cursor's own layout, so whatever it does to the buffer leaves
    // the scan's record untouched.
    uint8_t* Buffer = Cursor.AllocateRecordBuffer();
    struct TFree {
        TQVNTableData& Table;
        TQVNCursor& Cursor;
        uint8_t*& Buffer;
        ~TFree() {
            try {
                // What the handler loaded for BLOB fields is released before the buffer that
                // refers to it is freed. This also runs when the handler throws, and a failure
                // here must not replace that exception.
                Table.ClearBlobsCacheInRecordBuffer(Buffer);
            } catch (...) {
            }
            Cursor.FreeRecordBuffer(Buffer);
        }
    } Free{*this, Cursor, Buffer};
    // The stored record and the cursor's buffer may differ in size, as the cursor's can hold more
    // than the record's fields. Copying the smaller of the two neither reads nor writes past an
    // end.
    const int32_t Size = std::min(FRecordManager->RecordBufferSize(), Cursor.FRecordBufferSize);
    if (Size > 0) std::memcpy(Buffer, RecordBuffer, static_cast<size_t>(Size));
    // The record id is written where the cursor keeps its bookmark, the page number in four bytes
    // and the item number in the two after it, so the handler can tell which record it is looking
    // at. A negative offset, or one without room for the id, leaves the buffer as copied.
    if (Cursor.FBookmarkOffset >= 0 && Cursor.FBookmarkOffset + kPageItemIDSize <= Cursor.FRecordBufferSize) {
        WriteRecordInteger(Buffer + Cursor.FBookmarkOffset, RecordID.PageNo, 4);
        WriteRecordInteger(Buffer + Cursor.FBookmarkOffset + 4, RecordID.ItemNo, 2);
    }
    return Cursor.FilterRecord(Buffer, Cursor.Dataset);
}

// ---------------------------------------------------------------------------
// Scans

namespace {

// Every expression of the array reads the buffer.
void BindExpressions(TQVNScanSearchConditionArray& Conditions, uint8_t* Buffer) {
    for (const auto& Condition : Conditions.Items)
        if (Condition->Expression) Condition->Expression->AssignCursorBuffer(Buffer, false);
}

// Sorts Keys ascending through Spare and Counts. The bits below SortedBits
// already ascend in the keys' given order, so every placing pass keeps the
// order of equal high parts. A batch's record pages mostly lie within a few
// times its count of each other: one count per page number between the
// lowest and the highest places the keys in a single pass. Farther apart,
// digits of eight bits are placed least significant first, a digit in which
// no key differs from the first costing nothing. Either way a batch's few
// thousand record places sort in a few linear passes, with none of a
// comparison sort's mispredicted branches.
void SortByBytes(std::vector<uint64_t>& Keys, std::vector<uint64_t>& Spare, std::vector<uint32_t>& Counts,
                 int SortedBits) {
    const size_t Count = Keys.size();
    // A short list is sorted by the whole key. The result is the same as that of the placing
    // passes, because the low bits ascend in the given order and so decide between equal high
    // parts.
    if (Count < 256) {
        std::sort(Keys.begin(), Keys.end());
        return;
    }
    Spare.resize(Count);
    uint64_t* From = Keys.data();
    uint64_t* To = Spare.data();
    uint64_t Low = From[0] >> SortedBits, High = Low;
    for (size_t i = 1; i < Count; ++i) {
        const uint64_t Part = From[i] >> SortedBits;
        Low = std::min(Low, Part);
        High = std::max(High, Part);
    }
    // With 1000 keys the single pass is taken when the lowest and highest high parts lie less than
    // 4000 apart. This keeps the count table in proportion to the keys; a few far-apart pages
    // would otherwise demand a huge one.
    if (High - Low < 4 * uint64_t{Count}) {
        Counts.assign(static_cast<size_t>(High - Low) + 1, 0);
        for (size_t i = 0; i < Count; ++i) ++Counts[static_cast<size_t>((From[i] >> SortedBits) - Low)];
        uint32_t Sum = 0;
        // Each count is replaced by the number of keys before it, which is where its group starts:
        // counts 2, 0, 3 become starts 0, 2, 2, with Sum ending at 5. The placing loop then moves
        // each start on by one for every key it puts down.
        for (uint32_t& Start : Counts) Sum += std::exchange(Start, Sum);
        for (size_t i = 0; i < Count; ++i) To[Counts[static_cast<size_t>((From[i] >> SortedBits) - Low)]++] = From[i];
        Keys.swap(Spare);
        return;
    }
    // A bit is set when some key differs from the first in it. A digit with no such bit is the
    // same in all keys, and a pass over it would move nothing.
    uint64_t Differ = 0;
    for (size_t i = 1; i < Count; ++i) Differ |= From[i] ^ From[0];
    for (int Shift = SortedBits; Shift < 64; Shift += 8) {
        if (((Differ >> Shift) & 0xFF) == 0) continue;
        size_t Starts[256] = {};
        for (size_t i = 0; i < Count; ++i) ++Starts[(From[i] >> Shift) & 0xFF];
        size_t Sum = 0;
        for (size_t& Start : Starts) Sum += std::exchange(Start, Sum);
        for (size_t i = 0; i < Count; ++i) To[Starts[(From[i] >> Shift) & 0xFF]++] = From[i];
        // The target of one pass is the source of the next. After an odd number of passes the
        // sorted keys lie in Spare, and the last line of the function copies them back.
        std::swap(From, To);
    }
    if (From != Keys.data()) std::copy(From, From + Count, Keys.data());
}

// TQVNKeyPath::SameLeaf for the places of one walk, without the pages above
// the leaf: a walk leaves a leaf only for another page and never comes back
// to it, and a step inside a leaf changes the leaf's entry number alone, so
// the same leaf page at the same depth has the same pages and entries above.
bool OnLeafOf(const TQVNKeyPath& Kept, const TQVNKeyPath& Place) {
    // Place must have at least one level, or this index would be -1. KeepPlace tests the count
    // before it calls.
    const int32_t Leaf = Place.Count - 1;
    return Kept.Count == Place.Count && Kept.Items[Leaf].PageNo == Place.Items[Leaf].PageNo &&
           Kept.Items[Leaf].EntryCount == Place.Items[Leaf].EntryCount && Kept.ItemNo == Place.ItemNo &&
           Kept.PositionType == Place.PositionType && Kept.IndexState == Place.IndexState;
}

// The entries of an index range with their records. On a disk table the
// records are read a batch ahead: the index's random page order would take
// a record page per entry, so a batch's records are fetched in page order,
// each page taken once, and handed out in index order. A failure of the
// index walk or of a fetch waits at its place in index order: every entry
// before it comes first, as when reading one entry at a time. TFind is
// called as bool(bool First, TQVNPageItemID& RecordID) once per entry: a
// template parameter, so that the call goes straight to the index.
template <typename TFind>
class TIndexEntries {
public:
    // Read: the records are wanted; KeepPlaces: each entry's place in the
    // index is wanted (Place). Find gets the id it found last, From at
    // first, as the index's FindRecord wants it.
    TIndexEntries(TQVNTableData& Table, TQVNIndex& Index, TQVNIndexSearchInfo& Search, int32_t SessionID,
                  int32_t RecordSize, bool Read, bool KeepPlaces, bool ReadAhead, const TQVNPageItemID& From,
                  TFind Find)
        : FTable(Table),
          FIndex(Index),
          FSearch(Search),
          FSessionID(SessionID),
          FRecordSize(std::max(RecordSize, 1)),
          FRead(Read),
          FKeepPlaces(KeepPlaces),
          FMaxBatch(Read && ReadAhead ? std::clamp(kBatchBytes / FRecordSize, 1, kMaxBatch) : 1),
          FFind(std::move(Find)),
          FLastFound(From) {}

    // The next entry, false past the range. Fetched: its record is in
    // RecordBuffer; false when not read or gone.
    bool Next(TQVNPageItemID& RecordID, bool& Fetched, uint8_t* RecordBuffer) {
        // A batch limit of one means that records are not wanted or not read ahead, so the plain
        // path asks the index and reads one record at a time, without the batch's arrays.
        if (FMaxBatch == 1) return NextAlone(RecordID, Fetched, RecordBuffer);
        while (FNext == FCount) {
            // A failure of the walk is raised only when the entries found before it have been
            // handed out. The exchange clears it, so a further call finds FEnded set and answers
            // False instead of raising it again.
            if (FWalkError) std::rethrow_exception(std::exchange(FWalkError, nullptr));
            if (FEnded) return false;
            FillBatch();
        }
        const size_t n = FNext++;
        const TEntry& Entry = FEntries[n];
        RecordID = Entry.RecordID;
        FPlace = nullptr;
        if (Entry.Path >= 0) {
            TQVNKeyPath& Path = FPaths[static_cast<size_t>(Entry.Path)];
            // A path is kept once for all entries on the same leaf, and the entry number is
            // written into it when its turn comes. Place therefore describes the latest entry
            // alone, and a caller must use it before calling Next again.
            Path.Items[Path.Count - 1].EntryNo = Entry.EntryNo;
            FPlace = &Path;
        }
        // The failed fetch surfaces at its own entry. FNext has already moved past it and RecordID
        // is set, so the state is consistent for whoever catches the exception.
        if (n == FFetchErrorAt) std::rethrow_exception(std::exchange(FFetchError, nullptr));
        if (!Entry.Fetched) {
            // Not fetched after a failure in page order: read in turn.
            Fetched = FTable.GetRecordByID(FSessionID, RecordID, grmCurrent, RecordBuffer) == grrOK;
            return true;
        }
        Fetched = Entry.Result == grrOK;
        if (Fetched) std::memcpy(RecordBuffer, Slot(n), static_cast<size_t>(FRecordSize));
        return true;
    }

    // The place of the entry Next gave last, for TQVNIndex::GetPositionAt.
    const TQVNKeyPath* Place() const { return FPlace; }

private:
    static constexpr int32_t kMaxBatch = 4096;
    static constexpr int32_t kBatchBytes = 1 << 20;
    // A sort key holds the entry's place in its batch in its low bits.
    static constexpr int kPlaceBits = 12;
    static_assert(kMaxBatch <= 1 << kPlaceBits);
    static size_t PlaceIn(uint64_t Key) { return static_cast<size_t>(Key & ((uint64_t{1} << kPlaceBits) - 1)); }

    // Plain data, a few million of them a second: the one failure a batch
    // can hold waits in FFetchError.
    struct TEntry {
        // An entry without Fetched was not covered by the batch read, which is different from one
        // that was covered and whose Result says the record could not be had. Next reads the
        // former singly and reports the latter as not fetched.
        TQVNPageItemID RecordID;
        bool Fetched = false;
        TQVNGetRecordResult Result = grrError;
        // The place: a path of FPaths with its leaf entry; -1 for none.
        int32_t Path = -1;
        int32_t EntryNo = 0;
    };
    static constexpr size_t kNoEntry = ~size_t{0};

    bool NextAlone(TQVNPageItemID& RecordID, bool& Fetched, uint8_t* RecordBuffer) {
        // The search goes on from the last id found, so this goes in through the same variable the
        // new id comes out of. A miss changes neither FLastFound nor FFirst.
        RecordID = FLastFound;
        if (!FFind(FFirst, RecordID)) return false;
        FFirst = false;
        FLastFound = RecordID;
        FPlace = FKeepPlaces ? FIndex.FoundPlace(FSearch) : nullptr;
        Fetched = FRead && FTable.GetRecordByID(FSessionID, RecordID, grmCurrent, RecordBuffer) == grrOK;
        return true;
    }

    uint8_t* Slot(size_t n) { return FRecords.data() + n * static_cast<size_t>(FRecordSize); }

    void KeepPlace(TEntry& Entry) {
        const TQVNKeyPath* Place = FIndex.FoundPlace(FSearch);
        // A place the index does not give, or one whose depth is out of bounds, leaves Path at -1.
        // Next then gives no place for this entry, and GetPositionAt is called with nil.
        if (!Place || Place->Count <= 0 || Place->Count > kQVNKeyPathMaxLevels) return;
        if (FPaths.empty() || !OnLeafOf(FPaths.back(), *Place)) FPaths.emplace_back().Assign(*Place);
        // The path is remembered by number, not by address, because FPaths may move its contents
        // when it grows.
        Entry.Path = static_cast<int32_t>(FPaths.size() - 1);
        Entry.EntryNo = Place->Items[Place->Count - 1].EntryNo;
    }

    // Batches grow from one entry, so a search that stops at its first hit
    // reads little ahead. They grow eightfold: over a table larger than
    // the cache every batch takes a page per record page its entries lie
    // on, so the fewer the batches of a long range, the fewer the reads.
    void FillBatch() {
        // With the full limit of 4096 the batches hold 1, 8, 64, 512 and then 4096 entries.
        // Records of 1000 bytes limit a batch to 1048, since 1048 of them fill the megabyte
        // allowed, so the fifth batch stops there.
        const size_t Want = static_cast<size_t>(FBatch);
        FBatch = std::min(FBatch * 8, FMaxBatch);
        FEntries.clear();
        FPaths.clear();
        FNext = FCount = 0;
        FFetchErrorAt = kNoEntry;
        FFetchError = nullptr;
        try {
            for (size_t Got = 0; Got < Want; ++Got) {
                TEntry Entry;
                Entry.RecordID = FLastFound;
                if (!FFind(FFirst, Entry.RecordID)) {
                    FEnded = true;
                    break;
                }
                // The first-call mark is cleared only after a hit, and FLastFound moves with it.
                // The two together are what lets the next call go on where this one ended, across
                // batches as well.
                FFirst = false;
                FLastFound = Entry.RecordID;
                if (FKeepPlaces) KeepPlace(Entry);
                FEntries.push_back(Entry);
            }
        } catch (...) {
            // The error is kept and the walk is marked as ended, so no later batch tries to go on
            // from a broken search. Entries gathered before the failure stay in the batch and are
            // still fetched below.
            FWalkError = std::current_exception();
            FEnded = true;
        }
        FCount = FEntries.size();
        FetchInPageOrder();
    }

    void FetchInPageOrder() {
        FRecords.resize(FCount * static_cast<size_t>(FRecordSize));
        // Page and batch place in one sortable number: each page is taken
        // once, and its slots are read in index order.
        FOrder.resize(FCount);
        // The page number fills the bits above the place: page 7 at place 3 becomes 7 * 4096 + 3 =
        // 28675. Sorting these numbers groups the entries by page, and the low 12 bits give the
        // place 3 back. The cast to an unsigned type keeps a page number from spreading its sign
        // over the upper bits.
        for (size_t n = 0; n < FCount; ++n)
            FOrder[n] = static_cast<uint64_t>(static_cast<uint32_t>(FEntries[n].RecordID.PageNo)) << kPlaceBits | n;
        // Made in batch order: the place bits ascend already.
        SortByBytes(FOrder, FSpareOrder, FPageCounts, kPlaceBits);
        const size_t Count = FOrder.size();
        FIDs.resize(Count);
        FBuffers.resize(Count);
        FResults.resize(Count);
        for (size_t i = 0; i < Count; ++i) {
            const size_t n = PlaceIn(FOrder[i]);
            // The ids are listed in page order, while each buffer is the entry's slot in index
            // order. The read can thus go through the pages in sequence, and Next still finds
            // record n in slot n without sorting back.
            FIDs[i] = FEntries[n].RecordID;
            FBuffers[i] = Slot(n);
        }
        // Done has to tell how many reads were completed even when the call throws, because the
        // handler below and the loop after it both divide the batch at that number.
        size_t Done = 0;
        try {
            FTable.GetRecordsByID(FSessionID, FIDs.data(), FBuffers.data(), FResults.data(), Count, Done);
        } catch (...) {
            // The rest are read in index order when their turn comes.
            if (Done < Count) {
                // With five entries and Done at 2, the first two in page order count as fetched,
                // the third carries the error, and the remaining two are read singly by Next. The
                // entry with the error may come anywhere in index order, so entries before it are
                // still delivered first.
                FFetchErrorAt = PlaceIn(FOrder[Done]);
                FFetchError = std::current_exception();
            }
        }
        for (size_t i = 0; i < Done && i < Count; ++i) {
            TEntry& Entry = FEntries[PlaceIn(FOrder[i])];
            Entry.Result = FResults[i];
            Entry.Fetched = true;
        }
    }

    TQVNTableData& FTable;
    TQVNIndex& FIndex;
    TQVNIndexSearchInfo& FSearch;
    const int32_t FSessionID;
    const int32_t FRecordSize;
    const bool FRead, FKeepPlaces;
    const int32_t FMaxBatch;
    const TFind FFind;
    TQVNPageItemID FLastFound;
    // The size of the next batch, not of the current one; FCount holds how many entries the
    // current batch really has.
    int32_t FBatch = 1;
    bool FFirst = true, FEnded = false;
    std::exception_ptr FWalkError;
    // The entry whose fetch failed, kNoEntry for none.
    size_t FFetchErrorAt = kNoEntry;
    std::exception_ptr FFetchError;
    std::vector<TEntry> FEntries;
    std::vector<TQVNKeyPath> FPaths;
    std::vector<uint8_t> FRecords;
    std::vector<uint64_t> FOrder;
    std::vector<uint64_t> FSpareOrder;
    std::vector<uint32_t> FPageCounts;
    std::vector<TQVNPageItemID> FIDs;
    std::vector<uint8_t*> FBuffers;
    std::vector<TQVNGetRecordResult> FResults;
    // The batch's entries, and the next one to hand out.
    size_t FCount = 0;
    size_t FNext = 0;
    const TQVNKeyPath* FPlace = nullptr;
};

}  // namespace

bool TQVNTableData::ScanByConditions(TQVNCursor& Cursor, TQVNScanSearchConditionArray& Conditions,
                                     int32_t ScanCondition, int32_t ScanEndCondition, bool FillBitmap,
                                     TQVNRecordBitmap* Bitmap, TQVNPageItemID& FoundRecordID, bool GoForward,
                                     bool Restart) {
    // -1 is a valid value and means that no index condition was chosen; anything else has to be an
    // item of the list.
    if (ScanCondition < -1 || ScanCondition >= Conditions.Count())
        throw EQVNException(10382, "Invalid condition number = %d, count = %d", {ScanCondition, Conditions.Count()});
    // The larger size is used because the buffer receives stored records and also stands in for
    // the cursor's buffer while the expressions are evaluated. It is declared before the rebinding
    // object, so it is destroyed after it: the expressions have left the buffer by the time it is
    // freed.
    TWorkBuffer Work(std::max(FRecordManager->RecordBufferSize(), Cursor.FRecordBufferSize));
    BindExpressions(Conditions, Work.Get());
    // The work buffer dies with this call: the expressions go back to the
    // cursor's record buffer however the scan ends.
    struct TRebind {
        TQVNScanSearchConditionArray& Conditions;
        uint8_t* Buffer;
        ~TRebind() {
            try {
                BindExpressions(Conditions, Buffer);
            } catch (...) {
            }
        }
    } Rebind{Conditions, Cursor.FCurrentRecordBuffer};
    if (ScanCondition == -1)
        return ScanTable(Cursor, Conditions, FillBitmap, Bitmap, FoundRecordID, GoForward, Restart, Work.Get());
    // The direct lookup is tried before the range scans and applies only under narrow conditions.
    // Below it, the relation between the cursor's index and the scanned one decides: no cursor
    // index, the same index, or another one. The last two cases differ in that only the same index
    // delivers records in the order the cursor wants.
    if (TQVNIndex* Pinned = PinnedUniqueIndex(Cursor, Conditions, ScanCondition, ScanEndCondition, FillBitmap, Restart))
        return FindByPinnedKey(Cursor, *Pinned, Conditions, ScanCondition, Bitmap, FoundRecordID, GoForward,
                               Work.Get());
    const int32_t ScanIndexID = Conditions.Items[ScanCondition]->IndexID;
    if (Cursor.FIndexID == -1)
        return ScanIndexInPhysicalOrder(Cursor, Conditions, ScanCondition, ScanEndCondition, FillBitmap, Bitmap,
                                        FoundRecordID, GoForward, Restart, Work.Get());
    if (Cursor.FIndexID == ScanIndexID)
        return ScanIndexInCursorOrder(Cursor, Conditions, ScanCondition, ScanEndCondition, FillBitmap, Bitmap,
                                      FoundRecordID, GoForward, Restart, Work.Get());
    return ScanIndexInOtherIndexOrder(Cursor, Conditions, ScanCondition, ScanEndCondition, FillBitmap, Bitmap,
                                      FoundRecordID, GoForward, Restart, Work.Get());
}

TQVNScanTuning& QVNScanTuning() {
    // There is one set of switches for the whole process, created at the first call. A change made
    // through the reference affects all tables and cursors from their next search on.
    static TQVNScanTuning Tuning;
    return Tuning;
}

TQVNIndex* TQVNTableData::PinnedUniqueIndex(const TQVNCursor& Cursor, const TQVNScanSearchConditionArray& Conditions,
                                            int32_t ScanCondition, int32_t ScanEndCondition, bool FillBitmap,
                                            bool Restart) {
    // The shortcut finds at most one record and has no notion of going on, so it serves a fresh
    // search in physical order. A step from a current record, a filling scan or a cursor with an
    // index needs one of the full scans.
    if (!QVNScanTuning().DirectUniqueKeyLookups || !Restart || FillBitmap || Cursor.FIndexID != -1) return nullptr;
    if (ScanCondition < 0 || ScanEndCondition >= 0 || !FIndexManager) return nullptr;
    const TQVNScanSearchCondition& Start = *Conditions.Items[ScanCondition];
    if (!IsKeyCondition(Start) || Start.Condition != scEqual || Start.PartialCompare) return nullptr;
    TQVNIndex* Index = FIndexManager->OpenIndex(Start.IndexID);
    const TQVNIndexDef* Def = Index ? Index->IndexDef() : nullptr;
    // The key must name all columns of an index that keeps its keys unique. With fewer columns,
    // several entries could share the given part and stopping at the first would lose the others.
    const bool Pinned =
        Def && Def->ColumnCount() > 0 && Start.KeyFieldCount >= Def->ColumnCount() && KeepsKeysUnique(*Def);
    return Pinned ? Index : nullptr;
}

bool TQVNTableData::FindByPinnedKey(TQVNCursor& Cursor, TQVNIndex& Index, TQVNScanSearchConditionArray& Conditions,
                                    int32_t ScanCondition, TQVNRecordBitmap* Bitmap, TQVNPageItemID& FoundRecordID,
                                    bool GoForward, uint8_t* RecordBuffer) {
    const int32_t SessionID = SessionIDOf(&Cursor);
    const TQVNScanSearchCondition* Start = Conditions.Items[ScanCondition].get();
    // The bitmap is left as the range scan leaves it: that scan stops at its
    // first hit on a one-column key, and its bitmap then stays inactive and
    // unread; on a longer key it reads the range out and marks the bitmap
    // active with the one record it holds.
    const bool KeepsBitmap = Bitmap && Index.IndexDef()->ColumnCount() > 1;
    if (Bitmap) PrepareRecordBitmap(*Bitmap, -1);
    TSearchInfo Search(Index);
    TQVNPageItemID RecordID = Cursor.CurrentRecordID;
    bool Found = Index.FindRecord(SessionID, true, GoForward, Start, nullptr, RecordBuffer, RecordID, *Search);
    // The index entry alone proves the key, so the record is read only if something else remains
    // to be tested. There is no second candidate: when the one record fails its test or cannot be
    // read, the search is over and nothing is found.
    if (Found && IsRecordCheckNeeded(Conditions, ScanCondition, Cursor.FilterRecord, -1))
        Found = GetRecordByID(SessionID, RecordID, grmCurrent, RecordBuffer) == grrOK &&
                IsRecordMatchingConditions(Cursor, Conditions, ScanCondition, RecordID, RecordBuffer, -1);
    if (Found) {
        if (KeepsBitmap) Bitmap->ShowRecord(RecordID);
        FoundRecordID = RecordID;
    }
    if (KeepsBitmap) Bitmap->SetActive(true);
    return Found;
}

bool TQVNTableData::ScanTable(TQVNCursor& Cursor, TQVNScanSearchConditionArray& Conditions, bool FillBitmap,
                              TQVNRecordBitmap* Bitmap, TQVNPageItemID& FoundRecordID, bool GoForward, bool Restart,
                              uint8_t* RecordBuffer) {
    const int32_t SessionID = SessionIDOf(&Cursor);
    // A table held in memory with nothing to test can set all bits at once instead of visiting
    // each record. This holds for physical order alone, where a bit stands for a slot.
    if (Bitmap && FillBitmap && !IsDiskTable() && Conditions.Count() == 0 && !Cursor.FilterRecord &&
        Cursor.FIndexID == -1) {
        // Every slot holds a record only when the first and the last record
        // number 0 and RecordCount - 1 and no slot lies beyond them.
        const int64_t Count = FRecordManager->RecordCount();
        const int64_t Size = GetBitmapSize(SessionID);
        TQVNNavigationInfo First, Last;
        First.GetRecordMode = grmNext;
        First.FirstPosition = true;
        First.RecordBuffer = RecordBuffer;
        Last.GetRecordMode = grmPrior;
        Last.LastPosition = true;
        Last.RecordBuffer = RecordBuffer;
        FRecordManager->GetRecordBuffer(SessionID, First);
        FRecordManager->GetRecordBuffer(SessionID, Last);
        // For 5 records the bitmap must have 5 slots, the first record must lie in slot 0 and the
        // last in slot 4. After a deletion in the middle, 5 records over 6 slots fail the first
        // test, and the loop below sets the bits one by one. The False returned is the usual
        // answer of a filling scan; FindVisibleRecord then marks the bitmap active.
        if (Size == Count && First.GetRecordResult == grrOK && Last.GetRecordResult == grrOK &&
            GetBitmapRecNoByRecordID(First.RecordID) == 0 && GetBitmapRecNoByRecordID(Last.RecordID) == Count - 1) {
            Bitmap->SetSize(Size);
            Bitmap->SetAllBits();
            return false;
        }
    }

    TQVNNavigationInfo Info;
    Info.GetRecordMode = GoForward ? grmNext : grmPrior;
    Info.IndexID = Cursor.FIndexID;
    Info.RecordBuffer = RecordBuffer;
    // Starting over uses only the flag of the end to start from and leaves the record id unset.
    // Going on takes over the cursor's id and both flags. The cursor itself is not moved: the walk
    // keeps its place in Info.
    if (Restart) {
        Info.FirstPosition = GoForward;
        Info.LastPosition = !GoForward;
    } else {
        Info.RecordID = Cursor.CurrentRecordID;
        Info.FirstPosition = Cursor.FirstPosition;
        Info.LastPosition = Cursor.LastPosition;
    }
    TQVNIndexPositionCache Cache;
    std::unique_ptr<TIndexPosition> Position;
    if (Bitmap && Bitmap->IndexBased() && Cursor.FIndexID != -1)
        Position = std::make_unique<TIndexPosition>(*FIndexManager->OpenIndex(Cursor.FIndexID));
    TRecordChecks Checks;
    // No condition was chosen for an index, so none is exempt and all of them are tested on each
    // record.
    GatherRecordChecks(Conditions, -1, -1, Checks);
    bool Found = false;
    for (;;) {
        // Each call reads the place it starts from in Info and leaves the new one there, so a
        // rejected record needs no extra step before the loop goes on. The cache is local to this
        // scan, which keeps the walk from disturbing the cursor's own.
        InternalGetRecordBuffer(SessionID, Info, FRecordManager->TableState(), &Cache);
        if (Info.GetRecordResult != grrOK) break;
        if (!IsRecordPassingChecks(Cursor, Checks, Info.RecordID, RecordBuffer)) continue;
        if (Bitmap) {
            if (!Bitmap->IndexBased()) {
                Bitmap->ShowRecord(Info.RecordID);
            } else if (Position) {
                // The navigation leaves the record's position in the cache;
                // when it did not, the index finds it by the record's key.
                if (Cache.IndexID == Cursor.FIndexID && SameRecordID(Cache.RecordID, Info.RecordID) &&
                    Cache.Position)
                    (**Position).Assign(*Cache.Position);
                else if (!FIndexManager->OpenIndex(Cursor.FIndexID)
                              ->GetIndexPosition(SessionID, Info.RecordID, RecordBuffer, **Position))
                    CannotPlaceRecord(10432, Cursor.FIndexID, Info.RecordID);
                Bitmap->ShowRecord(Cursor.FIndexID, **Position);
            }
        }
        FoundRecordID = Info.RecordID;
        Found = true;
        if (!FillBitmap) break;
    }
    // A filling scan reports False whatever it set, although FoundRecordID holds the last record
    // that passed. Callers read the bitmap instead.
    return FillBitmap ? false : Found;
}

bool TQVNTableData::ScanIndexInCursorOrder(TQVNCursor& Cursor, TQVNScanSearchConditionArray& Conditions,
                                           int32_t ScanCondition, int32_t ScanEndCondition, bool FillBitmap,
                                           TQVNRecordBitmap* Bitmap, TQVNPageItemID& FoundRecordID, bool GoForward,
                                           bool Restart, uint8_t* RecordBuffer) {
    const int32_t SessionID = SessionIDOf(&Cursor);
    const TQVNScanSearchCondition* Start = Conditions.Items[ScanCondition].get();
    const TQVNScanSearchCondition* End = ScanEndCondition >= 0 ? Conditions.Items[ScanEndCondition].get() : nullptr;
    TQVNIndex& Index = *FIndexManager->OpenIndex(Start->IndexID);
    TQVNPageItemID RecordID = Cursor.CurrentRecordID;
    // Going on means going on from the current record's key, so the record must be in the buffer
    // before the index is asked. If it can no longer be read there is no place to continue from
    // and nothing is found.
    if (!Restart && GetRecordByID(SessionID, RecordID, grmCurrent, RecordBuffer) != grrOK) return false;
    const bool CheckNeeded = IsRecordCheckNeeded(Conditions, ScanCondition, Cursor.FilterRecord, ScanEndCondition);
    const bool ShowByPosition = Bitmap && Bitmap->IndexBased();
    TSearchInfo Search(Index);
    std::unique_ptr<TIndexPosition> Position;
    if (ShowByPosition) Position = std::make_unique<TIndexPosition>(Index);
    // Records are read when something has to be tested or when a bit is addressed by index
    // position. Otherwise the index entries alone give the answer and no record page is touched.
    const bool Read = CheckNeeded || ShowByPosition;
    TIndexEntries Entries(*this, Index, *Search, SessionID, FRecordManager->RecordBufferSize(), Read, ShowByPosition,
                          IsDiskTable(), RecordID, [&](bool First, TQVNPageItemID& ID) {
                              return Index.FindRecord(SessionID, First && Restart, GoForward, Start, End,
                                                      RecordBuffer, ID, *Search);
                          });
    TRecordChecks Checks;
    GatherRecordChecks(Conditions, ScanCondition, ScanEndCondition, Checks);
    bool Found = false;
    for (bool Fetched = false; Entries.Next(RecordID, Fetched, RecordBuffer);) {
        // An entry whose record could not be read is passed over, not treated as the end of the
        // range. When records are not wanted at all, Fetched stays False and must not be taken for
        // a missing record.
        if (Read && !Fetched) continue;
        if (CheckNeeded && !IsRecordPassingChecks(Cursor, Checks, RecordID, RecordBuffer)) continue;
        if (ShowByPosition) {
            if (!Index.GetPositionAt(SessionID, Entries.Place(), RecordID, RecordBuffer, **Position))
                CannotPlaceRecord(10432, Start->IndexID, RecordID);
            Bitmap->ShowRecord(Start->IndexID, **Position);
        } else if (Bitmap) {
            Bitmap->ShowRecord(RecordID);
        }
        FoundRecordID = RecordID;
        Found = true;
        // The index order is the cursor's order, so the first record that passes is the nearest
        // one and the rest of the range need not be read.
        if (!FillBitmap) break;
    }
    return FillBitmap ? false : Found;
}

bool TQVNTableData::ScanIndexInPhysicalOrder(TQVNCursor& Cursor, TQVNScanSearchConditionArray& Conditions,
                                             int32_t ScanCondition, int32_t ScanEndCondition, bool FillBitmap,
                                             TQVNRecordBitmap* Bitmap, TQVNPageItemID& FoundRecordID, bool GoForward,
                                             bool Restart, uint8_t* RecordBuffer) {
    const int32_t SessionID = SessionIDOf(&Cursor);
    const TQVNScanSearchCondition* Start = Conditions.Items[ScanCondition].get();
    const TQVNScanSearchCondition* End = ScanEndCondition >= 0 ? Conditions.Items[ScanEndCondition].get() : nullptr;
    TQVNIndex& Index = *FIndexManager->OpenIndex(Start->IndexID);
    const bool OneColumnEquality =
        Start->Condition == scEqual && Index.IndexDef() && Index.IndexDef()->ColumnCount() == 1;
    // Equal keys lie in record id order: the first acceptable hit is the
    // answer, and going forward the scan may go on from the current record.
    const bool AnswerAtOnce = OneColumnEquality && !Start->PartialCompare && (GoForward || Restart);
    if (Restart && Bitmap) PrepareRecordBitmap(*Bitmap, -1);
    const TQVNPageItemID Current = Cursor.CurrentRecordID;
    // Going on from the current record's key only helps when that key is the
    // one searched for; from any other the range is read from its start.
    bool RestartIndex = true;
    if (!Restart && OneColumnEquality && GoForward &&
        GetRecordByID(SessionID, Current, grmCurrent, RecordBuffer) == grrOK &&
        IsRecordMatchingScanCondition(*Start, RecordBuffer)) {
        // A key the index keeps unique belongs to the current record alone:
        // no later record holds it, and the index need not be searched again.
        if (AnswerAtOnce && !FillBitmap && KeepsKeysUnique(*Index.IndexDef())) return false;
        // The current record holds the key searched for, so the index walk can start behind it
        // instead of at the beginning of the range. This saves rereading the equal keys already
        // visited.
        RestartIndex = false;
    }
    const bool CheckNeeded = IsRecordCheckNeeded(Conditions, ScanCondition, Cursor.FilterRecord, ScanEndCondition);
    TSearchInfo Search(Index);
    TQVNPageItemID RecordID = Current;
    TIndexEntries Entries(*this, Index, *Search, SessionID, FRecordManager->RecordBufferSize(), CheckNeeded, false,
                          IsDiskTable(), RecordID, [&](bool First, TQVNPageItemID& ID) {
                              return Index.FindRecord(SessionID, First && RestartIndex, GoForward, Start, End,
                                                      RecordBuffer, ID, *Search);
                          });
    TRecordChecks Checks;
    GatherRecordChecks(Conditions, ScanCondition, ScanEndCondition, Checks);
    bool Found = false;
    for (bool Fetched = false; Entries.Next(RecordID, Fetched, RecordBuffer);) {
        if (CheckNeeded) {
            if (!Fetched) continue;
            if (!IsRecordPassingChecks(Cursor, Checks, RecordID, RecordBuffer)) continue;
        }
        // The bit is set before the record is compared with the current one. The bitmap describes
        // the whole range, so records behind the cursor belong in it although they cannot be the
        // answer.
        if (Bitmap) Bitmap->ShowRecord(RecordID);
        if (!Restart) {
            const int Order = FRecordManager->CompareRecordID(RecordID, Current);
            if (GoForward ? Order <= 0 : Order >= 0) continue;
        }
        // The range comes in key order while the cursor moves in record id order, so the nearest
        // id has to be picked out. Going forward from id 5 over the ids 9, 4, 7: 9 is kept, 4 is
        // behind and skipped, 7 replaces 9 and is the answer.
        if (!Found || (GoForward ? FRecordManager->CompareRecordID(RecordID, FoundRecordID) < 0
                                 : FRecordManager->CompareRecordID(RecordID, FoundRecordID) > 0))
            FoundRecordID = RecordID;
        Found = true;
        if (AnswerAtOnce && !FillBitmap) break;
    }
    // The range was read to its end, so the bitmap is complete and later steps can be served from
    // it without another scan. After an early stop it holds only part of the range and stays
    // inactive.
    if (Restart && Bitmap && !FillBitmap && !AnswerAtOnce) Bitmap->SetActive(true);
    return FillBitmap ? false : Found;
}

bool TQVNTableData::ScanIndexInOtherIndexOrder(TQVNCursor& Cursor, TQVNScanSearchConditionArray& Conditions,
                                               int32_t ScanCondition, int32_t ScanEndCondition, bool FillBitmap,
                                               TQVNRecordBitmap* Bitmap, TQVNPageItemID& FoundRecordID,
                                               bool GoForward, bool Restart, uint8_t* RecordBuffer) {
    const int32_t SessionID = SessionIDOf(&Cursor);
    const TQVNScanSearchCondition* Start = Conditions.Items[ScanCondition].get();
    const TQVNScanSearchCondition* End = ScanEndCondition >= 0 ? Conditions.Items[ScanEndCondition].get() : nullptr;
    const int32_t CursorIndexID = Cursor.FIndexID;
    TQVNIndex& CursorIndex = *FIndexManager->OpenIndex(CursorIndexID);
    TQVNIndex& ScanIndex = *FIndexManager->OpenIndex(Start->IndexID);
    TIndexPosition Current(CursorIndex), Candidate(CursorIndex), Best(CursorIndex);
    if (!Restart) {
        TQVNNavigationInfo Info;
        Info.RecordID = Cursor.CurrentRecordID;
        Info.RecordBuffer = RecordBuffer;
        FRecordManager->GetRecordBuffer(SessionID, Info);
        // The four checks make sure that the current record has a trustworthy place to compare
        // with: it can be read, it is the record asked for, the cursor's index knows its position,
        // and that position leads back to the same record. Each has its own error code. A wrong
        // place would silently skip or repeat records.
        if (Info.GetRecordResult != grrOK) CannotPlaceRecord(10387, CursorIndexID, Cursor.CurrentRecordID);
        if (!SameRecordID(Info.RecordID, Cursor.CurrentRecordID))
            CannotPlaceRecord(10415, CursorIndexID, Cursor.CurrentRecordID);
        if (!CursorIndex.GetIndexPosition(SessionID, Cursor.CurrentRecordID, RecordBuffer, *Current))
            CannotPlaceRecord(10386, CursorIndexID, Cursor.CurrentRecordID);
        TQVNPageItemID AtPosition;
        CursorIndex.GetRecordIDByIndexPosition(SessionID, *Current, AtPosition);
        if (!SameRecordID(AtPosition, Cursor.CurrentRecordID))
            CannotPlaceRecord(10414, CursorIndexID, Cursor.CurrentRecordID);
    }
    if (Restart && Bitmap) PrepareRecordBitmap(*Bitmap, CursorIndexID);
    TSearchInfo Search(ScanIndex);
    TQVNPageItemID RecordID = Cursor.CurrentRecordID;
    TIndexEntries Entries(*this, ScanIndex, *Search, SessionID, FRecordManager->RecordBufferSize(), true, false,
                          IsDiskTable(), RecordID, [&](bool First, TQVNPageItemID& ID) {
                              // The range is read from its start for each search, even when going
                              // on from a current record, because the order of this index says
                              // nothing about which record comes next in the cursor's index.
                              return ScanIndex.FindRecord(SessionID, First, GoForward, Start, End, RecordBuffer, ID,
                                                          *Search);
                          });
    TRecordChecks Checks;
    GatherRecordChecks(Conditions, ScanCondition, ScanEndCondition, Checks);
    bool Found = false;
    for (bool Fetched = false; Entries.Next(RecordID, Fetched, RecordBuffer);) {
        if (!Fetched) continue;
        if (!IsRecordPassingChecks(Cursor, Checks, RecordID, RecordBuffer)) continue;
        // Each record that passes is looked up in the cursor's index, and the comparisons below
        // use these positions instead of keys. A record missing there would have no place in the
        // cursor's order, so this is an error and not a record to skip.
        if (!CursorIndex.GetIndexPosition(SessionID, RecordID, RecordBuffer, *Candidate))
            CannotPlaceRecord(10432, CursorIndexID, RecordID);
        if (Bitmap) {
            if (Bitmap->IndexBased())
                Bitmap->ShowRecord(CursorIndexID, *Candidate);
            else
                Bitmap->ShowRecord(RecordID);
        }
        if (!Restart) {
            const int Order = CursorIndex.CompareRecordPositionsInIndex(*Candidate, *Current);
            if (GoForward ? Order <= 0 : Order >= 0) continue;
        }
        if (Found) {
            const int Order = CursorIndex.CompareRecordPositionsInIndex(*Candidate, *Best);
            // An equal position does not replace the best one so far. The whole range has to be
            // read, since a nearer record may come at its very end.
            if (GoForward ? Order >= 0 : Order <= 0) continue;
        }
        (*Best).Assign(*Candidate);
        FoundRecordID = RecordID;
        Found = true;
    }
    // Having read the complete range, the scan can offer its bitmap for the steps that follow. A
    // filling scan is marked active by FindVisibleRecord instead.
    if (Restart && Bitmap && !FillBitmap) Bitmap->SetActive(true);
    return FillBitmap ? false : Found;
}

// ---------------------------------------------------------------------------
// Navigation slots

TQVNGetRecordResult TQVNTableData::GetRecordBuffer(TQVNCursor& Cursor, TQVNGetRecordMode GetRecordMode) {
    TTableLockGuard Guard(*this);
    // An empty table, or one without a record manager, answers grrEOF in both directions.
    if (!FRecordManager || FRecordManager->RecordCount() <= 0) return grrEOF;
    if (Cursor.IsDistinctApplied() && (GetRecordMode == grmNext || GetRecordMode == grmPrior) &&
        !Cursor.FirstPosition && !Cursor.LastPosition) {
        // A distinct step needs the current record's values to know which group to leave behind,
        // so it is read into the temporary buffer first. From before the first or after the last
        // record there is no group to leave, and the plain way below is taken.
        TDistinctBuffer Distinct(Cursor);
        if (GetRecordByID(SessionIDOf(&Cursor), Cursor.CurrentRecordID, grmCurrent, Cursor.FDistinctRecordBuffer) !=
            grrOK)
            return grrError;
        return NavigateCursor(Cursor, GetRecordMode, false);
    }
    return NavigateCursor(Cursor, GetRecordMode, false);
}

int64_t TQVNTableData::GetRecordCount(TQVNCursor& Cursor) { return CountViewRecords(Cursor); }

int64_t TQVNTableData::CountViewRecords(TQVNCursor& Cursor) {
    TTableLockGuard Guard(*this);
    if (!Cursor.IsViewRestricted()) return InternalGetRecordCount(Cursor);
    // The count of a restricted view is the number of set bits. The scope supplies a bitmap if the
    // cursor has none, and CheckRecordBitmap fills it when needed, so the first count of a view
    // may read the whole table while later ones with the cursor's own bitmap do not.
    TCursorBitmapScope Bitmap(Cursor, *this);
    CheckRecordBitmap(Cursor);
    return Cursor.FRecordBitmap->GetRecordCount();
}

bool TQVNTableData::Locate(TQVNCursor& Cursor, TQVNBaseExpression* SearchExpression) {
    if (!SearchExpression) throw EQVNException(10272, "Nil pointer occured");
    TTableLockGuard Guard(*this);
    // The cursor's bitmap knows nothing of the search expression: the search
    // neither reads nor fills it.
    TQVNPageItemID Found;
    if (!FindVisibleRecord(Cursor, SearchExpression, false, nullptr, Found, true, true, nullptr)) return false;
    // The cursor takes the new id only after the record is in its buffer. If the read fails, the
    // answer is False and the cursor keeps its id and flags.
    if (GetRecordByID(SessionIDOf(&Cursor), Found, grmCurrent, Cursor.FCurrentRecordBuffer) != grrOK) return false;
    Cursor.CurrentRecordID = Found;
    Cursor.FirstPosition = Cursor.LastPosition = false;
    return true;
}

namespace {

// The unique-key lookup's one descent, when the cursor's key names every
// column of its index, that index keeps keys unique and nothing restricts
// the view: True with Found set; False when the scan must answer.
bool FindUniqueKeyByDescent(TQVNTableData& Table, TQVNCursor& Cursor, bool& Found) {
    // There are two answers: the returned value tells whether the question is settled, and Found
    // tells how. False means that this way does not apply and the caller has to run a scan; True
    // with Found still False means that the key does not exist.
    Found = false;
    if (!QVNScanTuning().DirectUniqueKeyLookups || Cursor.FIndexID == -1 || Cursor.IsViewRestricted() ||
        !Table.IndexManager())
        return false;
    // With no records the question is settled without opening the index: nothing can be found.
    if (!Table.RecordManager() || Table.RecordManager()->RecordCount() <= 0) return true;
    TQVNIndex* Index = Table.IndexManager()->OpenIndex(Cursor.FIndexID);
    const TQVNIndexDef* Def = Index ? Index->IndexDef() : nullptr;
    if (!Def || Def->ColumnCount() == 0 || Cursor.FKeyFieldCount < Def->ColumnCount() || !Table.KeepsKeysUnique(*Def))
        return false;
    // The range scan FindKey runs finds this same entry first and stops
    // there; the record is not read, as there.
    TQVNScanSearchCondition Key(true);
    Key.Condition = scEqual;
    Key.KeyRecordBuffer = Cursor.FKeyBuffer;
    Key.KeyRecordBufferSize = Cursor.FKeyBufferSize;
    Key.KeyFieldCount = Cursor.FKeyFieldCount;
    Key.IndexID = Cursor.FIndexID;
    TSearchInfo Search(*Index);
    TQVNPageItemID At = Cursor.CurrentRecordID;
    // No record buffer is passed and no record is read. On a miss the cursor has not been touched;
    // on a hit only its id and flags change, and the caller reads the record into the buffer if it
    // wants it.
    if (!Index->FindRecord(SessionIDOf(&Cursor), true, true, &Key, nullptr, nullptr, At, *Search)) return true;
    Cursor.CurrentRecordID = At;
    Cursor.FirstPosition = Cursor.LastPosition = false;
    Found = true;
    return true;
}

}  // namespace

bool TQVNTableData::FindKey(TQVNCursor& Cursor, TQVNSearchCondition SearchCondition) {
    TTableLockGuard Guard(*this);
    if (Cursor.FIndexID == -1)
        throw EQVNException(20258,
                            "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
    if (bool Found = false; SearchCondition == scEqual && FindUniqueKeyByDescent(*this, Cursor, Found)) return Found;
    // The searches only read the key: it stays in the cursor's buffer.
    auto Key = std::make_unique<TQVNScanSearchCondition>(true);
    Key->Condition = SearchCondition;
    Key->KeyRecordBuffer = Cursor.FKeyBuffer;
    Key->KeyRecordBufferSize = Cursor.FKeyBufferSize;
    Key->KeyFieldCount = Cursor.FKeyFieldCount;
    Key->IndexID = Cursor.FIndexID;
    TQVNPageItemID Found;
    // A restricted view needs the filters and the range weighed together with the key, so the full
    // search runs. No bitmap is passed, because the key condition is not part of what the cursor's
    // bitmap describes.
    if (Cursor.IsViewRestricted()) {
        if (!FindVisibleRecord(Cursor, nullptr, false, nullptr, Found, true, true, Key.get())) return false;
    } else {
        // The key is the one condition: the scan it would be chosen for is
        // run without building, merging and weighing conditions.
        if (!FRecordManager || FRecordManager->RecordCount() <= 0) return false;
        TQVNScanSearchConditionArray Conditions;
        Conditions.AddCondition(std::move(Key));
        // The single condition is item 0 and has no end. Its index is the cursor's own, so the
        // scan runs in the cursor's order and stops at the first entry that meets the comparison.
        // As in the direct lookup, the record itself is left for the caller to read.
        if (!ScanByConditions(Cursor, Conditions, 0, -1, false, nullptr, Found, true, true)) return false;
    }
    Cursor.CurrentRecordID = Found;
    Cursor.FirstPosition = Cursor.LastPosition = false;
    return true;
}

bool TQVNTableData::FindUniqueKey(TQVNCursor& Cursor) {
    TTableLockGuard Guard(*this);
    if (bool Found = false; FindUniqueKeyByDescent(*this, Cursor, Found)) return Found;
    // The qualified name calls the method of this class, whatever a derived class defines as
    // FindKey. It serves the cases the single descent declines, such as a restricted view.
    return TQVNTableData::FindKey(Cursor, scEqual);
}

void TQVNTableData::SetRecNo(TQVNCursor& Cursor, int64_t RecNo) {
    TTableLockGuard Guard(*this);
    // The scope must be opened before counting. CountViewRecords fills the bitmap that the lookups
    // below read, and without an outer scope a temporary bitmap would be gone when it returns.
    TCursorBitmapScope Scope(Cursor, *this);
    const int64_t Count = CountViewRecords(Cursor);
    if (Count <= 0) return;
    // Numbers start at 1 and a number outside the view is moved to the nearest end: with 10
    // records, 0 becomes 1 and 50 becomes 10. An empty view has returned before this and leaves
    // the cursor unchanged.
    RecNo = std::clamp<int64_t>(RecNo, 1, Count);
    Cursor.FirstPosition = Cursor.LastPosition = false;
    const int32_t SessionID = SessionIDOf(&Cursor);
    const bool Restricted = Cursor.IsViewRestricted();
    TQVNRecordBitmap& Bitmap = *Cursor.FRecordBitmap;
    if (Cursor.IsIndexApplied()) {
        TQVNIndex& Index = *FIndexManager->OpenIndex(Cursor.FIndexID);
        if (Restricted) {
            TIndexPosition Position(Index);
            // The bitmap of an indexed view counts index positions, so the number is first turned
            // into a position and the index then gives the record there. Without a restriction the
            // index can find the record by its number alone.
            Bitmap.GetIndexPosByRecNo(Cursor.FIndexID, RecNo, *Position);
            GetRecordIDByIndexPosition(SessionID, Cursor.FIndexID, Cursor.CurrentRecordID, *Position);
        } else {
            Cursor.CurrentRecordID = Index.GetRecordIDByRecNo(SessionID, RecNo);
        }
    } else if (Restricted) {
        Cursor.CurrentRecordID = Bitmap.GetRecordIDByRecNo(RecNo);
    } else {
        InternalSetRecNo(Cursor, RecNo);
    }
}

int64_t TQVNTableData::GetRecNo(TQVNCursor& Cursor) {
    TTableLockGuard Guard(*this);
    // Before the first and after the last record there is no current record to number. The same -1
    // stands for an empty view and for a current record that can no longer be read or placed in
    // the index.
    if (Cursor.FirstPosition || Cursor.LastPosition) return -1;
    TCursorBitmapScope Scope(Cursor, *this);
    // This call also brings the bitmap up to date, and the lookups below depend on that, so it has
    // to stay even where the count itself seems not to matter.
    if (CountViewRecords(Cursor) <= 0) return -1;
    const int32_t SessionID = SessionIDOf(&Cursor);
    const bool Restricted = Cursor.IsViewRestricted();
    TQVNRecordBitmap& Bitmap = *Cursor.FRecordBitmap;
    if (Cursor.IsIndexApplied()) {
        // The index finds a record's entry by its key, so the record is read afresh into a
        // separate buffer. The cursor's own buffer may hold values that are being edited and do
        // not match the stored entry.
        TWorkBuffer Record(FRecordManager->RecordBufferSize());
        if (GetRecordByID(SessionID, Cursor.CurrentRecordID, grmCurrent, Record.Get()) != grrOK) return -1;
        TQVNIndex& Index = *FIndexManager->OpenIndex(Cursor.FIndexID);
        if (!Restricted) return Index.GetRecNoByRecordID(SessionID, Cursor.CurrentRecordID, Record.Get());
        TIndexPosition Position(Index);
        if (!Index.GetIndexPosition(SessionID, Cursor.CurrentRecordID, Record.Get(), *Position)) return -1;
        return Bitmap.GetRecNoByIndexPos(Cursor.FIndexID, *Position);
    }
    // Without an index the bits follow record ids, and the number can be taken from the bitmap
    // directly. An unrestricted table in physical order leaves the numbering to the table kind.
    if (Restricted) return Bitmap.GetRecNoByRecordID(Cursor.CurrentRecordID);
    return InternalGetRecNo(Cursor);
}
