// The open-table object's record finding: navigation steps, visibility of a
// record in a cursor's view, record counts and numbers, Locate and FindKey.
#include <stdexcept>

#include "db/foundation/QVNException.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNBaseEngineGuards.h"

using qvn_storage::SessionIDOf;
using qvn_storage::TTableLockGuard;

namespace {

[[noreturn]] void RestrictedViewsNotBuilt() {
    throw std::logic_error("Navigating a restricted view is not built yet");
}

}  // namespace

void TQVNTableData::InternalGetRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                                            int32_t TableState, TQVNIndexPositionCache* IndexPositionCache) {
    if (!FRecordManager) throw EQVNException(10015, "Nil pointer occured");
    if (!FIndexManager) throw EQVNException(10380, "Nil pointer occured");
    if (!NavigationInfo.RecordBuffer) throw EQVNException(10016, "Nil pointer occured");
    if (NavigationInfo.IndexID != -1 && NavigationInfo.GetRecordMode != grmCurrent)
        FIndexManager->GetRecordBuffer(SessionID, NavigationInfo, IndexPositionCache, TableState);
    else
        FRecordManager->GetRecordBuffer(SessionID, NavigationInfo);
}

bool TQVNTableData::IsRecordInRange(TQVNCursor& Cursor) {
    if (!Cursor.FRangeStartBuffer && !Cursor.FRangeEndBuffer) return true;
    TQVNIndex* Index = FIndexManager ? FIndexManager->OpenIndex(Cursor.FIndexID) : nullptr;
    if (!Index) throw EQVNException(10380, "Nil pointer occured");
    if (Cursor.FRangeStartBuffer) {
        const int r = Index->CompareRecordBuffersByIndex(Cursor.FCurrentRecordBuffer, Cursor.FRangeStartBuffer,
                                                         Cursor.FRangeStartKeyFieldCount);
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
        Filter->AssignCursorBuffer(Cursor.FCurrentRecordBuffer, false);
        if (!Filter->GetResult()) return false;
    }
    return !Cursor.FilterRecord || Cursor.FilterRecord(Cursor.FCurrentRecordBuffer, Cursor.Dataset);
}

TQVNGetRecordResult TQVNTableData::NavigateCursor(TQVNCursor& Cursor, TQVNGetRecordMode GetRecordMode,
                                                  bool FillBitmap) {
    (void)FillBitmap;
    const bool Restricted = Cursor.IsViewRestricted();
    if (Restricted && GetRecordMode != grmCurrent) RestrictedViewsNotBuilt();
    TQVNNavigationInfo Info;
    Info.GetRecordMode = GetRecordMode;
    Info.IndexID = Cursor.FIndexID;
    Info.RecordID = Cursor.CurrentRecordID;
    Info.RecordBuffer = Cursor.FCurrentRecordBuffer;
    Info.FirstPosition = Cursor.FirstPosition;
    Info.LastPosition = Cursor.LastPosition;
    InternalGetRecordBuffer(SessionIDOf(&Cursor), Info, FRecordManager ? FRecordManager->TableState() : -1,
                            Cursor.FIndexPositionCache.get());
    if (Info.GetRecordResult == grrOK && Restricted && !IsRecordVisibleInCursor(Cursor)) return grrError;
    Cursor.CurrentRecordID = Info.RecordID;
    Cursor.FirstPosition = Info.FirstPosition;
    Cursor.LastPosition = Info.LastPosition;
    return Info.GetRecordResult;
}

TQVNGetRecordResult TQVNTableData::GetRecordBuffer(TQVNCursor& Cursor, TQVNGetRecordMode GetRecordMode) {
    TTableLockGuard Guard(*this);
    if (!FRecordManager || FRecordManager->RecordCount() <= 0) return grrEOF;
    return NavigateCursor(Cursor, GetRecordMode, false);
}

int64_t TQVNTableData::GetRecordCount(TQVNCursor& Cursor) {
    TTableLockGuard Guard(*this);
    if (Cursor.IsViewRestricted()) RestrictedViewsNotBuilt();
    return InternalGetRecordCount(Cursor);
}

bool TQVNTableData::Locate(TQVNCursor&, TQVNBaseExpression* SearchExpression) {
    if (!SearchExpression) throw EQVNException(10272, "Nil pointer occured");
    RestrictedViewsNotBuilt();
}

bool TQVNTableData::FindKey(TQVNCursor&, TQVNSearchCondition) { RestrictedViewsNotBuilt(); }

void TQVNTableData::SetRecNo(TQVNCursor&, int64_t) { RestrictedViewsNotBuilt(); }

int64_t TQVNTableData::GetRecNo(TQVNCursor&) { RestrictedViewsNotBuilt(); }
