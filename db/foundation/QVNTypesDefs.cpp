/*
 * Holds a table's field, index and constraint definitions in owning lists, copies them between
 * lists, and computes from the fields where each value lies in a record. Copying a list empties
 * the target, creates one item per source item, and lets the item's own Assign fill it, which
 * starts by casting the source to the kind it needs. Field lists also recycle: a cleared or
 * destroyed list hands its definitions to a spare store, from which later copies take them. Field
 * sizes must be set before the list computes offsets, and offsets must be computed again after
 * fields are added, removed, reordered or resized. Index lists are also searched for an existing
 * index that can serve a requested set of columns.
 */
#include "db/foundation/QVNTypesDefs.h"

#include <algorithm>
#include <string>
#include <typeinfo>
#include <unordered_set>

#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNSpareItems.h"
#include "platform/os/Exception.h"
#include "platform/text/Format.h"

using namespace platform;

namespace {

// A name as the case-insensitive collation compares it: names that compare
// equal have equal keys.
std::u32string CollationKey(std::string_view Name) {
    // Decodes one character at a time and stores its folded unit, stopping at the end of the view
    // or at the first zero byte, so text behind a zero byte never counts. An empty name gives an
    // empty key.
    std::u32string key;
    while (!Name.empty() && Name[0] != '\0') {
        const qvn_collation::AnsiChar c = qvn_collation::DecodeAnsiChar(Name);
        key.push_back(qvn_collation::FoldUnit(c.Unit));
        Name.remove_prefix(static_cast<size_t>(c.Length));
    }
    return key;
}

// True when the two names have equal collation keys, compared unit by unit
// without building the keys.
bool SameCollationKey(std::string_view A, std::string_view B) {
    // Names are mostly ASCII, whose bytes are whole characters folding to
    // ASCII: compared byte by byte until either side leaves ASCII.
    const auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    // Example: for "ID" and "id", 'I' is 73 and folds to 105, the code of 'i'; both pairs match,
    // both views run empty, and the loop below returns true at its first test. Stopping at the
    // first non-ASCII byte on either side leaves both views on a character boundary, so decoding
    // can go on from there.
    while (!A.empty() && !B.empty() && static_cast<unsigned char>(A[0]) < 0x80 &&
           static_cast<unsigned char>(B[0]) < 0x80 && A[0] != '\0' && B[0] != '\0') {
        if (fold(static_cast<unsigned char>(A[0])) != fold(static_cast<unsigned char>(B[0]))) return false;
        A.remove_prefix(1);
        B.remove_prefix(1);
    }
    while (true) {
        const bool endA = A.empty() || A[0] == '\0';
        const bool endB = B.empty() || B[0] == '\0';
        // Names are equal only if both end together: "Name" against "NameX" gets here with one
        // side ended and returns false. A zero byte counts as the end, just as in CollationKey.
        if (endA || endB) return endA && endB;
        const qvn_collation::AnsiChar a = qvn_collation::DecodeAnsiChar(A);
        const qvn_collation::AnsiChar b = qvn_collation::DecodeAnsiChar(B);
        if (qvn_collation::FoldUnit(a.Unit) != qvn_collation::FoldUnit(b.Unit)) return false;
        A.remove_prefix(static_cast<size_t>(a.Length));
        B.remove_prefix(static_cast<size_t>(b.Length));
    }
}

// Up to this many names are checked pair by pair: cheaper than a set of
// keys, which allocates for every name; every table open copies its lists.
constexpr int32_t kPairwiseNameCheckLimit = 16;

// The bytes a BLOB field takes in a stored record: its page item id.
constexpr int32_t kBlobDiskDataSize = 6;

// Returns Source as a T. A class derived from T passes through the dynamic_cast, so a primary key
// is accepted where a unique constraint is asked for; an unrelated kind raises EInvalidCast. The
// Assign methods call it before they change a member, so a source of the wrong kind leaves the
// target untouched.
template <typename T>
const T& CastSource(const TQVNMetaObjectDef& Source) {
    // Lists copy definitions of their own kind: the exact type is the
    // common case and far cheaper to tell than a cast through the hierarchy.
    if (typeid(Source) == typeid(T)) return static_cast<const T&>(Source);
    const auto* typed = dynamic_cast<const T*>(&Source);
    if (!typed) throw EInvalidCast();
    return *typed;
}

[[noreturn]] void RaiseListIndexError(int32_t Index) {
    throw EListError(Format("List index out of bounds (%d)", {Index}));
}

// FindIndex matches column names with this comparison, while look-ups by name in a list go through
// QVNCompareAnsiNames; a change to one does not carry over to the other.
bool NamesEqualUpper(std::string_view A, std::string_view B) { return SameUpperCaseAnsiText(A, B); }

}  // namespace

