// The stored form of definitions and their lists: little-endian items, each
// read and written under its own native code. Counts and lengths read from a
// stream are checked before anything is sized by them.
#include <algorithm>
#include <type_traits>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNStreams.h"
#include "db/foundation/QVNTypesDefs.h"

using namespace platform;

namespace {

// The codes one item raises under, one for each direction. Save and load helpers take the same
// pair, so one constant keeps both sides of an item together: kColumnNameLength gives 10354 on a
// write and 10358 on a read.
struct TCodePair {
    int32_t Write;
    int32_t Read;
};

// Shifts pick the bytes, least significant first, so the stored order does not depend on the host.
// T fixes the stored width: an int32_t of 258 becomes 02 01 00 00. Calls that name no T take the
// width from the field's declared type, so changing that type changes the format.
template <typename T>
void WriteItem(TStream& Stream, T Value, int32_t Code) {
    static_assert(std::is_integral_v<T>);
    uint8_t bytes[sizeof(T)];
    const auto u = static_cast<std::make_unsigned_t<T>>(Value);
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(u >> (8 * i));
    CheckedStreamWrite(bytes, sizeof(T), Stream, Code);
}

template <typename T>
T ReadItem(TStream& Stream, int32_t Code) {
    static_assert(std::is_integral_v<T>);
    uint8_t bytes[sizeof(T)];
    CheckedStreamRead(bytes, sizeof(T), Stream, Code);
    std::make_unsigned_t<T> u = 0;
    // Each byte is widened before the shift; left as a promoted int, it could not be moved into
    // the upper half of a 64-bit item.
    for (size_t i = 0; i < sizeof(T); ++i) u |= static_cast<std::make_unsigned_t<T>>(bytes[i]) << (8 * i);
    return static_cast<T>(u);
}

// Goes through uint8_t because std::make_unsigned_t, which WriteItem relies on, has no form for
// bool.
void WriteBool(TStream& Stream, bool Value, int32_t Code) { WriteItem<uint8_t>(Stream, Value ? 1 : 0, Code); }
// Any nonzero byte is True.
bool ReadBool(TStream& Stream, int32_t Code) { return ReadItem<uint8_t>(Stream, Code) != 0; }

// A count or length the stream holds that cannot be right reads as a short
// read of that item: it starts at ItemPosition and claims claimed bytes or
// items; Bytes Read is what the stream has left.
[[noreturn]] void RaiseBadItem(TStream& Stream, int32_t Code, int64_t ItemPosition, int64_t Claimed) {
    const int64_t size = Stream.GetSize();
    // Taken after the bad item was read, so its own bytes no longer count: a 4-byte count at 100
    // in a stream of 110 leaves 6. The floor of 0 covers a position past the end.
    const long long left = std::max<int64_t>(0, size - Stream.Position());
    throw EQVNException(Code,
                        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                        {static_cast<long long>(ItemPosition), static_cast<long long>(size),
                         static_cast<long long>(Claimed), left});
}

// A value the stored form has no room for; nothing has been written.
[[noreturn]] void RaiseUnwritable(TStream& Stream, int32_t Code, int64_t Claimed) {
    throw EQVNException(Code,
                        "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
                        {static_cast<long long>(Stream.Position()), static_cast<long long>(Stream.GetSize()),
                         static_cast<long long>(Claimed), 0});
}

// Refuses only negative counts, such as FF FF FF FF, which reads as -1. A large positive one
// passes, so callers must not reserve memory by it; they read item by item and let the stream run
// out.
int32_t ReadCount(TStream& Stream, int32_t Code) {
    const int64_t position = Stream.Position();
    const auto count = ReadItem<int32_t>(Stream, Code);
    if (count < 0) RaiseBadItem(Stream, Code, position, count);
    return count;
}

// A length byte and the bytes.
void WriteText(TStream& Stream, const std::string& Text, TCodePair Length, TCodePair Chars) {
    // The text must be at most 255 bytes. A size of 300 would be stored as 44 with 300 bytes
    // behind it, and every later item would be read from the wrong place. Index column names are
    // held to their limit by CheckFitsStream beforehand.
    WriteItem<uint8_t>(Stream, static_cast<uint8_t>(Text.size()), Length.Write);
    CheckedStreamWrite(Text.data(), static_cast<int32_t>(Text.size()), Stream, Chars.Write);
}

std::string ReadText(TStream& Stream, TCodePair Length, TCodePair Chars) {
    const auto l = ReadItem<uint8_t>(Stream, Length.Read);
    // One byte bounds the length at 255, so the buffer can be sized before it is known whether the
    // stream holds that many bytes.
    std::string text(l, '\0');
    CheckedStreamRead(text.data(), l, Stream, Chars.Read);
    return text;
}

// A count K = L + 1 of CountT, then the short string's whole image: its
// length byte again and its L bytes.
template <typename CountT>
void WriteImage(TStream& Stream, const TQVNShortString& Text, TCodePair Count, TCodePair Image) {
    const auto l = static_cast<uint8_t>(Text.length());
    // "ABC" gives K = 4 and the image 03 41 42 43; an empty string gives K = 1 and a single 00.
    // CountT is part of the format: column constraints store K in one byte, unique constraints in
    // four, so writer and reader must name the same type.
    WriteItem<CountT>(Stream, static_cast<CountT>(l + 1), Count.Write);
    uint8_t bytes[TQVNShortString::kMaxLength + 1];
    bytes[0] = l;
    std::copy(Text.str().begin(), Text.str().end(), bytes + 1);
    CheckedStreamWrite(bytes, l + 1, Stream, Image.Write);
}

template <typename CountT>
TQVNShortString ReadImage(TStream& Stream, TCodePair Count, TCodePair Image) {
    constexpr int64_t kMaxImage = TQVNShortString::kMaxLength + 1;
    const int64_t countPosition = Stream.Position();
    const auto k = static_cast<int64_t>(ReadItem<CountT>(Stream, Count.Read));
    // Must come before the read, since k bytes go into a fixed buffer. Zero is refused too,
    // because even an empty string has its length byte.
    if (k < 1 || k > kMaxImage) RaiseBadItem(Stream, Count.Read, countPosition, k);
    uint8_t bytes[kMaxImage];
    const int64_t imagePosition = Stream.Position();
    CheckedStreamRead(bytes, static_cast<int32_t>(k), Stream, Image.Read);
    // The length is stored twice and both must agree: K = 4 demands a first byte of 3. A larger
    // byte would make the view below take in bytes that were not read.
    if (bytes[0] != k - 1) RaiseBadItem(Stream, Image.Read, imagePosition, k);
    return TQVNShortString(std::string_view(reinterpret_cast<const char*>(bytes + 1), bytes[0]));
}

// The types for which a negative FieldSize is refused on load; for the others the stored number is
// kept as it is.
bool HasSizedFieldSize(TQVNBaseFieldType T) { return IsStringBaseFieldType(T) || T == bftBytes || T == bftVarBytes; }

}  // namespace

