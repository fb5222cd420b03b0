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
    void Assign(const TQVNAdvFieldDef& source);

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
    TQVNAdvFieldDefs(const TQVNAdvFieldDefs&) = delete;
    TQVNAdvFieldDefs& operator=(const TQVNAdvFieldDefs&) = delete;

    int32_t Count() const { return static_cast<int32_t>(FDefsList.size()); }
    // Positions outside 0..Count-1 raise EListError.
    TQVNAdvFieldDef* GetDef(int32_t index) const;
    // Frees the definition at that position and puts value there; a nil
    // value leaves an empty position that lookups, copies and converters
    // pass over.
    void SetDef(int32_t index, std::unique_ptr<TQVNAdvFieldDef> value);
    // Appends a definition with the defaults.
    TQVNAdvFieldDef* AddFieldDef();
    TQVNAdvFieldDef* Add(const std::string& name, TQVNAdvancedFieldType dataType, int32_t size, bool required,
                         TCompressionAlgorithm blobCompressionAlgorithm = caNone, uint8_t blobCompressionMode = 0);
    // Compares through the engine's collation ignoring case; 30349 when none.
    void DeleteFieldDef(std::string_view fieldName);
    // Folds only the ASCII letters; nil when none.
    TQVNAdvFieldDef* Find(std::string_view name) const;
    void Clear();
    void Assign(const TQVNAdvFieldDefs& source);

private:
    std::vector<std::unique_ptr<TQVNAdvFieldDef>> FDefsList;
};

class TQVNAdvIndexDef {
public:
    TQVNAdvIndexDef() = default;
    TQVNAdvIndexDef(const TQVNAdvIndexDef&) = delete;
    TQVNAdvIndexDef& operator=(const TQVNAdvIndexDef&) = delete;

    void Assign(const TQVNAdvIndexDef& source);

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
    // dataSet (not owned, may be nil) is asked for its index definitions by Update.
    explicit TQVNAdvIndexDefs(platform::DefinitionSource* dataSet = nullptr) : FDataset(dataSet) {}
    TQVNAdvIndexDefs(const TQVNAdvIndexDefs&) = delete;
    TQVNAdvIndexDefs& operator=(const TQVNAdvIndexDefs&) = delete;

    int32_t Count() const { return static_cast<int32_t>(FDefsList.size()); }
    TQVNAdvIndexDef* GetDef(int32_t index) const;
    void SetDef(int32_t index, std::unique_ptr<TQVNAdvIndexDef> value);
    TQVNAdvIndexDef* AddIndexDef();
    TQVNAdvIndexDef* Add(const std::string& name, const std::string& fields, platform::TIndexOptions options,
                         bool temporary = false, const std::string& descFields = std::string(),
                         const std::string& caseInsFields = std::string(),
                         const std::string& maxIndexedSizes = std::string());
    // Compares through the engine's collation ignoring case; 20190 when none.
    void DeleteIndexDef(std::string_view indexName);
    TQVNAdvIndexDef* Find(std::string_view name) const;
    void Clear();
    // With skipTemporaryIndexes, temporary definitions and those whose name
    // holds "TEMPORARY" in any case are left out.
    void Assign(const TQVNAdvIndexDefs& source, bool skipTemporaryIndexes);
    void Update();

    platform::DefinitionSource* DataSet() const { return FDataset; }

private:
    std::vector<std::unique_ptr<TQVNAdvIndexDef>> FDefsList;
    platform::DefinitionSource* FDataset;
};

// Every converter clears its target list first and keeps its source's order;
// a failing one leaves the target partly filled.
void FieldDefsToAdvFieldDefs(const platform::FieldDefs& fieldDefs, TQVNAdvFieldDefs& advFieldDefs);
void AdvFieldDefsToFieldDefs(const TQVNAdvFieldDefs& advFieldDefs, platform::FieldDefs& fieldDefs);
void FieldDefsToQVNFieldDefs(const platform::FieldDefs& fieldDefs, TQVNFieldDefs& qvnFieldDefs);
// A temporary table gets no NOT NULL and no CHECK constraints; the key
// constraints of the indexes it gets all the same.
void AdvFieldDefsToQVNDefs(const TQVNAdvFieldDefs& advFieldDefs, TQVNFieldDefs& qvnFieldDefs,
                           const TQVNIndexDefs& qvnIndexDefs, bool temporary, TQVNConstraintDefs& qvnConstraintDefs);
// fieldDefs are all the table's fields, visibleFieldDefs those shown.
void QVNFieldDefsToAdvFieldDefs(const TQVNFieldDefs& visibleFieldDefs, const TQVNFieldDefs& fieldDefs,
                                const TQVNConstraintDefs& constraintDefs, TQVNAdvFieldDefs& advFieldDefs);
void QVNFieldDefsToFieldDefs(const TQVNFieldDefs& visibleFieldDefs, const TQVNConstraintDefs& constraintDefs,
                             platform::FieldDefs& fieldDefs);

void IndexDefsToAdvIndexDefs(const platform::IndexDefs& indexDefs, TQVNAdvIndexDefs& advIndexDefs);
void AdvIndexDefsToIndexDefs(const TQVNAdvIndexDefs& advIndexDefs, platform::IndexDefs& indexDefs);
void AdvIndexDefToQVNIndexDef(const TQVNAdvIndexDef& advIndexDef, TQVNIndexDef& qvnIndexDef,
                              const platform::FieldDefs& fieldDefs);
void AdvIndexDefsToQVNIndexDefs(const TQVNAdvIndexDefs& advIndexDefs, TQVNIndexDefs& qvnIndexDefs,
                                const platform::FieldDefs& fieldDefs);
void QVNIndexDefToAdvIndexDef(const TQVNIndexDef& qvnIndexDef, TQVNAdvIndexDef& advIndexDef);
void QVNIndexDefsToAdvIndexDefs(const TQVNIndexDefs& qvnIndexDefs, TQVNAdvIndexDefs& advIndexDefs);
// 20048 for an empty name, 20049 for no fields, 20050 for a field fieldDefs
// lack; an indexed size that is no integer or negative raises EConvertError.
void FillQVNIndexDef(TQVNIndexDef& def, const std::string& name, const std::string& fields,
                     const platform::FieldDefs& fieldDefs, const std::string& maxIndexedSizes,
                     const std::string& caseInsFields, const std::string& descFields, bool temporary,
                     platform::TIndexOptions options);

// Commas count as semicolons; each name is trimmed of blanks. Nothing happens
// without a list.
void SplitFieldList(TQVNStringList* list, std::string_view text);
// Compares through the engine's collation ignoring case.
bool FieldDefsContain(const platform::FieldDefs& fieldDefs, std::string_view name);
TCompressionAlgorithm ToCompressionAlgorithm(TQVNCompressionAlgorithm algorithm);
