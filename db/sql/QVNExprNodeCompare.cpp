// Comparison and Boolean nodes: predicates with the engine's two- and
// three-valued logic, and the index and join questions the optimizer asks.
#include <algorithm>

#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNUtils.h"
#include "db/foundation/QVNVariantBuffers.h"
#include "db/sql/QVNExprNodes.h"
#include "platform/os/Exception.h"
#include "platform/text/Cp932.h"

namespace {

// Retypes the value only when needed; the stored truth replaces a NULL left by SetLogicalNull.
void SetLogical(TQVNVariant& Value, bool Truth) {
    if (Value.DataType() != bftLogical) Value.Clear(bftLogical);
    Value.SetAsLogical(Truth);
}

// Clearing to a type leaves the value NULL, so both branches end in a NULL of logical type.
void SetLogicalNull(TQVNVariant& Value) {
    if (Value.DataType() != bftLogical)
        Value.Clear(bftLogical);
    else
        Value.SetNull();
}

// Carries a subquery's three-way answer into a logical value, where unknown is represented by
// NULL.
void SetTruthValue(TQVNVariant& Value, TQVNTruthValue Truth) {
    if (Truth == tvUnknown)
        SetLogicalNull(Value);
    else
        SetLogical(Value, Truth == tvTrue);
}

// NOT of an unknown answer is still unknown, so a NULL passes through unchanged. This lets NOT IN,
// NOT BETWEEN and NOT LIKE reuse the positive evaluation.
void NegateUnlessNull(TQVNVariant& Value) {
    if (!Value.IsNull()) SetLogical(Value, !Value.AsLogical());
}

// Relies on the enumeration keeping the six comparison operators together between doEQ and doLE;
// an operator inserted there would be accepted as a comparison.
bool IsComparisonOperator(TQVNDataOperator Op) { return Op >= doEQ && Op <= doLE; }

bool IsLargeObjectType(TQVNBaseFieldType T) { return T == bftBlob || T == bftClob || T == bftWideClob; }

// The index column's name against the field's, ASCII letters folded.
bool FieldIsIndexColumn(const TQVNExprNodeField& Field, const TQVNIndexDef& IndexDef, int32_t IndexColumnNo) {
    // A position past the index's last column is a plain no, so callers may probe without checking
    // the column count.
    if (IndexColumnNo < 0 || IndexColumnNo >= IndexDef.ColumnCount()) return false;
    return SameUpperCaseAnsiText(Field.FFieldName, IndexDef.GetIndexColumn(IndexColumnNo).FieldName);
}

// A temporary index of another session is not this session's to scan.
bool IndexUsableBySession(const TQVNIndexDef& IndexDef, int32_t IndexColumnNo, int32_t SessionID) {
    // Only the first column asks about the session, since further columns extend a scan that had
    // to start on column 0.
    return IndexColumnNo != 0 || !IndexDef.Temporary || IndexDef.SessionID == SessionID;
}

// The key is the constant cast into the column's type. A constant that
// changes on the way (2.5 into an integer column, a number past a small
// integer's range) would bound another range than the comparison's.
bool KeyKeepsConstant(const TQVNExprNodeField& Field, const TQVNVariant& Constant) {
    // The comparison compares in the operands' common type, the index in the
    // column's: a number column against a text constant compares as text
    // ('10' < '3'), an order no key range of the column follows.
    const auto family = [](TQVNBaseFieldType t) {
        if (IsStringBaseFieldType(t)) return 1;
        if (IsNumericBaseFieldType(t)) return 2;
        if (IsDateTimeBaseFieldType(t)) return 3;
        // Each remaining type forms a family of its own; the offset of 4 keeps these numbers clear
        // of the three groups above.
        return 4 + static_cast<int>(t);
    };
    const TQVNBaseFieldType common = GetCommonBaseFieldType(Field.FBaseFieldType, Constant.DataType(), true);
    // A text column against a number, whatever common type they get, passes only if that type is
    // text again, because the column's keys are in text order.
    if (common == bftUnknown || family(common) != family(Field.FBaseFieldType)) return false;
    try {
        TQVNVariant key;
        key.Assign(Constant, true);
        key.Cast(Field.FBaseFieldType);
        // Casting 2.5 to an integer yields a whole number that no longer equals 2.5, so the index
        // is refused; 2.0 becomes 2, compares equal and may serve as a key.
        return key.Compare(Constant, true, false, false) == cmprEqual;
    } catch (...) {
        // No key at all: the comparison itself decides what the value means.
        return false;
    }
}

TQVNExprNodeSubquery* SubqueryOf(TQVNExprNode* Node) { return dynamic_cast<TQVNExprNodeSubquery*>(Node); }

// For operators that make sense only over a subquery: a child of another kind raises EInvalidCast,
// so callers can use the reference without a test.
TQVNExprNodeSubquery& RequireSubquery(TQVNExprNode* Node) {
    TQVNExprNodeSubquery* subquery = SubqueryOf(Node);
    if (!subquery) throw platform::EInvalidCast();
    return *subquery;
}

}  // namespace