// ---- definitions ----

void TQVNMetaObjectDef::Assign(const TQVNMetaObjectDef& Source) {
    // The ids are copied along with the names, so the copy is found in its own list under the same
    // ObjectID as the source.
    Name = Source.Name;
    ObjectID = Source.ObjectID;
    SchemaName = Source.SchemaName;
    SchemaID = Source.SchemaID;
}

// The base form accepts everything; TQVNIndexDef and TQVNConstraintDefColumn override it because
// their names must fit a length or count byte.
void TQVNMetaObjectDef::CheckFitsStream(TStream&) const {}

TQVNFieldDef::TQVNFieldDef() = default;
TQVNFieldDef::~TQVNFieldDef() = default;

// Sizes and offsets are taken over as they stand, not recomputed, so a copied list has the
// source's record layout without a call to RecalcFieldOffsets.
void TQVNFieldDef::Assign(const TQVNMetaObjectDef& Source) {
    const auto& field = CastSource<TQVNFieldDef>(Source);
    TQVNMetaObjectDef::Assign(field);
    BaseFieldType = field.BaseFieldType;
    AdvancedFieldType = field.AdvancedFieldType;
    FieldSize = field.FieldSize;
    DiskDataSize = field.DiskDataSize;
    MemoryDataSize = field.MemoryDataSize;
    DiskOffset = field.DiskOffset;
    MemoryOffset = field.MemoryOffset;
    FDefaultValue.Assign(field.FDefaultValue, true);
    // Must follow the copy of the default value, because it parses this definition's own value.
    // The source's expression is not shared: each definition owns its own.
    UpdateDefaultValueExpr();
    BLOBCompressionAlgorithm = field.BLOBCompressionAlgorithm;
    BLOBCompressionMode = field.BLOBCompressionMode;
    BLOBBlockSize = field.BLOBBlockSize;
    AutoincIncrement = field.AutoincIncrement;
    AutoincInitialValue = field.AutoincInitialValue;
    AutoincMinValue = field.AutoincMinValue;
    AutoincMaxValue = field.AutoincMaxValue;
    AutoincCycled = field.AutoincCycled;
}

// On 30007 the new advanced type and bftUnknown are already stored, while FieldSize and both data
// sizes keep their former values. The sizes are recomputed last because they depend on the base
// type and the field size.
void TQVNFieldDef::SetFieldDefDataType(TQVNAdvancedFieldType AAdvancedFieldType, int32_t AFieldSize) {
    AdvancedFieldType = AAdvancedFieldType;
    BaseFieldType = AdvancedFieldTypeToBaseFieldType(AAdvancedFieldType);
    if (BaseFieldType == bftUnknown)
        throw EQVNException(30007, "Unsupported data type '%s'", {AdvancedFieldTypeToSQLName(AAdvancedFieldType)});
    FieldSize = AFieldSize;
    RecalcDataSizes();
}

// On 30008 the base type and FieldSize are already the new ones, but the data sizes are still
// those of the former type.
void TQVNFieldDef::SetFieldDefDataType(TQVNBaseFieldType ABaseFieldType, int32_t AFieldSize) {
    BaseFieldType = ABaseFieldType;
    FieldSize = AFieldSize;
    AdvancedFieldType = BaseFieldTypeToAdvancedFieldType(ABaseFieldType);
    if (AdvancedFieldType == aftUnknown)
        throw EQVNException(30008, "Unsupported data type '%s'", {BaseFieldTypeToSQLName(ABaseFieldType)});
    RecalcDataSizes();
}

