#pragma once
// Field and index definitions of a dataset: what its cursor offers, read
// from the dataset on demand and kept until it marks them out of date.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/FieldType.h"

namespace platform {

class Component;

// What a definition list asks of its dataset when it is out of date.
class DefinitionSource {
public:
    virtual ~DefinitionSource() = default;
    // Refills the field definitions from the open cursor.
    virtual void InitFieldDefs() = 0;
    // Refills the index definitions.
    virtual void UpdateIndexDefs() = 0;
    // The component named in the lists' errors.
    virtual const Component* DefinitionOwner() const = 0;
};

struct FieldDef {
    std::string Name;
    TFieldType DataType = ftUnknown;
    int32_t Size = 0;
    bool Required = false;
    // 1-based position in its list.
    int32_t FieldNo = 0;
};

class FieldDefs {
public:
    explicit FieldDefs(DefinitionSource* source = nullptr) : source_(source) {}

    // A name already in the list (ignoring case) raises EDatabaseError.
    FieldDef& Add(const std::string& name, TFieldType dataType, int32_t size = 0, bool required = false);
    int Count() const { return static_cast<int>(items_.size()); }
    // Throws EListError outside 0 .. Count() - 1.
    FieldDef& Items(int index);
    const FieldDef& Items(int index) const;
    int IndexOf(std::string_view name) const;
    // Raises "Field '%s' not found" naming the dataset.
    FieldDef& Find(std::string_view name);
    void Clear();
    void Assign(const FieldDefs& other);

    bool Updated() const { return updated_; }
    void SetUpdated(bool updated) { updated_ = updated; }
    // Asks the dataset for its definitions unless they are up to date.
    void Update();

private:
    DefinitionSource* source_;
    std::vector<FieldDef> items_;
    bool updated_ = false;
};

enum TIndexOption : uint8_t {
    ixPrimary = 1 << 0,
    ixUnique = 1 << 1,
    ixDescending = 1 << 2,
    ixCaseInsensitive = 1 << 3,
    ixExpression = 1 << 4,
    ixNonMaintained = 1 << 5,
};
using TIndexOptions = uint8_t;

struct IndexDef {
    std::string Name;
    // ';'-separated field names.
    std::string Fields;
    std::string DescFields;
    std::string CaseInsFields;
    TIndexOptions Options = 0;
};

class IndexDefs {
public:
    explicit IndexDefs(DefinitionSource* source = nullptr) : source_(source) {}

    // A name already in the list (ignoring case) raises EDatabaseError.
    IndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options = 0);
    int Count() const { return static_cast<int>(items_.size()); }
    IndexDef& Items(int index);
    const IndexDef& Items(int index) const;
    int IndexOf(std::string_view name) const;
    // Raises "Index '%s' not found" naming the dataset.
    IndexDef& Find(std::string_view name);
    void Clear();
    void Assign(const IndexDefs& other);

    // An ascending index on exactly these fields, else one whose leading
    // fields are these; expression and descending indexes never qualify.
    // With caseInsensitive only case-insensitive indexes do. Nil when none.
    IndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive);
    // The same for a case-sensitive index; none raises "No index for fields '%s'".
    IndexDef& FindIndexForFields(std::string_view fields);

    bool Updated() const { return updated_; }
    void SetUpdated(bool updated) { updated_ = updated; }
    void Update();

private:
    DefinitionSource* source_;
    std::vector<IndexDef> items_;
    bool updated_ = false;
};

}  // namespace platform
