#pragma once
// What the foundation and the storage engine need of the SQL engine's
// expressions: an abstract expression and the services that create one and
// tell a default-value expression from a constant. The SQL engine implements
// both and installs its services at start-up; tests install doubles.
#include <cstdint>
#include <memory>
#include <string>

class TQVNVariant;
class TQVNCursor;
enum TQVNDataOperator : uint8_t;
namespace platform {
class Variant;
}
class TQVNIndexDef;
class TQVNIndexDefs;
class TQVNScanSearchCondition;
class TQVNScanSearchConditionArray;
// The SQL engine's algebra operator and expression tree node; opaque here.
class TQVNAO;
class TQVNExprNode;

class TQVNBaseExpression {
public:
    TQVNBaseExpression() = default;
    TQVNBaseExpression(const TQVNBaseExpression&) = delete;
    TQVNBaseExpression& operator=(const TQVNBaseExpression&) = delete;
    virtual ~TQVNBaseExpression() = default;

    // True only when the text is exactly one value expression; a parse
    // error gives False and may leave a partial tree.
    virtual bool ParseForDefaultValueExpression(const std::string& DefaultValue) = 0;
    virtual void AssignCursor(TQVNCursor* Cursor, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) = 0;
    virtual void AssignCursorBuffer(uint8_t* Buffer, bool ApplyToParentQueryFields) = 0;
    // The root's value, owned by the expression until the next evaluation;
    // nil without a root. Without TrueFalseNullLogic NULL becomes False.
    virtual TQVNVariant* GetValue(bool TrueFalseNullLogic) = 0;
    virtual bool GetResult() = 0;
    virtual bool IsEmpty() = 0;
    // Appends to ScanConditions the index conditions this tree can serve;
    // conditions already there are left alone.
    virtual void CreateIndexScanConditions(TQVNIndexDefs& IndexDefs, TQVNScanSearchConditionArray& ScanConditions,
                                           int32_t SessionID) = 0;
    virtual bool ExtendMultiFieldIndexCondition(TQVNScanSearchCondition& ScanCondition, TQVNIndexDef& IndexDef) = 0;
    // Takes the nodes of the two chosen conditions out of this tree without
    // freeing them. A number outside the array names no condition, and equal
    // numbers name one condition once, so no node is taken out twice.
    virtual void RemoveExtractedNodes(TQVNScanSearchConditionArray& ScanConditions, int32_t ScanConditionNo,
                                      int32_t ScanEndConditionNo) = 0;
    virtual void AddNode(TQVNExprNode* Node) = 0;
    // The SQL engine's parsers for the cursor's searches; the expression is
    // bound to the cursor. A parse error raises. The bodies here raise
    // EAbstractError, so a double overrides only what its test uses.
    // A filter text, its string comparisons case-insensitive and partial
    // (prefix) when asked.
    virtual void ParseForFilter(TQVNCursor* Cursor, const std::string& FilterText, bool CaseInsensitive,
                                bool PartialKey);
    // KeyFields: ';'-separated names; KeyValues: one value, or an array of
    // one per name.
    virtual void ParseForLocate(TQVNCursor* Cursor, const std::string& KeyFields, const platform::Variant& KeyValues,
                                bool CaseInsensitive, bool PartialKey);
    // "FieldName op value".
    virtual void ParseForIsAnyRecordMatchCondition(TQVNCursor* Cursor, const std::string& FieldName,
                                                   TQVNDataOperator Op, const TQVNVariant& Value);
};

class TQVNExpressionServices {
public:
    virtual ~TQVNExpressionServices() = default;
    // An empty expression (no root), owned by the caller.
    virtual std::unique_ptr<TQVNBaseExpression> CreateExpression() = 0;
    // True when value is the text of an expression (NOW) rather than a
    // constant (123).
    virtual bool IsDefaultValueExpression(const TQVNVariant& Value) = 0;
};

// The process-wide services; nil until the SQL engine's start-up installs
// them by an explicit call (a static initialiser in a static library may be
// dropped by the linker).
TQVNExpressionServices* QVNExpressionServices();
void SetQVNExpressionServices(TQVNExpressionServices* Services);

// Without services every default value is a constant.
bool IsDefaultValueExpression(const TQVNVariant& Value);