// Reads BaseFieldType and FieldSize, so both must be set first. It changes only this field's
// sizes; the offsets of this field and those after it stay stale until the list's
// RecalcFieldOffsets runs.
void TQVNFieldDef::RecalcDataSizes() {
    MemoryDataSize = GetBaseFieldTypeBufferSize(BaseFieldType, FieldSize);
    // A BLOB column takes 6 bytes in the stored record whatever its length, since only the page
    // item id is kept there; other types take the same size on disk as in memory.
    DiskDataSize = IsBlobBaseFieldType(BaseFieldType) ? kBlobDiskDataSize : MemoryDataSize;
}

// Dropping the old expression first means a default changed to a constant or to null leaves none
// behind. DefaultValueExpr is therefore nil for a constant default, and callers must then use
// DefaultValue itself. Call this after each change of the default value.
void TQVNFieldDef::UpdateDefaultValueExpr() {
    FDefaultValueExpr.reset();
    // No default is no expression: every list copy passes here per field.
    if (FDefaultValue.IsNull() || !IsDefaultValueExpression(FDefaultValue)) return;
    FDefaultValueExpr = QVNExpressionServices()->CreateExpression();
    FDefaultValueExpr->ParseForDefaultValueExpression(FDefaultValue.AsAnsiString());
}

void TQVNIndexDef::Assign(const TQVNMetaObjectDef& Source) {
    const auto& index = CastSource<TQVNIndexDef>(Source);
    TQVNMetaObjectDef::Assign(index);
    IndexType = index.IndexType;
    Unique = index.Unique;
    Primary = index.Primary;
    RootPageNo = index.RootPageNo;
    // Makes the two column counts equal before the loop below, which copies into existing column
    // objects. The columns are copied by value, so later changes to one index do not show in the
    // other.
    SetColumnCount(index.ColumnCount());
    Temporary = index.Temporary;
    SessionID = index.SessionID;
    TableState = index.TableState;
    NeedRebuild = index.NeedRebuild;
    for (int32_t i = 0; i < index.ColumnCount(); ++i) *FColumns[i] = *index.FColumns[i];
}

void TQVNIndexDef::SetColumnCount(int32_t Value) {
    // Has to come before the casts to size_t: -1 would turn into a huge count and the loop below
    // would append columns until memory ran out.
    if (Value < 0) RaiseListIndexError(Value);
    // Cuts from the end: going from 3 columns to 1 keeps the first with its contents. Each column
    // is allocated on its own, so references to the remaining columns stay valid when the vector
    // shrinks or grows.
    if (static_cast<size_t>(Value) < FColumns.size()) FColumns.resize(Value);
    while (FColumns.size() < static_cast<size_t>(Value)) FColumns.push_back(std::make_unique<TQVNIndexColumn>());
}

TQVNIndexColumn& TQVNIndexDef::GetIndexColumn(int32_t Index) const {
    if (Index < 0 || Index >= ColumnCount()) RaiseListIndexError(Index);
    return *FColumns[Index];
}

// The three lists run in parallel, entry i of each describing column i. Both length checks come
// before the first change, so a mismatch leaves the index's columns as they were.
void TQVNIndexDef::AssignByNames(const TQVNStringList& FieldNames, const TQVNStringList& AscDescList,
                                 const TQVNStringList& CaseSensitivityList) {
    const auto count = static_cast<int32_t>(FieldNames.size());
    if (AscDescList.size() != FieldNames.size())
        throw EQVNException(10278, "Error - different list lengths. L1 = %d, L2 = %d",
                            {count, static_cast<int32_t>(AscDescList.size())});
    if (CaseSensitivityList.size() != FieldNames.size())
        throw EQVNException(10279, "Error - different list lengths. L1 = %d, L2 = %d",
                            {count, static_cast<int32_t>(CaseSensitivityList.size())});
    SetColumnCount(count);
    for (int32_t i = 0; i < count; ++i) {
        TQVNIndexColumn& column = *FColumns[i];
        column.FieldName = FieldNames[i];
        // The match is exact: "DESC" gives a descending column, while "ASC", "desc" or an empty
        // text gives an ascending one. In the same way, anything but "NO_CASE" makes the column
        // case-sensitive.
        column.Descending = AscDescList[i] == "DESC";
        column.CaseInsensitive = CaseSensitivityList[i] == "NO_CASE";
        column.MaxIndexedSize = kQVNDefaultMaxIndexedSize;
    }
}

