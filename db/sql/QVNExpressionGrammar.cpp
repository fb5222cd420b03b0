// The expression grammar: recursive descent over the lexer's tokens with
// backtracking by token number. What a production gave at a token is
// remembered there (a failure, or where the success ended and a copy of its
// tree), so no production runs twice from the same token and nested
// parentheses cost polynomial work instead of a few times more per level.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <typeinfo>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNSpareVectors.h"
#include "db/foundation/QVNUtils.h"
#include "db/sql/QVNExprNodeFunctions.h"
#include "db/sql/QVNExpression.h"
#include "platform/os/Exception.h"

namespace {

enum TProduction : int32_t {
    prBooleanPrimary = 1,
    prPredicate,
    prRowOperand,
    prValueExpression,
    prNumericValue,
    prPrimary,
    prStringValue,
    prStringPrimary,
    prDateTimeArithmetic,
    prParenthesizedCondition,
    prParenthesizedValue,
};
constexpr size_t kProductionSlots = prParenthesizedValue + 1;
constexpr size_t kSpareParsedEntries = size_t{1} << 16;

bool IsNameStart(char16_t C) {
    return (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || C == u'_' || C == u'$' || C == u'#' ||
           C == u'@' || C >= 0x80;
}

bool IsConst(const TQVNExprNode* Node) { return Node != nullptr && Node->IsConstNode(); }
bool IsFieldNode(const TQVNExprNode* Node) { return Node != nullptr && Node->IsFieldNode(); }

// Text of characters 1..127 only, as ANSI; false for anything else (a NUL
// ends a wide value early, so it takes the general way too).
bool AsciiText(std::u16string_view Text, std::string& Ascii) {
    for (const char16_t c : Text)
        if (c == 0 || c >= 0x80) return false;
    Ascii.assign(Text.begin(), Text.end());
    return true;
}

// Text of characters 1..127 only and shorter than the buffer, written to
// it: its length; 0 for any other.
constexpr size_t kShortText = 64;
size_t ShortAsciiText(std::u16string_view Text, char (&Buffer)[kShortText]) {
    if (Text.size() >= kShortText) return 0;
    for (size_t i = 0; i < Text.size(); ++i) {
        const char16_t c = Text[i];
        if (c == 0 || c >= 0x80) return 0;
        Buffer[i] = static_cast<char>(c);
    }
    return Text.size();
}

bool IsTextValue(const TQVNVariant& V) { return V.IsStringDataType() || V.IsWideStringDataType(); }

// What a comparison knows of an operand while parsing: a constant's value;
// any other node counts as NULL of unknown type.
struct TKnown {
    bool Null = true;
    bool Text = false;
    bool DateTime = false;
    bool NullLiteral = false;
};

TKnown Known(TQVNExprNode* Node) {
    TKnown k;
    if (!IsConst(Node)) return k;
    const TQVNVariant& v = Node->Value;
    k.Null = v.IsNull();
    k.Text = IsTextValue(v);
    k.DateTime = v.IsDateTimeDataType();
    k.NullLiteral = k.Null && v.DataType() == bftSignedInt32;
    return k;
}

// Drops a final '*' of a non-empty text constant; True when it did.
bool CutPartialKeyStar(TQVNExprNode* Node) {
    TQVNExprNodeConst* c = Node != nullptr ? Node->AsConst() : nullptr;
    if (c == nullptr || c->Value.IsNull()) return false;
    if (c->Value.IsWideStringDataType()) {
        const std::u16string text = c->Value.AsWideString();
        if (text.empty() || text.back() != u'*') return false;
    } else if (c->Value.IsStringDataType()) {
        const std::string text = c->Value.AsAnsiString();
        if (text.empty() || text.back() != '*') return false;
    } else {
        return false;
    }
    c->TruncateForPartialCompare();
    return true;
}

// Asked of nearly every token after an operand: told by the length and
// the units, not by comparing texts.
TQVNDataOperator ComparisonOperator(const TToken& Token) {
    if (Token.TokenType != tktString) return doUNDEFINED;
    const std::u16string& t = Token.Text;
    if (t.size() == 1) {
        switch (t[0]) {
            case u'=': return doEQ;
            case u'<': return doLT;
            case u'>': return doGT;
            default: return doUNDEFINED;
        }
    }
    if (t.size() != 2) return doUNDEFINED;
    if (t[0] == u'<') return t[1] == u'>' ? doNE : t[1] == u'=' ? doLE : doUNDEFINED;
    if (t[0] == u'>' && t[1] == u'=') return doGE;
    return doUNDEFINED;
}

// A column name, a number or a quoted text: a token that is a whole
// operand by itself unless what follows joins it to more.
bool IsPlainOperandToken(const TToken& Token) {
    switch (Token.TokenType) {
        case tktInt:
        case tktFloat:
        case tktQuotedString:
        case tktBracketedString:
            return true;
        case tktString:
            return !Token.Text.empty() && IsNameStart(Token.Text[0]);
        default:
            return false;
    }
}

// Whether Token, after an operand, ends the value the operand starts: no
// operator joins it to a larger value there, no '.' makes it a qualifier
// and no '(' a call. nullptr is the end of the command.
bool EndsPlainOperand(const TToken* Token) {
    if (Token == nullptr) return true;
    switch (Token->TokenType) {
        case tktReservedWord:
        case tktRightParenthesis:
        case tktComma:
            return true;
        case tktString:
            return ComparisonOperator(*Token) != doUNDEFINED;
        default:
            return false;
    }
}

}  // namespace

std::unique_ptr<TQVNExprNode> CloneExprTree(const TQVNExprNode* Node) {
    std::unique_ptr<TQVNExprNode> copy;
    switch (Node->Kind()) {
        case TQVNExprNode::TKind::Const: {
            auto c = std::make_unique<TQVNExprNodeConst>();
            c->Value.Assign(Node->Value, true);
            c->ParamTokenNo = static_cast<const TQVNExprNodeConst*>(Node)->ParamTokenNo;
            c->FCaseInsensitive = Node->FCaseInsensitive;
            c->FPartialKey = Node->FPartialKey;
            return c;
        }
        case TQVNExprNode::TKind::Field: {
            std::unique_ptr<TQVNExprNode> f = static_cast<const TQVNExprNodeField*>(Node)->CopyBound();
            f->FCaseInsensitive = Node->FCaseInsensitive;
            f->FPartialKey = Node->FPartialKey;
            return f;
        }
        case TQVNExprNode::TKind::Comparison: {
            auto* c = static_cast<const TQVNExprNodeComparison*>(Node);
            if (c->ChildCount() != 2) return nullptr;
            std::unique_ptr<TQVNExprNode> left = CloneExprTree(c->Child(0));
            std::unique_ptr<TQVNExprNode> right = left ? CloneExprTree(c->Child(1)) : nullptr;
            if (!right) return nullptr;
            return std::make_unique<TQVNExprNodeComparison>(c->Operator, c->FQuantifier, left.release(),
                                                            right.release(), c->F3ValueLogic, c->FCaseInsensitive,
                                                            c->FPartialKey);
        }
        case TQVNExprNode::TKind::Boolean: {
            auto* b = static_cast<const TQVNExprNodeBoolean*>(Node);
            copy = std::make_unique<TQVNExprNodeBoolean>(b->Operator, b->FCaseInsensitive, b->FPartialKey,
                                                         b->EscapeStr);
            break;
        }
        case TQVNExprNode::TKind::Other:
            // Only the arithmetic class itself: its subclasses hold more.
            if (typeid(*Node) != typeid(TQVNExprNodeArithmetic)) return nullptr;
            copy = std::make_unique<TQVNExprNodeArithmetic>(Node->Operator, Node->FCaseInsensitive, Node->FPartialKey);
            break;
    }
    copy->FCaseInsensitive = Node->FCaseInsensitive;
    copy->FPartialKey = Node->FPartialKey;
    // Room for every child at once.
    copy->Children.reserve(Node->Children.size());
    for (const auto& child : Node->Children) {
        std::unique_ptr<TQVNExprNode> childCopy = CloneExprTree(child.get());
        if (!childCopy) return nullptr;
        copy->AddChild(childCopy.release());
    }
    if (Node->Kind() == TQVNExprNode::TKind::Other)
        static_cast<TQVNExprNodeArithmetic&>(*copy).FFactorOperators =
            static_cast<const TQVNExprNodeArithmetic*>(Node)->FFactorOperators;
    return copy;
}

namespace {

thread_local int64_t gProductionCount = 0;

// The query of a predicate that only tests which rows it gives.
void MarkRowsAsSet(TQVNExprNode* Subquery) { static_cast<TQVNExprNodeSubquery*>(Subquery)->FRowsAsSet = true; }

}  // namespace

int64_t TQVNExpression::ProductionCount() { return gProductionCount; }

// Nested parses (a subquery in a condition) each hold a table at once; a
// few spare ones cover the usual depth. A table a very long condition grew
// is freed rather than kept.
template <class TParsed>
using TSpareParsedTables = TQVNSpareVectors<TParsed, 8, kSpareParsedEntries>;

void TQVNExpression::StartParse(TQVNLexer* Lexer) {
    LLex = Lexer;
    FToken = &FTokenCopy;
    FParsed.clear();
    FParsedTrees.clear();
    TSpareParsedTables<TParsed>::Take(FParsed);
    FParsedBase = Position();
    FMinusCommand = nullptr;
}

void TQVNExpression::EndParse() noexcept {
    // The lexer may go before the expression: the token it ended on is
    // kept as a copy.
    if (FToken != &FTokenCopy) {
        const TToken& last = *FToken;
        FTokenCopy.TokenType = last.TokenType;
        FTokenCopy.ReservedWord = last.ReservedWord;
        FTokenCopy.ParamValue = last.ParamValue;
        FTokenCopy.LineNum = last.LineNum;
        FTokenCopy.ColumnNum = last.ColumnNum;
        try {
            FTokenCopy.Text = last.Text;
        } catch (...) {
            FTokenCopy.Text.clear();
        }
        FToken = &FTokenCopy;
    }
    TSpareParsedTables<TParsed>::GiveBack(FParsed);
    FParsedTrees.clear();
}

bool TQVNExpression::ReadCurrentToken() {
    if (const TToken* t = LLex->TokenAt(LLex->GetCurrentTokenNo())) {
        FToken = t;
        return true;
    }
    EndOfCommandToken(FToken, false);
    return false;
}

void TQVNExpression::EndOfCommandToken(const TToken* From, bool ClearText) {
    if (From != &FTokenCopy) FTokenCopy = *From;
    FTokenCopy.TokenType = tktNone;
    if (ClearText) FTokenCopy.Text.clear();
    FToken = &FTokenCopy;
}

void TQVNExpression::Restore(int32_t TokenNo) {
    LLex->SetCurrentTokenNo(TokenNo);
    if (const TToken* t = LLex->TokenAt(TokenNo)) {
        FToken = t;
        return;
    }
    // Past the end: the token reading ran off the last one leaves.
    const TSQLCommand* command =
        LLex->CurrentCommandNo >= 0 && LLex->CurrentCommandNo < LLex->NumCommands
            ? &LLex->Commands[static_cast<size_t>(LLex->CurrentCommandNo)]
            : nullptr;
    if (command != nullptr && command->NumTokens > 0 && TokenNo >= command->NumTokens)
        EndOfCommandToken(&command->Tokens[static_cast<size_t>(command->NumTokens - 1)], true);
    else
        EndOfCommandToken(FToken, true);
}

bool TQVNExpression::MinusAtOrAfter(int32_t From) {
    if (LLex->CurrentCommandNo < 0 || LLex->CurrentCommandNo >= LLex->NumCommands) return true;
    const TSQLCommand& command = LLex->Commands[static_cast<size_t>(LLex->CurrentCommandNo)];
    if (&command != FMinusCommand || command.NumTokens != FMinusTokenCount) {
        FLastMinusTokenNo = -1;
        for (int32_t i = command.NumTokens - 1; i >= 0; --i) {
            const TToken& t = command.Tokens[static_cast<size_t>(i)];
            if (t.TokenType == tktString && t.Text.size() == 1 && t.Text[0] == u'-') {
                FLastMinusTokenNo = i;
                break;
            }
        }
        FMinusCommand = &command;
        FMinusTokenCount = command.NumTokens;
    }
    return FLastMinusTokenNo >= From;
}

void TQVNExpression::RaiseAtToken(int32_t Code, const std::string& Message) const {
    throw EQVNException(Code, Message, {Token().LineNum, Token().ColumnNum});
}

void TQVNExpression::RaiseTokenFound(int32_t Code, const std::string& Message) const {
    throw EQVNException(Code, Message, {SQLTextToAnsi(Token().Text), Token().LineNum, Token().ColumnNum});
}

template <class F>
TQVNExpression::TNodePtr TQVNExpression::Memo(int32_t Production, F Parse) {
    ++gProductionCount;
    const int32_t start = Position();
    // Slots count from where this parse began, so that a condition late in
    // a long command costs no table for the tokens before it.
    if (start < FParsedBase) return Parse();
    const size_t slot = static_cast<size_t>(start - FParsedBase) * kProductionSlots + static_cast<size_t>(Production);
    // Grown by doubling, within the room the vector has, so that a long
    // condition fills its table in a few steps rather than a call per
    // production asked, and a short one fills little of a spare table.
    if (slot >= FParsed.size())
        FParsed.resize(std::max(slot + 1, std::min(FParsed.capacity(), FParsed.size() * 2)));
    const TParsed known = FParsed[slot];
    if (known.End == kParseFailed) return nullptr;
    const bool askedBefore = known.End >= 0;
    if (askedBefore && known.Tree != kNoTree) {
        Restore(known.End);
        return CloneExprTree(FParsedTrees[static_cast<size_t>(known.Tree)].get());
    }
    TNodePtr node = Parse();
    // Parsing may have grown the table: the slot is looked up again.
    TParsed& parsed = FParsed[slot];
    if (!node) {
        parsed.End = kParseFailed;
        Restore(start);
        return node;
    }
    // Most productions are never asked for again at the same token: a copy
    // is kept only once one is, and until then a second ask parses again.
    // Callers may change what they get (a cut pattern, moved children): the
    // copy kept stays as parsed.
    parsed.End = Position();
    // A tree of a kind the copy does not take (a function, a subquery) is
    // parsed again each time it is asked for.
    if (askedBefore && parsed.Tree == kNoTree)
        if (TNodePtr copy = CloneExprTree(node.get())) {
            FParsedTrees.push_back(std::move(copy));
            parsed.Tree = static_cast<int32_t>(FParsedTrees.size() - 1);
        }
    return node;
}

// ---- search condition ----

// A run of one operator is one node with an operand per term, as AND, + and
// || are: a long run then costs no stack depth when it is evaluated, copied,
// bound or freed.
TQVNExpression::TNodePtr TQVNExpression::ParseSearchCondition() {
    TNodePtr first = ParseBooleanTerm();
    if (!first || !IsWord(rwOR)) return first;
    auto node = std::make_unique<TQVNExprNodeBoolean>(doOR, true, false, std::string());
    node->AddChild(first.release());
    while (IsWord(rwOR)) {
        Next();
        TNodePtr term = ParseBooleanTerm();
        if (!term)
            RaiseTokenFound(kQVNErrorOrOperandExpected,
                            "Boolean expression expected, but '%s' found at line %d, column %d");
        node->AddChild(term.release());
    }
    return node;
}

TQVNExpression::TNodePtr TQVNExpression::ParseBooleanTerm() {
    TNodePtr first = ParseBooleanFactor();
    if (!first || !IsWord(rwAND)) return first;
    auto node = std::make_unique<TQVNExprNodeBoolean>(doAND, true, false, std::string());
    node->AddChild(first.release());
    while (IsWord(rwAND)) {
        Next();
        TNodePtr factor = ParseBooleanFactor();
        if (!factor)
            RaiseTokenFound(kQVNErrorAndOperandExpected,
                            "Boolean expression expected, but '%s' found at line %d, column %d");
        node->AddChild(factor.release());
    }
    return node;
}

TQVNExpression::TNodePtr TQVNExpression::ParseBooleanFactor() {
    if (!IsWord(rwNOT)) return ParseBooleanTest();
    const int32_t start = Position();
    TNestingGuard guard(*this);
    Next();
    TNodePtr test = ParseBooleanTest();
    if (!test) {
        Restore(start);
        return nullptr;
    }
    return std::make_unique<TQVNExprNodeBoolean>(doNOT, test.release(), true, false);
}

TQVNExpression::TNodePtr TQVNExpression::ParseBooleanTest() {
    TNodePtr primary = ParseBooleanPrimary();
    if (!primary || !IsWord(rwIS)) return primary;
    // IS NULL belongs to the predicate; here only the truth words.
    Next();
    bool negated = false;
    if (IsWord(rwNOT)) {
        negated = true;
        Next();
    }
    if (IsWord(rwTRUE) || IsWord(rwFALSE)) {
        const bool keep = IsWord(rwTRUE) != negated;
        Next();
        if (keep) return primary;
        return std::make_unique<TQVNExprNodeBoolean>(doNOT, primary.release(), true, false);
    }
    if (IsWord(rwUNKNOWN)) {
        Next();
        return std::make_unique<TQVNExprNodeBoolean>(negated ? doISNOTNULL : doISNULL, primary.release(), true,
                                                     false);
    }
    throw EQVNException(kQVNErrorTruthWordExpected, "Token '%s' expected, but '%s' found at line %d, column %d",
                        {"TRUE, FALSE or UNKNOWN", SQLTextToAnsi(Token().Text), Token().LineNum, Token().ColumnNum});
}

TQVNExpression::TNodePtr TQVNExpression::ParseBooleanPrimary() {
    // The commonest condition, a plain operand compared with another, is
    // the predicate's comparison of the two: built at once.
    if (FToken != &FTokenCopy && IsPlainOperandToken(*FToken)) {
        const int32_t at = Position();
        const TToken* op = LLex->TokenAt(at + 1);
        const TToken* right = LLex->TokenAt(at + 2);
        if (op != nullptr && right != nullptr && IsPlainOperandToken(*right) &&
            EndsPlainOperand(LLex->TokenAt(at + 3))) {
            if (const TQVNDataOperator compare = ComparisonOperator(*op); compare != doUNDEFINED) {
                // Both operands passed ParsePlainOperand's checks above.
                if (TNodePtr left = ReadPlainOperand()) {
                    Next();
                    if (TNodePtr rightNode = ReadPlainOperand())
                        return BuildComparison(compare, std::move(left), std::move(rightNode));
                }
                Restore(at);
            }
        }
    }
    return Memo(prBooleanPrimary, [&]() -> TNodePtr {
        if (TNodePtr node = ParsePredicate()) return node;
        if (TNodePtr node = ParseParenthesizedCondition()) return node;
        // The predicate's second attempt from '(' is the same production at
        // the same token: its failure is already known.
        return ParseRowOperand();
    });
}

TQVNExpression::TNodePtr TQVNExpression::ParseParenthesizedCondition() {
    return Memo(prParenthesizedCondition, [&]() -> TNodePtr {
        if (Token().TokenType != tktLeftParenthesis) return nullptr;
        TNestingGuard guard(*this);
        Next();
        TNodePtr inner = ParseSearchCondition();
        if (!inner || Token().TokenType != tktRightParenthesis) return nullptr;
        Next();
        return inner;
    });
}

// ---- predicates ----

TQVNExpression::TNodePtr TQVNExpression::ParsePredicate() {
    return Memo(prPredicate, [&]() -> TNodePtr {
        if (TNodePtr literal = ParseBooleanLiteral()) return literal;
        if (IsWord(rwEXISTS)) {
            const int32_t start = Position();
            Next();
            // Whatever follows the parentheses is the query: the query's
            // parser reports what is not one.
            if (TNodePtr sub = ParseSubqueryAt(false, false, false)) {
                MarkRowsAsSet(sub.get());
                auto node = std::make_unique<TQVNExprNodeBoolean>(doEXISTS, FCaseInsensitive, false, std::string());
                node->AddChild(sub.release());
                return node;
            }
            Restore(start);
            return nullptr;
        }
        // Every other predicate starts with a row operand: it is parsed once
        // and each continuation is tried after it in the order of the
        // predicates.
        TNodePtr left = ParseRowOperand();
        if (!left) return nullptr;
        return ParsePredicateAfterOperand(std::move(left));
    });
}

TQVNExpression::TNodePtr TQVNExpression::ParsePredicateAfterOperand(TNodePtr Left) {
    const int32_t afterOperand = Position();
    const TQVNDataOperator op = ComparisonOperator(Token());
    if (op != doUNDEFINED) {
        Next();
        if (IsWord(rwALL) || IsWord(rwANY) || IsWord(rwSOME)) {
            const TQVNQuantifier quantifier = IsWord(rwALL) ? qALL : qANY;
            Next();
            if (TNodePtr sub = ParseSubquery(true, false)) {
                MarkRowsAsSet(sub.get());
                return std::make_unique<TQVNExprNodeComparison>(op, quantifier, Left.release(), sub.release(),
                                                                F3ValueLogic, FCaseInsensitive, FPartialKey);
            }
            Restore(afterOperand);
            return nullptr;
        }
        TNodePtr right = ParseRowOperand();
        if (right) return BuildComparison(op, std::move(Left), std::move(right));
        Restore(afterOperand);
        return nullptr;
    }
    bool negated = false;
    if (IsWord(rwNOT)) {
        negated = true;
        Next();
    }
    if (IsWord(rwLIKE)) {
        Next();
        if (TNodePtr node = ParseLike(std::move(Left), negated)) return node;
        Restore(afterOperand);
        return nullptr;
    }
    if (!negated && IsWord(rwIS)) {
        Next();
        bool notNull = false;
        if (IsWord(rwNOT)) {
            notNull = true;
            Next();
        }
        if (IsWord(rwNULL)) {
            Next();
            return std::make_unique<TQVNExprNodeBoolean>(notNull ? doISNOTNULL : doISNULL, Left.release(), true,
                                                         false);
        }
        Restore(afterOperand);
        return nullptr;
    }
    if (IsWord(rwBETWEEN)) {
        Next();
        TNodePtr low = ParseRowOperand();
        if (low && IsWord(rwAND)) {
            Next();
            if (TNodePtr high = ParseRowOperand())
                return std::make_unique<TQVNExprNodeBoolean>(negated ? doNOTBETWEEN : doBETWEEN, Left.release(),
                                                             low.release(), high.release(), true, false);
        }
        Restore(afterOperand);
        return nullptr;
    }
    if (IsWord(rwIN)) {
        Next();
        if (TNodePtr node = ParseInList(std::move(Left), negated)) return node;
        Restore(afterOperand);
        return nullptr;
    }
    Restore(afterOperand);
    return nullptr;
}

TQVNExpression::TNodePtr TQVNExpression::BuildComparison(TQVNDataOperator Op, TNodePtr Left, TNodePtr Right) {
    bool partial = false;
    if (FPartialKey) {
        const bool cutLeft = CutPartialKeyStar(Left.get());
        const bool cutRight = CutPartialKeyStar(Right.get());
        partial = cutLeft || cutRight;
    }
    if (Op == doEQ || Op == doNE) {
        const TQVNDataOperator nullOp = Op == doEQ ? doISNULL : doISNOTNULL;
        auto nullConstOfTextOrDate = [](TQVNExprNode* node) {
            return IsConst(node) && node->Value.IsNull() &&
                   (IsTextValue(node->Value) || node->Value.IsDateTimeDataType());
        };
        if (IsFieldNode(Left.get()) && nullConstOfTextOrDate(Right.get()))
            return std::make_unique<TQVNExprNodeBoolean>(nullOp, Left.release(), true, false);
        if (IsFieldNode(Right.get()) && nullConstOfTextOrDate(Left.get()))
            return std::make_unique<TQVNExprNodeBoolean>(nullOp, Right.release(), true, false);
    }
    const TKnown l = Known(Left.get());
    const TKnown r = Known(Right.get());
    // The NULL literal keeps three-valued logic: name = NULL matches nothing.
    auto twoValuedAgainstField = [](TQVNExprNode* field, TQVNExprNode* other, const TKnown& k) {
        return IsFieldNode(field) && IsConst(other) && (k.Text || k.DateTime || (k.Null && !k.NullLiteral));
    };
    bool threeValued = true;
    if (twoValuedAgainstField(Left.get(), Right.get(), r) || twoValuedAgainstField(Right.get(), Left.get(), l))
        threeValued = false;
    if ((l.Text && !l.Null && r.Null && !r.NullLiteral) || (r.Text && !r.Null && l.Null && !l.NullLiteral))
        threeValued = false;
    return std::make_unique<TQVNExprNodeComparison>(Op, Left.release(), Right.release(), threeValued,
                                                    FCaseInsensitive, partial);
}

TQVNExpression::TNodePtr TQVNExpression::ParseLike(TNodePtr Operand, bool Negated) {
    TNodePtr pattern = ParseRowOperand();
    if (!pattern) return nullptr;
    std::string escape;
    bool hasEscape = false;
    if (IsWord(rwESCAPE)) {
        Next();
        std::u16string text = Token().Text;
        if (Token().TokenType == tktParameter && Token().ParamValue != nullptr)
            text = Token().ParamValue->IsNull() ? std::u16string() : Token().ParamValue->AsWideString();
        if (Token().TokenType == tktNone || text.size() != 1)
            RaiseAtToken(kQVNErrorEscapeLength,
                         "Invalid escape character length (should be a single character) at line %d, column %d");
        escape = SQLTextToAnsi(text);
        hasEscape = true;
        Next();
    }
    if (!hasEscape) {
        TQVNExprNodeConst* c = pattern->AsConst();
        if (c != nullptr && c->IsLikePatternEqualToPartialComparePattern()) {
            c->TruncateForPartialCompare();
            return std::make_unique<TQVNExprNodeComparison>(Negated ? doNE : doEQ, Operand.release(),
                                                            pattern.release(), false, FCaseInsensitive, true);
        }
    }
    auto node = std::make_unique<TQVNExprNodeBoolean>(Negated ? doNOTLIKE : doLIKE, FCaseInsensitive, false, escape);
    node->AddChild(Operand.release());
    node->AddChild(pattern.release());
    return node;
}

TQVNExpression::TNodePtr TQVNExpression::ParseInList(TNodePtr Operand, bool Negated) {
    if (Token().TokenType != tktLeftParenthesis) return nullptr;
    if (TNodePtr sub = ParseSubquery(true, false)) {
        MarkRowsAsSet(sub.get());
        auto node = std::make_unique<TQVNExprNodeBoolean>(Negated ? doNOTIN : doIN, true, false, std::string());
        node->AddChild(Operand.release());
        node->AddChild(sub.release());
        return node;
    }
    TNestingGuard guard(*this);
    Next();
    auto node = std::make_unique<TQVNExprNodeBoolean>(Negated ? doNOTIN : doIN, true, false, std::string());
    node->AddChild(Operand.release());
    for (;;) {
        TNodePtr item = ParseValueExpression();
        if (!item) return nullptr;
        node->AddChild(item.release());
        if (Token().TokenType == tktComma) {
            Next();
        } else if (Token().TokenType == tktRightParenthesis) {
            Next();
            return node;
        }
    }
}

TQVNExpression::TNodePtr TQVNExpression::ParseBooleanLiteral() {
    bool value;
    if (IsWord(rwTRUE)) {
        value = true;
    } else if (IsWord(rwFALSE)) {
        value = false;
    } else if (Token().TokenType == tktParameter && Token().ParamValue != nullptr && !Token().ParamValue->IsNull() &&
               Token().ParamValue->DataType() == bftLogical) {
        value = Token().ParamValue->AsBoolean();
    } else {
        return nullptr;
    }
    auto node = std::make_unique<TQVNExprNodeConst>();
    node->Value.SetAsLogical(value);
    Next();
    return node;
}

// A column name, a number or a quoted text that a comparison, a word, ')',
// ',' or the end of the command follows. Every alternative before the one
// that takes it fails at once on such a token (no '(', no NULL, no sign, no
// reserved word), the one that takes it reads the token alone, and the
// productions that hold it only pass it on as nothing follows to join: the
// node is the one the general way gives, without the levels between.
TQVNExpression::TNodePtr TQVNExpression::ParsePlainOperand() {
    if (FToken == &FTokenCopy) return nullptr;
    if (!IsPlainOperandToken(*FToken)) return nullptr;
    if (!EndsPlainOperand(LLex->TokenAt(Position() + 1))) return nullptr;
    return ReadPlainOperand();
}

TQVNExpression::TNodePtr TQVNExpression::ReadPlainOperand() {
    // It stands for the productions it skips: a parse of it counts.
    ++gProductionCount;
    switch (FToken->TokenType) {
        case tktInt:
        case tktFloat:
        case tktQuotedString:
            return ParseLiteral();
        default:
            return ParseColumnReference();
    }
}

// Whether the '(' at the position opens parentheses that hold no value:
// a plain operand followed by a comparison, a word or a ',' is all of the
// value within, so no ')' closes it there and the parenthesised value
// fails; nothing but a subquery (no SELECT follows) or such a value may
// start with '('. A condition in parentheses is the common case. So it is
// behind a run of '(': each of them holds a value only if the next does,
// and a subquery needs its SELECT right after the run.
bool TQVNExpression::ParenthesesHoldNoValue() const {
    if (FToken == &FTokenCopy || FToken->TokenType != tktLeftParenthesis) return false;
    // A longer run takes the general way: its levels are counted there.
    constexpr int32_t kLongestRun = 64;
    const int32_t at = Position();
    int32_t next = at + 1;
    const TToken* first = LLex->TokenAt(next);
    while (first != nullptr && first->TokenType == tktLeftParenthesis) {
        if (next - at >= kLongestRun) return false;
        first = LLex->TokenAt(++next);
    }
    const TToken* after = LLex->TokenAt(next + 1);
    return first != nullptr && IsPlainOperandToken(*first) && after != nullptr &&
           after->TokenType != tktRightParenthesis && EndsPlainOperand(after);
}

TQVNExpression::TNodePtr TQVNExpression::ParseRowOperand() {
    if (TNodePtr plain = ParsePlainOperand()) return plain;
    if (ParenthesesHoldNoValue()) return nullptr;
    return Memo(prRowOperand, [&]() -> TNodePtr {
        const int32_t start = Position();
        if (TNodePtr sub = ParseSubquery(true, true)) {
            // (SELECT ...) - 1 is a value that holds a subquery, not a
            // scalar operand followed by stray tokens.
            if (!IsOperator(u"+") && !IsOperator(u"-") && !IsOperator(u"*") && !IsOperator(u"/") &&
                !IsOperator(u"||"))
                return sub;
            Restore(start);
        }
        if (TNodePtr null = ParseNullLiteral()) return null;
        return ParseValueExpression();
    });
}

TQVNExpression::TNodePtr TQVNExpression::ParseNullLiteral() {
    TQVNBaseFieldType type;
    if (IsWord(rwNULL)) {
        type = bftSignedInt32;
    } else if (Token().TokenType == tktParameter && Token().ParamValue != nullptr && Token().ParamValue->IsNull()) {
        type = Token().ParamValue->DataType();
        if (type == bftUnknown) type = bftSignedInt32;
    } else {
        return nullptr;
    }
    auto node = std::make_unique<TQVNExprNodeConst>();
    node->Value.Clear(type);
    Next();
    return node;
}

// ---- value expressions ----

TQVNExpression::TNodePtr TQVNExpression::ParseValueExpression() {
    if (TNodePtr plain = ParsePlainOperand()) return plain;
    if (ParenthesesHoldNoValue()) return nullptr;
    return Memo(prValueExpression, [&]() -> TNodePtr {
        if (TNodePtr node = ParseNumericValueExpression()) return node;
        if (TNodePtr node = ParseDateTimeArithmetic()) return node;
        if (TNodePtr node = ParseDateTimePrimary()) return node;
        if (TNodePtr node = ParseStringValueExpression()) return node;
        if (TNodePtr node = ParseBooleanLiteral()) return node;
        if (TNodePtr node = ParseNullLiteral()) return node;
        // MIMETOBIN stands only as a whole value expression.
        return ParseFunction(fgValue);
    });
}

TQVNExpression::TNodePtr TQVNExpression::ParseNumericValueExpression() {
    return Memo(prNumericValue, [&]() -> TNodePtr {
        TNodePtr first = ParseTerm();
        if (!first) return nullptr;
        TNodePtr result;
        if (IsOperator(u"+") || IsOperator(u"-")) {
            auto sum = std::make_unique<TQVNExprNodeArithmetic>(doADD, true, false);
            sum->AddChild(first.release());
            while (IsOperator(u"+") || IsOperator(u"-")) {
                // The sign stays: the next factor reads it as its own.
                TNodePtr term = ParseTerm();
                if (!term) return nullptr;
                sum->AddChild(term.release());
            }
            result = std::move(sum);
        } else {
            result = std::move(first);
        }
        // Left to the concatenation alternative.
        if (IsOperator(u"||")) return nullptr;
        return result;
    });
}

TQVNExpression::TNodePtr TQVNExpression::ParseTerm() {
    TNodePtr first = ParseFactor();
    if (!first) return nullptr;
    if (!IsOperator(u"*") && !IsOperator(u"/")) return first;
    // One node for the whole chain, evaluated left to right.
    auto term = std::make_unique<TQVNExprNodeArithmetic>(IsOperator(u"*") ? doMUL : doDIV, true, false);
    term->AddChild(first.release());
    while (IsOperator(u"*") || IsOperator(u"/")) {
        const TQVNDataOperator op = IsOperator(u"*") ? doMUL : doDIV;
        Next();
        TNodePtr factor = ParseFactor();
        if (!factor) return nullptr;
        term->AddFactor(op, factor.release());
    }
    return term;
}

TQVNExpression::TNodePtr TQVNExpression::ParseFactor() {
    const int32_t start = Position();
    bool negate = false;
    if (IsOperator(u"+") || IsOperator(u"-")) {
        negate = IsOperator(u"-");
        Next();
    }
    if (negate && Token().TokenType == tktInt) {
        // The smallest LARGEINT has no positive counterpart: its digits are
        // read with the sign.
        std::string text(1, '-');
        text += SQLTextToAnsi(Token().Text);
        int64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc() && end == text.data() + text.size() && value == std::numeric_limits<int64_t>::min()) {
            auto node = std::make_unique<TQVNExprNodeConst>();
            node->Value.SetAsInt64(value);
            Next();
            return node;
        }
    }
    TNodePtr primary = ParseNumericPrimary();
    if (!primary) {
        Restore(start);
        return nullptr;
    }
    if (!negate) return primary;
    return std::make_unique<TQVNExprNodeArithmetic>(doSUB, primary.release(), true, false);
}