// ---- comparison ----

TQVNExprNodeComparison::TQVNExprNodeComparison(TQVNDataOperator Op, TQVNExprNode* Node1, TQVNExprNode* Node2,
                                               bool TrueFalseNullLogic, bool CaseInsensitive, bool PartialKey)
    : TQVNExprNode(Op, Node1, Node2, CaseInsensitive, PartialKey), F3ValueLogic(TrueFalseNullLogic) {
    FKind = TKind::Comparison;
}

// The quantified form. GetDataValue requires its second operand to be a subquery and raises
// EInvalidCast otherwise.
TQVNExprNodeComparison::TQVNExprNodeComparison(TQVNDataOperator Op, TQVNQuantifier Quantifier, TQVNExprNode* Node1,
                                               TQVNExprNode* Node2, bool TrueFalseNullLogic, bool CaseInsensitive,
                                               bool PartialKey)
    : TQVNExprNode(Op, Node1, Node2, CaseInsensitive, PartialKey),
      F3ValueLogic(TrueFalseNullLogic),
      FQuantifier(Quantifier) {
    FKind = TKind::Comparison;
}

// Turns a wide text constant beside an 8-bit text field into 8-bit text, so the comparison need
// not widen the field. It records in FWideConstantKept when that cannot be done, which CanUseIndex
// later reads; this step therefore has to come before the index questions.
void TQVNExprNodeComparison::AdjustConstantTypes() {
    TQVNExprNode::AdjustConstantTypes();
    TQVNExprNodeField* field = nullptr;
    TQVNExprNodeConst* constant = nullptr;
    // Looks at every child, so the field and the constant are found in either order.
    for (auto& child : Children) {
        if (auto* f = NodeOfKind<TQVNExprNodeField>(child.get())) field = f;
        if (auto* c = NodeOfKind<TQVNExprNodeConst>(child.get())) constant = c;
    }
    if (!field || !constant) return;
    const TQVNAdvancedFieldType fieldType = field->FFieldType;
    const bool ansiStringField = fieldType == aftChar || fieldType == aftString || fieldType == aftGuid;
    if (!ansiStringField || !constant->Value.IsWideStringDataType()) return;
    // Only a lossless conversion: characters CP932 lacks would become '?'
    // and match stored text holding '?'. Such a constant stays wide, so the
    // comparison runs in UTF-16.
    TQVNVariant reduced;
    reduced.Assign(constant->Value, true);
    reduced.TryToReduceWideStringToAnsiString();
    // Still wide after the attempt means some character has no CP932 form. The trial ran on a
    // separate variant, so the constant itself is unchanged here.
    if (reduced.IsWideStringDataType() && !reduced.IsNull()) {
        FWideConstantKept = true;
        return;
    }
    constant->Value.Cast(bftVarchar);
}

// A quantified comparison is answered by the subquery and may be NULL. A plain one compares its
// two children and stores True or False, even where Compare finds neither equal, lower nor
// greater.
TQVNVariant* TQVNExprNodeComparison::GetDataValue() {
    if (!IsComparisonOperator(Operator))
        throw EQVNException(30117, "Unknown operator: '%s'", {DataOperatorToText(Operator)});
    if (FQuantifier != qUNDEFINED) {
        TQVNExprNodeSubquery& subquery = RequireSubquery(Child(1));
        SetTruthValue(Value, subquery.QuantifiedCompare(Operator, FQuantifier, *Child(0)->GetDataValue()));
        return &Value;
    }
    const TQVNVariant* left = Child(0)->GetDataValue();
    const TQVNVariant* right = Child(1)->GetDataValue();
    const TQVNCompareResult r = left->Compare(*right, F3ValueLogic, FCaseInsensitive, FPartialKey);
    bool truth = false;
    switch (Operator) {
        case doEQ: truth = r == cmprEqual; break;
        // Under three-valued logic a comparison with NULL has no order, so it must not count as
        // different; asking for lower or greater explicitly keeps it False. Under two-valued logic
        // everything except equal is different.
        case doNE: truth = F3ValueLogic ? (r == cmprLower || r == cmprGreater) : r != cmprEqual; break;
        case doGT: truth = r == cmprGreater; break;
        case doLT: truth = r == cmprLower; break;
        case doGE: truth = r == cmprEqual || r == cmprGreater; break;
        // Only doLE can arrive here, because IsComparisonOperator has turned away everything
        // outside the six.
        default: truth = r == cmprEqual || r == cmprLower; break;
    }
    SetLogical(Value, truth);
    return &Value;
}

