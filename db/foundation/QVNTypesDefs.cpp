#include "db/foundation/QVNTypesDefs.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "platform/os/Exception.h"
#include "platform/text/Format.h"

using namespace platform;

namespace {

// A name as the case-insensitive collation compares it: names that compare
// equal have equal keys.
std::u32string CollationKey(std::string_view name) {
    std::u32string key;
    while (!name.empty() && name[0] != '\0') {
        const qvn_collation::AnsiChar c = qvn_collation::DecodeAnsiChar(name);
        key.push_back(qvn_collation::FoldUnit(c.Unit));
        name.remove_prefix(static_cast<size_t>(c.Length));
    }
    return key;
}

// The bytes a BLOB field takes in a stored record: its page item id.
constexpr int32_t kBlobDiskDataSize = 6;

template <typename T>
const T& CastSource(const TQVNMetaObjectDef& source) {
    const auto* typed = dynamic_cast<const T*>(&source);
    if (!typed) throw EInvalidCast();
    return *typed;
}

[[noreturn]] void RaiseListIndexError(int32_t index) {
    throw EListError(Format("List index out of bounds (%d)", {index}));
}

bool NamesEqualUpper(std::string_view a, std::string_view b) { return UpperCaseAnsiText(a) == UpperCaseAnsiText(b); }

}  // namespace

// ---- definitions ----

void TQVNMetaObjectDef::Assign(const TQVNMetaObjectDef& source) {
    Name = source.Name;
    ObjectID = source.ObjectID;
    SchemaName = source.SchemaName;
    SchemaID = source.SchemaID;
}

void TQVNMetaObjectDef::CheckFitsStream(TStream&) const {}

TQVNFieldDef::TQVNFieldDef() = default;
TQVNFieldDef::~TQVNFieldDef() = default;