TQVNExpression::TNodePtr TQVNExpression::ParseNumericPrimary() {
    // A quoted string is a text constant, and no function starts with one.
    if (Token().TokenType == tktQuotedString) return nullptr;
    // A number is its literal, and a name can only be a column (a function's
    // name is a reserved word): the primary's alternatives before them fail
    // at once, so they are read straight away.
    if (FToken != &FTokenCopy) {
        const TToken& token = *FToken;
        if (token.TokenType == tktInt || token.TokenType == tktFloat) {
            ++gProductionCount;
            return ParseNumberToken();
        }
        if ((token.TokenType == tktString && !token.Text.empty() && IsNameStart(token.Text[0])) ||
            token.TokenType == tktBracketedString) {
            ++gProductionCount;
            return ParseColumnReference();
        }
    }
    const int32_t start = Position();
    if (TNodePtr primary = ParsePrimary()) {
        // Text and date-time constants go to the other value alternatives.
        if (!IsConst(primary.get()) || primary->Value.IsNumericDataType()) return primary;
        Restore(start);
        return nullptr;
    }
    return ParseFunction(fgNumeric);
}

TQVNExpression::TNodePtr TQVNExpression::ParsePrimary() {
    return Memo(prPrimary, [&]() -> TNodePtr {
        if (TNodePtr node = ParseLiteral()) return node;
        if (TNodePtr node = ParseColumnReference()) return node;
        if (TNodePtr node = ParseSubquery(true, false)) return node;
        if (TNodePtr node = ParseParenthesizedValue()) return node;
        // COUNT(*), the aggregates, COALESCE, CASE and CAST.
        return ParseFunction(fgPrimary);
    });
}

