#include "db/components/QVNMainDefs.h"

#include <charconv>
#include <system_error>
#include <utility>

#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "platform/os/Exception.h"
#include "platform/text/Cp932.h"
#include "platform/text/Format.h"

using platform::Format;

namespace {

template <typename Def>
void CheckListIndex(const std::vector<std::unique_ptr<Def>>& list, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= list.size())
        throw platform::EListError(Format("List index out of bounds (%d)", {index}));
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) { return QVNCompareAnsiText(a, b, true) == 0; }

// The platform's Trim: blanks and control characters at both ends.
std::string_view TrimBlanks(std::string_view s) {
    size_t first = 0;
    size_t last = s.size();
    while (first < last && static_cast<unsigned char>(s[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(s[last - 1]) <= ' ') --last;
    return s.substr(first, last - first);
}

// Whether upper (already upper-cased ASCII) holds word at a character
// boundary: a CP932 trail byte that looks like a letter starts nothing.
bool ContainsAtCharBoundary(std::string_view text, std::string_view word) {
    for (size_t i = 0; i + word.size() <= text.size();) {
        if (text.compare(i, word.size(), word) == 0) return true;
        i += platform::IsCp932LeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
    }
    return false;
}

bool NameInList(const TQVNStringList& list, std::string_view name) {
    for (const std::string& item : list)
        if (SameTextIgnoringCase(item, name)) return true;
    return false;
}

// The platform's integer conversion of a whole text; a size below zero is
// refused the same way, since no index column can be laid out with it.
int32_t IndexedSizeOf(const std::string& text) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || first == last || value < 0)
        throw platform::EConvertError(Format("'%s' is not a valid integer value", {text}));
    return value;
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string result;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) result += ';';
        result += names[i];
    }
    return result;
}

}  // namespace

void TQVNAdvFieldDef::Assign(const TQVNAdvFieldDef& source) {
    if (&source == this) return;
    Name = source.Name;
    ObjectID = source.ObjectID;
    DataType = source.DataType;
    Required = source.Required;
    Size = source.Size;
    FDefaultValue.Assign(source.FDefaultValue, true);
    FMinValue.Assign(source.FMinValue, true);
    FMaxValue.Assign(source.FMaxValue, true);
    AutoincIncrement = source.AutoincIncrement;
    AutoincInitialValue = source.AutoincInitialValue;
    AutoincMinValue = source.AutoincMinValue;
    AutoincMaxValue = source.AutoincMaxValue;
    AutoincCycled = source.AutoincCycled;
    BLOBCompressionAlgorithm = source.BLOBCompressionAlgorithm;
    BLOBCompressionMode = source.BLOBCompressionMode;
    BLOBBlockSize = source.BLOBBlockSize;
}

TQVNAdvFieldDef* TQVNAdvFieldDefs::GetDef(int32_t index) const {
    CheckListIndex(FDefsList, index);
    return FDefsList[static_cast<size_t>(index)].get();
}

void TQVNAdvFieldDefs::SetDef(int32_t index, std::unique_ptr<TQVNAdvFieldDef> value) {
    CheckListIndex(FDefsList, index);
    FDefsList[static_cast<size_t>(index)] = std::move(value);
}

TQVNAdvFieldDef* TQVNAdvFieldDefs::AddFieldDef() {
    FDefsList.push_back(std::make_unique<TQVNAdvFieldDef>());
    return FDefsList.back().get();
}

TQVNAdvFieldDef* TQVNAdvFieldDefs::Add(const std::string& name, TQVNAdvancedFieldType dataType, int32_t size,
                                       bool required, TCompressionAlgorithm blobCompressionAlgorithm,
                                       uint8_t blobCompressionMode) {
    TQVNAdvFieldDef* def = AddFieldDef();
    def->Name = name;
    def->DataType = dataType;
    def->Size = size;
    def->Required = required;
    def->BLOBCompressionAlgorithm = blobCompressionAlgorithm;
    def->BLOBCompressionMode = blobCompressionMode;
    return def;
}

