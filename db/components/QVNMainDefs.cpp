/*
 * Keeps lists of advanced field and index definitions and converts them to and from two other
 * forms: the platform's own definitions and the engine's. The advanced form stands in the middle,
 * and each list conversion clears its target before appending in source order. Column facts are
 * held differently on each side: a required flag or a minimum and maximum here become not-null and
 * check constraints in the engine, and index columns written here as separated text become column
 * records there. The advanced lists own their items and may hold null slots, so code that walks
 * them tests each pointer. Names are matched without regard to case.
 */
#include "db/components/QVNMainDefs.h"

#include <charconv>
#include <new>
#include <system_error>
#include <utility>

#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNSpareItems.h"
#include "platform/os/Exception.h"
#include "platform/text/Cp932.h"
#include "platform/text/Format.h"

using platform::Format;

namespace {

template <typename Def>
void CheckListIndex(const std::vector<std::unique_ptr<Def>>& List, int32_t Index) {
    // An index equal to the size is refused too, so an empty list accepts no index at all.
    if (Index < 0 || static_cast<size_t>(Index) >= List.size())
        throw platform::EListError(Format("List index out of bounds (%d)", {Index}));
}

bool SameTextIgnoringCase(std::string_view A, std::string_view B) { return QVNCompareAnsiText(A, B, true) == 0; }

// The platform's Trim: blanks and control characters at both ends.
std::string_view TrimBlanks(std::string_view S) {
    // The result is a view into S, so the text behind S must outlive it. The casts to unsigned
    // char matter: with a signed char, CP932 lead bytes would be negative, compare below a blank
    // and be trimmed away. Text made only of blanks ends with first equal to last and gives an
    // empty view.
    size_t first = 0;
    size_t last = S.size();
    while (first < last && static_cast<unsigned char>(S[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(S[last - 1]) <= ' ') --last;
    return S.substr(first, last - first);
}

// Whether upper (already upper-cased ASCII) holds word at a character
// boundary: a CP932 trail byte that looks like a letter starts nothing.
bool ContainsAtCharBoundary(std::string_view Text, std::string_view Word) {
    // The bound is written as a sum because Text.size() - Word.size() would wrap around for a text
    // shorter than the word.
    for (size_t i = 0; i + Word.size() <= Text.size();) {
        if (Text.compare(i, Word.size(), Word) == 0) return true;
        // A lead byte takes its trail byte with it: for the bytes 0x83 0x54 the scan goes from 0
        // to 2 and never tests the 0x54, which alone would read as 'T'. A lead byte that ends the
        // text has no partner and counts as one.
        i += platform::IsCp932LeadByte(static_cast<unsigned char>(Text[i])) && i + 1 < Text.size() ? 2 : 1;
    }
    return false;
}

bool NameInList(const TQVNStringList& List, std::string_view Name) {
    for (const std::string& item : List)
        if (SameTextIgnoringCase(item, Name)) return true;
    return false;
}

// The platform's integer conversion of a whole text; a size below zero is
// refused the same way, since no index column can be laid out with it.
int32_t IndexedSizeOf(const std::string& Text) {
    const char* first = Text.data();
    const char* last = first + Text.size();
    // std::from_chars takes a minus sign but no plus sign, so a leading plus is stepped over by
    // hand.
    if (first != last && *first == '+') ++first;
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    // The test on end refuses trailing text: "12x" converts to 12 but stops before the 'x'. An
    // empty text, a lone "+" and a number too large for int32_t are refused as well. Blanks are
    // not skipped here; SplitFieldList has already trimmed them.
    if (ec != std::errc() || end != last || first == last || value < 0)
        throw platform::EConvertError(Format("'%s' is not a valid integer value", {Text}));
    return value;
}

// Builds the text that SplitFieldList takes apart again: A, B and C give "A;B;C", and an empty
// list gives an empty text.
std::string JoinNames(const std::vector<std::string>& Names) {
    std::string result;
    for (size_t i = 0; i < Names.size(); ++i) {
        if (i > 0) result += ';';
        result += Names[i];
    }
    return result;
}

}  // namespace

// Copies member by member, so a property added to the definition has to be added here as well, or
// copying a list through TQVNAdvFieldDefs::Assign loses it. ObjectID is copied too, so the copy
// carries the same ID as its source.
void TQVNAdvFieldDef::Assign(const TQVNAdvFieldDef& Source) {
    if (&Source == this) return;
    Name = Source.Name;
    ObjectID = Source.ObjectID;
    DataType = Source.DataType;
    Required = Source.Required;
    Size = Source.Size;
    FDefaultValue.Assign(Source.FDefaultValue, true);
    FMinValue.Assign(Source.FMinValue, true);
    FMaxValue.Assign(Source.FMaxValue, true);
    AutoincIncrement = Source.AutoincIncrement;
    AutoincInitialValue = Source.AutoincInitialValue;
    AutoincMinValue = Source.AutoincMinValue;
    AutoincMaxValue = Source.AutoincMaxValue;
    AutoincCycled = Source.AutoincCycled;
    BLOBCompressionAlgorithm = Source.BLOBCompressionAlgorithm;
    BLOBCompressionMode = Source.BLOBCompressionMode;
    BLOBBlockSize = Source.BLOBBlockSize;
}

TQVNAdvFieldDef* TQVNAdvFieldDefs::GetDef(int32_t Index) const {
    CheckListIndex(FDefsList, Index);
    return FDefsList[static_cast<size_t>(Index)].get();
}

// Replaces an existing slot and cannot extend the list. The former definition is destroyed, so
// pointers to it obtained from GetDef or Find are dead afterwards. A null Value leaves an empty
// slot, which keeps its index and its place in the count.
void TQVNAdvFieldDefs::SetDef(int32_t Index, std::unique_ptr<TQVNAdvFieldDef> Value) {
    CheckListIndex(FDefsList, Index);
    FDefsList[static_cast<size_t>(Index)] = std::move(Value);
}

namespace {

// The tag is only declared; it serves as a template argument that makes this instantiation
// distinct from others over the same item type.
struct TSpareAdvFieldDefsTag;
using TSpareAdvFieldDefs = TQVNSpareItems<TQVNAdvFieldDef, TSpareAdvFieldDefsTag, 256>;

// Clear and the destructor both end here, and Clear does nothing after it, so it depends on this
// call leaving Defs empty. Because of noexcept, an exception escaping from here would end the
// program.
void GiveBackAdvFieldDefs(std::vector<std::unique_ptr<TQVNAdvFieldDef>>& Defs) noexcept {
    TSpareAdvFieldDefs::GiveBack(Defs, [](TQVNAdvFieldDef& def) {
        // Made new in place: what waits holds nothing of its list (no name,
        // no values) and is taken as a new one would be made.
        def.~TQVNAdvFieldDef();
        ::new (&def) TQVNAdvFieldDef();
        return true;
    });
}

}  // namespace

TQVNAdvFieldDefs::~TQVNAdvFieldDefs() { GiveBackAdvFieldDefs(FDefsList); }

// The returned pointer stays valid while the list grows, since the vector moves only the owning
// pointers and not the definitions. It must not be kept past DeleteFieldDef, SetDef on its slot,
// or Clear: a cleared definition may come back from the spares as a different field.
TQVNAdvFieldDef* TQVNAdvFieldDefs::AddFieldDef() {
    std::unique_ptr<TQVNAdvFieldDef> def = TSpareAdvFieldDefs::Take();
    // Take gives null when it has no spare to offer, and only then is a new definition allocated.
    if (!def) def = std::make_unique<TQVNAdvFieldDef>();
    FDefsList.push_back(std::move(def));
    return FDefsList.back().get();
}

// Properties that are not parameters, such as the autoincrement settings, BLOBBlockSize and the
// default, minimum and maximum values, stay as the constructor left them. Duplicate names are not
// refused; Find then returns the earlier one.
TQVNAdvFieldDef* TQVNAdvFieldDefs::Add(const std::string& Name, TQVNAdvancedFieldType DataType, int32_t Size,
                                       bool Required, TCompressionAlgorithm BLOBCompressionAlgorithm,
                                       uint8_t BLOBCompressionMode) {
    TQVNAdvFieldDef* def = AddFieldDef();
    def->Name = Name;
    def->DataType = DataType;
    def->Size = Size;
    def->Required = Required;
    def->BLOBCompressionAlgorithm = BLOBCompressionAlgorithm;
    def->BLOBCompressionMode = BLOBCompressionMode;
    return def;
}

// Removes the first match only and throws when there is none, where Find would return null.
// Definitions after the removed one move down by one index.
void TQVNAdvFieldDefs::DeleteFieldDef(std::string_view FieldName) {
    for (auto it = FDefsList.begin(); it != FDefsList.end(); ++it)
        if (*it && SameTextIgnoringCase((*it)->Name, FieldName)) {
            // The definition is destroyed here and does not go to the spares as in Clear.
            FDefsList.erase(it);
            return;
        }
    throw EQVNException(30349, "Field '%s' not found", {FieldName});
}

TQVNAdvFieldDef* TQVNAdvFieldDefs::Find(std::string_view Name) const {
    // The wanted name is upper-cased once, outside the loop; each definition's name is upper-cased
    // as it is compared.
    const std::string wanted = UpperCaseAnsiText(Name);
    for (const auto& def : FDefsList)
        if (def && UpperCaseAnsiText(def->Name) == wanted) return def.get();
    return nullptr;
}

void TQVNAdvFieldDefs::Clear() { GiveBackAdvFieldDefs(FDefsList); }

void TQVNAdvFieldDefs::Assign(const TQVNAdvFieldDefs& Source) {
    // Without this test, Clear would empty the source before anything was copied.
    if (&Source == this) return;
    Clear();
    Reserve(Source.Count());
    // Null slots are not carried over, so indexes can shift: a source of A, null, B becomes A, B.
    // Source.Count() is therefore an upper bound for the reservation.
    for (const auto& def : Source.FDefsList)
        if (def) AddFieldDef()->Assign(*def);
}

void TQVNAdvIndexDef::Assign(const TQVNAdvIndexDef& Source) {
    if (&Source == this) return;
    Name = Source.Name;
    Fields = Source.Fields;
    DescFields = Source.DescFields;
    CaseInsFields = Source.CaseInsFields;
    Options = Source.Options;
    MaxIndexedSizes = Source.MaxIndexedSizes;
    Temporary = Source.Temporary;
}

TQVNAdvIndexDef* TQVNAdvIndexDefs::GetDef(int32_t Index) const {
    CheckListIndex(FDefsList, Index);
    return FDefsList[static_cast<size_t>(Index)].get();
}

// Follows the same rules as the field list: the slot must exist, its old definition is destroyed,
// and a null Value leaves an empty slot.
void TQVNAdvIndexDefs::SetDef(int32_t Index, std::unique_ptr<TQVNAdvIndexDef> Value) {
    CheckListIndex(FDefsList, Index);
    FDefsList[static_cast<size_t>(Index)] = std::move(Value);
}

// Index definitions come straight from the heap and are freed by Clear; unlike field definitions,
// they do not pass through a store of spares.
TQVNAdvIndexDef* TQVNAdvIndexDefs::AddIndexDef() {
    FDefsList.push_back(std::make_unique<TQVNAdvIndexDef>());
    return FDefsList.back().get();
}

// The column lists and sizes are stored as plain text without any check. They are split and
// verified only in FillQVNIndexDef, so an unknown column or a malformed size raises its error
// there and not here.
TQVNAdvIndexDef* TQVNAdvIndexDefs::Add(const std::string& Name, const std::string& Fields,
                                       platform::TIndexOptions Options, bool Temporary,
                                       const std::string& DescFields, const std::string& CaseInsFields,
                                       const std::string& MaxIndexedSizes) {
    TQVNAdvIndexDef* def = AddIndexDef();
    def->Name = Name;
    def->Fields = Fields;
    def->Options = Options;
    def->Temporary = Temporary;
    def->DescFields = DescFields;
    def->CaseInsFields = CaseInsFields;
    def->MaxIndexedSizes = MaxIndexedSizes;
    return def;
}

void TQVNAdvIndexDefs::DeleteIndexDef(std::string_view IndexName) {
    for (auto it = FDefsList.begin(); it != FDefsList.end(); ++it)
        if (*it && SameTextIgnoringCase((*it)->Name, IndexName)) {
            FDefsList.erase(it);
            return;
        }
    throw EQVNException(20190, "Index '%s' not found", {IndexName});
}

TQVNAdvIndexDef* TQVNAdvIndexDefs::Find(std::string_view Name) const {
    for (const auto& def : FDefsList)
        if (def && SameTextIgnoringCase(def->Name, Name)) return def.get();
    return nullptr;
}

void TQVNAdvIndexDefs::Clear() { FDefsList.clear(); }

// An index is skipped as temporary by its flag or by its name: "my_temporary_1" is upper-cased,
// contains TEMPORARY and is left out even when Temporary is false. Null slots are dropped when
// copying from another list.
void TQVNAdvIndexDefs::Assign(const TQVNAdvIndexDefs& Source, bool SkipTemporaryIndexes) {
    if (&Source == this) {
        // Copy first: clearing would free the definitions being copied.
        if (!SkipTemporaryIndexes) return;
        std::vector<std::unique_ptr<TQVNAdvIndexDef>> kept;
        // Kept definitions are moved, not copied, so pointers to them remain valid. The skipped
        // ones stay in the old vector and are freed when it is replaced below.
        for (auto& def : FDefsList)
            if (def && !def->Temporary && !ContainsAtCharBoundary(UpperCaseAnsiText(def->Name), "TEMPORARY"))
                kept.push_back(std::move(def));
        FDefsList = std::move(kept);
        return;
    }
    Clear();
    for (const auto& def : Source.FDefsList) {
        if (!def) continue;
        if (SkipTemporaryIndexes &&
            (def->Temporary || ContainsAtCharBoundary(UpperCaseAnsiText(def->Name), "TEMPORARY")))
            continue;
        AddIndexDef()->Assign(*def);
    }
}

void TQVNAdvIndexDefs::Update() {
    // A list with no dataset attached leaves its contents as they are.
    if (FDataset != nullptr) FDataset->UpdateIndexDefs();
}

// Adds one definition for each source item, so indexes agree on both sides. Only name, type, size
// and required flag are carried over.
void FieldDefsToAdvFieldDefs(const platform::FieldDefs& FieldDefs, TQVNAdvFieldDefs& AdvFieldDefs) {
    AdvFieldDefs.Clear();
    for (int i = 0; i < FieldDefs.Count(); ++i) {
        const platform::FieldDef& source = FieldDefs.Items(i);
        TQVNAdvFieldDef* def = AdvFieldDefs.AddFieldDef();
        def->Name = source.Name;
        def->DataType = FieldTypeToAdvancedFieldType(source.DataType);
        def->Size = source.Size;
        def->Required = source.Required;
    }
}

void AdvFieldDefsToFieldDefs(const TQVNAdvFieldDefs& AdvFieldDefs, platform::FieldDefs& FieldDefs) {
    FieldDefs.Clear();
    for (int32_t i = 0; i < AdvFieldDefs.Count(); ++i) {
        const TQVNAdvFieldDef* source = AdvFieldDefs.GetDef(i);
        // An empty slot produces no platform field, so later fields get a lower index than they
        // had in the advanced list.
        if (source == nullptr) continue;
        FieldDefs.Add(source->Name, AdvancedFieldTypeToFieldType(source->DataType), source->Size, source->Required);
    }
}

// The source's Required flag is not carried over: in the engine's form it is a not-null
// constraint, and no constraint list is passed here.
void FieldDefsToQVNFieldDefs(const platform::FieldDefs& FieldDefs, TQVNFieldDefs& QVNFieldDefs) {
    QVNFieldDefs.Clear();
    for (int i = 0; i < FieldDefs.Count(); ++i) {
        const platform::FieldDef& source = FieldDefs.Items(i);
        TQVNFieldDef* def = QVNFieldDefs.AddCreated();
        def->Name = source.Name;
        def->SetFieldDefDataType(FieldTypeToAdvancedFieldType(source.DataType), source.Size);
    }
}

// Splits each advanced field into an engine field and the constraints that go with it. Constraints
// made from fields name their column by ColumnName and do not set ColumnObjectID, which is what
// QVNFieldDefsToAdvFieldDefs looks up on the way back.
void AdvFieldDefsToQVNDefs(const TQVNAdvFieldDefs& AdvFieldDefs, TQVNFieldDefs& QVNFieldDefs,
                           const TQVNIndexDefs& QVNIndexDefs, bool Temporary, TQVNConstraintDefs& QVNConstraintDefs) {
    QVNFieldDefs.Clear();
    QVNConstraintDefs.Clear();
    for (int32_t i = 0; i < AdvFieldDefs.Count(); ++i) {
        const TQVNAdvFieldDef* source = AdvFieldDefs.GetDef(i);
        if (source == nullptr) continue;
        TQVNFieldDef* def = QVNFieldDefs.AddCreated();
        def->Name = source->Name;
        def->SetFieldDefDataType(source->DataType, source->Size);
        // The cast carries the number across unchanged, so both enumerations must number their
        // members alike. ToCompressionAlgorithm, used in the other direction, maps by name.
        def->BLOBCompressionAlgorithm = static_cast<TQVNCompressionAlgorithm>(source->BLOBCompressionAlgorithm);
        def->BLOBCompressionMode = source->BLOBCompressionMode;
        // Zero or a negative block size means that none was chosen, and the default takes its
        // place.
        def->BLOBBlockSize = source->BLOBBlockSize > 0 ? source->BLOBBlockSize : kQVNDefaultBLOBBlockSize;
        def->AutoincIncrement = source->AutoincIncrement;
        def->AutoincInitialValue = source->AutoincInitialValue;
        def->AutoincMinValue = source->AutoincMinValue;
        def->AutoincMaxValue = source->AutoincMaxValue;
        def->AutoincCycled = source->AutoincCycled;
        def->DefaultValue().Assign(source->DefaultValue(), true);
        // A temporary table gets no not-null or check constraints from its fields. The index loop
        // further down still runs for it.
        if (Temporary) continue;
        if (source->Required) QVNConstraintDefs.AddNotNull()->ColumnName = def->Name.str();
        // One check holds both bounds, and either alone is enough to create it: a minimum of 1
        // with no maximum gives a check whose MaxValue is assigned the null value.
        if (!source->MinValue().IsNull() || !source->MaxValue().IsNull()) {
            TQVNConstraintDefCheck* check = QVNConstraintDefs.AddCheck();
            check->ColumnName = def->Name.str();
            check->MinValue().Assign(source->MinValue(), true);
            check->MaxValue().Assign(source->MaxValue(), true);
        }
    }
    for (int32_t i = 0; i < QVNIndexDefs.Count(); ++i)
        AddConstraintDefFromIndexDef(*QVNIndexDefs.GetIndexDef(i), QVNConstraintDefs);
}

// Leaves Required, MinValue and MaxValue alone, because an engine field does not supply them here;
// QVNFieldDefsToAdvFieldDefs fills them in from the constraints.
void QVNAssignAdvFieldDef(const TQVNFieldDef& Source, TQVNAdvFieldDef& Def) {
    Def.Name = Source.Name.str();
    Def.ObjectID = Source.ObjectID;
    Def.DataType = Source.AdvancedFieldType;
    // A GUID column is reported with size 0, whatever FieldSize the engine keeps for it.
    Def.Size = Source.AdvancedFieldType == aftGuid ? 0 : Source.FieldSize;
    Def.AutoincIncrement = Source.AutoincIncrement;
    Def.AutoincInitialValue = Source.AutoincInitialValue;
    Def.AutoincMinValue = Source.AutoincMinValue;
    Def.AutoincMaxValue = Source.AutoincMaxValue;
    Def.AutoincCycled = Source.AutoincCycled;
    Def.BLOBCompressionAlgorithm = ToCompressionAlgorithm(Source.BLOBCompressionAlgorithm);
    Def.BLOBCompressionMode = Source.BLOBCompressionMode;
    Def.BLOBBlockSize = Source.BLOBBlockSize;
    Def.DefaultValue().Assign(Source.DefaultValue(), true);
}

// Works in two passes: the visible fields first, then the constraints laid over them. The second
// pass needs the complete list, since a constraint may concern a field at any position. An
// exception in the second pass leaves AdvFieldDefs already filled.
void QVNFieldDefsToAdvFieldDefs(const TQVNFieldDefs& VisibleFieldDefs, const TQVNFieldDefs& FieldDefs,
                                const TQVNConstraintDefs& ConstraintDefs, TQVNAdvFieldDefs& AdvFieldDefs) {
    AdvFieldDefs.Clear();
    AdvFieldDefs.Reserve(VisibleFieldDefs.Count());
    for (int32_t i = 0; i < VisibleFieldDefs.Count(); ++i) {
        const TQVNFieldDef* source = VisibleFieldDefs.GetFieldDef(i);
        QVNAssignAdvFieldDef(*source, *AdvFieldDefs.AddFieldDef());
    }
    // The advanced definition of the visible field that shows table field fieldNo.
    auto visibleFor = [&](int32_t fieldNo) -> TQVNAdvFieldDef* {
        // Index i means the same field in both lists, because the first pass added exactly one
        // advanced definition per visible field. If the visible fields refer to table fields 3 and
        // 0, then fieldNo 0 is found at i = 1 and gives AdvFieldDefs.GetDef(1).
        for (int32_t i = 0; i < VisibleFieldDefs.Count(); ++i)
            if (VisibleFieldDefs.GetFieldDef(i)->FieldNoReference == fieldNo) return AdvFieldDefs.GetDef(i);
        return nullptr;
    };
    for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
        const TQVNConstraintDef* constraint = ConstraintDefs.GetConstraintDef(i);
        switch (constraint->ConstraintType) {
            case ctNotNull: {
                const auto* notNull = static_cast<const TQVNConstraintDefColumn*>(constraint);
                const int32_t fieldNo = FieldDefs.GetDefNumberByObjectId(notNull->ColumnObjectID);
                // A column missing from the table's own fields is an error, while one that exists
                // but is not visible is simply passed over by the test below.
                if (fieldNo < 0) throw EQVNException(30032, "Field #%d not found", {notNull->ColumnObjectID});
                if (TQVNAdvFieldDef* def = visibleFor(fieldNo)) def->Required = true;
                break;
            }
            case ctCheck: {
                const auto* check = static_cast<const TQVNConstraintDefCheck*>(constraint);
                const int32_t fieldNo = FieldDefs.GetDefNumberByObjectId(check->ColumnObjectID);
                if (fieldNo < 0) throw EQVNException(30031, "Field #%d not found", {check->ColumnObjectID});
                if (TQVNAdvFieldDef* def = visibleFor(fieldNo)) {
                    def->MinValue().Assign(check->MinValue(), true);
                    def->MaxValue().Assign(check->MaxValue(), true);
                }
                break;
            }
            // Primary and unique constraints set nothing on an advanced field definition, so they
            // are accepted and ignored; a constraint type not listed here stops the conversion.
            case ctPK:
            case ctUnique:
                break;
            default:
                throw EQVNException(30039, "Not implemented yet");
        }
    }
}

void QVNFieldDefsToFieldDefs(const TQVNFieldDefs& VisibleFieldDefs, const TQVNConstraintDefs& ConstraintDefs,
                             platform::FieldDefs& FieldDefs) {
    FieldDefs.Clear();
    for (int32_t i = 0; i < VisibleFieldDefs.Count(); ++i) {
        const TQVNFieldDef* source = VisibleFieldDefs.GetFieldDef(i);
        // Types that carry no size of their own pass 0, so the engine's FieldSize does not reach
        // the platform definition.
        const int32_t size = IsSizedAdvancedFieldType(source->AdvancedFieldType) ? source->FieldSize : 0;
        // Required starts as false and is raised only by the not-null constraints in the loop that
        // follows.
        FieldDefs.Add(source->Name.str(), AdvancedFieldTypeToFieldType(source->AdvancedFieldType), size, false);
    }
    for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
        const TQVNConstraintDef* constraint = ConstraintDefs.GetConstraintDef(i);
        if (constraint->ConstraintType != ctNotNull) continue;
        const auto* notNull = static_cast<const TQVNConstraintDefColumn*>(constraint);
        const TQVNMetaObjectDef* visible = VisibleFieldDefs.GetDefByObjectId(notNull->ColumnObjectID);
        // The column is looked up among the visible fields directly, and a constraint on a field
        // that is not visible is skipped without an error.
        if (visible == nullptr) continue;
        const int n = FieldDefs.IndexOf(visible->Name.str());
        if (n < 0) continue;
        platform::FieldDef& def = FieldDefs.Items(n);
        // An autoincrement column is filled by the engine, so a user need not.
        if (def.DataType != platform::ftAutoInc) def.Required = true;
    }
}