TQVNExpression::TNodePtr TQVNExpression::ParseParenthesizedValue() {
    return Memo(prParenthesizedValue, [&]() -> TNodePtr {
        if (Token().TokenType != tktLeftParenthesis) return nullptr;
        TNestingGuard guard(*this);
        Next();
        TNodePtr inner = ParseValueExpression();
        if (!inner || Token().TokenType != tktRightParenthesis) return nullptr;
        Next();
        return inner;
    });
}

TQVNExpression::TNodePtr TQVNExpression::ParseLiteral() {
    switch (Token().TokenType) {
        case tktInt:
        case tktFloat:
            return ParseNumberToken();
        case tktQuotedString: {
            auto node = std::make_unique<TQVNExprNodeConst>();
            char ascii[kShortText];
            if (Token().Text.empty()) {
                node->Value.Clear(bftVarchar);
            } else if (const size_t length = ShortAsciiText(Token().Text, ascii); length != 0) {
                // Plain ASCII reads the same in the ANSI code page: stored
                // as ANSI text at once, as the reduction below would.
                node->Value.SetAsAnsiString(std::string_view(ascii, length));
            } else if (std::string text; AsciiText(Token().Text, text)) {
                node->Value.SetAsAnsiString(text);
            } else {
                node->Value.SetAsWideString(Token().Text);
                node->Value.TryToReduceWideStringToAnsiString();
            }
            Next();
            return node;
        }
        case tktParameter: {
            const TQVNVariant* value = Token().ParamValue;
            if (value == nullptr || value->IsNull()) return nullptr;
            if (!value->IsNumericDataType() && !value->IsStringDataType() && !value->IsWideStringDataType() &&
                !value->IsBlobDataType())
                return nullptr;
            auto node = std::make_unique<TQVNExprNodeConst>();
            node->Value.Assign(*value, true);
            node->ParamTokenNo = Position();
            Next();
            return node;
        }
        default:
            return ParseDateTimeLiteral();
    }
}

