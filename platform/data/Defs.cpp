/*
 * Keeps a dataset's field and index definitions in two lists that work alike. Names are looked up
 * by linear search, and adding one first checks that it is new, so a refused name leaves the list
 * unchanged. Update asks the source to refill the definitions unless they are marked as current,
 * and errors name the source's component.
 */
#include "platform/data/Defs.h"

#include "platform/data/Component.h"
#include "platform/data/DatabaseError.h"
#include "platform/os/Exception.h"
#include "platform/text/Format.h"

namespace platform {

namespace {

const Component* OwnerOf(const DefinitionSource* source) {
    return source != nullptr ? source->DefinitionOwner() : nullptr;
}

template <typename Items>
auto& ItemAt(Items& items, int index) {
    // The negative test comes before the cast, which would turn -1 into a huge unsigned value.
    if (index < 0 || static_cast<size_t>(index) >= items.size())
        throw EListError(Format("List index out of bounds (%d)", {index}));
    return items[static_cast<size_t>(index)];
}

template <typename Items>
int IndexByName(const Items& items, std::string_view name) {
    for (size_t i = 0; i < items.size(); ++i)
        if (SameName(items[i].Name, name)) return static_cast<int>(i);
    return -1;
}

void CheckNewName(int existing, const std::string& name, const char* list, const DefinitionSource* source) {
    if (existing >= 0) DatabaseError(Format("Duplicate name '%s' in %s", {name, list}), OwnerOf(source));
}

}  // namespace

FieldDef& FieldDefs::Add(const std::string& name, TFieldType dataType, int32_t size, bool required) {
    CheckNewName(IndexOf(name), name, "FieldDefs", source_);
    // Every open fills the list a field at a time: room for a usual table's
    // fields from the first, not a new block and a move at each doubling.
    constexpr size_t kFirstRoom = 8;
    if (items_.capacity() == 0) items_.reserve(kFirstRoom);
    FieldDef def;
    def.Name = name;
    def.DataType = dataType;
    def.Size = size;
    def.Required = required;
    // Count() is read before the append, so the first field gets number 1.
    def.FieldNo = Count() + 1;
    items_.push_back(std::move(def));
    // The reference holds only until the list is cleared, reassigned or outgrows its storage,
    // since a later Add may move the elements.
    return items_.back();
}

FieldDef& FieldDefs::Items(int index) { return ItemAt(items_, index); }
const FieldDef& FieldDefs::Items(int index) const { return ItemAt(items_, index); }
int FieldDefs::IndexOf(std::string_view name) const { return IndexByName(items_, name); }

FieldDef& FieldDefs::Find(std::string_view name) {
    const int i = IndexOf(name);
    if (i < 0) DatabaseError(Format("Field '%s' not found", {name}), OwnerOf(source_));
    return items_[static_cast<size_t>(i)];
}

void FieldDefs::Clear() { items_.clear(); }

void FieldDefs::Assign(const FieldDefs& other) {
    // Only the definitions are copied; this list keeps its own source and its updated flag.
    if (&other != this) items_ = other.items_;
}

void FieldDefs::Update() {
    if (updated_ || source_ == nullptr) return;
    source_->InitFieldDefs();
    // Set only after the source returns, so if it throws, the list stays out of date and the next
    // Update tries again.
    updated_ = true;
}

IndexDef& IndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
    CheckNewName(IndexOf(name), name, "IndexDefs", source_);
    IndexDef def;
    def.Name = name;
    def.Fields = fields;
    def.Options = options;
    items_.push_back(std::move(def));
    return items_.back();
}

IndexDef& IndexDefs::Items(int index) { return ItemAt(items_, index); }
const IndexDef& IndexDefs::Items(int index) const { return ItemAt(items_, index); }
int IndexDefs::IndexOf(std::string_view name) const { return IndexByName(items_, name); }

IndexDef& IndexDefs::Find(std::string_view name) {
    const int i = IndexOf(name);
    if (i < 0) DatabaseError(Format("Index '%s' not found", {name}), OwnerOf(source_));
    return items_[static_cast<size_t>(i)];
}

void IndexDefs::Clear() { items_.clear(); }

void IndexDefs::Assign(const IndexDefs& other) {
    if (&other != this) items_ = other.items_;
}

IndexDef* IndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) {
    auto usable = [&](const IndexDef& def) {
        if (def.Options & (ixDescending | ixExpression)) return false;
        // Without caseInsensitive the case option is not looked at, so indexes of both kinds pass.
        return !caseInsensitive || (def.Options & ixCaseInsensitive) != 0;
    };
    // Exact matches get a pass of their own, so that for "A" an index on "A" wins even when one on
    // "A;B" stands earlier in the list.
    for (IndexDef& def : items_)
        if (usable(def) && SameName(def.Fields, fields)) return &def;
    // A leading part counts only when it ends at a field boundary.
    for (IndexDef& def : items_) {
        if (!usable(def) || def.Fields.size() < fields.size()) continue;
        if (!SameName(std::string_view(def.Fields).substr(0, fields.size()), fields)) continue;
        // For "Cust", an index on "CustNo;Date" shares the leading text but is refused, because
        // the next character is 'N' and not ';'.
        if (def.Fields.size() == fields.size() || def.Fields[fields.size()] == ';') return &def;
    }
    return nullptr;
}

IndexDef& IndexDefs::FindIndexForFields(std::string_view fields) {
    IndexDef* def = GetIndexForFields(fields, false);
    // DatabaseError does not return, so def is not null when it is dereferenced below.
    if (def == nullptr) DatabaseError(Format("No index for fields '%s'", {fields}), OwnerOf(source_));
    return *def;
}

void IndexDefs::Update() {
    if (updated_ || source_ == nullptr) return;
    source_->UpdateIndexDefs();
    updated_ = true;
}

}  // namespace platform