void IndexDefsToAdvIndexDefs(const platform::IndexDefs& IndexDefs, TQVNAdvIndexDefs& AdvIndexDefs) {
    AdvIndexDefs.Clear();
    for (int i = 0; i < IndexDefs.Count(); ++i) {
        const platform::IndexDef& source = IndexDefs.Items(i);
        // Indexes from the platform are marked as not temporary. MaxIndexedSizes is left to the
        // default argument of Add.
        AdvIndexDefs.Add(source.Name, source.Fields, source.Options, false, source.DescFields, source.CaseInsFields);
    }
}

void AdvIndexDefsToIndexDefs(const TQVNAdvIndexDefs& AdvIndexDefs, platform::IndexDefs& IndexDefs) {
    IndexDefs.Clear();
    for (int32_t i = 0; i < AdvIndexDefs.Count(); ++i) {
        const TQVNAdvIndexDef* source = AdvIndexDefs.GetDef(i);
        if (source == nullptr) continue;
        platform::IndexDef& def = IndexDefs.Add(source->Name, source->Fields, source->Options);
        def.DescFields = source->DescFields;
        def.CaseInsFields = source->CaseInsFields;
        // The options are added only when a list equals Fields as a whole, after trimming the ends
        // and ignoring case. Fields "A;B" with DescFields "a;b" sets ixDescending, but "B;A" or
        // just "B" does not, and the direction is then told by DescFields alone.
        const std::string fields = UpperCaseAnsiText(TrimBlanks(source->Fields));
        if (fields == UpperCaseAnsiText(TrimBlanks(source->DescFields))) def.Options |= platform::ixDescending;
        if (fields == UpperCaseAnsiText(TrimBlanks(source->CaseInsFields)))
            def.Options |= platform::ixCaseInsensitive;
    }
}