// ---- header ----

void TQVNMetaObjectDef::SaveToStream(TStream& Stream) const {
    WriteText(Stream, Name, {10164, 10166}, {10165, 10167});
    // The stored width follows the declared type of ObjectID, while the loader reads an int32_t,
    // so the two must stay the same size. The same holds for the other items written without a
    // named type.
    WriteItem(Stream, ObjectID, 10168);
}

void TQVNMetaObjectDef::LoadFromStream(TStream& Stream) {
    Name = ReadText(Stream, {10164, 10166}, {10165, 10167});
    ObjectID = ReadItem<int32_t>(Stream, 10169);
}

// ---- field ----

void TQVNFieldDef::SaveToStream(TStream& Stream) const {
    // The common header goes first. Items carry no tags, so the order of these calls is the
    // format, and LoadFromStream has to repeat it exactly.
    TQVNMetaObjectDef::SaveToStream(Stream);
    WriteItem<uint8_t>(Stream, BaseFieldType, 10170);
    WriteItem<uint8_t>(Stream, AdvancedFieldType, 10171);
    WriteItem(Stream, FieldSize, 10172);
    // These three items exist only for BLOB types. The loader makes the same test on the base type
    // it has just read, so that type must be stored ahead of them.
    if (IsBlobBaseFieldType(BaseFieldType)) {
        WriteItem<uint8_t>(Stream, BLOBCompressionAlgorithm, 10175);
        WriteItem(Stream, BLOBCompressionMode, 10176);
        WriteItem(Stream, BLOBBlockSize, 10177);
    }
    WriteItem(Stream, AutoincIncrement, 30412);
    WriteItem(Stream, AutoincInitialValue, 30413);
    WriteItem(Stream, AutoincMinValue, 30414);
    WriteItem(Stream, AutoincMaxValue, 30415);
    WriteBool(Stream, AutoincCycled, 30416);
    FDefaultValue.SaveToStream(Stream);
}