void TQVNFieldDef::Assign(const TQVNMetaObjectDef& source) {
    const auto& field = CastSource<TQVNFieldDef>(source);
    TQVNMetaObjectDef::Assign(field);
    BaseFieldType = field.BaseFieldType;
    AdvancedFieldType = field.AdvancedFieldType;
    FieldSize = field.FieldSize;
    DiskDataSize = field.DiskDataSize;
    MemoryDataSize = field.MemoryDataSize;
    DiskOffset = field.DiskOffset;
    MemoryOffset = field.MemoryOffset;
    FDefaultValue.Assign(field.FDefaultValue, true);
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

void TQVNFieldDef::SetFieldDefDataType(TQVNAdvancedFieldType advancedFieldType, int32_t fieldSize) {
    AdvancedFieldType = advancedFieldType;
    BaseFieldType = AdvancedFieldTypeToBaseFieldType(advancedFieldType);
    if (BaseFieldType == bftUnknown)
        throw EQVNException(30007, "Unsupported data type '%s'", {AdvancedFieldTypeToSQLName(advancedFieldType)});
    FieldSize = fieldSize;
    RecalcDataSizes();
}

void TQVNFieldDef::SetFieldDefDataType(TQVNBaseFieldType baseFieldType, int32_t fieldSize) {
    BaseFieldType = baseFieldType;
    FieldSize = fieldSize;
    AdvancedFieldType = BaseFieldTypeToAdvancedFieldType(baseFieldType);
    if (AdvancedFieldType == aftUnknown)
        throw EQVNException(30008, "Unsupported data type '%s'", {BaseFieldTypeToSQLName(baseFieldType)});
    RecalcDataSizes();
}

void TQVNFieldDef::RecalcDataSizes() {
    MemoryDataSize = GetBaseFieldTypeBufferSize(BaseFieldType, FieldSize);
    DiskDataSize = IsBlobBaseFieldType(BaseFieldType) ? kBlobDiskDataSize : MemoryDataSize;
}

void TQVNFieldDef::UpdateDefaultValueExpr() {
    FDefaultValueExpr.reset();
    if (!IsDefaultValueExpression(FDefaultValue)) return;
    FDefaultValueExpr = QVNExpressionServices()->CreateExpression();
    FDefaultValueExpr->ParseForDefaultValueExpression(FDefaultValue.AsAnsiString());
}

void TQVNIndexDef::Assign(const TQVNMetaObjectDef& source) {
    const auto& index = CastSource<TQVNIndexDef>(source);
    TQVNMetaObjectDef::Assign(index);
    IndexType = index.IndexType;
    Unique = index.Unique;
    Primary = index.Primary;
    RootPageNo = index.RootPageNo;
    SetColumnCount(index.ColumnCount());
    Temporary = index.Temporary;
    SessionID = index.SessionID;
    TableState = index.TableState;
    NeedRebuild = index.NeedRebuild;
    for (int32_t i = 0; i < index.ColumnCount(); ++i) *FColumns[i] = *index.FColumns[i];
}

void TQVNIndexDef::SetColumnCount(int32_t value) {
    if (value < 0) RaiseListIndexError(value);
    if (static_cast<size_t>(value) < FColumns.size()) FColumns.resize(value);
    while (FColumns.size() < static_cast<size_t>(value)) FColumns.push_back(std::make_unique<TQVNIndexColumn>());
}

TQVNIndexColumn& TQVNIndexDef::GetIndexColumn(int32_t index) const {
    if (index < 0 || index >= ColumnCount()) RaiseListIndexError(index);
    return *FColumns[index];
}

void TQVNIndexDef::AssignByNames(const TQVNStringList& fieldNames, const TQVNStringList& ascDescList,
                                 const TQVNStringList& caseSensitivityList) {
    const auto count = static_cast<int32_t>(fieldNames.size());
    if (ascDescList.size() != fieldNames.size())
        throw EQVNException(10278, "Error - different list lengths. L1 = %d, L2 = %d",
                            {count, static_cast<int32_t>(ascDescList.size())});
    if (caseSensitivityList.size() != fieldNames.size())
        throw EQVNException(10279, "Error - different list lengths. L1 = %d, L2 = %d",
                            {count, static_cast<int32_t>(caseSensitivityList.size())});
    SetColumnCount(count);
    for (int32_t i = 0; i < count; ++i) {
        TQVNIndexColumn& column = *FColumns[i];
        column.FieldName = fieldNames[i];
        column.Descending = ascDescList[i] == "DESC";
        column.CaseInsensitive = caseSensitivityList[i] == "NO_CASE";
        column.MaxIndexedSize = kQVNDefaultMaxIndexedSize;
    }
}

void TQVNConstraintDef::Assign(const TQVNMetaObjectDef& source) {
    const auto& constraint = CastSource<TQVNConstraintDef>(source);
    TQVNMetaObjectDef::Assign(constraint);
    ConstraintType = constraint.ConstraintType;
}

void TQVNConstraintDefColumn::Assign(const TQVNMetaObjectDef& source) {
    TQVNConstraintDef::Assign(source);
    if (const auto* column = dynamic_cast<const TQVNConstraintDefColumn*>(&source)) {
        TableSchemaName = column->TableSchemaName;
        TableSchemaObjectID = column->TableSchemaObjectID;
        TableName = column->TableName;
        TableObjectID = column->TableObjectID;
        ColumnName = column->ColumnName;
        ColumnObjectID = column->ColumnObjectID;
    }
}

void TQVNConstraintDefColumn::SetNames(std::string_view columnName, std::string_view tableName,
                                       std::string_view schemaName) {
    ColumnName = columnName;
    TableName = tableName;
    SchemaName = TQVNShortString(schemaName).str();
}

void TQVNConstraintDefCheck::Assign(const TQVNMetaObjectDef& source) {
    TQVNConstraintDefColumn::Assign(source);
    if (const auto* check = dynamic_cast<const TQVNConstraintDefCheck*>(&source)) {
        FMinValue.Assign(check->FMinValue, true);
        FMaxValue.Assign(check->FMaxValue, true);
    }
}

void TQVNConstraintDefUnique::Assign(const TQVNMetaObjectDef& source) {
    TQVNConstraintDef::Assign(source);
    if (const auto* unique = dynamic_cast<const TQVNConstraintDefUnique*>(&source)) {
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

int32_t TQVNMetaObjectDefs::Add(std::unique_ptr<TQVNMetaObjectDef> def) {
    FDefsList.push_back(std::move(def));
    return Count() - 1;
}

TQVNMetaObjectDef* TQVNMetaObjectDefs::InternalAddCreated() {
    std::unique_ptr<TQVNMetaObjectDef> def = CreateDef();
    TQVNMetaObjectDef* created = def.get();
    Add(std::move(def));
    return created;
}

std::unique_ptr<TQVNMetaObjectDef> TQVNMetaObjectDefs::CreateDef() const {
    throw EQVNException(30339, "The method '%s' not overrided in class '%s'",
                        {std::string("InternalAddCreated"), std::string(ClassName())});
}

void TQVNMetaObjectDefs::Assign(const TQVNMetaObjectDefs& source) {
    Clear();
    // The names so far as a set: a result table of many joined tables has
    // hundreds of columns, and a search per name would cost their square.
    std::unordered_set<std::u32string> names;
    for (int32_t i = 0; i < source.Count(); ++i) {
        const TQVNMetaObjectDef& def = *source.GetDef(i);
        if (!names.insert(CollationKey(def.Name.str())).second)
            throw EQVNException(10424, "Duplicate field name %s", {def.Name.str()});
        InternalAddCreated()->Assign(def);
    }
}

void TQVNMetaObjectDefs::CheckIndex(int32_t index) const {
    if (index < 0 || index >= Count()) RaiseListIndexError(index);
}

void TQVNMetaObjectDefs::Delete(int32_t index) {
    CheckIndex(index);
    FDefsList.erase(FDefsList.begin() + index);
}

void TQVNMetaObjectDefs::Insert(int32_t index, std::unique_ptr<TQVNMetaObjectDef> def) {
    if (index < 0 || index > Count()) RaiseListIndexError(index);
    FDefsList.insert(FDefsList.begin() + index, std::move(def));
}

void TQVNMetaObjectDefs::Move(int32_t curIndex, int32_t newIndex) {
    CheckIndex(curIndex);
    CheckIndex(newIndex);
    std::unique_ptr<TQVNMetaObjectDef> def = std::move(FDefsList[curIndex]);
    FDefsList.erase(FDefsList.begin() + curIndex);
    FDefsList.insert(FDefsList.begin() + newIndex, std::move(def));
}

void TQVNMetaObjectDefs::Clear() { FDefsList.clear(); }

TQVNMetaObjectDef* TQVNMetaObjectDefs::GetDef(int32_t index) const {
    CheckIndex(index);
    return FDefsList[index].get();
}

void TQVNMetaObjectDefs::SetDef(int32_t index, std::unique_ptr<TQVNMetaObjectDef> def) {
    CheckIndex(index);
    FDefsList[index] = std::move(def);
}

int32_t TQVNMetaObjectDefs::GetDefNumberByName(std::string_view name) const {
    for (int32_t i = 0; i < Count(); ++i)
        if (QVNCompareAnsiText(FDefsList[i]->Name.str(), name, true) == 0) return i;
    return -1;
}

TQVNMetaObjectDef* TQVNMetaObjectDefs::GetDefByName(std::string_view name) const {
    const int32_t i = GetDefNumberByName(name);
    return i < 0 ? nullptr : FDefsList[i].get();
}

int32_t TQVNMetaObjectDefs::GetDefNumberByObjectId(int32_t id) const {
    for (int32_t i = 0; i < Count(); ++i)
        if (FDefsList[i]->ObjectID == id) return i;
    return -1;
}

TQVNMetaObjectDef* TQVNMetaObjectDefs::GetDefByObjectId(int32_t id) const {
    const int32_t i = GetDefNumberByObjectId(id);
    return i < 0 ? nullptr : FDefsList[i].get();
}

std::unique_ptr<TQVNMetaObjectDef> TQVNFieldDefs::CreateDef() const { return std::make_unique<TQVNFieldDef>(); }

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

int32_t TQVNFieldDefs::GetMemoryRecordBufferSize() const {
    int32_t size = NullBitmapSize();
    for (int32_t i = 0; i < Count(); ++i) size = CheckedAdd(size, GetFieldDef(i)->MemoryDataSize);
    return size;
}

int32_t TQVNFieldDefs::GetDiskRecordBufferSize() const {
    int32_t size = NullBitmapSize();
    for (int32_t i = 0; i < Count(); ++i) size = CheckedAdd(size, GetFieldDef(i)->DiskDataSize);
    return size;
}

std::unique_ptr<TQVNMetaObjectDef> TQVNIndexDefs::CreateDef() const { return std::make_unique<TQVNIndexDef>(); }

bool TQVNIndexDefs::IsStored(const TQVNMetaObjectDef& def) const {
    return !static_cast<const TQVNIndexDef&>(def).Temporary;
}

int32_t TQVNIndexDefs::FindIndex(const TQVNStringList* fieldNames, const TQVNStringList* ascDescList,
                                 const TQVNStringList* caseSensitivityList, int32_t sessionID,
                                 const TQVNFieldDefs& fieldDefs) const {
    if (!fieldNames) throw EQVNException(10389, "Nil pointer occured");
    if (!ascDescList) throw EQVNException(10390, "Nil pointer occured");
    if (!caseSensitivityList) throw EQVNException(10391, "Nil pointer occured");
    const auto count = static_cast<int32_t>(fieldNames->size());
    if (ascDescList->size() != fieldNames->size())
        throw EQVNException(10276, "Error - different list lengths. L1 = %d, L2 = %d",
                            {count, static_cast<int32_t>(ascDescList->size())});
    if (caseSensitivityList->size() != fieldNames->size())
        throw EQVNException(10277, "Error - different list lengths. L1 = %d, L2 = %d",
                            {count, static_cast<int32_t>(caseSensitivityList->size())});

    // A name the field list does not hold is no string field, so only the
    // rules that hold for every type apply to it.
    auto isStringField = [&](const std::string& name) {
        const TQVNFieldDef* field = fieldDefs.GetFieldDefByName(name);
        return field && IsStringBaseFieldType(field->BaseFieldType);
    };
    auto columnFails = [&](const TQVNIndexColumn& column, int32_t j) {
        const std::string& direction = (*ascDescList)[j];
        const std::string& sensitivity = (*caseSensitivityList)[j];
        if (!NamesEqualUpper((*fieldNames)[j], column.FieldName)) return true;
        if (direction == "ASC" && column.Descending) return true;
        if (direction == "DESC" && !column.Descending) return true;
        if (sensitivity == "CASE" && column.CaseInsensitive && isStringField((*fieldNames)[j])) return true;
        return sensitivity == "NO_CASE" && !column.CaseInsensitive;
    };

    for (int32_t i = 0; i < Count(); ++i) {
        const TQVNIndexDef& index = *GetIndexDef(i);
        if (index.ColumnCount() < count) continue;
        if (index.Temporary && index.SessionID != sessionID) continue;
        bool fails = false;
        for (int32_t j = 0; j < count && !fails; ++j) fails = columnFails(index.GetIndexColumn(j), j);
        if (!fails) return index.ObjectID;
    }
    return -1;
}

bool TQVNIndexDefs::IsIndexExists(const TQVNStringList* fieldNames, const TQVNStringList* ascDescList,
                                  const TQVNStringList* caseSensitivityList, int32_t sessionID,
                                  const TQVNFieldDefs& fieldDefs) const {
    return FindIndex(fieldNames, ascDescList, caseSensitivityList, sessionID, fieldDefs) != -1;
}

void TQVNConstraintDefs::Assign(const TQVNMetaObjectDefs& source) {
    Clear();
    for (int32_t i = 0; i < source.Count(); ++i) {
        const auto& def = CastSource<TQVNConstraintDef>(*source.GetDef(i));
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

TQVNConstraintDefUnique* AddConstraintDefFromIndexDef(const TQVNIndexDef& indexDef,
                                                      TQVNConstraintDefs& constraintDefs) {
    TQVNConstraintDefUnique* def;
    std::string name;
    if (indexDef.Primary) {
        def = constraintDefs.AddPK();
        name = "C_PK";
    } else if (indexDef.Unique) {
        def = constraintDefs.AddUnique();
        name = "C_Unique";
    } else {
        return nullptr;
    }
    for (int32_t i = 0; i < indexDef.ColumnCount(); ++i) {
        const TQVNIndexColumn& column = indexDef.GetIndexColumn(i);
        name += "$" + column.FieldName;
        def->Columns.push_back(TQVNConstraintColumn{TQVNShortString(column.FieldName), 0});
    }
    def->Name = name;
    def->IndexName = indexDef.Name;
    def->IndexObjectID = indexDef.ObjectID;
    return def;
}