// Looks through one UPPER or LOWER call to the field beneath it. Returns null when there is no
// field, so the result has to be tested.
TQVNExprNodeField* TQVNExprNodeComparison::GetFieldNode(TQVNExprNode* Node) {
    if (!Node) return nullptr;
    if ((Node->Operator == doUPPER || Node->Operator == doLOWER) && !Node->Children.empty())
        return NodeOfKind<TQVNExprNodeField>(Node->Children[0].get());
    return NodeOfKind<TQVNExprNodeField>(Node);
}

// Finds the field and the constant on either side and returns null for what is missing. It is more
// than a lookup: for UPPER or LOWER beside a suitable constant it sets FCaseInsensitive on the
// node, which changes how GetDataValue compares from then on.
void TQVNExprNodeComparison::GetFieldAndConstNodes(TQVNExprNodeField*& FieldNode, TQVNExprNode*& ConstNode) {
    FieldNode = nullptr;
    ConstNode = nullptr;
    const int32_t count = std::min(ChildCount(), 2);
    // The constant is searched for in a pass of its own, because the field pass below depends on
    // it: in UPPER(f) = 'ABC' it stands after the field.
    for (int32_t i = 0; i < count; ++i)
        if (CanUseNodeAsConst(Child(i))) ConstNode = Child(i);
    for (int32_t i = 0; i < count; ++i) {
        TQVNExprNode* node = Child(i);
        if (!CanUseNodeAsField(node)) continue;
        // The comparison turns case-blind only beside a constant that can
        // meet a case-insensitive index; compared with another column it
        // keeps the case it was written with, as no index serves it then.
        if ((node->Operator == doUPPER || node->Operator == doLOWER) && ConstNode) {
            // Only a constant already in that case can meet a case-insensitive index.
            const auto* constant = NodeOfKind<TQVNExprNodeConst>(ConstNode);
            const bool inCase =
                constant && (node->Operator == doUPPER ? constant->IsUpperCase() : constant->IsLowerCase());
            // For UPPER(f) = 'Abc' both results are cleared, so CanUseIndex answers no and the
            // function call is evaluated row by row. A constant known only at run time is refused
            // in the same way, as its case cannot be checked.
            if (!inCase) {
                FieldNode = nullptr;
                ConstNode = nullptr;
                return;
            }
            // With UPPER(f) = 'ABC' a case-blind comparison accepts the same rows, and a
            // case-insensitive index can supply them.
            FCaseInsensitive = true;
        }
        FieldNode = GetFieldNode(node);
    }
}

