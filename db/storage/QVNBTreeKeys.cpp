// Key references: how keys are laid out, built from record buffers and
// compared.
#include <algorithm>
#include <cstring>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNVariant.h"
#include "db/storage/QVNBTree.h"

namespace {

// The frozen collation ignores the locale; the identifier stays for callers.
constexpr int32_t kKeyLocale = 1024;
// Bytes set aside behind the kept value bytes of a cut part. They are not filled from the record;
// ComparisonReachesCut marks the first of them to see whether a comparison gets that far.
constexpr int32_t kTruncationAddedSize = 2;

}  // namespace

// A negative count gives no parts. The count of leading integer parts belongs to the old layout
// and is dropped with it.
void TQVNBTreeKeyRef::SetPartCount(int32_t Value) {
    Parts.resize(static_cast<size_t>(std::max(Value, 0)));
    FWholeIntegerParts = 0;
}

// The size is known only once the key's layout has been set, so the layout comes first.
// FreeAndNilKeyBuffer gives the buffer back.
uint8_t* TQVNBTreeKeyRef::AllocShortKeyBuffer() const {
    return static_cast<uint8_t*>(QVNMemoryManager().AllocMem(FShortKeySize));
}

uint8_t* TQVNBTreeKeyRef::AllocFullKeyBuffer() const {
    return static_cast<uint8_t*>(QVNMemoryManager().AllocMem(FFullKeySize));
}

void TQVNBTreeKeyRef::FreeAndNilKeyBuffer(uint8_t*& Buffer) { QVNMemoryManager().FreeAndNillMem(Buffer); }

