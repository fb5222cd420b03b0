// CAST, CASE / COALESCE and the string functions. Text results follow the
// typed value: an empty text is NULL, 8-bit text is CP932 and is never cut
// inside a double-byte character.
#include "db/sql/QVNExprNodeFunctions.h"

#include <algorithm>
#include <memory>
#include <string>

#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNVariantBuffers.h"
#include "platform/os/Exception.h"
#include "platform/text/Cp932.h"
#include "platform/text/Format.h"

namespace {

constexpr int64_t kDefaultCastLength = 4096;

// Bytes of a character starting at i of CP932 text; a lead byte at the very
// end counts alone.
size_t Cp932CharLength(const std::string& S, size_t I) {
    return platform::IsCp932LeadByte(static_cast<unsigned char>(S[I])) && I + 1 < S.size() ? 2 : 1;
}

// The 8-bit text between byte offsets begin and end, widened to character
// starts at begin and narrowed to whole characters at end.
std::string Cp932Slice(const std::string& S, int64_t Begin, int64_t End) {
    size_t from = std::string::npos;
    size_t to = 0;
    for (size_t i = 0; i < S.size();) {
        const size_t len = Cp932CharLength(S, i);
        if (static_cast<int64_t>(i + len) > End) break;
        if (from == std::string::npos && static_cast<int64_t>(i) >= Begin) from = i;
        to = i + len;
        i += len;
    }
    if (from == std::string::npos || to <= from) return {};
    return S.substr(from, to - from);
}

// Replaces a text value by new content of the same kind; empty content leaves
// the value NULL.
void StoreAnsi(TQVNVariant& Value, const std::string& Text) {
    const TQVNBaseFieldType type = Value.DataType();
    Value.Clear(type);
    Value.SetAsAnsiString(Text);
}

void StoreWide(TQVNVariant& Value, const std::u16string& Text) {
    const TQVNBaseFieldType type = Value.DataType();
    Value.Clear(type);
    Value.SetAsWideString(Text);
}

// Cuts text to its first limit characters: UTF-16 units of wide text, bytes
// of 8-bit text (a double-byte character that would be halved is dropped).
void CutText(TQVNVariant& Value, int64_t Limit) {
    if (Value.IsNull()) return;
    if (Limit < 1) {
        Value.Clear(Value.DataType());
        return;
    }
    if (Value.StrLen() <= Limit) return;
    if (Value.IsWideStringDataType()) {
        std::u16string text = Value.AsWideString();
        text.resize(static_cast<size_t>(Limit));
        // A surrogate pair is one character: never keep half of it.
        if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
        StoreWide(Value, text);
    } else {
        StoreAnsi(Value, Cp932Slice(Value.AsAnsiString(), 0, Limit));
    }
}

template <typename Unit, typename Text>
Text TrimLowCodes(const Text& AText, bool Leading, bool Trailing) {
    size_t from = 0;
    size_t to = AText.size();
    if (Leading)
        while (from < to && static_cast<Unit>(AText[from]) <= 32) ++from;
    if (Trailing)
        while (to > from && static_cast<Unit>(AText[to - 1]) <= 32) --to;
    return AText.substr(from, to - from);
}

// Text of a non-string value: a wide CLOB keeps its characters, which CP932
// could not all hold; anything else becomes 8-bit text.
void MakeText(TQVNVariant& Value) {
    if (Value.DataType() == bftWideClob)
        Value.Cast(bftWideVarchar);
    else if (!Value.IsStringDataType())
        Value.Cast(bftVarchar);
}

bool IsCastNode(const TQVNExprNode* Node) { return dynamic_cast<const TQVNExprNodeCast*>(Node) != nullptr; }

// Replaces Children[index] by a cast of it to type, handing the operand over.
TQVNExprNode* WrapChildInCast(TQVNExprNode& Parent, size_t Index, TQVNAdvancedFieldType Type) {
    TQVNExprNode* operand = Parent.Children[Index].get();
    auto cast = std::make_unique<TQVNExprNodeCast>(operand, Type, nullptr);
    // The cast owns the operand now; nothing below can fail.
    static_cast<void>(Parent.Children[Index].release());
    Parent.Children[Index].reset(cast.get());
    return cast.release();
}

}  // namespace

