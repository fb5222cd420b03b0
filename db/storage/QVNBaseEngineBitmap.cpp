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
int32_t ToBitArrayRange(int64_t Value) {
    // Both ends of the range pass: 2147483647 is returned, 2147483648 throws. Negative numbers
    // such as -1 pass too, so this is no check for a lower bound of zero.
    if (Value < INT32_MIN || Value > INT32_MAX) throw platform::EIntOverflow();
    return static_cast<int32_t>(Value);
}

}  // namespace

void ClearRecordBitmap(TQVNRecordBitmap& Bitmap) { Bitmap.Clear(); }

// ---- TQVNRecordBitmap ----

TQVNRecordBitmap::TQVNRecordBitmap(TQVNTableData* ATableData) : FTableData(ATableData) {
    // The pointer is tested once, here. The other methods dereference FTableData without testing
    // it again.
    if (!ATableData) throw EQVNException(10425, "Nil pointer occured");
}

void TQVNRecordBitmap::SetSize(int64_t Value) { FBitmap.SetSize(ToBitArrayRange(Value)); }

// Any difference from the state stored in FTableState counts, whether the table's number is higher
// or lower. A table without a record manager has no state to compare with, so its bitmap counts as
// outdated.
bool TQVNRecordBitmap::Outdated() const {
    const TQVNBaseRecordManager* records = FTableData->RecordManager();
    return !records || FTableState != records->TableState();
}

// Drops the bits and the active mark together. FTableState and FIndexBased keep their values.
void TQVNRecordBitmap::Clear() {
    FActive = false;
    FBitmap.SetSize(0);
}

// Record numbers start at 1 and count set bits. With bits 0, 2 and 5 set, bit 2 has one set bit
// before it and gives record 2. Bit 3 is clear with two set bits before it and gives 3, the number
// of the next visible record. A bit at or past the end gives -1.
int64_t TQVNRecordBitmap::GetRecNoByBitNo(int64_t BitNo) const {
    if (BitNo >= FBitmap.Size()) return -1;
    const int32_t bit = ToBitArrayRange(BitNo);
    // Rank counts the bit itself when it is set.
    const int32_t setBefore = FBitmap.GetBitPositionByBitNo(bit) + 1 - (FBitmap.GetBit(bit) ? 1 : 0);
    return int64_t{setBefore} + 1;
}

int64_t TQVNRecordBitmap::GetRecNoByRecordID(const TQVNPageItemID& RecordID) const {
    return GetRecNoByBitNo(FTableData->GetBitmapRecNoByRecordID(RecordID));
}

int64_t TQVNRecordBitmap::GetRecNoByIndexPos(int32_t IndexID, const TQVNKeyPath& IndexPos) const {
    return GetRecNoByBitNo(FTableData->GetBitmapRecNoByIndexPosition(IndexID, IndexPos));
}

// The reverse of GetRecNoByBitNo for set bits: the 1-based record number becomes a 0-based
// position among them. With bits 0, 2 and 5 set, record 2 is position 1, which is bit 2. The
// subtraction is checked because the lowest int64 would overflow.
int32_t TQVNRecordBitmap::GetBitNoByRecNo(int64_t RecNo) const {
    int64_t position;
    if (__builtin_sub_overflow(RecNo, 1, &position)) throw platform::EIntOverflow();
    return FBitmap.GetBitNoByBitPosition(ToBitArrayRange(position));
}

TQVNPageItemID TQVNRecordBitmap::GetRecordIDByRecNo(int64_t RecNo) const {
    return FTableData->GetRecordIDByBitmapRecNo(GetBitNoByRecNo(RecNo));
}

void TQVNRecordBitmap::GetIndexPosByRecNo(int32_t IndexID, int64_t RecNo, TQVNKeyPath& IndexPos) const {
    FTableData->GetIndexPositionByBitmapRecNo(IndexID, IndexPos, GetBitNoByRecNo(RecNo));
}

// The size is tested first, so a bit past the end reads as not visible, and a number too large for
// the bit array answers false where the conversion would throw.
bool TQVNRecordBitmap::IsBitSet(int64_t BitNo) const {
    return BitNo < FBitmap.Size() && FBitmap.GetBit(ToBitArrayRange(BitNo));
}

bool TQVNRecordBitmap::IsRecordVisible(const TQVNPageItemID& RecordID) const {
    return IsBitSet(FTableData->GetBitmapRecNoByRecordID(RecordID));
}

bool TQVNRecordBitmap::IsRecordVisible(int32_t IndexID, const TQVNKeyPath& IndexPos) const {
    return IsBitSet(FTableData->GetBitmapRecNoByIndexPosition(IndexID, IndexPos));
}