int TQVNBTreeKeyRef::CompareReferences(const uint8_t* Reference1, const uint8_t* Reference2, int32_t Size) {
    // A page number and an item number are compared as numbers, since their bytes would sort
    // wrongly on a little-endian machine: page 256 would come before page 1. References of other
    // sizes compare byte by byte, unsigned.
    if (Size == kPageItemIDSize) {
        const int32_t p1 = ReadUnaligned<int32_t>(Reference1), p2 = ReadUnaligned<int32_t>(Reference2);
        if (p1 != p2) return p1 < p2 ? -1 : 1;
        const uint16_t i1 = ReadUnaligned<uint16_t>(Reference1 + 4), i2 = ReadUnaligned<uint16_t>(Reference2 + 4);
        return i1 < i2 ? -1 : i1 > i2 ? 1 : 0;
    }
    for (int32_t i = 0; i < Size; ++i)
        if (Reference1[i] != Reference2[i]) return Reference1[i] < Reference2[i] ? -1 : 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Record keys

void TQVNRecordKeyRef::SetPartCount(int32_t Value) {
    TQVNBTreeKeyRef::SetPartCount(Value);
    // -1 means no length limit, so a new part count also ends any partial comparison set before.
    FCompareLengths.assign(Parts.size(), -1);
}

void TQVNRecordKeyRef::Assign(const TQVNIndexDef& IndexDef, TQVNBTreeTableAccess* ATableData, bool NeverStored) {
    // Only the pointer is kept, and the later key building and record reads go through it, so the
    // table access has to live as long as this object is used.
    LTableData = ATableData;
    // Repeated keys fill their leaves in runs of their own: there sharing
    // bought little and a grouped join over such an index ran a quarter
    // slower on the same work, so those leaves split as before.
    FLeavesShareEntries = IndexDef.Unique || IndexDef.Primary;
    SetPartCount(IndexDef.ColumnCount());
    FCompareFieldCount = PartCount();
    FShortKeySize = FFullKeySize = 0;
    if (!ATableData || !ATableData->HasFieldManager()) throw EQVNException(20044, "Pointer is nil");
    if (!ATableData->HasFieldDefs()) throw EQVNException(20045, "Pointer is nil");
    for (int32_t i = 0; i < PartCount(); ++i) {
        const TQVNIndexColumn& column = IndexDef.GetIndexColumn(i);
        TQVNKeyPart& part = Parts[static_cast<size_t>(i)];
        // Parts follow each other without gaps, each with a NULL byte in front of its value. A
        // 4-byte integer followed by a 100-byte text cut to 20 gives short parts of 5 and 23 bytes
        // and full parts of 5 and 101, so the short key has 28 bytes and the full key 106.
        part.OffsetInShortKeyBuffer = FShortKeySize;
        part.OffsetInFullKeyBuffer = FFullKeySize;
        int32_t fieldNo = -1;
        const TQVNFieldDef* field = ATableData->FindFieldDef(column.FieldName, fieldNo);
        if (!field) throw EQVNException(20043, "Cannot find index field '%s'", {column.FieldName});
        if (IsBlobBaseFieldType(field->BaseFieldType))
            throw EQVNException(20295,
                                "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, "
                                "please use CAST(blob_field, string) function to convert BLOB field to a string "
                                "expression before indexing.",
                                {column.FieldName});
        part.OffsetInRecordBuffer = field->MemoryOffset;
        part.FieldNo = fieldNo;
        part.FullSize = CheckedAdd(field->MemoryDataSize, 1);
        // A limit at or above the field's size keeps the whole value. A smaller one cuts it, and a
        // negative limit counts as 0, which keeps no value bytes.
        if (column.MaxIndexedSize >= field->MemoryDataSize) {
            part.ShortSize = part.FullSize;
            part.AddedSize = 0;
        } else {
            part.AddedSize = kTruncationAddedSize;
            part.ShortSize = CheckedAdd(std::max(column.MaxIndexedSize, 0), 1 + kTruncationAddedSize);
        }
        FShortKeySize = CheckedAdd(FShortKeySize, part.ShortSize);
        FFullKeySize = CheckedAdd(FFullKeySize, part.FullSize);
        part.DataType = field->BaseFieldType;
        part.Descending = column.Descending;
        part.CaseInsensitive = column.CaseInsensitive;
        // Set just for cut, case-sensitive texts in keys the caller declares as never stored. It
        // changes when a difference in case may decide at the cut; see TieByLettersAtCut.
        part.WholeLettersAtCut = NeverStored && part.AddedSize != 0 && !part.CaseInsensitive &&
                                 (part.DataType == bftChar || part.DataType == bftVarchar ||
                                  part.DataType == bftWideChar || part.DataType == bftWideVarchar);
        // A cut part compares by its short or full value as asked: only a
        // whole one compares the same either way.
        part.WholeInteger = part.AddedSize == 0 ? IntegerKeyKindOf(part.DataType, part.ShortSize - 1) : kikNone;
    }
    FWholeIntegerParts = 0;
    // Counts only the unbroken run at the front: integer, integer, text, integer gives 2.
    while (FWholeIntegerParts < PartCount() && Parts[static_cast<size_t>(FWholeIntegerParts)].WholeInteger != kikNone)
        ++FWholeIntegerParts;
}

void TQVNRecordKeyRef::MakeShortKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) {
    // Remembered for CompareShortKeys, which builds the full key of this record when the first key
    // has no reference. The buffer must stay valid and unchanged until those comparisons are done.
    LRecordBuffer = RecordBuffer;
    for (const TQVNKeyPart& part : Parts) {
        uint8_t* p = KeyBuffer + part.OffsetInShortKeyBuffer;
        if (LTableData->IsNullField(RecordBuffer, part.FieldNo)) {
            // Only the NULL byte is written, and the value bytes keep what the buffer held. Keys
            // must therefore be compared part by part, not as raw memory.
            p[0] = 1;
            continue;
        }
        p[0] = 0;
        // Copies the kept bytes alone: a part of 23 bytes with 2 added ones takes 20 from the
        // record.
        std::memcpy(p + 1, RecordBuffer + part.OffsetInRecordBuffer,
                    static_cast<size_t>(part.ShortSize - part.AddedSize - 1));
    }
}

// Same layout with uncut values. Unlike the short key builder it does not remember the record, so
// it can be used for other records in between.
void TQVNRecordKeyRef::MakeFullKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) const {
    for (const TQVNKeyPart& part : Parts) {
        uint8_t* p = KeyBuffer + part.OffsetInFullKeyBuffer;
        if (LTableData->IsNullField(RecordBuffer, part.FieldNo)) {
            p[0] = 1;
            continue;
        }
        p[0] = 0;
        std::memcpy(p + 1, RecordBuffer + part.OffsetInRecordBuffer, static_cast<size_t>(part.FullSize - 1));
    }
}