// Answers whether a key range on this index column selects the rows of the comparison. The field
// lookup has to run first, because it settles FCaseInsensitive, which is checked against the index
// column below.
bool TQVNExprNodeComparison::CanUseIndex(int32_t IndexColumnNo, TQVNSearchCondition ConditionSearchOperator,
                                         const TQVNIndexDef& IndexDef, int32_t SessionID) {
    TQVNExprNodeField* field = nullptr;
    TQVNExprNode* constant = nullptr;
    GetFieldAndConstNodes(field, constant);
    if (!field || !constant) return false;
    if (!FieldIsIndexColumn(*field, IndexDef, IndexColumnNo)) return false;
    if (!IndexUsableBySession(IndexDef, IndexColumnNo, SessionID)) return false;
    if (IsLargeObjectType(field->FBaseFieldType)) return false;
    const bool stringField = IsStringBaseFieldType(field->FBaseFieldType);
    // The index must treat letter case as the comparison does; otherwise its key order would group
    // or separate other rows than the comparison.
    if (stringField && IndexDef.GetIndexColumn(IndexColumnNo).CaseInsensitive != FCaseInsensitive) return false;
    if (FPartialKey) return false;
    // The rows that differ from a constant lie on both sides of it, which one key range cannot
    // describe.
    if (!IsComparisonOperator(Operator) || Operator == doNE) return false;
    // The constant has to be strictly shorter than the field size: for a size of 10, a constant of
    // size 9 passes and one of size 10 is refused.
    if (stringField && constant->GetDataSize() >= field->FFieldSize) return false;
    // A later column can only narrow a scan that is an equality so far, and only by another
    // equality: after a = 1 the condition b = 2 extends the key, while b > 2 does not.
    if (IndexColumnNo > 0 && (ConditionSearchOperator != scEqual || Operator != doEQ)) return false;
    // The column's keys are 8-bit text; a constant CP932 cannot hold has no key among them.
    if (FWideConstantKept) return false;
    const TQVNVariant& value = *constant->GetDataValue();
    // Under three-valued logic a comparison with NULL holds for no row,
    // while a NULL key would find the NULL rows.
    if (value.IsNull()) return !F3ValueLogic;
    return KeyKeepsConstant(*field, value);
}


// Starts a new scan condition on the index's first column; further columns are added by
// ExtendIndexScanCondition. It repeats only the checks it needs to work, so CanUseIndex must have
// agreed before.
void TQVNExprNodeComparison::AddAsIndexScanCondition(TQVNScanSearchConditionArray& ScanConditions,
                                                     const TQVNIndexDef& IndexDef, TQVNBaseExpression* Expression) {
    TQVNExprNodeField* field = nullptr;
    TQVNExprNode* constant = nullptr;
    GetFieldAndConstNodes(field, constant);
    if (!field || !constant) throw EQVNException(20055, "Pointer is nil");
    if (!field->LCursor) throw EQVNException(20054, "Pointer is nil");
    if (IndexDef.ColumnCount() == 0) throw EQVNException(20057, "Invalid index for search");
    // Read with the field on the left.
    const bool fieldOnRight = ChildCount() > 1 && CanUseNodeAsField(Child(1)) && GetFieldNode(Child(1)) == field;
    // The scan is described from the field's side: 5 < f is handled as f > 5.
    const TQVNDataOperator op = fieldOnRight ? MirrorComparisonOperator(Operator) : Operator;
    // On a descending column larger values come earlier in key order, so f > 5 asks for the keys
    // below 5's position and each range operator is turned round.
    const bool descending = IndexDef.GetIndexColumn(0).Descending;
    TQVNSearchCondition condition = scNone;
    switch (op) {
        case doEQ: condition = scEqual; break;
        case doGT: condition = descending ? scLower : scGreater; break;
        case doLT: condition = descending ? scGreater : scLower; break;
        case doGE: condition = descending ? scLowerEqual : scGreaterEqual; break;
        case doLE: condition = descending ? scGreaterEqual : scLowerEqual; break;
        default: break;
    }
    AddKeyedScanCondition(ScanConditions, IndexDef, Expression, *field, condition, FPartialKey,
                          *constant->GetDataValue());
    // NULL keys sort before every value (after it on a descending column),
    // so a range below the constant holds the NULL rows too. Under
    // three-valued logic the comparison rejects them: it stays in the
    // filter unless a lower bound, whose constant is never NULL there, ends
    // the scanned range before them.
    if (F3ValueLogic) {
        // Takes the last entry of the list as the condition just added, so nothing may be appended
        // between the two steps.
        TQVNScanSearchCondition& added = *ScanConditions.Items.back();
        // Uses the mirrored operator, so 5 > f counts as an upper bound like f < 5. An equality
        // sets neither flag.
        added.RangeHoldsRejectedNulls = op == doLT || op == doLE;
        added.RangeExcludesNulls = op == doGT || op == doGE;
    }
}

// Adds this comparison's constant as the next key value of a scan already begun. The operator is
// not looked at, because CanUseIndex accepts only equality on later columns; an unsuitable pair of
// children is skipped without an error.
void TQVNExprNodeComparison::ExtendIndexScanCondition(TQVNScanSearchCondition& ScanCondition, const TQVNIndexDef&,
                                                      TQVNBaseExpression* Expression) {
    if (ChildCount() < 2) return;
    TQVNExprNodeField* field = CanUseNodeAsField(Child(1))   ? GetFieldNode(Child(1))
                               : CanUseNodeAsField(Child(0)) ? GetFieldNode(Child(0))
                                                             : nullptr;
    TQVNExprNode* constant = CanUseNodeAsConst(Child(1))   ? Child(1)
                             : CanUseNodeAsConst(Child(0)) ? Child(0)
                                                           : nullptr;
    if (!field || !constant || !field->LCursor) return;
    AddScanKeyValue(*constant->GetDataValue(), *field->LCursor, ScanCondition, Expression, field->FFieldNo);
}