void TQVNAdvFieldDefs::DeleteFieldDef(std::string_view fieldName) {
    for (auto it = FDefsList.begin(); it != FDefsList.end(); ++it)
        if (*it && SameTextIgnoringCase((*it)->Name, fieldName)) {
            FDefsList.erase(it);
            return;
        }
    throw EQVNException(30349, "Field '%s' not found", {fieldName});
}

TQVNAdvFieldDef* TQVNAdvFieldDefs::Find(std::string_view name) const {
    const std::string wanted = UpperCaseAnsiText(name);
    for (const auto& def : FDefsList)
        if (def && UpperCaseAnsiText(def->Name) == wanted) return def.get();
    return nullptr;
}

void TQVNAdvFieldDefs::Clear() { FDefsList.clear(); }

void TQVNAdvFieldDefs::Assign(const TQVNAdvFieldDefs& source) {
    if (&source == this) return;
    Clear();
    for (const auto& def : source.FDefsList)
        if (def) AddFieldDef()->Assign(*def);
}

void TQVNAdvIndexDef::Assign(const TQVNAdvIndexDef& source) {
    if (&source == this) return;
    Name = source.Name;
    Fields = source.Fields;
    DescFields = source.DescFields;
    CaseInsFields = source.CaseInsFields;
    Options = source.Options;
    MaxIndexedSizes = source.MaxIndexedSizes;
    Temporary = source.Temporary;
}

TQVNAdvIndexDef* TQVNAdvIndexDefs::GetDef(int32_t index) const {
    CheckListIndex(FDefsList, index);
    return FDefsList[static_cast<size_t>(index)].get();
}

void TQVNAdvIndexDefs::SetDef(int32_t index, std::unique_ptr<TQVNAdvIndexDef> value) {
    CheckListIndex(FDefsList, index);
    FDefsList[static_cast<size_t>(index)] = std::move(value);
}

TQVNAdvIndexDef* TQVNAdvIndexDefs::AddIndexDef() {
    FDefsList.push_back(std::make_unique<TQVNAdvIndexDef>());
    return FDefsList.back().get();
}

TQVNAdvIndexDef* TQVNAdvIndexDefs::Add(const std::string& name, const std::string& fields,
                                       platform::TIndexOptions options, bool temporary,
                                       const std::string& descFields, const std::string& caseInsFields,
                                       const std::string& maxIndexedSizes) {
    TQVNAdvIndexDef* def = AddIndexDef();
    def->Name = name;
    def->Fields = fields;
    def->Options = options;
    def->Temporary = temporary;
    def->DescFields = descFields;
    def->CaseInsFields = caseInsFields;
    def->MaxIndexedSizes = maxIndexedSizes;
    return def;
}

void TQVNAdvIndexDefs::DeleteIndexDef(std::string_view indexName) {
    for (auto it = FDefsList.begin(); it != FDefsList.end(); ++it)
        if (*it && SameTextIgnoringCase((*it)->Name, indexName)) {
            FDefsList.erase(it);
            return;
        }
    throw EQVNException(20190, "Index '%s' not found", {indexName});
}

TQVNAdvIndexDef* TQVNAdvIndexDefs::Find(std::string_view name) const {
    for (const auto& def : FDefsList)
        if (def && SameTextIgnoringCase(def->Name, name)) return def.get();
    return nullptr;
}

void TQVNAdvIndexDefs::Clear() { FDefsList.clear(); }

void TQVNAdvIndexDefs::Assign(const TQVNAdvIndexDefs& source, bool skipTemporaryIndexes) {
    if (&source == this) {
        // Copy first: clearing would free the definitions being copied.
        if (!skipTemporaryIndexes) return;
        std::vector<std::unique_ptr<TQVNAdvIndexDef>> kept;
        for (auto& def : FDefsList)
            if (def && !def->Temporary && !ContainsAtCharBoundary(UpperCaseAnsiText(def->Name), "TEMPORARY"))
                kept.push_back(std::move(def));
        FDefsList = std::move(kept);
        return;
    }
    Clear();
    for (const auto& def : source.FDefsList) {
        if (!def) continue;
        if (skipTemporaryIndexes &&
            (def->Temporary || ContainsAtCharBoundary(UpperCaseAnsiText(def->Name), "TEMPORARY")))
            continue;
        AddIndexDef()->Assign(*def);
    }
}