namespace {

// Whether a value of the type whose bytes equal another's compares equal to
// it: not so for a floating-point NaN, nor for types left to the comparison.
bool EqualBytesCompareEqual(TQVNBaseFieldType Type, const uint8_t* Value, int32_t Size) {
    if (IsStringBaseFieldType(Type) || Type == bftBytes || Type == bftVarBytes || Type == bftLogical ||
        (Type >= bftSignedInt8 && Type <= bftUnsignedInt32))
        return true;
    if (Type == bftSingle && Size == 4) {
        const float v = ReadUnaligned<float>(Value);
        // Only a NaN is unequal to itself.
        return v == v;
    }
    if ((Type == bftDouble || Type == bftDateTime) && Size == 8) {
        const double v = ReadUnaligned<double>(Value);
        return v == v;
    }
    return false;
}

}  // namespace

// A quick test on the full record values, not on cut keys. True means the keys compare equal.
// False only means that the bytes do not prove it: 0.0 and -0.0 differ in their bytes, as may
// texts behind their end. Two NULLs count as the same.
bool TQVNRecordKeyRef::SameKeyBytes(const uint8_t* RecordBuffer1, const uint8_t* RecordBuffer2) const {
    for (const TQVNKeyPart& part : Parts) {
        const bool null = LTableData->IsNullField(RecordBuffer1, part.FieldNo);
        if (null != LTableData->IsNullField(RecordBuffer2, part.FieldNo)) return false;
        if (null) continue;
        const uint8_t* value = RecordBuffer1 + part.OffsetInRecordBuffer;
        const int32_t size = part.FullSize - 1;
        if (std::memcmp(value, RecordBuffer2 + part.OffsetInRecordBuffer, static_cast<size_t>(size)) != 0 ||
            !EqualBytesCompareEqual(part.DataType, value, size))
            return false;
    }
    return true;
}

void TQVNRecordKeyRef::SetPartialCompare(const uint8_t* RecordBuffer, bool PartialCompare) {
    for (size_t i = 0; i < Parts.size(); ++i) {
        const TQVNKeyPart& part = Parts[i];
        // Reset first, so parts that are NULL or not text, and every part when PartialCompare is
        // false, end up without a limit.
        FCompareLengths[i] = -1;
        if (!PartialCompare || LTableData->IsNullField(RecordBuffer, part.FieldNo)) continue;
        const uint8_t* value = RecordBuffer + part.OffsetInRecordBuffer;
        const int32_t size = part.FullSize - 1;
        int32_t length = 0;
        switch (part.DataType) {
            case bftChar:
            case bftVarchar:
                while (length < size && value[length] != 0) ++length;
                break;
            // Wide texts are counted in two-byte units, not bytes, and end at the first unit that
            // is zero as a whole. A text without an end mark stops at the last full unit of the
            // part.
            case bftWideChar:
            case bftWideVarchar:
                while (2 * length + 1 < size && (value[2 * length] | value[2 * length + 1]) != 0) ++length;
                break;
            default: continue;
        }
        FCompareLengths[i] = length;
    }
}

// A sort key holds the text without a length limit, so it cannot stand for a partial comparison. A
// limit of 0, from an empty search text, counts as partial too.
bool TQVNRecordKeyRef::HasSortKeys() const {
    const int32_t count = std::min(FCompareFieldCount, PartCount());
    for (int32_t i = 0; i < count; ++i)
        if (FCompareLengths[static_cast<size_t>(i)] >= 0) return false;
    return true;
}