void TQVNConstraintDef::Assign(const TQVNMetaObjectDef& Source) {
    const auto& constraint = CastSource<TQVNConstraintDef>(Source);
    TQVNMetaObjectDef::Assign(constraint);
    ConstraintType = constraint.ConstraintType;
}

// Any constraint is accepted as the source, and one of another kind passes on only the members all
// constraints share. The table and column names and ids here then keep their values.
void TQVNConstraintDefColumn::Assign(const TQVNMetaObjectDef& Source) {
    TQVNConstraintDef::Assign(Source);
    if (const auto* column = dynamic_cast<const TQVNConstraintDefColumn*>(&Source)) {
        TableSchemaName = column->TableSchemaName;
        TableSchemaObjectID = column->TableSchemaObjectID;
        TableName = column->TableName;
        TableObjectID = column->TableObjectID;
        ColumnName = column->ColumnName;
        ColumnObjectID = column->ColumnObjectID;
    }
}

void TQVNConstraintDefColumn::SetNames(std::string_view AColumnName, std::string_view ATableName,
                                       std::string_view ASchemaName) {
    ColumnName = AColumnName;
    TableName = ATableName;
    // SchemaName is a plain string without a limit of its own; the detour through TQVNShortString
    // cuts it at 255 bytes, as the assignments above do for the other two names.
    SchemaName = TQVNShortString(ASchemaName).str();
}

// The bounds are copied only from another check definition; a not-null source supplies its names
// and ids and leaves both bounds as they were.
void TQVNConstraintDefCheck::Assign(const TQVNMetaObjectDef& Source) {
    TQVNConstraintDefColumn::Assign(Source);
    if (const auto* check = dynamic_cast<const TQVNConstraintDefCheck*>(&Source)) {
        FMinValue.Assign(check->FMinValue, true);
        FMaxValue.Assign(check->FMaxValue, true);
    }
}

void TQVNConstraintDefUnique::Assign(const TQVNMetaObjectDef& Source) {
    TQVNConstraintDef::Assign(Source);
    // A primary key derives from the unique kind, so it passes this test too and hands over its
    // index and columns.
    if (const auto* unique = dynamic_cast<const TQVNConstraintDefUnique*>(&Source)) {
        TableSchemaName = unique->TableSchemaName;
        TableSchemaObjectID = unique->TableSchemaObjectID;
        TableName = unique->TableName;
        TableObjectID = unique->TableObjectID;
        IndexName = unique->IndexName;
        IndexObjectID = unique->IndexObjectID;
        Columns = unique->Columns;
    }
}

// ---- lists ----

int32_t TQVNMetaObjectDefs::Add(std::unique_ptr<TQVNMetaObjectDef> Def) {
    FDefsList.push_back(std::move(Def));
    return Count() - 1;
}

// The pointer is taken before ownership moves into the list. It stays valid while the list grows,
// because the vector moves only the owning pointers, and it ends when the item is deleted,
// replaced or cleared.
TQVNMetaObjectDef* TQVNMetaObjectDefs::InternalAddCreated() {
    std::unique_ptr<TQVNMetaObjectDef> def = CreateDef();
    TQVNMetaObjectDef* created = def.get();
    Add(std::move(def));
    return created;
}

// Reached by AddCreated on a list that does not override it. TQVNConstraintDefs is one: its items
// differ in class, so they are added through AddPK, AddUnique, AddNotNull and AddCheck instead.
std::unique_ptr<TQVNMetaObjectDef> TQVNMetaObjectDefs::CreateDef() const {
    throw EQVNException(30339, "The method '%s' not overrided in class '%s'",
                        {std::string("InternalAddCreated"), std::string(ClassName())});
}

std::unique_ptr<TQVNMetaObjectDef> TQVNMetaObjectDefs::DefToFill(const TQVNMetaObjectDef&) const {
    return CreateDef();
}