void FillQVNIndexDef(TQVNIndexDef& Def, const std::string& Name, const std::string& Fields,
                     const platform::FieldDefs& FieldDefs, const std::string& MaxIndexedSizes,
                     const std::string& CaseInsFields, const std::string& DescFields, bool Temporary,
                     platform::TIndexOptions Options) {
    // Both tests come before Def is touched. A later failure, from an unknown column or a bad
    // size, leaves Def partly filled.
    if (Name.empty()) throw EQVNException(20048, "Invalid index name '%s'", {std::string()});
    if (Fields.empty()) throw EQVNException(20049, "Cannot find index field '%s'", {std::string()});
    Def.Name = Name;
    Def.IndexType = itBTree;
    Def.Unique = (Options & platform::ixUnique) != 0;
    Def.Primary = (Options & platform::ixPrimary) != 0;
    Def.Temporary = Temporary;
    TQVNStringList fieldList, sizeList, caseInsList, descList;
    // The four lists are used in two ways: sizes belong to columns by position, while the
    // case-insensitive and descending lists are searched by column name.
    SplitFieldList(&fieldList, Fields);
    SplitFieldList(&sizeList, MaxIndexedSizes);
    SplitFieldList(&caseInsList, CaseInsFields);
    SplitFieldList(&descList, DescFields);
    Def.SetColumnCount(static_cast<int32_t>(fieldList.size()));
    for (size_t i = 0; i < fieldList.size(); ++i) {
        const std::string& fieldName = fieldList[i];
        if (!FieldDefsContain(FieldDefs, fieldName))
            throw EQVNException(20050, "Cannot find index field '%s'", {fieldName});
        TQVNIndexColumn& column = Def.GetIndexColumn(static_cast<int32_t>(i));
        column.FieldName = fieldName;
        // The option covers all columns only when no descending list is given. With Fields "A;B",
        // DescFields "B" and ixDescending set, A stays ascending and B is descending. Case
        // insensitivity follows the same rule.
        column.Descending =
            NameInList(descList, fieldName) || ((Options & platform::ixDescending) != 0 && descList.empty());
        column.CaseInsensitive = NameInList(caseInsList, fieldName) ||
                                 ((Options & platform::ixCaseInsensitive) != 0 && caseInsList.empty());
        // A missing or empty size means the default: for three columns, "10;;20" gives 10, the
        // default and 20. Sizes beyond the last column are never read, so they are not checked
        // either.
        column.MaxIndexedSize = i < sizeList.size() && !sizeList[i].empty() ? IndexedSizeOf(sizeList[i])
                                                                            : kQVNDefaultMaxIndexedSize;
    }
}