void CopyAsText(TQVNVariant& Target, const TQVNVariant& Source) {
    Target.Assign(Source, true);
    MakeText(Target);
}

// ---- CAST ----

TQVNExprNodeCast::TQVNExprNodeCast(TQVNExprNode* Node, TQVNAdvancedFieldType CastType, TQVNExprNode* CastSizeNode)
    : TQVNExprNode(doCAST, Node, true, false), FCastType(CastType), LCastSizeNode(CastSizeNode) {
    if (CastSizeNode) AddChild(CastSizeNode);
}

TQVNVariant* TQVNExprNodeCast::GetDataValue() {
    Value.Assign(*Child(0)->GetDataValue(), true);
    Value.Cast(AdvancedFieldTypeToBaseFieldType(FCastType));
    if (IsStringAdvancedFieldType(FCastType)) {
        // A NULL size raises 30016, as reading any NULL as a number does.
        const int64_t limit = LCastSizeNode ? LCastSizeNode->GetDataValue()->AsInteger() : kDefaultCastLength;
        CutText(Value, limit);
    }
    return &Value;
}

int32_t TQVNExprNodeCast::GetDataSize() {
    if (LCastSizeNode) return LCastSizeNode->GetDataValue()->AsInteger();
    if (!IsStringAdvancedFieldType(FCastType)) return 0;
    const TQVNAdvancedFieldType operandType = Child(0)->GetDataType();
    switch (operandType) {
        case aftChar:
        case aftString:
        case aftWideChar:
        case aftWideString:
        case aftBytes:
        case aftVarBytes:
        case aftBlob:
        case aftGraphic: return Child(0)->GetDataSize();
        case aftShortint:
        case aftAutoIncShortint: return 4;
        case aftSmallint:
        case aftAutoIncSmallint: return 6;
        case aftInteger:
        case aftAutoInc:
        case aftAutoIncInteger: return 11;
        case aftLargeint:
        case aftAutoIncLargeint: return 20;
        case aftByte:
        case aftAutoIncByte: return 3;
        case aftWord:
        case aftAutoIncWord: return 5;
        case aftCardinal:
        case aftAutoIncCardinal: return 10;
        case aftSingle:
        case aftDouble:
        case aftExtended: return 26;
        case aftBoolean: return 5;
        case aftCurrency: return 21;
        case aftDate:
        case aftTime:
        case aftDateTime:
        case aftTimeStamp: return 26;
        case aftMemo:
        case aftFormattedMemo:
        case aftWideMemo: return 4096;
        case aftGuid: return 38;
        case aftUnknown: break;
    }
    throw EQVNException(30466, "Unsupported data type '%s'", {AdvancedFieldTypeToSQLName(operandType)});
}

// ---- CASE and COALESCE ----

TQVNExprNodeCase::TQVNExprNodeCase() : TQVNExprNode(false, false) {}

TQVNExprNodeCase* TQVNExprNodeCase::CreateSimpleCase(TQVNExprNode* InputExpression) {
    std::unique_ptr<TQVNExprNodeCase> node(new TQVNExprNodeCase);
    node->AddChild(InputExpression);
    node->FInputExpression = InputExpression;
    return node.release();
}

TQVNExprNodeCase* TQVNExprNodeCase::CreateSearchedCase() { return new TQVNExprNodeCase; }

TQVNExprNodeCase* TQVNExprNodeCase::CreateCoalesce(const TQVNExprNodeArray& Nodes) {
    std::unique_ptr<TQVNExprNodeCase> node(new TQVNExprNodeCase);
    node->FIsCoalesceExpression = true;
    for (TQVNExprNode* operand : Nodes) {
        node->AddChild(operand);
        node->FCoalesceNodes.push_back(operand);
    }
    return node.release();
}

void TQVNExprNodeCase::AddWhenExpression(TQVNExprNode* Node) {
    AddChild(Node);
    FWhenExpressions.push_back(Node);
}