// Clear and DefToFill are virtual, which is how a field list reuses definitions here. Names are
// checked as the copy proceeds, so a failure leaves the items before it in place: for "A", "b",
// "a" the first two are copied and the third raises 10424. Source must be another list, since this
// one is emptied first.
void TQVNMetaObjectDefs::Assign(const TQVNMetaObjectDefs& Source) {
    Clear();
    // Indexes run within the list: read without the checked access.
    const auto& defs = Source.FDefsList;
    if (defs.empty()) return;
    FDefsList.reserve(defs.size());
    const auto copyItem = [this](const TQVNMetaObjectDef& def) {
        // The item joins the list before it is filled in, as one added would.
        FDefsList.push_back(DefToFill(def));
        FDefsList.back()->Assign(def);
    };
    const auto raiseDuplicate = [](const TQVNMetaObjectDef& def) {
        throw EQVNException(10424, "Duplicate field name %s", {def.Name.str()});
    };
    // At the limit of 16 names the pairwise check makes at most 16 * 15 / 2 = 120 comparisons,
    // most of which end at the first differing character.
    if (defs.size() <= static_cast<size_t>(kPairwiseNameCheckLimit)) {
        for (size_t i = 0; i < defs.size(); ++i) {
            const TQVNMetaObjectDef& def = *defs[i];
            for (size_t j = 0; j < i; ++j)
                if (SameCollationKey(defs[j]->Name.str(), def.Name.str())) raiseDuplicate(def);
            copyItem(def);
        }
        return;
    }
    // The names so far as a set: a result table of many joined tables has
    // hundreds of columns, and a search per name would cost their square.
    std::unordered_set<std::u32string> names;
    for (const auto& item : defs) {
        // insert reports false when the key is already there. Both branches must reject the same
        // names, so CollationKey and SameCollationKey have to change together.
        if (!names.insert(CollationKey(item->Name.str())).second) raiseDuplicate(*item);
        copyItem(*item);
    }
}

void TQVNMetaObjectDefs::CheckIndex(int32_t Index) const {
    if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
}

void TQVNMetaObjectDefs::Delete(int32_t Index) {
    CheckIndex(Index);
    FDefsList.erase(FDefsList.begin() + Index);
}

void TQVNMetaObjectDefs::Insert(int32_t Index, std::unique_ptr<TQVNMetaObjectDef> Def) {
    // Unlike CheckIndex, this allows Index equal to Count, which appends.
    if (Index < 0 || Index > Count()) RaiseListIndexError(Index);
    FDefsList.insert(FDefsList.begin() + Index, std::move(Def));
}

// NewIndex is the position in the finished list, because the item is taken out before it is put
// back. Moving 0 to 2 in A, B, C, D gives B, C, D and then B, C, A, D. Both indexes are checked
// before anything moves, so a bad one loses no item.
void TQVNMetaObjectDefs::Move(int32_t CurIndex, int32_t NewIndex) {
    CheckIndex(CurIndex);
    CheckIndex(NewIndex);
    std::unique_ptr<TQVNMetaObjectDef> def = std::move(FDefsList[CurIndex]);
    FDefsList.erase(FDefsList.begin() + CurIndex);
    FDefsList.insert(FDefsList.begin() + NewIndex, std::move(def));
}

void TQVNMetaObjectDefs::Clear() { FDefsList.clear(); }

// Gives the inline GetDef in the header a way to the raising function that is local to this source
// file.
void TQVNMetaObjectDefs::RaiseIndexError(int32_t Index) { RaiseListIndexError(Index); }

void TQVNMetaObjectDefs::SetDef(int32_t Index, std::unique_ptr<TQVNMetaObjectDef> Def) {
    CheckIndex(Index);
    FDefsList[Index] = std::move(Def);
}

int32_t TQVNMetaObjectDefs::GetDefNumberByName(std::string_view Name) const {
    for (int32_t i = 0; i < Count(); ++i)
        if (QVNCompareAnsiNames(FDefsList[i]->Name.str(), Name) == 0) return i;
    return -1;
}

TQVNMetaObjectDef* TQVNMetaObjectDefs::GetDefByName(std::string_view Name) const {
    const int32_t i = GetDefNumberByName(Name);
    return i < 0 ? nullptr : FDefsList[i].get();
}