void AdvIndexDefToQVNIndexDef(const TQVNAdvIndexDef& AdvIndexDef, TQVNIndexDef& QVNIndexDef,
                              const platform::FieldDefs& FieldDefs) {
    FillQVNIndexDef(QVNIndexDef, AdvIndexDef.Name, AdvIndexDef.Fields, FieldDefs, AdvIndexDef.MaxIndexedSizes,
                    AdvIndexDef.CaseInsFields, AdvIndexDef.DescFields, AdvIndexDef.Temporary, AdvIndexDef.Options);
}

void AdvIndexDefsToQVNIndexDefs(const TQVNAdvIndexDefs& AdvIndexDefs, TQVNIndexDefs& QVNIndexDefs,
                                const platform::FieldDefs& FieldDefs) {
    // Each entry is appended before it is filled, so an exception from FillQVNIndexDef leaves the
    // earlier indexes and an unfinished one in the list.
    QVNIndexDefs.Clear();
    for (int32_t i = 0; i < AdvIndexDefs.Count(); ++i)
        if (const TQVNAdvIndexDef* source = AdvIndexDefs.GetDef(i))
            AdvIndexDefToQVNIndexDef(*source, *QVNIndexDefs.AddCreated(), FieldDefs);
}

// Writes the columns back as text in the form FillQVNIndexDef reads. Columns A (descending, size
// 10) and B (size 20) give Fields "A;B", DescFields "A" and MaxIndexedSizes "10;20". A size is
// written for every column, defaults included, so that positions keep matching.
void QVNIndexDefToAdvIndexDef(const TQVNIndexDef& QVNIndexDef, TQVNAdvIndexDef& AdvIndexDef) {
    std::vector<std::string> fields, desc, caseIns, sizes;
    for (int32_t i = 0; i < QVNIndexDef.ColumnCount(); ++i) {
        const TQVNIndexColumn& column = QVNIndexDef.GetIndexColumn(i);
        fields.push_back(column.FieldName);
        if (column.Descending) desc.push_back(column.FieldName);
        if (column.CaseInsensitive) caseIns.push_back(column.FieldName);
        sizes.push_back(std::to_string(column.MaxIndexedSize));
    }
    AdvIndexDef.Name = QVNIndexDef.Name.str();
    AdvIndexDef.Fields = JoinNames(fields);
    AdvIndexDef.DescFields = JoinNames(desc);
    AdvIndexDef.CaseInsFields = JoinNames(caseIns);
    AdvIndexDef.MaxIndexedSizes = JoinNames(sizes);
    // Only unique and primary become options. Direction and case are told by the column lists,
    // which can differ from column to column.
    AdvIndexDef.Options = static_cast<platform::TIndexOptions>((QVNIndexDef.Unique ? platform::ixUnique : 0) |
                                                               (QVNIndexDef.Primary ? platform::ixPrimary : 0));
    AdvIndexDef.Temporary = QVNIndexDef.Temporary;
}

