#pragma once
// Conversion and text nodes of the expression tree: CAST, CASE and COALESCE,
// and the string functions (||, UPPER, LOWER, the TRIM family, LENGTH, POS,
// SUBSTRING). CASE, COALESCE and || reconcile their operands' types when
// their size is first asked, by wrapping operands in cast nodes.
#include <cstdint>

#include "db/sql/QVNExprNodes.h"

class TQVNExprNodeCast : public TQVNExprNode {
public:
    // CastSizeNode may be nil; both nodes become children.
    TQVNExprNodeCast(TQVNExprNode* Node, TQVNAdvancedFieldType CastType, TQVNExprNode* CastSizeNode);

    TQVNVariant* GetDataValue() override;
    TQVNAdvancedFieldType GetDataType() override { return FCastType; }
    int32_t GetDataSize() override;

    TQVNAdvancedFieldType FCastType;
    TQVNExprNode* LCastSizeNode;
};

class TQVNExprNodeCase : public TQVNExprNode {
public:
    // The parser adds the WHEN ... THEN pairs and the ELSE afterwards.
    static TQVNExprNodeCase* CreateSimpleCase(TQVNExprNode* InputExpression);
    static TQVNExprNodeCase* CreateSearchedCase();
    static TQVNExprNodeCase* CreateCoalesce(const TQVNExprNodeArray& Nodes);

    void AddWhenExpression(TQVNExprNode* Node);
    void AddResultExpression(TQVNExprNode* Node);
    void SetElseResultExpression(TQVNExprNode* Node);

    TQVNVariant* GetDataValue() override;
    // Never raises for an unknown type: aftUnknown is the answer then.
    TQVNAdvancedFieldType GetDataType() override;
    // Wraps result operands of another type than the node's in cast nodes,
    // once for the tree's life, and answers the largest result size.
    int32_t GetDataSize() override;

    TQVNExprNodeArray FWhenExpressions;
    TQVNExprNodeArray FResultExpressions;
    TQVNExprNode* FElseResultExpression = nullptr;
    TQVNExprNode* FInputExpression = nullptr;
    TQVNExprNodeArray FCoalesceNodes;
    bool FIsCoalesceExpression = false;

private:
    // The common set-up of every form: no operands yet.
    TQVNExprNodeCase();
    // Evaluates the chosen operand and links Value to its data.
    void TakeResult(TQVNExprNode* Node);
    // The operand wrapped in a cast to type, at its place in Children.
    TQVNExprNode* WrapInCast(TQVNExprNode* Node, TQVNAdvancedFieldType Type);
};

class TQVNExprNodeStringFunction : public TQVNExprNode {
public:
    using TQVNExprNode::TQVNExprNode;

    TQVNVariant* GetDataValue() override;
    TQVNAdvancedFieldType GetDataType() override;
    // || wraps children of another type than the node's in cast nodes, once
    // for the tree's life, and sums their sizes.
    int32_t GetDataSize() override;

private:
    // False, the value untouched, for what EvaluateCaseMapping must decide.
    bool MapAsciiCase(const TQVNVariant& Operand, bool Upper);
    void EvaluateCaseMapping(bool Upper);
    void EvaluateTrim(bool Leading, bool Trailing);
    void EvaluatePos();
    void EvaluateSubstring();
    // Characters of the operand's text (bytes of 8-bit text, UTF-16 units of
    // wide text), 0 for NULL.
    int32_t OperandLength();
};

// A copy of source made text: strings stay as they are, wide CLOBs become
// wide text and any other type 8-bit text.
void CopyAsText(TQVNVariant& Target, const TQVNVariant& Source);