TQVNExpression::TNodePtr TQVNExpression::ParseNumberToken() {
    auto node = std::make_unique<TQVNExprNodeConst>();
    // An integer below the largest Integer is one, any other an Int64.
    const auto SetInteger = [&node](int64_t value) {
        if (value < 2147483647)
            node->Value.SetAsInteger(static_cast<int32_t>(value));
        else
            node->Value.SetAsInt64(value);
    };
    // Most numbers are a few digits: read at once, with no text made. Up to
    // 18 digits cannot overflow; anything else takes the general way.
    if (const std::u16string& digits = Token().Text;
        Token().TokenType == tktInt && !digits.empty() && digits.size() <= 18) {
        int64_t value = 0;
        bool allDigits = true;
        for (const char16_t c : digits) {
            if (c < u'0' || c > u'9') {
                allDigits = false;
                break;
            }
            value = value * 10 + (c - u'0');
        }
        if (allDigits) {
            SetInteger(value);
            Next();
            return node;
        }
    }
    const std::string text = SQLTextToAnsi(Token().Text);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    bool converted = false;
    if (Token().TokenType == tktInt) {
        int64_t value = 0;
        const auto [end, ec] = std::from_chars(first, last, value);
        if (ec == std::errc() && end == last) {
            converted = true;
            SetInteger(value);
        }
    } else {
        double value = 0;
        const auto [end, ec] = std::from_chars(first, last, value);
        if (ec == std::errc() && end == last && std::isfinite(value)) {
            converted = true;
            node->Value.SetAsDouble(value);
        }
    }
    if (!converted)
        RaiseTokenFound(kQVNErrorInvalidNumericSymbol, "Invalid numeric symbol '%s' at line %d, column %d");
    Next();
    return node;
}

