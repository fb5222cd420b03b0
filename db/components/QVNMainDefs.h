#pragma once
// Advanced field and index definitions and their converters to and from the platform's and the engine's definitions.
//
// The advanced lists sit between the platform's definitions (what a dataset's
// users understand) and the engine's metadata (what the storage engine
// stores): they carry everything the engine supports in a form applications
// and the SQL engine can fill.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/foundation/QVNCompression.h"
#include "db/foundation/QVNTypes.h"
#include "db/foundation/QVNTypesDefs.h"
#include "db/foundation/QVNVariant.h"
#include "platform/data/Defs.h"

// The ordinals equal the engine's compression algorithms.
enum TCompressionAlgorithm : uint8_t { caNone = 0, caZLIB = 1, caBZIP = 2, caPPM = 3 };
static_assert(sizeof(TCompressionAlgorithm) == 1 && caPPM == static_cast<int>(acaPPM));

class TQVNAdvFieldDef {
public:
    TQVNAdvFieldDef() = default;
    TQVNAdvFieldDef(const TQVNAdvFieldDef&) = delete;
    TQVNAdvFieldDef& operator=(const TQVNAdvFieldDef&) = delete;

    // Every field; the three values with their data.
    void Assign(const TQVNAdvFieldDef& Source);

    TQVNVariant& DefaultValue() { return FDefaultValue; }
    const TQVNVariant& DefaultValue() const { return FDefaultValue; }
    TQVNVariant& MinValue() { return FMinValue; }
    const TQVNVariant& MinValue() const { return FMinValue; }
    TQVNVariant& MaxValue() { return FMaxValue; }
    const TQVNVariant& MaxValue() const { return FMaxValue; }

    std::string Name;
    // -1 for a definition not read from the engine.
    int32_t ObjectID = -1;
    TQVNAdvancedFieldType DataType = aftUnknown;
    bool Required = false;
    int32_t Size = 0;
    int64_t AutoincIncrement = 1;
    int64_t AutoincInitialValue = 0;
    int64_t AutoincMinValue = 0;
    int64_t AutoincMaxValue = INT64_MAX;
    bool AutoincCycled = false;
    TCompressionAlgorithm BLOBCompressionAlgorithm = caNone;
    // 1 to 9 when compressed.
    uint8_t BLOBCompressionMode = 0;
    int32_t BLOBBlockSize = kQVNDefaultBLOBBlockSize;

private:
    TQVNVariant FDefaultValue;
    TQVNVariant FMinValue;
    TQVNVariant FMaxValue;
};

class TQVNAdvFieldDefs {
public:
    TQVNAdvFieldDefs() = default;
    // The definitions go to this thread's spares, as Clear's do.
    ~TQVNAdvFieldDefs();
    TQVNAdvFieldDefs(const TQVNAdvFieldDefs&) = delete;
    TQVNAdvFieldDefs& operator=(const TQVNAdvFieldDefs&) = delete;

    int32_t Count() const { return static_cast<int32_t>(FDefsList.size()); }
    // Positions outside 0..Count-1 raise EListError.
    TQVNAdvFieldDef* GetDef(int32_t Index) const;
    // Frees the definition at that position and puts value there; a nil
    // value leaves an empty position that lookups, copies and converters
    // pass over.
    void SetDef(int32_t Index, std::unique_ptr<TQVNAdvFieldDef> Value);
    // Appends a definition with the defaults.
    TQVNAdvFieldDef* AddFieldDef();
    void Reserve(int32_t Count) { FDefsList.reserve(static_cast<size_t>(Count)); }
    TQVNAdvFieldDef* Add(const std::string& Name, TQVNAdvancedFieldType DataType, int32_t Size, bool Required,
                         TCompressionAlgorithm BLOBCompressionAlgorithm = caNone, uint8_t BLOBCompressionMode = 0);
    // Compares through the engine's collation ignoring case; 30349 when none.
    void DeleteFieldDef(std::string_view FieldName);
    // Folds only the ASCII letters; nil when none.
    TQVNAdvFieldDef* Find(std::string_view Name) const;
    // Every open derives a dataset's list afresh and every close clears it:
    // the definitions wait on this thread, as new, for the next list to fill.
    void Clear();
    void Assign(const TQVNAdvFieldDefs& Source);
    // Exchanges the definitions of the two lists, each staying where it is.
    void Swap(TQVNAdvFieldDefs& Other) noexcept { FDefsList.swap(Other.FDefsList); }

private:
    std::vector<std::unique_ptr<TQVNAdvFieldDef>> FDefsList;
};

class TQVNAdvIndexDef {
public:
    TQVNAdvIndexDef() = default;
    TQVNAdvIndexDef(const TQVNAdvIndexDef&) = delete;
    TQVNAdvIndexDef& operator=(const TQVNAdvIndexDef&) = delete;

    void Assign(const TQVNAdvIndexDef& Source);

    std::string Name;
    // Field lists separated by ";" (or ",").
    std::string Fields;
    std::string DescFields;
    std::string CaseInsFields;
    platform::TIndexOptions Options = 0;
    bool Temporary = false;
    // Each column's indexed size by position, ";"-separated; an empty entry
    // means the default.
    std::string MaxIndexedSizes;
};