// True for an equality between two plain columns where each table operator owns exactly one of
// them. Fields wrapped in a function do not qualify, since GetFieldNode is not used here.
bool TQVNExprNodeComparison::IsJoinCondition(TQVNAO* AO1, TQVNAO* AO2) {
    if (Operator != doEQ || ChildCount() < 2) return false;
    auto* field1 = NodeOfKind<TQVNExprNodeField>(Child(0));
    auto* field2 = NodeOfKind<TQVNExprNodeField>(Child(1));
    if (!field1 || !field2 || field1->FGetFromParent || field2->FGetFromParent) return false;
    // A table operator counts its own columns only into a list of numbers.
    auto matches = [](TQVNAO* ao, const TQVNExprNodeField& field) {
        TQVNIntegerArray numbers;
        // A missing operator counts as having no matching column.
        return ao ? ao->FieldExists(field.FFieldName, field.FTableName, true, &numbers, false, false) : 0;
    };
    const int32_t x1 = matches(AO1, *field1);
    const int32_t x2 = matches(AO2, *field1);
    const int32_t y1 = matches(AO1, *field2);
    const int32_t y2 = matches(AO2, *field2);
    // A name found more than once cannot be assigned to one side, so the query fails rather than
    // picking a table.
    if (x1 + x2 > 1) throw EQVNException(10404, "Ambiguous field reference to '%s'", {field1->FFieldName});
    if (y1 + y2 > 1) throw EQVNException(10405, "Ambiguous field reference to '%s'", {field2->FFieldName});
    // For a.id = b.id the counts are x1 = 1, x2 = 0, y1 = 0, y2 = 1 and the answer is True. For
    // a.id = a.parent both x1 and y1 are 1, so the last test rejects it as a condition within one
    // table.
    return x1 + x2 == 1 && y1 + y2 == 1 && x1 != y1;
}

// ---- Boolean ----

TQVNExprNodeBoolean::TQVNExprNodeBoolean(bool CaseInsensitive, bool PartialKey)
    : TQVNExprNode(CaseInsensitive, PartialKey) {
    FKind = TKind::Boolean;
}

// Keeps the escape text for LIKE. An empty text means no escape character, and EvaluateLike takes
// only the first character of a longer one.
TQVNExprNodeBoolean::TQVNExprNodeBoolean(TQVNDataOperator Op, bool CaseInsensitive, bool PartialKey,
                                         const std::string& AEscapeStr)
    : TQVNExprNode(Op, CaseInsensitive, PartialKey), EscapeStr(AEscapeStr) {
    FKind = TKind::Boolean;
}

TQVNExprNodeBoolean::TQVNExprNodeBoolean(TQVNDataOperator Op, TQVNExprNode* Node, bool CaseInsensitive,
                                         bool PartialKey)
    : TQVNExprNode(Op, Node, CaseInsensitive, PartialKey) {
    FKind = TKind::Boolean;
}

TQVNExprNodeBoolean::TQVNExprNodeBoolean(TQVNDataOperator Op, TQVNExprNode* Node1, TQVNExprNode* Node2,
                                         bool CaseInsensitive, bool PartialKey)
    : TQVNExprNode(Op, Node1, Node2, CaseInsensitive, PartialKey) {
    FKind = TKind::Boolean;
}

TQVNExprNodeBoolean::TQVNExprNodeBoolean(TQVNDataOperator Op, TQVNExprNode* Node1, TQVNExprNode* Node2,
                                         TQVNExprNode* Node3, bool CaseInsensitive, bool PartialKey)
    : TQVNExprNode(Op, Node1, Node2, Node3, CaseInsensitive, PartialKey) {
    FKind = TKind::Boolean;
}