TQVNExpression::TNodePtr TQVNExpression::ParseDateTimeLiteral() {
    enum { kDate, kTime, kTimestamp } kind;
    if (IsWord(rwDATE))
        kind = kDate;
    else if (IsWord(rwTIME))
        kind = kTime;
    else if (IsWord(rwTIMESTAMP))
        kind = kTimestamp;
    else
        return nullptr;
    Next();
    static const char* const kExpected[] = {"Date string expected \"YYYY-MM-DD\", but found \"%s\" at line %d, column %d",
                                            "Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d",
                                            "Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d"};
    static const int32_t kExpectedCode[] = {kQVNErrorDateStringExpected, kQVNErrorTimeStringExpected,
                                            kQVNErrorTimestampStringExpected};
    static const int32_t kInvalidCode[] = {kQVNErrorInvalidDate, kQVNErrorInvalidTime, kQVNErrorInvalidTimestamp};
    static const char* const kFormat[] = {"YYYY-MM-DD", "HH:MM:SS", "YYYY-MM-DD"};
    if (Token().TokenType != tktQuotedString) RaiseTokenFound(kExpectedCode[kind], kExpected[kind]);
    const std::string text = SQLTextToAnsi(Token().Text);
    platform::TDateTime value = 0;
    bool valid;
    try {
        valid = kind == kDate   ? TryParseSQLDate(text, value)
                : kind == kTime ? TryParseSQLTime(text, value)
                                : TryParseSQLTimestamp(text, value);
    } catch (const platform::EConvertError&) {
        valid = false;  // month 13 and the like: out of range, not malformed
    }
    if (!valid)
        throw EQVNException(kInvalidCode[kind], "Token '%s' expected, but '%s' found at line %d, column %d",
                            {kFormat[kind], text, Token().LineNum, Token().ColumnNum});
    auto node = std::make_unique<TQVNExprNodeConst>();
    if (kind == kDate)
        node->Value.SetAsTDate(value);
    else if (kind == kTime)
        node->Value.SetAsTTime(value);
    else
        node->Value.SetAsTDateTime(value);
    Next();
    return node;
}