void QVNIndexDefsToAdvIndexDefs(const TQVNIndexDefs& QVNIndexDefs, TQVNAdvIndexDefs& AdvIndexDefs) {
    AdvIndexDefs.Clear();
    for (int32_t i = 0; i < QVNIndexDefs.Count(); ++i)
        QVNIndexDefToAdvIndexDef(*QVNIndexDefs.GetIndexDef(i), *AdvIndexDefs.AddIndexDef());
}

// Accepts commas and semicolons alike and trims each item. Empty items between separators are
// kept, since sizes are matched by position: "A, B;;C" gives A, B, an empty item and C. A
// separator at the very end adds nothing, so "A;" gives one item.
void SplitFieldList(TQVNStringList* List, std::string_view Text) {
    if (List == nullptr) return;
    // Text must not view an item of this same list, because the items are destroyed here before
    // Text is copied.
    List->clear();
    // Neither separator is ever a CP932 trail byte, so a byte scan is safe.
    std::string normalized(Text);
    for (char& c : normalized)
        if (c == ',') c = ';';
    size_t pos = 0;
    while (pos < normalized.size()) {
        size_t end = normalized.find(';', pos);
        if (end == std::string::npos) end = normalized.size();
        List->emplace_back(TrimBlanks(std::string_view(normalized).substr(pos, end - pos)));
        pos = end + 1;
    }
}

// Scans all the definitions on every call and compares without regard to case; FillQVNIndexDef
// calls it once per index column.
bool FieldDefsContain(const platform::FieldDefs& FieldDefs, std::string_view Name) {
    for (int i = 0; i < FieldDefs.Count(); ++i)
        if (SameTextIgnoringCase(FieldDefs.Items(i).Name, Name)) return true;
    return false;
}

// A value outside the three cases comes back as caNone without an error, so a further algorithm
// needs its own case here to survive the conversion.
TCompressionAlgorithm ToCompressionAlgorithm(TQVNCompressionAlgorithm Algorithm) {
    switch (Algorithm) {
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
