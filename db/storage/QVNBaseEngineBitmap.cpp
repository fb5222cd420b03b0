// A cursor's record bitmap over the bit array's rank and select, and the
// table's numbering of index positions that index-based bitmaps use.
#include <algorithm>
#include <cstdint>

#include "db/foundation/QVNException.h"
#include "db/storage/QVNBTree.h"
#include "db/storage/QVNBaseEngine.h"
#include "platform/os/Exception.h"

namespace {

// Bit numbers and sizes reach the bit array only inside its Int32 range: a
// wrapped number would be another record's bit.
int32_t ToBitArrayRange(int64_t value) {
    if (value < INT32_MIN || value > INT32_MAX) throw platform::EIntOverflow();
    return static_cast<int32_t>(value);
}

}  // namespace

void ClearRecordBitmap(TQVNRecordBitmap& bitmap) { bitmap.Clear(); }

// ---- TQVNRecordBitmap ----

TQVNRecordBitmap::TQVNRecordBitmap(TQVNTableData* aTableData) : FTableData(aTableData) {
    if (!aTableData) throw EQVNException(10425, "Nil pointer occured");
}

void TQVNRecordBitmap::SetSize(int64_t value) { FBitmap.SetSize(ToBitArrayRange(value)); }

bool TQVNRecordBitmap::Outdated() const {
    const TQVNBaseRecordManager* records = FTableData->RecordManager();
    return !records || FTableState != records->TableState();
}

void TQVNRecordBitmap::Clear() {
    FActive = false;
    FBitmap.SetSize(0);
}

int64_t TQVNRecordBitmap::GetRecNoByBitNo(int64_t bitNo) const {
    if (bitNo >= FBitmap.Size()) return -1;
    const int32_t bit = ToBitArrayRange(bitNo);
    // Rank counts the bit itself when it is set.
    const int32_t setBefore = FBitmap.GetBitPositionByBitNo(bit) + 1 - (FBitmap.GetBit(bit) ? 1 : 0);
    return int64_t{setBefore} + 1;
}

int64_t TQVNRecordBitmap::GetRecNoByRecordID(const TQVNPageItemID& recordID) const {
    return GetRecNoByBitNo(FTableData->GetBitmapRecNoByRecordID(recordID));
}

int64_t TQVNRecordBitmap::GetRecNoByIndexPos(int32_t indexID, const TQVNKeyPath& indexPos) const {
    return GetRecNoByBitNo(FTableData->GetBitmapRecNoByIndexPosition(indexID, indexPos));
}

int32_t TQVNRecordBitmap::GetBitNoByRecNo(int64_t recNo) const {
    int64_t position;
    if (__builtin_sub_overflow(recNo, 1, &position)) throw platform::EIntOverflow();
    return FBitmap.GetBitNoByBitPosition(ToBitArrayRange(position));
}

TQVNPageItemID TQVNRecordBitmap::GetRecordIDByRecNo(int64_t recNo) const {
    return FTableData->GetRecordIDByBitmapRecNo(GetBitNoByRecNo(recNo));
}

void TQVNRecordBitmap::GetIndexPosByRecNo(int32_t indexID, int64_t recNo, TQVNKeyPath& indexPos) const {
    FTableData->GetIndexPositionByBitmapRecNo(indexID, indexPos, GetBitNoByRecNo(recNo));
}

bool TQVNRecordBitmap::IsBitSet(int64_t bitNo) const {
    return bitNo < FBitmap.Size() && FBitmap.GetBit(ToBitArrayRange(bitNo));
}

bool TQVNRecordBitmap::IsRecordVisible(const TQVNPageItemID& recordID) const {
    return IsBitSet(FTableData->GetBitmapRecNoByRecordID(recordID));
}

bool TQVNRecordBitmap::IsRecordVisible(int32_t indexID, const TQVNKeyPath& indexPos) const {
    return IsBitSet(FTableData->GetBitmapRecNoByIndexPosition(indexID, indexPos));
}

void TQVNRecordBitmap::SetVisible(int64_t bitNo, bool value) {
    const int32_t bit = ToBitArrayRange(bitNo);
    if (bit >= FBitmap.Size()) FBitmap.SetSize(ToBitArrayRange(bitNo + 1));
    FBitmap.SetBit(bit, value);
}

void TQVNRecordBitmap::ShowRecord(const TQVNPageItemID& recordID) {
    if (FIndexBased)
        Clear();
    else
        SetVisible(FTableData->GetBitmapRecNoByRecordID(recordID), true);
}

void TQVNRecordBitmap::HideRecord(const TQVNPageItemID& recordID) {
    if (FIndexBased)
        Clear();
    else
        SetVisible(FTableData->GetBitmapRecNoByRecordID(recordID), false);
}

void TQVNRecordBitmap::ShowRecord(int32_t indexID, const TQVNKeyPath& indexPos) {
    SetVisible(FTableData->GetBitmapRecNoByIndexPosition(indexID, indexPos), true);
}

void TQVNRecordBitmap::HideRecord(int32_t indexID, const TQVNKeyPath& indexPos) {
    SetVisible(FTableData->GetBitmapRecNoByIndexPosition(indexID, indexPos), false);
}

bool TQVNRecordBitmap::FindBitNo(bool restart, bool goForward, int64_t curBitNo, int32_t& foundBitNo) const {
    // A current record added after the bits were sized lies beyond them; the
    // search still steps from there.
    const int32_t from = static_cast<int32_t>(std::clamp<int64_t>(curBitNo, -1, FBitmap.Size()));
    return FBitmap.Find(restart, goForward, from, foundBitNo);
}

bool TQVNRecordBitmap::FindRecord(bool restart, bool goForward, const TQVNPageItemID& curRecordID,
                                  TQVNPageItemID& foundRecordID) const {
    const int64_t curBitNo = restart ? -1 : FTableData->GetBitmapRecNoByRecordID(curRecordID);
    int32_t found = 0;
    if (!FindBitNo(restart, goForward, curBitNo, found)) return false;
    foundRecordID = FTableData->GetRecordIDByBitmapRecNo(found);
    return true;
}

bool TQVNRecordBitmap::FindRecord(bool restart, bool goForward, const TQVNKeyPath& curIndexPos,
                                  TQVNKeyPath& foundRecordIndexPos, int32_t indexID) const {
    const int64_t curBitNo = restart ? -1 : FTableData->GetBitmapRecNoByIndexPosition(indexID, curIndexPos);
    int32_t found = 0;
    if (!FindBitNo(restart, goForward, curBitNo, found)) return false;
    FTableData->GetIndexPositionByBitmapRecNo(indexID, foundRecordIndexPos, found);
    return true;
}

// ---- TQVNTableData: index positions as bit numbers ----

int64_t TQVNTableData::GetBitmapRecNoByIndexPosition(int32_t indexID, const TQVNKeyPath& indexPos) {
    return indexPos.GetBitmapRecNoByIndexPosition(GetIndexMaxEntriesPerPage(indexID));
}

int32_t TQVNTableData::GetIndexMaxEntriesPerPage(int32_t indexID) {
    if (!FIndexManager) throw EQVNException(20018, "Index not found");
    return FIndexManager->OpenIndex(indexID)->GetMaxEntriesPerPage();
}

void TQVNTableData::GetIndexPositionByBitmapRecNo(int32_t indexID, TQVNKeyPath& indexPos, int64_t bitmapRecNo) {
    indexPos.FillItemsByBitmapRecNo(bitmapRecNo, GetIndexMaxEntriesPerPage(indexID));
}