// Grows the array just far enough, for hiding as well as showing: bit 10 in an array of 8 makes
// the size 11. Bit 2147483647 passes the first conversion, but the size it needs does not fit and
// throws.
void TQVNRecordBitmap::SetVisible(int64_t BitNo, bool Value) {
    const int32_t bit = ToBitArrayRange(BitNo);
    if (bit >= FBitmap.Size()) FBitmap.SetSize(ToBitArrayRange(BitNo + 1));
    FBitmap.SetBit(bit, Value);
}

// The bits of an index-based bitmap stand for index positions, so a record ID names no bit in it.
// The whole bitmap is dropped instead of marking a wrong bit.
void TQVNRecordBitmap::ShowRecord(const TQVNPageItemID& RecordID) {
    if (FIndexBased)
        Clear();
    else
        SetVisible(FTableData->GetBitmapRecNoByRecordID(RecordID), true);
}

void TQVNRecordBitmap::HideRecord(const TQVNPageItemID& RecordID) {
    if (FIndexBased)
        Clear();
    else
        SetVisible(FTableData->GetBitmapRecNoByRecordID(RecordID), false);
}

// There is no FIndexBased test here: the caller must use the index by which this bitmap's bits are
// numbered.
void TQVNRecordBitmap::ShowRecord(int32_t IndexID, const TQVNKeyPath& IndexPos) {
    SetVisible(FTableData->GetBitmapRecNoByIndexPosition(IndexID, IndexPos), true);
}

void TQVNRecordBitmap::HideRecord(int32_t IndexID, const TQVNKeyPath& IndexPos) {
    SetVisible(FTableData->GetBitmapRecNoByIndexPosition(IndexID, IndexPos), false);
}

// With 8 bits, a current bit of 20 becomes 8 and the search steps from just past the end; -1
// stands just before the first bit.
bool TQVNRecordBitmap::FindBitNo(bool Restart, bool GoForward, int64_t CurBitNo, int32_t& FoundBitNo) const {
    // A current record added after the bits were sized lies beyond them; the
    // search still steps from there.
    const int32_t from = static_cast<int32_t>(std::clamp<int64_t>(CurBitNo, -1, FBitmap.Size()));
    return FBitmap.Find(Restart, GoForward, from, FoundBitNo);
}

// On a restart CurRecordID is not looked up. FoundRecordID is written only when a bit is found, so
// it keeps its old value on false.
bool TQVNRecordBitmap::FindRecord(bool Restart, bool GoForward, const TQVNPageItemID& CurRecordID,
                                  TQVNPageItemID& FoundRecordID) const {
    const int64_t curBitNo = Restart ? -1 : FTableData->GetBitmapRecNoByRecordID(CurRecordID);
    int32_t found = 0;
    if (!FindBitNo(Restart, GoForward, curBitNo, found)) return false;
    FoundRecordID = FTableData->GetRecordIDByBitmapRecNo(found);
    return true;
}

bool TQVNRecordBitmap::FindRecord(bool Restart, bool GoForward, const TQVNKeyPath& CurIndexPos,
                                  TQVNKeyPath& FoundRecordIndexPos, int32_t IndexID) const {
    const int64_t curBitNo = Restart ? -1 : FTableData->GetBitmapRecNoByIndexPosition(IndexID, CurIndexPos);
    int32_t found = 0;
    if (!FindBitNo(Restart, GoForward, curBitNo, found)) return false;
    FTableData->GetIndexPositionByBitmapRecNo(IndexID, FoundRecordIndexPos, found);
    return true;
}

// ---- TQVNTableData: index positions as bit numbers ----

int64_t TQVNTableData::GetBitmapRecNoByIndexPosition(int32_t IndexID, const TQVNKeyPath& IndexPos) {
    // The bit number depends on how many entries a page of this index can hold.
    // GetIndexPositionByBitmapRecNo must use the same capacity, or a number would turn back into a
    // different position.
    return IndexPos.GetBitmapRecNoByIndexPosition(GetIndexMaxEntriesPerPage(IndexID));
}

int32_t TQVNTableData::GetIndexMaxEntriesPerPage(int32_t IndexID) {
    if (!FIndexManager) throw EQVNException(20018, "Index not found");
    return FIndexManager->OpenIndex(IndexID)->GetMaxEntriesPerPage();
}

void TQVNTableData::GetIndexPositionByBitmapRecNo(int32_t IndexID, TQVNKeyPath& IndexPos, int64_t BitmapRecNo) {
    IndexPos.FillItemsByBitmapRecNo(BitmapRecNo, GetIndexMaxEntriesPerPage(IndexID));
}