class TQVNAdvIndexDefs {
public:
    // ADataSet (not owned, may be nil) is asked for its index definitions by Update.
    explicit TQVNAdvIndexDefs(platform::DefinitionSource* ADataSet = nullptr) : FDataset(ADataSet) {}
    TQVNAdvIndexDefs(const TQVNAdvIndexDefs&) = delete;
    TQVNAdvIndexDefs& operator=(const TQVNAdvIndexDefs&) = delete;

    int32_t Count() const { return static_cast<int32_t>(FDefsList.size()); }
    TQVNAdvIndexDef* GetDef(int32_t Index) const;
    void SetDef(int32_t Index, std::unique_ptr<TQVNAdvIndexDef> Value);
    TQVNAdvIndexDef* AddIndexDef();
    TQVNAdvIndexDef* Add(const std::string& Name, const std::string& Fields, platform::TIndexOptions Options,
                         bool Temporary = false, const std::string& DescFields = std::string(),
                         const std::string& CaseInsFields = std::string(),
                         const std::string& MaxIndexedSizes = std::string());
    // Compares through the engine's collation ignoring case; 20190 when none.
    void DeleteIndexDef(std::string_view IndexName);
    TQVNAdvIndexDef* Find(std::string_view Name) const;
    void Clear();
    // With SkipTemporaryIndexes, temporary definitions and those whose name
    // holds "TEMPORARY" in any case are left out.
    void Assign(const TQVNAdvIndexDefs& Source, bool SkipTemporaryIndexes);
    // Exchanges the definitions of the two lists, each keeping its dataset.
    void Swap(TQVNAdvIndexDefs& Other) noexcept { FDefsList.swap(Other.FDefsList); }
    void Update();

    platform::DefinitionSource* DataSet() const { return FDataset; }

private:
    std::vector<std::unique_ptr<TQVNAdvIndexDef>> FDefsList;
    platform::DefinitionSource* FDataset;
};

// Every converter clears its target list first and keeps its source's order;
// a failing one leaves the target partly filled.
void FieldDefsToAdvFieldDefs(const platform::FieldDefs& FieldDefs, TQVNAdvFieldDefs& AdvFieldDefs);
void AdvFieldDefsToFieldDefs(const TQVNAdvFieldDefs& AdvFieldDefs, platform::FieldDefs& FieldDefs);
void FieldDefsToQVNFieldDefs(const platform::FieldDefs& FieldDefs, TQVNFieldDefs& QVNFieldDefs);
// A temporary table gets no NOT NULL and no CHECK constraints; the key
// constraints of the indexes it gets all the same.
void AdvFieldDefsToQVNDefs(const TQVNAdvFieldDefs& AdvFieldDefs, TQVNFieldDefs& QVNFieldDefs,
                           const TQVNIndexDefs& QVNIndexDefs, bool Temporary, TQVNConstraintDefs& QVNConstraintDefs);
// Def takes Source's name, type, size, autoincrement, BLOB and default
// settings, as the advanced list shows a stored field; nothing else of Def
// changes.
void QVNAssignAdvFieldDef(const TQVNFieldDef& Source, TQVNAdvFieldDef& Def);
// FieldDefs are all the table's fields, VisibleFieldDefs those shown.
void QVNFieldDefsToAdvFieldDefs(const TQVNFieldDefs& VisibleFieldDefs, const TQVNFieldDefs& FieldDefs,
                                const TQVNConstraintDefs& ConstraintDefs, TQVNAdvFieldDefs& AdvFieldDefs);
void QVNFieldDefsToFieldDefs(const TQVNFieldDefs& VisibleFieldDefs, const TQVNConstraintDefs& ConstraintDefs,
                             platform::FieldDefs& FieldDefs);

void IndexDefsToAdvIndexDefs(const platform::IndexDefs& IndexDefs, TQVNAdvIndexDefs& AdvIndexDefs);
void AdvIndexDefsToIndexDefs(const TQVNAdvIndexDefs& AdvIndexDefs, platform::IndexDefs& IndexDefs);
void AdvIndexDefToQVNIndexDef(const TQVNAdvIndexDef& AdvIndexDef, TQVNIndexDef& QVNIndexDef,
                              const platform::FieldDefs& FieldDefs);
void AdvIndexDefsToQVNIndexDefs(const TQVNAdvIndexDefs& AdvIndexDefs, TQVNIndexDefs& QVNIndexDefs,
                                const platform::FieldDefs& FieldDefs);
void QVNIndexDefToAdvIndexDef(const TQVNIndexDef& QVNIndexDef, TQVNAdvIndexDef& AdvIndexDef);
void QVNIndexDefsToAdvIndexDefs(const TQVNIndexDefs& QVNIndexDefs, TQVNAdvIndexDefs& AdvIndexDefs);
// 20048 for an empty name, 20049 for no fields, 20050 for a field FieldDefs
// lack; an indexed size that is no integer or negative raises EConvertError.
void FillQVNIndexDef(TQVNIndexDef& Def, const std::string& Name, const std::string& Fields,
                     const platform::FieldDefs& FieldDefs, const std::string& MaxIndexedSizes,
                     const std::string& CaseInsFields, const std::string& DescFields, bool Temporary,
                     platform::TIndexOptions Options);

// Commas count as semicolons; each name is trimmed of blanks. Nothing happens
// without a list.
void SplitFieldList(TQVNStringList* List, std::string_view Text);
// Compares through the engine's collation ignoring case.
bool FieldDefsContain(const platform::FieldDefs& FieldDefs, std::string_view Name);
TCompressionAlgorithm ToCompressionAlgorithm(TQVNCompressionAlgorithm Algorithm);