namespace {

// False where the text of a part ends inside its kept bytes, so that no
// comparison of it can reach the cut; true where it may.
bool MayFillKeptBytes(const TQVNKeyPart& Part, const uint8_t* Value) {
    // Value starts with the NULL byte, so the text begins at index 1. A part of 23 bytes with 2
    // added ones has its 20 kept bytes at 1 to 20.
    const size_t kept = static_cast<size_t>(Part.ShortSize - Part.AddedSize - 1);
    if (Part.DataType == bftChar || Part.DataType == bftVarchar) return std::memchr(Value + 1, 0, kept) == nullptr;
    // Parts of type bftBytes come through here as well. A single zero that ends one may be
    // overlooked, which answers true and costs just one more comparison.
    for (size_t b = 1; b + 1 <= kept; b += 2)
        if (Value[b] == 0 && Value[b + 1] == 0) return false;
    return true;
}

// Parts compared as texts, which end at their first zero (unit).
bool IsTextPart(const TQVNKeyPart& Part) {
    return Part.DataType == bftChar || Part.DataType == bftVarchar || Part.DataType == bftBytes ||
           Part.DataType == bftWideChar || Part.DataType == bftWideVarchar;
}

}  // namespace

// Appends bytes that can be compared directly in place of the key's parts. False means some part
// has no such form; Key may then already hold earlier parts and must not be used. ReachesCut tells
// the caller that equal sort keys still need the full values to decide.
bool TQVNRecordKeyRef::AppendSortKey(const uint8_t* KeyBuffer, std::string& Key, bool& ReachesCut) const {
    ReachesCut = false;
    const int32_t count = std::min(FCompareFieldCount, PartCount());
    for (int32_t i = 0; i < count; ++i) {
        const TQVNKeyPart& part = Parts[static_cast<size_t>(i)];
        const uint8_t* p = KeyBuffer + part.OffsetInShortKeyBuffer;
        const int32_t valueSize = part.ShortSize - 1;
        const size_t start = Key.size();
        // A part's bytes are never a prefix of another's, so reversing
        // every bit reverses its order, its NULL included.
        // Most texts end before the cut: the comparison that would show it
        // reaching there is not run for them.
        const bool reaches = p[0] == 0 && part.AddedSize != 0 &&
                             (!QVNKeySearchShortcuts() || !IsTextPart(part) || MayFillKeptBytes(part, p)) &&
                             ComparisonReachesCut(part, p, p, -1, valueSize);
        // A NULL gives 0 and a value gives 1, so NULLs sort first. In a descending part the
        // inverted bytes are 255 and 254, which puts them last.
        if (p[0] != 0) {
            Key.push_back(0);
        } else {
            Key.push_back(1);
            // Case would decide before the letters behind the cut: such a
            // key keeps its letters only and leaves the rest to the values.
            const bool caseInsensitive = part.CaseInsensitive || (reaches && part.WholeLettersAtCut);
            if (!AppendTypedValueSortKey(p + 1, part.DataType, valueSize, caseInsensitive, Key)) return false;
        }
        if (part.Descending)
            for (size_t b = start; b < Key.size(); ++b) Key[b] = static_cast<char>(~Key[b]);
        // Parts behind an undecided cut must not decide before the full values have, so the key
        // ends here.
        if (reaches) {
            ReachesCut = true;
            return true;
        }
    }
    return true;
}

namespace {

// Integer and double parts of their full width compare in place: they are
// most keys, and every step of a search compares one. -2: not such a part.
int CompareIntegerPart(TQVNBaseFieldType DataType, const uint8_t* Value1, const uint8_t* Value2, int32_t ValueSize) {
    const TQVNIntegerKeyKind kind = IntegerKeyKindOf(DataType, ValueSize);
    return kind == kikNone ? -2 : CompareIntegerKeyValues(kind, Value1, Value2);
}

}  // namespace

// The value must be at least as wide as its type: a bftSignedInt32 with 4 bytes gives kikInt32,
// with 2 bytes kikNone. Types without a kind here go through the general comparison.
TQVNIntegerKeyKind IntegerKeyKindOf(TQVNBaseFieldType DataType, int32_t ValueSize) {
    switch (DataType) {
        case bftSignedInt32:
        case bftDate:
        case bftTime: return ValueSize >= 4 ? kikInt32 : kikNone;
        case bftSignedInt64: return ValueSize >= 8 ? kikInt64 : kikNone;
        case bftUnsignedInt32: return ValueSize >= 4 ? kikUInt32 : kikNone;
        case bftSignedInt16: return ValueSize >= 2 ? kikInt16 : kikNone;
        case bftUnsignedInt16: return ValueSize >= 2 ? kikUInt16 : kikNone;
        // A currency is stored as a double and compared as one.
        case bftDouble:
        case bftCurrency: return ValueSize >= 8 ? kikDouble : kikNone;
        default: return kikNone;
    }
}