void TQVNFieldDef::LoadFromStream(TStream& Stream) {
    TQVNMetaObjectDef::LoadFromStream(Stream);
    BaseFieldType = static_cast<TQVNBaseFieldType>(ReadItem<uint8_t>(Stream, 10187));
    AdvancedFieldType = static_cast<TQVNAdvancedFieldType>(ReadItem<uint8_t>(Stream, 10188));
    const int64_t fieldSizePosition = Stream.Position();
    FieldSize = ReadItem<int32_t>(Stream, 10189);
    // Can be judged only now, because the base type read earlier decides it: -1 is an error for a
    // string field but is accepted for types outside HasSizedFieldSize. The saved position lets
    // the error point at the start of the item.
    if (FieldSize < 0 && HasSizedFieldSize(BaseFieldType)) RaiseBadItem(Stream, 10189, fieldSizePosition, FieldSize);
    if (IsBlobBaseFieldType(BaseFieldType)) {
        BLOBCompressionAlgorithm = static_cast<TQVNCompressionAlgorithm>(ReadItem<uint8_t>(Stream, 10192));
        BLOBCompressionMode = ReadItem<uint8_t>(Stream, 10193);
        const int64_t blockSizePosition = Stream.Position();
        BLOBBlockSize = ReadItem<int32_t>(Stream, 10194);
        if (BLOBBlockSize < 0) RaiseBadItem(Stream, 10194, blockSizePosition, BLOBBlockSize);
    }
    AutoincIncrement = ReadItem<int64_t>(Stream, 30407);
    AutoincInitialValue = ReadItem<int64_t>(Stream, 30408);
    AutoincMinValue = ReadItem<int64_t>(Stream, 30409);
    AutoincMaxValue = ReadItem<int64_t>(Stream, 30410);
    AutoincCycled = ReadBool(Stream, 30411);
    // Clears the default held before, so the stored one is loaded onto a null value.
    FDefaultValue.SetNull();
    FDefaultValue.LoadFromStream(Stream);
    // This call and the next come last so that they work on the type, sizes and default just
    // loaded, not on what the object held before.
    UpdateDefaultValueExpr();
    RecalcDataSizes();
}

// ---- index ----

namespace {
constexpr TCodePair kColumnNameLength{10354, 10358};
constexpr TCodePair kColumnName{10355, 10359};
}  // namespace

// Raises for the first column whose name is longer than a short string may be. It writes nothing,
// which lets a list run it over all its stored definitions before its own first byte.
void TQVNIndexDef::CheckFitsStream(TStream& Stream) const {
    for (const auto& column : FColumns)
        if (column->FieldName.size() > TQVNShortString::kMaxLength)
            RaiseUnwritable(Stream, kColumnNameLength.Write, static_cast<int64_t>(column->FieldName.size()));
}

void TQVNIndexDef::SaveToStream(TStream& Stream) const {
    // Repeats the list's check for a definition that is saved on its own. It stands before the
    // header so that a refusal leaves the stream untouched.
    CheckFitsStream(Stream);
    TQVNMetaObjectDef::SaveToStream(Stream);
    WriteItem<uint8_t>(Stream, IndexType, 10344);
    WriteBool(Stream, Unique, 10345);
    WriteBool(Stream, Primary, 10346);
    // The column count is stored ahead of RootPageNo, not directly in front of the columns; the
    // loader has to keep the count while it reads the page number.
    WriteItem(Stream, ColumnCount(), 10347);
    WriteItem(Stream, RootPageNo, 10348);
    for (const auto& column : FColumns) {
        WriteText(Stream, column->FieldName, kColumnNameLength, kColumnName);
        WriteBool(Stream, column->Descending, 10356);
        WriteBool(Stream, column->CaseInsensitive, 10357);
        WriteItem(Stream, column->MaxIndexedSize, 20169);
    }
}