void TQVNExprNodeCase::AddResultExpression(TQVNExprNode* Node) {
    AddChild(Node);
    FResultExpressions.push_back(Node);
}

void TQVNExprNodeCase::SetElseResultExpression(TQVNExprNode* Node) {
    AddChild(Node);
    FElseResultExpression = Node;
}

void TQVNExprNodeCase::TakeResult(TQVNExprNode* Node) { Value.Assign(*Node->GetDataValue(), false); }

TQVNVariant* TQVNExprNodeCase::GetDataValue() {
    Value.Clear();
    if (FIsCoalesceExpression) {
        for (TQVNExprNode* operand : FCoalesceNodes) {
            TakeResult(operand);
            if (!Value.IsNull()) break;
        }
        return &Value;
    }
    // A WHEN without its THEN is a malformed tree: a list error, never a read
    // past the list.
    auto resultAt = [this](size_t i) -> TQVNExprNode* {
        if (i >= FResultExpressions.size())
            throw platform::EListError(platform::Format("List index out of bounds (%d)", {static_cast<int32_t>(i)}));
        return FResultExpressions[i];
    };
    if (FInputExpression) {
        const TQVNVariant* input = FInputExpression->GetDataValue();
        for (size_t i = 0; i < FWhenExpressions.size(); ++i) {
            if (input->Compare(*FWhenExpressions[i]->GetDataValue(), false, true, false) == cmprEqual) {
                TakeResult(resultAt(i));
                return &Value;
            }
        }
    } else {
        for (size_t i = 0; i < FWhenExpressions.size(); ++i) {
            const TQVNVariant* condition = FWhenExpressions[i]->GetDataValue();
            // An unknown condition is not true: the next branch decides.
            if (condition->IsNull()) continue;
            if (condition->AsBoolean()) {
                TakeResult(resultAt(i));
                return &Value;
            }
        }
    }
    if (FElseResultExpression) TakeResult(FElseResultExpression);
    return &Value;
}

TQVNAdvancedFieldType TQVNExprNodeCase::GetDataType() {
    TQVNAdvancedFieldType result = aftUnknown;
    bool first = true;
    auto combine = [&](TQVNExprNode* node) {
        const TQVNAdvancedFieldType t = node->GetDataType();
        result = first ? t : GetCommonAdvancedFieldType(result, t, false);
        first = false;
    };
    if (FIsCoalesceExpression) {
        for (TQVNExprNode* node : FCoalesceNodes) combine(node);
    } else {
        for (TQVNExprNode* node : FResultExpressions) combine(node);
        if (FElseResultExpression) combine(FElseResultExpression);
    }
    return result;
}

TQVNExprNode* TQVNExprNodeCase::WrapInCast(TQVNExprNode* Node, TQVNAdvancedFieldType Type) {
    for (size_t i = 0; i < Children.size(); ++i)
        if (Children[i].get() == Node) return WrapChildInCast(*this, i, Type);
    return Node;
}

int32_t TQVNExprNodeCase::GetDataSize() {
    const TQVNAdvancedFieldType type = GetDataType();
    int32_t size = 0;
    auto reconcile = [&](TQVNExprNode*& node) {
        // No cast can deliver an unknown type; such operands stay as they are.
        if (type != aftUnknown && !IsCastNode(node) && node->GetDataType() != type) node = WrapInCast(node, type);
        size = std::max(size, node->GetDataSize());
    };
    if (FIsCoalesceExpression) {
        for (TQVNExprNode*& node : FCoalesceNodes) reconcile(node);
    } else {
        for (TQVNExprNode*& node : FResultExpressions) reconcile(node);
        if (FElseResultExpression) reconcile(FElseResultExpression);
    }
    return size;
}

// ---- string functions ----

int32_t TQVNExprNodeStringFunction::OperandLength() {
    TQVNVariant text;
    CopyAsText(text, *Child(0)->GetDataValue());
    if (text.IsNull()) return 0;
    // A text field's value spans its whole slot in the record buffer, so
    // the length ends at the terminator, not at the value's size.
    return static_cast<int32_t>(text.IsWideStringDataType() ? text.AsWideString().size() : text.AsAnsiString().size());
}