TQVNExpression::TNodePtr TQVNExpression::ParseColumnReference() {
    const bool nameToken = (Token().TokenType == tktString && !Token().Text.empty() && IsNameStart(Token().Text[0])) ||
                           Token().TokenType == tktBracketedString;
    if (!nameToken) return nullptr;
    const int32_t start = Position();
    // The names stay the lexer's: only a name token (never the copy at the
    // end of the command) is read here.
    std::u16string_view table;
    std::u16string_view field = Token().Text;
    Next();
    if (Token().TokenType == tktDot) {
        Next();
        // A quoted string is a literal, never a name.
        if (Token().TokenType == tktNone || Token().TokenType == tktQuotedString) {
            Restore(start);
            return nullptr;
        }
        table = field;
        field = Token().Text;
        Next();
    }
    // An unknown function's call is no column.
    if (Token().TokenType == tktLeftParenthesis) {
        Restore(start);
        return nullptr;
    }
    return std::make_unique<TQVNExprNodeField>(LCursor, field, table);
}

TQVNExpression::TNodePtr TQVNExpression::ParseSubquery(bool OneField, bool OneRow) {
    return ParseSubqueryAt(OneField, OneRow, true);
}

TQVNExpression::TNodePtr TQVNExpression::ParseSubqueryAt(bool OneField, bool OneRow, bool RequireSelect) {
    // Nearly every operand asks: without a '(' nothing moves.
    if (Token().TokenType != tktLeftParenthesis && FToken != &FTokenCopy) return nullptr;
    const int32_t start = Position();
    int32_t opened = 0;
    while (Token().TokenType == tktLeftParenthesis) {
        ++opened;
        Next();
    }
    if (opened == 0 || (RequireSelect && !IsWord(rwSELECT))) {
        Restore(start);
        return nullptr;
    }
    // A filter or a default value has no query to run a subquery for.
    if (LDataset == nullptr)
        RaiseTokenFound(kQVNErrorBooleanExpressionExpected,
                        "Subquery not allowed here, but '%s' found at line %d, column %d");
    TNestingGuard guard(*this);
    auto node = std::make_unique<TQVNExprNodeSubquery>(OneField, OneRow, static_cast<TQVNSQLQueryContext*>(LDataset),
                                                       LLex);
    // The query's parse moved the lexer past the query.
    Restore(Position());
    int32_t closed = 0;
    while (closed < opened && Token().TokenType == tktRightParenthesis) {
        ++closed;
        Next();
    }
    if (closed == opened) return node;
    // Some of the parentheses belong to the enclosing expression, as in
    // ((SELECT ...) + 1): the query is tried again from a later one.
    if (closed == 0)
        RaiseAtToken(kQVNErrorMissingSubqueryParenthesis, "Missing symbol ')' at line %d, column %d");
    Restore(start);
    return nullptr;
}