void TQVNAdvIndexDefs::Update() {
    if (FDataset != nullptr) FDataset->UpdateIndexDefs();
}

void FieldDefsToAdvFieldDefs(const platform::FieldDefs& fieldDefs, TQVNAdvFieldDefs& advFieldDefs) {
    advFieldDefs.Clear();
    for (int i = 0; i < fieldDefs.Count(); ++i) {
        const platform::FieldDef& source = fieldDefs.Items(i);
        TQVNAdvFieldDef* def = advFieldDefs.AddFieldDef();
        def->Name = source.Name;
        def->DataType = FieldTypeToAdvancedFieldType(source.DataType);
        def->Size = source.Size;
        def->Required = source.Required;
    }
}

void AdvFieldDefsToFieldDefs(const TQVNAdvFieldDefs& advFieldDefs, platform::FieldDefs& fieldDefs) {
    fieldDefs.Clear();
    for (int32_t i = 0; i < advFieldDefs.Count(); ++i) {
        const TQVNAdvFieldDef* source = advFieldDefs.GetDef(i);
        if (source == nullptr) continue;
        fieldDefs.Add(source->Name, AdvancedFieldTypeToFieldType(source->DataType), source->Size, source->Required);
    }
}

void FieldDefsToQVNFieldDefs(const platform::FieldDefs& fieldDefs, TQVNFieldDefs& qvnFieldDefs) {
    qvnFieldDefs.Clear();
    for (int i = 0; i < fieldDefs.Count(); ++i) {
        const platform::FieldDef& source = fieldDefs.Items(i);
        TQVNFieldDef* def = qvnFieldDefs.AddCreated();
        def->Name = source.Name;
        def->SetFieldDefDataType(FieldTypeToAdvancedFieldType(source.DataType), source.Size);
    }
}

void AdvFieldDefsToQVNDefs(const TQVNAdvFieldDefs& advFieldDefs, TQVNFieldDefs& qvnFieldDefs,
                           const TQVNIndexDefs& qvnIndexDefs, bool temporary, TQVNConstraintDefs& qvnConstraintDefs) {
    qvnFieldDefs.Clear();
    qvnConstraintDefs.Clear();
    for (int32_t i = 0; i < advFieldDefs.Count(); ++i) {
        const TQVNAdvFieldDef* source = advFieldDefs.GetDef(i);
        if (source == nullptr) continue;
        TQVNFieldDef* def = qvnFieldDefs.AddCreated();
        def->Name = source->Name;
        def->SetFieldDefDataType(source->DataType, source->Size);
        def->BLOBCompressionAlgorithm = static_cast<TQVNCompressionAlgorithm>(source->BLOBCompressionAlgorithm);
        def->BLOBCompressionMode = source->BLOBCompressionMode;
        def->BLOBBlockSize = source->BLOBBlockSize > 0 ? source->BLOBBlockSize : kQVNDefaultBLOBBlockSize;
        def->AutoincIncrement = source->AutoincIncrement;
        def->AutoincInitialValue = source->AutoincInitialValue;
        def->AutoincMinValue = source->AutoincMinValue;
        def->AutoincMaxValue = source->AutoincMaxValue;
        def->AutoincCycled = source->AutoincCycled;
        def->DefaultValue().Assign(source->DefaultValue(), true);
        if (temporary) continue;
        if (source->Required) qvnConstraintDefs.AddNotNull()->ColumnName = def->Name.str();
        if (!source->MinValue().IsNull() || !source->MaxValue().IsNull()) {
            TQVNConstraintDefCheck* check = qvnConstraintDefs.AddCheck();
            check->ColumnName = def->Name.str();
            check->MinValue().Assign(source->MinValue(), true);
            check->MaxValue().Assign(source->MaxValue(), true);
        }
    }
    for (int32_t i = 0; i < qvnIndexDefs.Count(); ++i)
        AddConstraintDefFromIndexDef(*qvnIndexDefs.GetIndexDef(i), qvnConstraintDefs);
}