// Returns the first match. Field and index definitions start with ObjectID -1, so a search for -1
// finds the first one that has not been given an id.
int32_t TQVNMetaObjectDefs::GetDefNumberByObjectId(int32_t ObjectId) const {
    for (int32_t i = 0; i < Count(); ++i)
        if (FDefsList[i]->ObjectID == ObjectId) return i;
    return -1;
}

TQVNMetaObjectDef* TQVNMetaObjectDefs::GetDefByObjectId(int32_t ID) const {
    const int32_t i = GetDefNumberByObjectId(ID);
    return i < 0 ? nullptr : FDefsList[i].get();
}

std::unique_ptr<TQVNMetaObjectDef> TQVNFieldDefs::CreateDef() const { return std::make_unique<TQVNFieldDef>(); }

namespace {

// A statement opens its tables' cursors, which copy their fields, and closes
// them again: the next copy fills the same definitions. Only those of the
// exact kind wait.
struct TSpareFieldDefsTag;
using TSpareFieldDefs = TQVNSpareItems<TQVNMetaObjectDef, TSpareFieldDefsTag, 256>;

// Must not throw, as the destructor of the list calls it. Clear does nothing else, so it relies on
// the call leaving Defs empty.
void GiveBackFieldDefs(std::vector<std::unique_ptr<TQVNMetaObjectDef>>& Defs) noexcept {
    TSpareFieldDefs::GiveBack(Defs, [](TQVNMetaObjectDef& def) {
        if (typeid(def) != typeid(TQVNFieldDef)) return false;
        // The default's bytes and expression go now, as with the list they
        // would: nothing a waiting definition holds outlives its list.
        auto& field = static_cast<TQVNFieldDef&>(def);
        TQVNVariant& value = field.DefaultValue();
        // A value that reads as null may still hold a buffer, so both are tested before the
        // clearing is skipped.
        if (!value.IsNull() || value.pData() != nullptr) value.Clear();
        // With the value cleared to null, this drops the expression and returns before any
        // parsing, so nothing here can raise a parse error.
        if (field.DefaultValueExpr() != nullptr) field.UpdateDefaultValueExpr();
        return true;
    });
}

}  // namespace

TQVNFieldDefs::~TQVNFieldDefs() { GiveBackFieldDefs(FDefsList); }

void TQVNFieldDefs::Clear() { GiveBackFieldDefs(FDefsList); }

std::unique_ptr<TQVNMetaObjectDef> TQVNFieldDefs::DefToFill(const TQVNMetaObjectDef& Source) const {
    // Only a copy that cannot fail halfway takes a used definition: one of
    // a field with a default (whose expression is parsed) or of another
    // kind gets a new one, so what a failed copy leaves is what it always was.
    if (typeid(Source) != typeid(TQVNFieldDef) || !static_cast<const TQVNFieldDef&>(Source).DefaultValue().IsNull())
        return CreateDef();
    std::unique_ptr<TQVNMetaObjectDef> def = TSpareFieldDefs::Take();
    if (!def) return CreateDef();
    // The other members of a reused definition still hold the values of its former field until
    // Assign overwrites them. A member added to TQVNFieldDef must therefore be copied in its
    // Assign or reset here, or old values would leak into the copy.
    static_cast<TQVNFieldDef&>(*def).FieldNoReference = 0;
    return def;
}

// Both layouts start behind the null bitmap and differ only through the field sizes. Three fields
// of 4, 8 and 2 bytes in memory need 1 bitmap byte and get memory offsets 1, 5 and 13; if the
// second is a BLOB with 6 bytes on disk, the disk offsets are 1, 5 and 11. A ninth field makes the
// bitmap 2 bytes and shifts every offset.
void TQVNFieldDefs::RecalcFieldOffsets() {
    int32_t memoryOffset = NullBitmapSize();
    int32_t diskOffset = memoryOffset;
    for (int32_t i = 0; i < Count(); ++i) {
        TQVNFieldDef& field = *GetFieldDef(i);
        field.MemoryOffset = memoryOffset;
        field.DiskOffset = diskOffset;
        memoryOffset = CheckedAdd(memoryOffset, field.MemoryDataSize);
        diskOffset = CheckedAdd(diskOffset, field.DiskDataSize);
    }
}