void TQVNIndexDef::LoadFromStream(TStream& Stream) {
    TQVNMetaObjectDef::LoadFromStream(Stream);
    IndexType = static_cast<TQVNIndexType>(ReadItem<uint8_t>(Stream, 10349));
    Unique = ReadBool(Stream, 10350);
    Primary = ReadBool(Stream, 10351);
    const int32_t count = ReadCount(Stream, 10352);
    RootPageNo = ReadItem<int32_t>(Stream, 10353);
    // Not part of the stored form, so an index that has been loaded is marked as not temporary
    // whatever it was before.
    Temporary = false;
    // The stored columns replace the present ones; without this a second load into the same object
    // would append to them.
    FColumns.clear();
    // One column at a time: a lying count ends in the short read of the
    // first column that is not there.
    for (int32_t i = 0; i < count; ++i) {
        auto column = std::make_unique<TQVNIndexColumn>();
        column->FieldName = ReadText(Stream, kColumnNameLength, kColumnName);
        column->Descending = ReadBool(Stream, 10360);
        column->CaseInsensitive = ReadBool(Stream, 10361);
        const int64_t sizePosition = Stream.Position();
        column->MaxIndexedSize = ReadItem<int32_t>(Stream, 20168);
        if (column->MaxIndexedSize < 0) RaiseBadItem(Stream, 20168, sizePosition, column->MaxIndexedSize);
        // The column joins the list only when complete; if one of its reads raises, the unique_ptr
        // frees it.
        FColumns.push_back(std::move(column));
    }
}

// ---- not-null and check ----

struct TQVNConstraintDefColumn::TCodes {
    TCodePair TableSchemaObjectID, TableObjectID, ColumnObjectID;
    TCodePair TableSchemaNameCount, TableSchemaName, TableNameCount, TableName, ColumnNameCount, ColumnName;
};

namespace {
// Filled by position, so the pairs must follow the member order of TCodes. The second pair, for
// example, makes TableObjectID raise 10241 on a write and 10250 on a read.
constexpr TQVNConstraintDefColumn::TCodes kNotNullCodes{{10240, 10249}, {10241, 10250}, {10242, 10251},
                                                        {10243, 10252}, {10244, 10253}, {10245, 10254},
                                                        {10246, 10255}, {10247, 10256}, {10248, 10257}};
// The write codes of the names are lower than those of the IDs, yet the IDs are stored first:
// SaveToStream sets the order, not the numbers.
constexpr TQVNConstraintDefColumn::TCodes kCheckCodes{{10227, 10230}, {10228, 10231}, {10229, 10232},
                                                      {10221, 10233}, {10222, 10234}, {10223, 10235},
                                                      {10224, 10236}, {10225, 10237}, {10226, 10238}};
}  // namespace

TQVNConstraintDefColumn::TQVNConstraintDefColumn(TQVNConstraintType AConstraintType, const TCodes& Codes)
    : TQVNConstraintDef(AConstraintType), FCodes(Codes) {
    ObjectID = 0;
    SchemaID = 0;
}

// The not-null and check classes differ here only in their type and code table; the items both
// share are saved and loaded by TQVNConstraintDefColumn.
TQVNConstraintDefNotNull::TQVNConstraintDefNotNull() : TQVNConstraintDefColumn(ctNotNull, kNotNullCodes) {}
TQVNConstraintDefCheck::TQVNConstraintDefCheck() : TQVNConstraintDefColumn(ctCheck, kCheckCodes) {}

// These names are stored with a one-byte count of length + 1. A full name of 255 would need 256,
// which wraps to 0, a count ReadImage refuses. The longest length is thus turned away here, under
// the code of the count that cannot hold it.
void TQVNConstraintDefColumn::CheckFitsStream(TStream& Stream) const {
    const std::pair<const TQVNShortString*, int32_t> names[] = {{&TableSchemaName, FCodes.TableSchemaNameCount.Write},
                                                                {&TableName, FCodes.TableNameCount.Write},
                                                                {&ColumnName, FCodes.ColumnNameCount.Write}};
    for (const auto& [name, code] : names)
        if (name->length() == TQVNShortString::kMaxLength)
            RaiseUnwritable(Stream, code, static_cast<int64_t>(name->length()) + 1);
}

