#pragma once
// Column and index definitions as a CREATE TABLE or ALTER TABLE statement
// writes them, and their translation into the table component's advanced
// definitions. Each attribute remembers whether the statement stated it, so
// ALTER TABLE MODIFY changes only what it names.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/components/QVNMainDefs.h"
#include "db/foundation/QVNTypes.h"
#include "db/foundation/QVNVariant.h"

inline constexpr int32_t kQVNErrorDefListStart = 30226;
inline constexpr int32_t kQVNErrorDefFieldName = 30227;
inline constexpr int32_t kQVNErrorDefFieldType = 30228;
inline constexpr int32_t kQVNErrorDefAttributeEnd = 30229;
inline constexpr int32_t kQVNErrorDefUnknownType = 30232;
inline constexpr int32_t kQVNErrorDefSizeStart = 30233;
inline constexpr int32_t kQVNErrorDefSizeValue = 30235;
inline constexpr int32_t kQVNErrorDefSizeEnd = 30236;
inline constexpr int32_t kQVNErrorDefAutoincEnd = 30290;
inline constexpr int32_t kQVNErrorDefIntegerRange = 30291;
inline constexpr int32_t kQVNErrorDefIntegerExpected = 30292;
inline constexpr int32_t kQVNErrorDefAutoincOption = 30294;
inline constexpr int32_t kQVNErrorDefAutoincType = 30295;
inline constexpr int32_t kQVNErrorDefNotNull = 2011;
inline constexpr int32_t kQVNErrorDefDefaultValue = 30297;
inline constexpr int32_t kQVNErrorDefDefaultTwice = 30299;
inline constexpr int32_t kQVNErrorDefIfNot = 30488;
inline constexpr int32_t kQVNErrorDefIfExists = 30489;
inline constexpr int32_t kQVNErrorIndexKeyword = 30267;
inline constexpr int32_t kQVNErrorIndexKeywordWord = 30268;
inline constexpr int32_t kQVNErrorIndexName = 30269;
inline constexpr int32_t kQVNErrorIndexFieldName = 30274;

// One column as written; every attribute with its "stated" flag.
class TSQLFieldDef {
public:
    TSQLFieldDef() = default;
    TSQLFieldDef(const TSQLFieldDef&) = delete;
    TSQLFieldDef& operator=(const TSQLFieldDef&) = delete;

    std::string FieldName;
    bool CreateIfNotExists = false;
    bool newFieldType = false;
    TQVNAdvancedFieldType FieldType = aftUnknown;
    bool newLength = false;
    int32_t Length = 0;
    bool newRequired = false;
    bool Required = false;
    bool newAutoincIncrement = false;
    int64_t AutoincIncrement = 0;
    bool newAutoincLastValue = false;
    int64_t AutoincLastValue = 0;
    bool newAutoincMinValue = false;
    int64_t AutoincMinValue = 0;
    bool newAutoincMaxValue = false;
    int64_t AutoincMaxValue = 0;
    bool newAutoincCycled = false;
    bool AutoincCycled = false;
    bool newBlobBlockSize = false;
    int32_t BlobBlockSize = 0;
    bool newBlobCompressionAlgorithm = false;
    TQVNCompressionAlgorithm BlobCompressionAlgorithm = acaNone;
    bool newBlobCompressionMode = false;
    uint8_t BlobCompressionMode = 0;
    bool newDefaultValue = false;
    TQVNVariant DefaultValue;
    bool newMinValue = false;
    TQVNVariant MinValue;
    bool newMaxValue = false;
    TQVNVariant MaxValue;
};

class TSQLFieldDefs {
public:
    TSQLFieldDefs() = default;
    TSQLFieldDefs(const TSQLFieldDefs&) = delete;
    TSQLFieldDefs& operator=(const TSQLFieldDefs&) = delete;

    TSQLFieldDef* AddCreated();
    int32_t GetCount() const { return static_cast<int32_t>(List.size()); }
    TSQLFieldDef* GetDef(int32_t Index) const { return List.at(static_cast<size_t>(Index)).get(); }

    std::vector<std::unique_ptr<TSQLFieldDef>> List;
};

struct TQVNIndexField {
    std::string FieldName;
    bool desc = false;
    bool nocase = false;
};

// A PRIMARY KEY, UNIQUE or INDEX clause, or a column's PRIMARY KEY or UNIQUE.
struct TQVNIndexClause {
    std::string IndexName;
    bool Unique = false;
    bool Primary = false;
    std::vector<TQVNIndexField> IndexFields;
};

using TQVNIndexClauses = std::vector<TQVNIndexClause>;

// Copies only the attributes the statement stated; the rest of target keeps
// its values.
void SQLFieldDefToAdvFieldDef(const TSQLFieldDef& Source, TQVNAdvFieldDef& Target);

// The name an index gets: its own, or "C_PK", "C_Unique" or "i" followed by
// "$column" for each column; constraints are named after it.
std::string IndexClauseName(const TQVNIndexClause& Clause);
void IndexClauseToAdvIndexDef(const TQVNIndexClause& Clause, TQVNAdvIndexDef& Target);