namespace {

// The null bitmap's bytes and then each field's, as FieldSize reads them,
// EIntOverflow past the 32-bit range. Every field read checks its bytes
// against this sum, so it walks the list without a bounds-checked look-up
// per item.
template <typename Size>
int32_t SumRecordSize(int32_t Start, const std::vector<std::unique_ptr<TQVNMetaObjectDef>>& Defs, Size FieldSize) {
    int32_t size = Start;
    // The cast is unchecked, so the list must hold nothing but field definitions.
    for (const auto& def : Defs) size = CheckedAdd(size, FieldSize(static_cast<const TQVNFieldDef&>(*def)));
    return size;
}

}  // namespace

// Equals the offset just past the last field once RecalcFieldOffsets has run, but is summed from
// the current sizes and so does not depend on that call.
int32_t TQVNFieldDefs::GetMemoryRecordBufferSize() const {
    return SumRecordSize(NullBitmapSize(), FDefsList, [](const TQVNFieldDef& F) { return F.MemoryDataSize; });
}

int32_t TQVNFieldDefs::GetDiskRecordBufferSize() const {
    return SumRecordSize(NullBitmapSize(), FDefsList, [](const TQVNFieldDef& F) { return F.DiskDataSize; });
}

std::unique_ptr<TQVNMetaObjectDef> TQVNIndexDefs::CreateDef() const { return std::make_unique<TQVNIndexDef>(); }

bool TQVNIndexDefs::IsStored(const TQVNMetaObjectDef& Def) const {
    return !static_cast<const TQVNIndexDef&>(Def).Temporary;
}

// Looks for an index whose leading columns match the request in order, so one on A, B, C serves a
// request for A, B but not for B, C. The result is the index's ObjectID, not its position. With
// several matches the first in the list wins, even if a later one has fewer surplus columns. An
// empty request matches the first index the session may use.
int32_t TQVNIndexDefs::FindIndex(const TQVNStringList* FieldNames, const TQVNStringList* AscDescList,
                                 const TQVNStringList* CaseSensitivityList, int32_t SessionID,
                                 const TQVNFieldDefs& FieldDefs) const {
    if (!FieldNames) throw EQVNException(10389, "Nil pointer occured");
    if (!AscDescList) throw EQVNException(10390, "Nil pointer occured");
    if (!CaseSensitivityList) throw EQVNException(10391, "Nil pointer occured");
    const auto count = static_cast<int32_t>(FieldNames->size());
    if (AscDescList->size() != FieldNames->size())
        throw EQVNException(10276, "Error - different list lengths. L1 = %d, L2 = %d",
                            {count, static_cast<int32_t>(AscDescList->size())});
    if (CaseSensitivityList->size() != FieldNames->size())
        throw EQVNException(10277, "Error - different list lengths. L1 = %d, L2 = %d",
                            {count, static_cast<int32_t>(CaseSensitivityList->size())});

    // A name the field list does not hold is no string field, so only the
    // rules that hold for every type apply to it.
    auto isStringField = [&](const std::string& name) {
        const TQVNFieldDef* field = FieldDefs.GetFieldDefByName(name);
        return field && IsStringBaseFieldType(field->BaseFieldType);
    };
    // True means the column does not serve the request. A direction other than "ASC" or "DESC"
    // accepts either order, and a sensitivity other than "CASE" or "NO_CASE" accepts either
    // setting. "CASE" turns down a case-insensitive column only for string fields, as case means
    // nothing for other types; "NO_CASE" demands the case-insensitive flag whatever the type.
    auto columnFails = [&](const TQVNIndexColumn& column, int32_t j) {
        const std::string& direction = (*AscDescList)[j];
        const std::string& sensitivity = (*CaseSensitivityList)[j];
        if (!NamesEqualUpper((*FieldNames)[j], column.FieldName)) return true;
        if (direction == "ASC" && column.Descending) return true;
        if (direction == "DESC" && !column.Descending) return true;
        if (sensitivity == "CASE" && column.CaseInsensitive && isStringField((*FieldNames)[j])) return true;
        return sensitivity == "NO_CASE" && !column.CaseInsensitive;
    };

    for (int32_t i = 0; i < Count(); ++i) {
        const TQVNIndexDef& index = *GetIndexDef(i);
        if (index.ColumnCount() < count) continue;
        // A temporary index is usable only by the session that made it; permanent ones serve every
        // session.
        if (index.Temporary && index.SessionID != SessionID) continue;
        bool fails = false;
        for (int32_t j = 0; j < count && !fails; ++j) fails = columnFails(index.GetIndexColumn(j), j);
        if (!fails) return index.ObjectID;
    }
    return -1;
}