void TQVNExprNodeStringFunction::EvaluateCaseMapping(bool Upper) {
    if (Value.IsNull()) return;
    if (!Value.IsWideStringDataType()) {
        std::string ascii = Value.AsAnsiString();
        if (std::all_of(ascii.begin(), ascii.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            // No ASCII character maps to another case outside ASCII, so
            // plain text spares the round trip through UTF-16.
            for (char& c : ascii) {
                if (Upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
                if (!Upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            }
            StoreAnsi(Value, ascii);
            return;
        }
    }
    const std::u16string text = Value.AsWideString();
    const std::u16string mapped = Upper ? UpperCaseWideText(text) : LowerCaseWideText(text);
    if (Value.IsWideStringDataType()) {
        StoreWide(Value, mapped);
        return;
    }
    std::string ansi;
    if (!platform::TryUtf16ToCp932(mapped, ansi)) {
        // A letter whose other case CP932 cannot hold keeps its own form.
        std::u16string kept = mapped;
        for (size_t i = 0; i < kept.size(); ++i) {
            std::string unit;
            if (!platform::TryUtf16ToCp932(std::u16string_view(&kept[i], 1), unit)) kept[i] = text[i];
        }
        ansi = platform::Utf16ToCp932(kept);
    }
    StoreAnsi(Value, ansi);
}

bool TQVNExprNodeStringFunction::MapAsciiCase(const TQVNVariant& Operand, bool Upper) {
    // Short plain 8-bit text, mapped on the stack into the value's own
    // buffer: what EvaluateCaseMapping stores for it, without the copies.
    // Empty text (which becomes NULL), CHAR and anything else go there.
    if (Operand.IsNull() || Operand.DataType() != bftVarchar) return false;
    const std::string_view text = AnsiTextOf(Operand.pData(), Operand.DataSize());
    char mapped[64];
    if (text.empty() || text.size() >= sizeof mapped) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) return false;
        if (Upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (!Upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        mapped[i] = c;
    }
    mapped[text.size()] = '\0';
    Value.SetData(mapped, static_cast<int32_t>(text.size() + 1), bftVarchar, true);
    return true;
}

void TQVNExprNodeStringFunction::EvaluateTrim(bool Leading, bool Trailing) {
    if (Value.IsNull()) return;
    // Codes up to 32 are blanks and control characters; no CP932 trail byte
    // is that low, so 8-bit text is trimmed bytewise.
    if (Value.IsWideStringDataType())
        StoreWide(Value, TrimLowCodes<char16_t>(Value.AsWideString(), Leading, Trailing));
    else
        StoreAnsi(Value, TrimLowCodes<unsigned char>(Value.AsAnsiString(), Leading, Trailing));
}

void TQVNExprNodeStringFunction::EvaluatePos() {
    TQVNVariant searched;
    TQVNVariant text;
    CopyAsText(searched, *Child(0)->GetDataValue());
    CopyAsText(text, *Child(1)->GetDataValue());
    int32_t position = 0;
    if (!searched.IsNull() && !text.IsNull()) {
        if (!searched.IsWideStringDataType() && !text.IsWideStringDataType()) {
            // Only character starts count: a trail byte followed by the
            // next character's bytes is no match.
            const std::string needle = searched.AsAnsiString();
            const std::string haystack = text.AsAnsiString();
            for (size_t i = 0; !needle.empty() && i + needle.size() <= haystack.size();
                 i += Cp932CharLength(haystack, i)) {
                if (haystack.compare(i, needle.size(), needle) == 0) {
                    position = static_cast<int32_t>(i + 1);
                    break;
                }
            }
        } else {
            const std::u16string needle = searched.AsWideString();
            const std::u16string haystack = text.AsWideString();
            const size_t found = needle.empty() ? std::u16string::npos : haystack.find(needle);
            if (found != std::u16string::npos) position = static_cast<int32_t>(found + 1);
        }
    }
    Value.Clear(bftSignedInt32);
    Value.SetAsInteger(position);
}

void TQVNExprNodeStringFunction::EvaluateSubstring() {
    // A NULL start or length raises 30016, as reading any NULL as a number does.
    const int64_t start = Child(1)->GetDataValue()->AsInteger();
    const bool hasLength = ChildCount() > 2;
    const int64_t givenLength = hasLength ? Child(2)->GetDataValue()->AsInteger() : 0;
    CopyAsText(Value, *Child(0)->GetDataValue());
    if (Value.IsNull()) return;
    const int64_t textLength = Value.StrLen();
    const int64_t length = hasLength ? givenLength : textLength;
    // 64-bit bounds: a start or length near the 32-bit limits cannot wrap.
    const int64_t begin = std::max<int64_t>(start, 1) - 1;
    if (length <= 0 || begin >= textLength) {
        Value.Clear(Value.DataType());
        return;
    }
    const int64_t end = std::min(begin + length, textLength);
    if (Value.IsWideStringDataType()) {
        StoreWide(Value, Value.AsWideString().substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
    } else {
        StoreAnsi(Value, Cp932Slice(Value.AsAnsiString(), begin, end));
    }
}

TQVNVariant* TQVNExprNodeStringFunction::GetDataValue() {
    switch (Operator) {
        case doCONCAT:
            CopyAsText(Value, *Child(0)->GetDataValue());
            for (int32_t i = 1; i < ChildCount(); ++i) {
                Value.Add(*Child(i)->GetDataValue());
                // NULL || 5 takes the number as it is; the result is still text.
                MakeText(Value);
            }
            break;
        case doUPPER:
        case doLOWER: {
            const TQVNVariant& operand = *Child(0)->GetDataValue();
            if (MapAsciiCase(operand, Operator == doUPPER)) break;
            CopyAsText(Value, operand);
            EvaluateCaseMapping(Operator == doUPPER);
            break;
        }
        case doTRIM:
        case doLTRIM:
        case doRTRIM:
            CopyAsText(Value, *Child(0)->GetDataValue());
            EvaluateTrim(Operator != doRTRIM, Operator != doLTRIM);
            break;
        case doLENGTH: {
            const int32_t length = OperandLength();
            Value.Clear(bftSignedInt32);
            Value.SetAsInteger(length);
            break;
        }
        case doPOS: EvaluatePos(); break;
        case doSUBSTRING: EvaluateSubstring(); break;
        default: throw EQVNException(30131, "Unknown operator: '%s'", {DataOperatorToText(Operator)});
    }
    return &Value;
}

TQVNAdvancedFieldType TQVNExprNodeStringFunction::GetDataType() {
    switch (Operator) {
        case doUPPER:
        case doLOWER:
        case doTRIM:
        case doLTRIM:
        case doRTRIM:
        case doSUBSTRING: {
            const TQVNAdvancedFieldType type = Child(0)->GetDataType();
            if (IsStringAdvancedFieldType(type)) return type;
            const TQVNBaseFieldType base = AdvancedFieldTypeToBaseFieldType(type);
            if (base == bftClob) return aftString;
            if (base == bftWideClob) return aftWideString;
            return type;
        }
        case doLENGTH:
        case doPOS: return aftInteger;
        default: return TQVNExprNode::GetDataType();
    }
}

int32_t TQVNExprNodeStringFunction::GetDataSize() {
    switch (Operator) {
        case doCONCAT: {
            const TQVNAdvancedFieldType type = GetDataType();
            int32_t size = 0;
            for (size_t i = 0; i < Children.size(); ++i) {
                TQVNExprNode* child = Children[i].get();
                if (!IsCastNode(child) && child->GetDataType() != type) child = WrapChildInCast(*this, i, type);
                size = CheckedAdd(size, child->GetDataSize());
            }
            return size;
        }
        case doUPPER:
        case doLOWER:
        case doTRIM:
        case doLTRIM:
        case doRTRIM: return Child(0)->GetDataSize();
        case doSUBSTRING: {
            const int32_t size = Child(0)->GetDataSize();
            if (size != 0 || !IsStringAdvancedFieldType(GetDataType())) return size;
            return ChildCount() > 2 ? Child(2)->GetDataValue()->AsInteger() : static_cast<int32_t>(kDefaultCastLength);
        }
        default: return 0;
    }
}