void TQVNConstraintDefColumn::SaveToStream(TStream& Stream) const {
    CheckFitsStream(Stream);
    TQVNMetaObjectDef::SaveToStream(Stream);
    WriteItem(Stream, TableSchemaObjectID, FCodes.TableSchemaObjectID.Write);
    WriteItem(Stream, TableObjectID, FCodes.TableObjectID.Write);
    WriteItem(Stream, ColumnObjectID, FCodes.ColumnObjectID.Write);
    WriteImage<uint8_t>(Stream, TableSchemaName, FCodes.TableSchemaNameCount, FCodes.TableSchemaName);
    WriteImage<uint8_t>(Stream, TableName, FCodes.TableNameCount, FCodes.TableName);
    WriteImage<uint8_t>(Stream, ColumnName, FCodes.ColumnNameCount, FCodes.ColumnName);
}

void TQVNConstraintDefColumn::LoadFromStream(TStream& Stream) {
    TQVNMetaObjectDef::LoadFromStream(Stream);
    TableSchemaObjectID = ReadItem<int32_t>(Stream, FCodes.TableSchemaObjectID.Read);
    TableObjectID = ReadItem<int32_t>(Stream, FCodes.TableObjectID.Read);
    ColumnObjectID = ReadItem<int32_t>(Stream, FCodes.ColumnObjectID.Read);
    TableSchemaName = ReadImage<uint8_t>(Stream, FCodes.TableSchemaNameCount, FCodes.TableSchemaName);
    TableName = ReadImage<uint8_t>(Stream, FCodes.TableNameCount, FCodes.TableName);
    ColumnName = ReadImage<uint8_t>(Stream, FCodes.ColumnNameCount, FCodes.ColumnName);
}

// The two bounds follow the shared part, minimum first. The loader must keep that order, as
// nothing in the stream says which is which.
void TQVNConstraintDefCheck::SaveToStream(TStream& Stream) const {
    TQVNConstraintDefColumn::SaveToStream(Stream);
    FMinValue.SaveToStream(Stream);
    FMaxValue.SaveToStream(Stream);
}

void TQVNConstraintDefCheck::LoadFromStream(TStream& Stream) {
    TQVNConstraintDefColumn::LoadFromStream(Stream);
    FMinValue.LoadFromStream(Stream);
    FMaxValue.LoadFromStream(Stream);
}

// ---- unique and primary key ----

namespace {
constexpr TCodePair kUniqueSchemaNameCount{30315, 30305}, kUniqueSchemaName{30316, 30306};
constexpr TCodePair kUniqueTableNameCount{30317, 30307}, kUniqueTableName{30318, 30308};
// A code identifies an item only together with its direction: 30321 is the read code of the index
// name's count and also the write code of a column name's count. Take care which side of the pair
// is edited.
constexpr TCodePair kUniqueIndexNameCount{30323, 30321}, kUniqueIndexName{30324, 30322};
constexpr TCodePair kUniqueColumnNameCount{30321, 30311}, kUniqueColumnName{30322, 30312};
}  // namespace

void TQVNConstraintDefUnique::SaveToStream(TStream& Stream) const {
    TQVNMetaObjectDef::SaveToStream(Stream);
    WriteItem(Stream, TableSchemaObjectID, 30313);
    WriteItem(Stream, TableObjectID, 30314);
    WriteItem(Stream, IndexObjectID, 30318);
    // With a four-byte count even a full-length name fits: 255 characters store K = 256 as 00 01
    // 00 00. The one-byte limit of the column constraints does not apply here.
    WriteImage<int32_t>(Stream, TableSchemaName, kUniqueSchemaNameCount, kUniqueSchemaName);
    WriteImage<int32_t>(Stream, TableName, kUniqueTableNameCount, kUniqueTableName);
    WriteImage<int32_t>(Stream, IndexName, kUniqueIndexNameCount, kUniqueIndexName);
    WriteItem(Stream, static_cast<int32_t>(Columns.size()), 30319);
    for (const TQVNConstraintColumn& column : Columns) {
        WriteItem(Stream, column.ColumnObjectID, 30320);
        WriteImage<int32_t>(Stream, column.ColumnName, kUniqueColumnNameCount, kUniqueColumnName);
    }
}