int TQVNRecordKeyRef::ComparePart(const TQVNKeyPart& Part, const uint8_t* Part1, const uint8_t* Part2,
                                  int32_t Length, int32_t ValueSize) const {
    // The first byte of each part is its NULL mark and the value follows it. If either is NULL the
    // quick integer way is skipped, as the value bytes mean nothing then.
    const bool Null1 = Part1[0] != 0, Null2 = Part2[0] != 0;
    if (!Null1 && !Null2) {
        const int c = CompareIntegerPart(Part.DataType, Part1 + 1, Part2 + 1, ValueSize);
        if (c != -2) return Part.Descending ? -c : c;
    }
    // Bounded by the part's value bytes: a stored string need not end in
    // a zero inside its part.
    const int c = CompareTypedValuesAsInteger(Part1 + 1, Part2 + 1, Part.DataType, Part.DataType, Part1[0] != 0,
                                              Part2[0] != 0, Length, Part.CaseInsensitive, kKeyLocale, ValueSize,
                                              ValueSize);
    // Turning the result round also moves NULLs to the other end of a descending part.
    return Part.Descending ? -c : c;
}

// Asks whether what lies behind the cut could matter, for parts that compare equal so far. A copy
// of the first part gets a 1 in the first byte after the kept ones; if the result is no longer
// equal, the comparison got there. With 4 kept bytes, "abcd" reaches the cut, while "ab" ends
// before it.
bool TQVNRecordKeyRef::ComparisonReachesCut(const TQVNKeyPart& Part, const uint8_t* Part1, const uint8_t* Part2,
                                            int32_t Length, int32_t ValueSize) const {
    // Kept between calls to save an allocation for each comparison, and one per thread so that
    // threads do not share it.
    thread_local std::vector<uint8_t> probe;
    probe.assign(Part1, Part1 + Part.ShortSize);
    probe[static_cast<size_t>(Part.ShortSize - Part.AddedSize)] = 1;
    return ComparePart(Part, probe.data(), Part2, Length, ValueSize) != 0;
}

bool TQVNRecordKeyRef::TieByLettersAtCut(const TQVNKeyPart& Part, const uint8_t* Part1, const uint8_t* Part2,
                                         int32_t Length, int32_t ValueSize) const {
    // Most unequal texts end before the cut: they are told apart without
    // comparing them again.
    if (!Part.WholeLettersAtCut || Part1[0] != 0 || !MayFillKeptBytes(Part, Part1)) return false;
    // Compares again without case. If the letters are the same up to the cut, as in "Abcd" and
    // "abcd", letters behind the cut come before the difference in case, so the short result must
    // not stand.
    TQVNKeyPart letters = Part;
    letters.CaseInsensitive = true;
    return ComparePart(letters, Part1, Part2, Length, ValueSize) == 0 &&
           ComparisonReachesCut(letters, Part1, Part2, Length, ValueSize);
}

// The first part that differs decides. The length limits apply as they are, because nothing is cut
// here.
int TQVNRecordKeyRef::CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) {
    const int32_t count = std::min(FCompareFieldCount, PartCount());
    for (int32_t i = 0; i < count; ++i) {
        const TQVNKeyPart& part = Parts[static_cast<size_t>(i)];
        const int c = ComparePart(part, KeyBuffer1 + part.OffsetInFullKeyBuffer,
                                  KeyBuffer2 + part.OffsetInFullKeyBuffer, FCompareLengths[static_cast<size_t>(i)],
                                  part.FullSize - 1);
        if (c != 0) return c;
    }
    return 0;
}