bool TQVNIndexDefs::IsIndexExists(const TQVNStringList* FieldNames, const TQVNStringList* AscDescList,
                                  const TQVNStringList* CaseSensitivityList, int32_t SessionID,
                                  const TQVNFieldDefs& FieldDefs) const {
    return FindIndex(FieldNames, AscDescList, CaseSensitivityList, SessionID, FieldDefs) != -1;
}

// Each item's class depends on its constraint type, so the matching Add method creates it and its
// virtual Assign fills it. A foreign key (ctFK) falls to the default branch and raises 30035, with
// the constraints before it already copied.
void TQVNConstraintDefs::Assign(const TQVNMetaObjectDefs& Source) {
    Clear();
    for (int32_t i = 0; i < Source.Count(); ++i) {
        const auto& def = CastSource<TQVNConstraintDef>(*Source.GetDef(i));
        TQVNConstraintDef* added;
        switch (def.ConstraintType) {
            case ctPK: added = AddPK(); break;
            case ctUnique: added = AddUnique(); break;
            case ctNotNull: added = AddNotNull(); break;
            case ctCheck: added = AddCheck(); break;
            default: throw EQVNException(30035, "Not implemented yet");
        }
        added->Assign(def);
    }
}

// The list owns the new definition; the returned pointer is only for filling it in.
template <typename T>
T* TQVNConstraintDefs::AddNew() {
    auto def = std::make_unique<T>();
    T* added = def.get();
    Add(std::move(def));
    return added;
}

TQVNConstraintDefNotNull* TQVNConstraintDefs::AddNotNull() { return AddNew<TQVNConstraintDefNotNull>(); }
TQVNConstraintDefCheck* TQVNConstraintDefs::AddCheck() { return AddNew<TQVNConstraintDefCheck>(); }
TQVNConstraintDefPrimary* TQVNConstraintDefs::AddPK() { return AddNew<TQVNConstraintDefPrimary>(); }
TQVNConstraintDefUnique* TQVNConstraintDefs::AddUnique() { return AddNew<TQVNConstraintDefUnique>(); }

TQVNConstraintDefUnique* AddConstraintDefFromIndexDef(const TQVNIndexDef& IndexDef,
                                                      TQVNConstraintDefs& ConstraintDefs) {
    TQVNConstraintDefUnique* def;
    std::string name;
    // Tested before Unique, so an index with both flags set yields a primary key and only one
    // constraint.
    if (IndexDef.Primary) {
        def = ConstraintDefs.AddPK();
        name = "C_PK";
    } else if (IndexDef.Unique) {
        def = ConstraintDefs.AddUnique();
        name = "C_Unique";
    } else {
        return nullptr;
    }
    for (int32_t i = 0; i < IndexDef.ColumnCount(); ++i) {
        const TQVNIndexColumn& column = IndexDef.GetIndexColumn(i);
        // The name grows by "$" and each column name: a unique index on LastName and City gives
        // "C_Unique$LastName$City". Two indexes of the same kind on the same columns give the same
        // name.
        name += "$" + column.FieldName;
        // The column's object id is left at 0 because an index column knows its field only by
        // name.
        def->Columns.push_back(TQVNConstraintColumn{TQVNShortString(column.FieldName), 0});
    }
    // Assigning to Name cuts a long result at 255 bytes, so a name built from many columns can
    // lose its tail. The table's names and ids are not set here and stay at their defaults for the
    // caller to fill.
    def->Name = name;
    def->IndexName = IndexDef.Name;
    def->IndexObjectID = IndexDef.ObjectID;
    return def;
}