TQVNExpression::TNodePtr TQVNExpression::ParseStringValueExpression() {
    return Memo(prStringValue, [&]() -> TNodePtr {
        TNodePtr first = ParseStringPrimary();
        if (!first) return nullptr;
        if (!IsOperator(u"||") && !IsOperator(u"+")) return first;
        auto concat = std::make_unique<TQVNExprNodeStringFunction>(doCONCAT, true, false);
        concat->AddChild(first.release());
        while (IsOperator(u"||") || IsOperator(u"+")) {
            Next();
            // An operator with no operand after it adds nothing.
            if (TNodePtr next = ParseStringPrimary()) concat->AddChild(next.release());
        }
        return concat;
    });
}

TQVNExpression::TNodePtr TQVNExpression::ParseStringPrimary() {
    return Memo(prStringPrimary, [&]() -> TNodePtr {
        if (TNodePtr node = ParsePrimary()) return node;
        if (TNodePtr node = ParseFunction(fgString)) return node;
        return ParseDateTimePrimary();
    });
}

TQVNExpression::TNodePtr TQVNExpression::ParseDateTimePrimary() {
    if (Token().TokenType == tktParameter && Token().ParamValue != nullptr && !Token().ParamValue->IsNull() &&
        Token().ParamValue->IsDateTimeDataType()) {
        auto node = std::make_unique<TQVNExprNodeConst>();
        node->Value.Assign(*Token().ParamValue, true);
        node->ParamTokenNo = Position();
        Next();
        return node;
    }
    // NOW, SYSDATE, CURRENT_TIMESTAMP, CURRENT_TIME, CURRENT_DATE, TODATE.
    return ParseFunction(fgDateTime);
}