void TQVNRecordKeyRef::MakeFullKeyOfRecord(int32_t SessionID, const uint8_t* Reference, std::vector<uint8_t>& Key) {
    // Zeroed first, so the value bytes of NULL parts are defined.
    Key.assign(static_cast<size_t>(FFullKeySize), 0);
    // No reference means the record last given to MakeShortKeyFromRecordBuffer. Otherwise the
    // reference is a 4-byte page number and a 2-byte item number, and the record is read from the
    // table.
    if (!Reference) {
        MakeFullKeyFromRecordBuffer(LRecordBuffer, Key.data());
        return;
    }
    TQVNPageItemID id;
    id.PageNo = ReadUnaligned<int32_t>(Reference);
    id.ItemNo = ReadUnaligned<uint16_t>(Reference + 4);
    std::vector<uint8_t> record(static_cast<size_t>(std::max(LTableData->InMemoryRecordSize(), 0)), 0);
    if (LTableData->GetRecordByID(SessionID, id, grmCurrent, record.data()) != grrOK)
        throw EQVNException(20170, "Cannot retrieve record for index");
    MakeFullKeyFromRecordBuffer(record.data(), Key.data());
}

int TQVNRecordKeyRef::CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2, bool MayUseFullKeys,
                                       int32_t SessionID, const uint8_t* Reference1, const uint8_t* Reference2) {
    const int32_t count = std::min(FCompareFieldCount, PartCount());
    for (int32_t i = 0; i < count; ++i) {
        const TQVNKeyPart& part = Parts[static_cast<size_t>(i)];
        const int32_t compareLength = FCompareLengths[static_cast<size_t>(i)];
        const int32_t stored = part.ShortSize - part.AddedSize;
        // The limit may go one place past the kept bytes. With 20 kept bytes a single-byte search
        // text of 30 is limited to 21, so a comparison that runs past the cut still touches the
        // byte that ComparisonReachesCut marks.
        const int32_t length = compareLength < 0 ? compareLength : std::min(compareLength, stored);
        const uint8_t* p1 = KeyBuffer1 + part.OffsetInShortKeyBuffer;
        const uint8_t* p2 = KeyBuffer2 + part.OffsetInShortKeyBuffer;
        const int32_t valueSize = part.ShortSize - 1;
        const int c = ComparePart(part, p1, p2, length, valueSize);
        // A difference in the short part is final, unless it is one of case only and the letters
        // run up to the cut.
        if (c != 0 && !TieByLettersAtCut(part, p1, p2, length, valueSize)) return c;
        if (part.AddedSize == 0) continue;
        // An equal cut part leaves the order open, and later parts must not decide it. Without
        // full keys the answer is therefore 0, which means not told apart rather than equal.
        if (!MayUseFullKeys) return 0;
        // Without a record behind either key there is no full key to ask.
        if (!Reference2 || (!Reference1 && !LRecordBuffer)) continue;
        // Texts that are equal and end before the cut are equal as a whole, so no record has to be
        // read and the next part follows.
        if (c == 0 && !ComparisonReachesCut(part, p1, p2, length, valueSize)) continue;
        std::vector<uint8_t> full1, full2;
        MakeFullKeyOfRecord(SessionID, Reference1, full1);
        MakeFullKeyOfRecord(SessionID, Reference2, full2);
        // Compares the full keys from their first part on, not just the part that was cut. Each
        // key with a reference costs a record read, which is why the cheaper tests come first.
        const int f = CompareFullKeys(full1.data(), full2.data());
        if (f != 0) return f;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Page keys

TQVNPageKeyRef::TQVNPageKeyRef() {
    SetPartCount(1);
    TQVNKeyPart& part = Parts[0];
    part.DataType = bftSignedInt32;
    // This key is a bare 4-byte number without the NULL byte that record keys have, so it is
    // compared by the methods below and not part by part.
    part.ShortSize = part.FullSize = 4;
    FShortKeySize = FFullKeySize = 4;
    FReferenceSize = 2;
    FCompareFieldCount = 1;
}

int TQVNPageKeyRef::CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2, bool, int32_t,
                                     const uint8_t*, const uint8_t*) {
    // The short key is the full key here, so the references and the full-key option have no
    // effect.
    return CompareFullKeys(KeyBuffer1, KeyBuffer2);
}

int TQVNPageKeyRef::CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) {
    const int32_t a = ReadUnaligned<int32_t>(KeyBuffer1), b = ReadUnaligned<int32_t>(KeyBuffer2);
    // Compared instead of subtracted, because a difference such as 2147483647 - (-1) does not fit
    // into 32 bits.
    return a < b ? -1 : a > b ? 1 : 0;
}