void QVNFieldDefsToAdvFieldDefs(const TQVNFieldDefs& visibleFieldDefs, const TQVNFieldDefs& fieldDefs,
                                const TQVNConstraintDefs& constraintDefs, TQVNAdvFieldDefs& advFieldDefs) {
    advFieldDefs.Clear();
    for (int32_t i = 0; i < visibleFieldDefs.Count(); ++i) {
        const TQVNFieldDef* source = visibleFieldDefs.GetFieldDef(i);
        TQVNAdvFieldDef* def = advFieldDefs.AddFieldDef();
        def->Name = source->Name.str();
        def->ObjectID = source->ObjectID;
        def->DataType = source->AdvancedFieldType;
        def->Size = source->AdvancedFieldType == aftGuid ? 0 : source->FieldSize;
        def->AutoincIncrement = source->AutoincIncrement;
        def->AutoincInitialValue = source->AutoincInitialValue;
        def->AutoincMinValue = source->AutoincMinValue;
        def->AutoincMaxValue = source->AutoincMaxValue;
        def->AutoincCycled = source->AutoincCycled;
        def->BLOBCompressionAlgorithm = ToCompressionAlgorithm(source->BLOBCompressionAlgorithm);
        def->BLOBCompressionMode = source->BLOBCompressionMode;
        def->BLOBBlockSize = source->BLOBBlockSize;
        def->DefaultValue().Assign(source->DefaultValue(), true);
    }
    // The advanced definition of the visible field that shows table field fieldNo.
    auto visibleFor = [&](int32_t fieldNo) -> TQVNAdvFieldDef* {
        for (int32_t i = 0; i < visibleFieldDefs.Count(); ++i)
            if (visibleFieldDefs.GetFieldDef(i)->FieldNoReference == fieldNo) return advFieldDefs.GetDef(i);
        return nullptr;
    };
    for (int32_t i = 0; i < constraintDefs.Count(); ++i) {
        const TQVNConstraintDef* constraint = constraintDefs.GetConstraintDef(i);
        switch (constraint->ConstraintType) {
            case ctNotNull: {
                const auto* notNull = static_cast<const TQVNConstraintDefColumn*>(constraint);
                const int32_t fieldNo = fieldDefs.GetDefNumberByObjectId(notNull->ColumnObjectID);
                if (fieldNo < 0) throw EQVNException(30032, "Field #%d not found", {notNull->ColumnObjectID});
                if (TQVNAdvFieldDef* def = visibleFor(fieldNo)) def->Required = true;
                break;
            }
            case ctCheck: {
                const auto* check = static_cast<const TQVNConstraintDefCheck*>(constraint);
                const int32_t fieldNo = fieldDefs.GetDefNumberByObjectId(check->ColumnObjectID);
                if (fieldNo < 0) throw EQVNException(30031, "Field #%d not found", {check->ColumnObjectID});
                if (TQVNAdvFieldDef* def = visibleFor(fieldNo)) {
                    def->MinValue().Assign(check->MinValue(), true);
                    def->MaxValue().Assign(check->MaxValue(), true);
                }
                break;
            }
            case ctPK:
            case ctUnique:
                break;
            default:
                throw EQVNException(30039, "Not implemented yet");
        }
    }
}