// Value starts as NULL and the evaluators write to it only once the answer is known, so returning
// early from one of them means unknown. The negated operators run the positive evaluation first
// and then flip it.
TQVNVariant* TQVNExprNodeBoolean::GetDataValue() {
    SetLogicalNull(Value);
    switch (Operator) {
        case doNOT: {
            const TQVNVariant* operand = Child(0)->GetDataValue();
            if (!operand->IsNull()) SetLogical(Value, !operand->AsLogical());
            break;
        }
        case doAND: EvaluateAndOr(true); break;
        case doOR: EvaluateAndOr(false); break;
        case doIN:
        case doNOTIN:
            // Only a single subquery on the right takes this path; anything else is a list of
            // expressions, even with one element.
            if (ChildCount() == 2 && SubqueryOf(Child(1)))
                SetTruthValue(Value, SubqueryOf(Child(1))->IsValueIn(*Child(0)->GetDataValue()));
            else
                EvaluateInList();
            if (Operator == doNOTIN) NegateUnlessNull(Value);
            break;
        case doEXISTS: SetLogical(Value, RequireSubquery(Child(0)).Exists()); break;
        case doBETWEEN:
        case doNOTBETWEEN:
            EvaluateBetween();
            if (Operator == doNOTBETWEEN) NegateUnlessNull(Value);
            break;
        case doLIKE:
        case doNOTLIKE:
            EvaluateLike();
            if (Operator == doNOTLIKE) NegateUnlessNull(Value);
            break;
        // The two NULL tests always store True or False, never unknown.
        case doISNULL: SetLogical(Value, Child(0)->GetDataValue()->IsNull()); break;
        case doISNOTNULL: SetLogical(Value, !Child(0)->GetDataValue()->IsNull()); break;
        default: throw EQVNException(30116, "Unknown operator: '%s'", {DataOperatorToText(Operator)});
    }
    return &Value;
}

void TQVNExprNodeBoolean::EvaluateAndOr(bool IsAnd) {
    // AND stops at the first False, OR at the first True; a NULL on the way
    // leaves the answer unknown unless a later operand decides it.
    bool sawNull = false;
    for (auto& child : Children) {
        const TQVNVariant* operand = child->GetDataValue();
        if (operand->IsNull()) {
            sawNull = true;
            continue;
        }
        // The deciding value is False for AND and True for OR, in both cases the opposite of
        // IsAnd. Later children are then not evaluated at all.
        if (operand->AsLogical() != IsAnd) {
            SetLogical(Value, !IsAnd);
            return;
        }
    }
    // NULL AND True keeps the NULL set by the caller, whereas NULL AND False has already returned
    // False in the loop. Without operands AND is True and OR is False.
    if (!sawNull) SetLogical(Value, IsAnd);
}

// A NULL on the left leaves the answer unknown. Elements are evaluated in order up to the first
// match, and letter case is ignored whatever the node's own flag says.
void TQVNExprNodeBoolean::EvaluateInList() {
    const TQVNVariant* tested = Child(0)->GetDataValue();
    if (tested->IsNull()) return;
    // Set before the loop so that running out of elements leaves False.
    SetLogical(Value, false);
    for (int32_t i = 1; i < ChildCount(); ++i) {
        if (tested->Compare(*Child(i)->GetDataValue(), true, true, false) == cmprEqual) {
            SetLogical(Value, true);
            return;
        }
    }
}

// Both bounds belong to the range: 5 and 9 are each between 5 and 9. A NULL among the three
// operands leaves the answer unknown, and texts are compared without regard to case.
void TQVNExprNodeBoolean::EvaluateBetween() {
    const TQVNVariant* tested = Child(0)->GetDataValue();
    const TQVNVariant* lower = Child(1)->GetDataValue();
    const TQVNVariant* upper = Child(2)->GetDataValue();
    if (tested->IsNull() || lower->IsNull() || upper->IsNull()) return;
    const TQVNCompareResult low = tested->Compare(*lower, true, true, false);
    const TQVNCompareResult high = tested->Compare(*upper, true, true, false);
    SetLogical(Value, (low == cmprEqual || low == cmprGreater) && (high == cmprEqual || high == cmprLower));
}

