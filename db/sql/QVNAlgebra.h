#pragma once
// The relational operators as far as expression nodes see them: a column
// lookup by name and the current row's values, types and sizes, plus the
// select-list entry that aliases resolve against. The operators proper
// derive from these classes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNTypes.h"

class TQVNVariant;
class TQVNExpression;

class TQVNAO {
public:
    TQVNAO();
    TQVNAO(const TQVNAO&) = delete;
    TQVNAO& operator=(const TQVNAO&) = delete;
    virtual ~TQVNAO();

    // Takes over filter: it becomes the operator's filter, or its nodes are
    // ANDed to the filter there is and filter is freed.
    virtual void SetFilter(TQVNExpression* filter);

    // The number of columns that match the name (and table, when given);
    // their numbers are appended to fieldNumbers when it is given. Unhide
    // makes a hidden column found visible.
    virtual int32_t FieldExists(const std::string& fieldName, const std::string& tableName, bool unhide,
                                TQVNIntegerArray* fieldNumbers, bool unhideChildrenOnly,
                                bool scanOnlyVisibleFields) = 0;
    // The current row's value of column fieldNo; copy: value owns its bytes.
    virtual void GetFieldValue(TQVNVariant& value, int32_t fieldNo, bool copy, bool accessToHidden) = 0;
    virtual TQVNAdvancedFieldType GetFieldType(int32_t fieldNo) = 0;
    virtual int32_t GetFieldSize(int32_t fieldNo) = 0;
    virtual int32_t GetFieldPrecision(int32_t fieldNo) = 0;
    virtual std::string GetFieldNameByColumnNo(int32_t columnNo) = 0;

    // Conditions evaluated on this operator's rows.
    std::unique_ptr<TQVNExpression> FFilterExpr;
    // The left (or only) input and the right input; nil when absent.
    std::unique_ptr<TQVNAO> FLeftAO;
    std::unique_ptr<TQVNAO> FRightAO;
};

// The grouping operator: aggregates bind only to it.
class TQVNAOGroupBy : public TQVNAO {};

// A join of its two inputs; an outer join's rows are not filtered below it.
class TQVNAOJoin : public TQVNAO {
public:
    // Left, right or full outer join.
    bool FOuterJoin = false;
};

// One entry of a select list.
struct TQVNSelectListItem {
    std::string TableName;
    bool AllFields = false;
    std::string FieldName;
    bool IsExpression = false;
    bool IsDuplicatedField = false;
    // Borrowed: the statement that parsed the entry frees it, or an operator
    // that took it over.
    TQVNExpression* ValueExpr = nullptr;
    std::string Pseudonym;
};

using TQVNSelectList = std::vector<std::unique_ptr<TQVNSelectListItem>>;

// A list of column references (GROUP BY, USING, CORRESPONDING BY); copies
// of entries share their expression.
class TQVNFields {
public:
    void Append(const TQVNSelectListItem& item) { Items.push_back(item); }
    int32_t ItemCount() const { return static_cast<int32_t>(Items.size()); }

    std::vector<TQVNSelectListItem> Items;
};