TQVNExpression::TNodePtr TQVNExpression::ParseDateTimeArithmetic() {
    return Memo(prDateTimeArithmetic, [&]() -> TNodePtr {
        const int32_t start = Position();
        bool dateFound = false;
        if (TNodePtr date = ParseDateTimePrimary()) {
            dateFound = true;
            if (IsOperator(u"-") || IsOperator(u"+")) {
                const bool minus = IsOperator(u"-");
                Next();
                const int32_t valueStart = Position();
                TNodePtr value = ParseValueExpression();
                if (value) {
                    auto result = std::make_unique<TQVNExprNodeArithmetic>(doADD, true, false);
                    result->AddChild(date.release());
                    // The minus takes the first term only: D - 1 + 2 is
                    // D - 1 + 2, not D - (1 + 2).
                    bool spreadSum = false;
                    if (minus && value->Operator == doADD &&
                        dynamic_cast<TQVNExprNodeArithmetic*>(value.get()) != nullptr) {
                        const int32_t valueEnd = Position();
                        Restore(valueStart);
                        TNodePtr bracketed = ParseParenthesizedValue();
                        const bool wholeIsBracketed = bracketed && Position() == valueEnd;
                        bracketed.reset();
                        Restore(valueEnd);
                        spreadSum = !wholeIsBracketed;
                    }
                    if (spreadSum) {
                        std::vector<std::unique_ptr<TQVNExprNode>> terms = value->Children.TakeAll();
                        value.reset();
                        result->AddChild(new TQVNExprNodeArithmetic(doSUB, terms[0].release(), true, false));
                        for (size_t i = 1; i < terms.size(); ++i) result->AddChild(terms[i].release());
                    } else {
                        result->AddChild(
                            new TQVNExprNodeArithmetic(minus ? doSUB : doADD, value.release(), true, false));
                    }
                    return result;
                }
            }
        }
        Restore(start);
        // Text minus a date needs a '-' after the text. Without one the
        // text is not parsed here: the value expression that asked parses
        // it next from the same token, as no date stands there.
        if (!dateFound && !MinusAtOrAfter(start)) return nullptr;
        TNodePtr text = ParseStringValueExpression();
        if (!text || !IsOperator(u"-")) return nullptr;
        Next();
        TNodePtr date = ParseDateTimePrimary();
        if (!date) return nullptr;
        auto result = std::make_unique<TQVNExprNodeArithmetic>(doADD, true, false);
        result->AddChild(text.release());
        result->AddChild(new TQVNExprNodeArithmetic(doSUB, date.release(), true, false));
        return result;
    });
}