void TQVNConstraintDefUnique::LoadFromStream(TStream& Stream) {
    TQVNMetaObjectDef::LoadFromStream(Stream);
    TableSchemaObjectID = ReadItem<int32_t>(Stream, 30303);
    TableObjectID = ReadItem<int32_t>(Stream, 30304);
    IndexObjectID = ReadItem<int32_t>(Stream, 30317);
    TableSchemaName = ReadImage<int32_t>(Stream, kUniqueSchemaNameCount, kUniqueSchemaName);
    TableName = ReadImage<int32_t>(Stream, kUniqueTableNameCount, kUniqueTableName);
    IndexName = ReadImage<int32_t>(Stream, kUniqueIndexNameCount, kUniqueIndexName);
    const int32_t count = ReadCount(Stream, 30309);
    Columns.clear();
    // The count only limits the loop and sizes nothing. Each column takes at least 9 bytes (ID 4,
    // count 4, image 1), so with 90 bytes left at most ten can load before a read fails, however
    // large the count.
    for (int32_t i = 0; i < count; ++i) {
        TQVNConstraintColumn column;
        column.ColumnObjectID = ReadItem<int32_t>(Stream, 30310);
        column.ColumnName = ReadImage<int32_t>(Stream, kUniqueColumnNameCount, kUniqueColumnName);
        Columns.push_back(std::move(column));
    }
}

// ---- lists ----

void TQVNMetaObjectDefs::SaveToStream(TStream& Stream) const {
    // The count precedes the items, so a first pass has to find it: five definitions of which two
    // are not stored give a count of 3. The same pass checks that each stored one fits, so one bad
    // definition stops the save before the list has written anything. IsStored must answer alike
    // in both passes.
    int32_t stored = 0;
    for (const auto& def : FDefsList) {
        if (!IsStored(*def)) continue;
        def->CheckFitsStream(Stream);
        ++stored;
    }
    WriteItem(Stream, stored, CountWriteCode());
    for (const auto& def : FDefsList)
        if (IsStored(*def)) SaveItem(Stream, *def);
}

// The step a list can replace to put something ahead of each item; constraints use it for their
// type byte. A change here needs its counterpart in LoadItem.
void TQVNMetaObjectDefs::SaveItem(TStream& Stream, const TQVNMetaObjectDef& Def) const { Def.SaveToStream(Stream); }

void TQVNMetaObjectDefs::LoadFromStream(TStream& Stream) {
    Clear();
    // Set from the stream before the items are loaded, so it holds the stored count, not the
    // number loaded so far.
    LoadedItemCount = ReadCount(Stream, 10159);
    for (int32_t i = 0; i < LoadedItemCount; ++i) LoadItem(Stream);
}

void TQVNMetaObjectDefs::LoadItem(TStream& Stream) {
    std::unique_ptr<TQVNMetaObjectDef> def = CreateDef();
    def->LoadFromStream(Stream);
    // Added only after loading, so a definition whose read raises is freed and does not reach the
    // list.
    Add(std::move(def));
}

void TQVNConstraintDefs::SaveItem(TStream& Stream, const TQVNMetaObjectDef& Def) const {
    // The loader must know the class before it can create the object, so the type byte goes ahead
    // of the definition's own header. The cast is unchecked and relies on this list holding
    // nothing but constraint definitions.
    WriteItem<uint8_t>(Stream, static_cast<const TQVNConstraintDef&>(Def).ConstraintType, 10219);
    Def.SaveToStream(Stream);
}

void TQVNConstraintDefs::LoadItem(TStream& Stream) {
    const auto type = ReadItem<uint8_t>(Stream, 10220);
    // Does not own the object: the Add call creates the constraint in the list, and it is then
    // loaded in place, unlike the base LoadItem, which loads first and adds afterwards.
    TQVNConstraintDef* def;
    switch (type) {
        case ctPK: def = AddPK(); break;
        case ctUnique: def = AddUnique(); break;
        case ctNotNull: def = AddNotNull(); break;
        case ctCheck: def = AddCheck(); break;
        // An unknown type ends the load. Items store no overall length, so there is no way to skip
        // one and find the next.
        default: throw EQVNException(30316, "Unknown Constraint Type: '%d'", {static_cast<int32_t>(type)});
    }
    def->LoadFromStream(Stream);
}