void QVNFieldDefsToFieldDefs(const TQVNFieldDefs& visibleFieldDefs, const TQVNConstraintDefs& constraintDefs,
                             platform::FieldDefs& fieldDefs) {
    fieldDefs.Clear();
    for (int32_t i = 0; i < visibleFieldDefs.Count(); ++i) {
        const TQVNFieldDef* source = visibleFieldDefs.GetFieldDef(i);
        const int32_t size = IsSizedAdvancedFieldType(source->AdvancedFieldType) ? source->FieldSize : 0;
        fieldDefs.Add(source->Name.str(), AdvancedFieldTypeToFieldType(source->AdvancedFieldType), size, false);
    }
    for (int32_t i = 0; i < constraintDefs.Count(); ++i) {
        const TQVNConstraintDef* constraint = constraintDefs.GetConstraintDef(i);
        if (constraint->ConstraintType != ctNotNull) continue;
        const auto* notNull = static_cast<const TQVNConstraintDefColumn*>(constraint);
        const TQVNMetaObjectDef* visible = visibleFieldDefs.GetDefByObjectId(notNull->ColumnObjectID);
        if (visible == nullptr) continue;
        const int n = fieldDefs.IndexOf(visible->Name.str());
        if (n < 0) continue;
        platform::FieldDef& def = fieldDefs.Items(n);
        // An autoincrement column is filled by the engine, so a user need not.
        if (def.DataType != platform::ftAutoInc) def.Required = true;
    }
}

void IndexDefsToAdvIndexDefs(const platform::IndexDefs& indexDefs, TQVNAdvIndexDefs& advIndexDefs) {
    advIndexDefs.Clear();
    for (int i = 0; i < indexDefs.Count(); ++i) {
        const platform::IndexDef& source = indexDefs.Items(i);
        advIndexDefs.Add(source.Name, source.Fields, source.Options, false, source.DescFields, source.CaseInsFields);
    }
}

void AdvIndexDefsToIndexDefs(const TQVNAdvIndexDefs& advIndexDefs, platform::IndexDefs& indexDefs) {
    indexDefs.Clear();
    for (int32_t i = 0; i < advIndexDefs.Count(); ++i) {
        const TQVNAdvIndexDef* source = advIndexDefs.GetDef(i);
        if (source == nullptr) continue;
        platform::IndexDef& def = indexDefs.Add(source->Name, source->Fields, source->Options);
        def.DescFields = source->DescFields;
        def.CaseInsFields = source->CaseInsFields;
        const std::string fields = UpperCaseAnsiText(TrimBlanks(source->Fields));
        if (fields == UpperCaseAnsiText(TrimBlanks(source->DescFields))) def.Options |= platform::ixDescending;
        if (fields == UpperCaseAnsiText(TrimBlanks(source->CaseInsFields)))
            def.Options |= platform::ixCaseInsensitive;
    }
}

void FillQVNIndexDef(TQVNIndexDef& def, const std::string& name, const std::string& fields,
                     const platform::FieldDefs& fieldDefs, const std::string& maxIndexedSizes,
                     const std::string& caseInsFields, const std::string& descFields, bool temporary,
                     platform::TIndexOptions options) {
    if (name.empty()) throw EQVNException(20048, "Invalid index name '%s'", {std::string()});
    if (fields.empty()) throw EQVNException(20049, "Cannot find index field '%s'", {std::string()});
    def.Name = name;
    def.IndexType = itBTree;
    def.Unique = (options & platform::ixUnique) != 0;
    def.Primary = (options & platform::ixPrimary) != 0;
    def.Temporary = temporary;
    TQVNStringList fieldList, sizeList, caseInsList, descList;
    SplitFieldList(&fieldList, fields);
    SplitFieldList(&sizeList, maxIndexedSizes);
    SplitFieldList(&caseInsList, caseInsFields);
    SplitFieldList(&descList, descFields);
    def.SetColumnCount(static_cast<int32_t>(fieldList.size()));
    for (size_t i = 0; i < fieldList.size(); ++i) {
        const std::string& fieldName = fieldList[i];
        if (!FieldDefsContain(fieldDefs, fieldName))
            throw EQVNException(20050, "Cannot find index field '%s'", {fieldName});
        TQVNIndexColumn& column = def.GetIndexColumn(static_cast<int32_t>(i));
        column.FieldName = fieldName;
        column.Descending =
            NameInList(descList, fieldName) || ((options & platform::ixDescending) != 0 && descList.empty());
        column.CaseInsensitive = NameInList(caseInsList, fieldName) ||
                                 ((options & platform::ixCaseInsensitive) != 0 && caseInsList.empty());
        column.MaxIndexedSize = i < sizeList.size() && !sizeList[i].empty() ? IndexedSizeOf(sizeList[i])
                                                                            : kQVNDefaultMaxIndexedSize;
    }
}