// Matches in 8-bit or UTF-16 text depending on the common type of both sides, so text and pattern
// are always in the same encoding. A NULL pattern leaves the answer unknown.
void TQVNExprNodeBoolean::EvaluateLike() {
    const TQVNVariant* text = Child(0)->GetDataValue();
    const TQVNVariant* pattern = Child(1)->GetDataValue();
    if (pattern->IsNull()) return;
    // A NULL text is matched as the empty text of the pattern's type.
    const TQVNBaseFieldType textType = text->IsNull() ? pattern->DataType() : text->DataType();
    const TQVNBaseFieldType common = GetCommonBaseFieldType(textType, pattern->DataType(), false);
    if (!IsStringBaseFieldType(common))
        throw EQVNException(30120, "Not string argument in function '%s'", {"LIKE"});
    const bool hasEscape = !EscapeStr.empty();
    bool match;
    if (IsWideStringBaseFieldType(common)) {
        // Converted as a whole before the first unit is taken, because one CP932 character may
        // occupy two bytes. The test for an empty text keeps front() from being called on nothing.
        const char16_t escape = hasEscape ? platform::Cp932ToUtf16(EscapeStr).front() : u'\0';
        const std::u16string subject = text->IsNull() ? std::u16string() : text->AsWideString();
        FLikePattern.SetWide(pattern->AsWideString(), hasEscape, escape);
        match = FLikePattern.MatchWide(subject, FCaseInsensitive);
    } else {
        // The views obtained below may rest on these two strings, so they have to live until the
        // match is done.
        std::string subjectCopy, patternCopy;
        const std::string_view subject = text->AnsiTextView(subjectCopy);
        FLikePattern.SetAnsi(pattern->AnsiTextView(patternCopy), hasEscape, hasEscape ? EscapeStr.front() : '\0');
        match = FLikePattern.MatchAnsi(subject, FCaseInsensitive);
    }
    SetLogical(Value, match);
}

// The common gate of the three index methods: null unless the node is IS NULL or IS NOT NULL over
// a usable field.
TQVNExprNodeField* TQVNExprNodeBoolean::NullTestField() const {
    if ((Operator != doISNULL && Operator != doISNOTNULL) || Children.empty()) return nullptr;
    if (!CanUseNodeAsField(Children[0].get())) return nullptr;
    return TQVNExprNodeComparison::GetFieldNode(Children[0].get());
}

bool TQVNExprNodeBoolean::CanUseIndex(int32_t IndexColumnNo, TQVNSearchCondition ConditionSearchOperator,
                                      const TQVNIndexDef& IndexDef, int32_t SessionID) {
    const TQVNExprNodeField* field = NullTestField();
    if (!field || !FieldIsIndexColumn(*field, IndexDef, IndexColumnNo)) return false;
    if (!IndexUsableBySession(IndexDef, IndexColumnNo, SessionID)) return false;
    // On the first column both tests describe one key range. On a later one only IS NULL does, as
    // an equality with a NULL key following other equalities.
    return IndexColumnNo == 0 || (Operator == doISNULL && ConditionSearchOperator == scEqual);
}

void TQVNExprNodeBoolean::AddAsIndexScanCondition(TQVNScanSearchConditionArray& ScanConditions,
                                                  const TQVNIndexDef& IndexDef, TQVNBaseExpression* Expression) {
    if (Operator != doISNULL && Operator != doISNOTNULL) return;
    const TQVNExprNodeField* field = NullTestField();
    if (!field || !field->LCursor) throw EQVNException(20254, "Pointer is nil");
    if (IndexDef.ColumnCount() == 0) throw EQVNException(20255, "Invalid index for search");
    // NULL sorts first: the non-NULL keys lie above it, or below it on a descending index.
    TQVNSearchCondition condition = scEqual;
    // IS NULL keeps the equality and reads just the NULL keys.
    if (Operator == doISNOTNULL) condition = IndexDef.GetIndexColumn(0).Descending ? scLower : scGreater;
    const TQVNVariant nullKey;
    AddKeyedScanCondition(ScanConditions, IndexDef, Expression, *field, condition, false, nullKey);
    // Marks the IS NOT NULL range as free of NULL rows; the IS NULL range consists of them.
    ScanConditions.Items.back()->RangeExcludesNulls = Operator == doISNOTNULL;
}

// Extends an equality scan by a NULL key. CanUseIndex admits only IS NULL on later columns, so the
// operator is not checked again.
void TQVNExprNodeBoolean::ExtendIndexScanCondition(TQVNScanSearchCondition& ScanCondition, const TQVNIndexDef&,
                                                   TQVNBaseExpression* Expression) {
    const TQVNExprNodeField* field = NullTestField();
    if (!field || !field->LCursor) return;
    const TQVNVariant nullKey;
    AddScanKeyValue(nullKey, *field->LCursor, ScanCondition, Expression, field->FFieldNo);
}