void AdvIndexDefToQVNIndexDef(const TQVNAdvIndexDef& advIndexDef, TQVNIndexDef& qvnIndexDef,
                              const platform::FieldDefs& fieldDefs) {
    FillQVNIndexDef(qvnIndexDef, advIndexDef.Name, advIndexDef.Fields, fieldDefs, advIndexDef.MaxIndexedSizes,
                    advIndexDef.CaseInsFields, advIndexDef.DescFields, advIndexDef.Temporary, advIndexDef.Options);
}

void AdvIndexDefsToQVNIndexDefs(const TQVNAdvIndexDefs& advIndexDefs, TQVNIndexDefs& qvnIndexDefs,
                                const platform::FieldDefs& fieldDefs) {
    qvnIndexDefs.Clear();
    for (int32_t i = 0; i < advIndexDefs.Count(); ++i)
        if (const TQVNAdvIndexDef* source = advIndexDefs.GetDef(i))
            AdvIndexDefToQVNIndexDef(*source, *qvnIndexDefs.AddCreated(), fieldDefs);
}

void QVNIndexDefToAdvIndexDef(const TQVNIndexDef& qvnIndexDef, TQVNAdvIndexDef& advIndexDef) {
    std::vector<std::string> fields, desc, caseIns, sizes;
    for (int32_t i = 0; i < qvnIndexDef.ColumnCount(); ++i) {
        const TQVNIndexColumn& column = qvnIndexDef.GetIndexColumn(i);
        fields.push_back(column.FieldName);
        if (column.Descending) desc.push_back(column.FieldName);
        if (column.CaseInsensitive) caseIns.push_back(column.FieldName);
        sizes.push_back(std::to_string(column.MaxIndexedSize));
    }
    advIndexDef.Name = qvnIndexDef.Name.str();
    advIndexDef.Fields = JoinNames(fields);
    advIndexDef.DescFields = JoinNames(desc);
    advIndexDef.CaseInsFields = JoinNames(caseIns);
    advIndexDef.MaxIndexedSizes = JoinNames(sizes);
    advIndexDef.Options = static_cast<platform::TIndexOptions>((qvnIndexDef.Unique ? platform::ixUnique : 0) |
                                                               (qvnIndexDef.Primary ? platform::ixPrimary : 0));
    advIndexDef.Temporary = qvnIndexDef.Temporary;
}

void QVNIndexDefsToAdvIndexDefs(const TQVNIndexDefs& qvnIndexDefs, TQVNAdvIndexDefs& advIndexDefs) {
    advIndexDefs.Clear();
    for (int32_t i = 0; i < qvnIndexDefs.Count(); ++i)
        QVNIndexDefToAdvIndexDef(*qvnIndexDefs.GetIndexDef(i), *advIndexDefs.AddIndexDef());
}

void SplitFieldList(TQVNStringList* list, std::string_view text) {
    if (list == nullptr) return;
    list->clear();
    // Neither separator is ever a CP932 trail byte, so a byte scan is safe.
    std::string normalized(text);
    for (char& c : normalized)
        if (c == ',') c = ';';
    size_t pos = 0;
    while (pos < normalized.size()) {
        size_t end = normalized.find(';', pos);
        if (end == std::string::npos) end = normalized.size();
        list->emplace_back(TrimBlanks(std::string_view(normalized).substr(pos, end - pos)));
        pos = end + 1;
    }
}

bool FieldDefsContain(const platform::FieldDefs& fieldDefs, std::string_view name) {
    for (int i = 0; i < fieldDefs.Count(); ++i)
        if (SameTextIgnoringCase(fieldDefs.Items(i).Name, name)) return true;
    return false;
}

TCompressionAlgorithm ToCompressionAlgorithm(TQVNCompressionAlgorithm algorithm) {
    switch (algorithm) {
        case acaZLIB:
            return caZLIB;
        case acaBZIP:
            return caBZIP;
        case acaPPM:
            return caPPM;
        default:
            return caNone;
    }
}
