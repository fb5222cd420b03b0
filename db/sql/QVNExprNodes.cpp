#include "db/sql/QVNExprNodes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "db/components/QVNMainDataSet.h"
#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNFinally.h"
#include "db/foundation/QVNMemory.h"
#include "db/sql/QVNLexer.h"
#include "platform/data/DateTime.h"
#include "platform/os/Exception.h"
#include "platform/text/Cp932.h"
#include "platform/text/Format.h"

std::string DataOperatorToText(TQVNDataOperator Op) {
    switch (Op) {
        case doEQ: return "=";
        case doNE: return "<>";
        case doGT: return ">";
        case doLT: return "<";
        case doGE: return ">=";
        case doLE: return "<=";
        case doNOT: return "NOT";
        case doAND: return "AND";
        case doOR: return "OR";
        case doLIKE: return "LIKE";
        case doNOTLIKE: return "NOT LIKE";
        case doISNULL: return "IS NULL";
        case doISNOTNULL: return "IS NOT NULL";
        case doADD: return "+";
        case doSUB: return "-";
        case doMUL: return "*";
        case doDIV: return "/";
        case doCONCAT: return "||";
        case doUPPER: return "UPPER";
        case doLOWER: return "LOWER";
        case doTRIM: return "TRIM";
        case doLTRIM: return "LTRIM";
        case doRTRIM: return "RTRIM";
        case doSUM: return "SUM";
        case doAVG: return "AVG";
        case doMIN: return "MIN";
        case doMAX: return "MAX";
        case doCOUNT: return "COUNT";
        case doCOUNTALL: return "COUNT(*)";
        default: return "unknown";
    }
}

// ---- node blocks ----

namespace {

// Kept blocks by size, in steps of 16 bytes up to 512; a thread keeps a
// few hundred of each size at most, so a statement with a huge tree gives
// its room back to the heap. Under the address sanitizer every block comes
// from the heap, so that a node used after it is freed is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepNodeBlocks = false;
#else
constexpr bool kKeepNodeBlocks = true;
#endif
constexpr size_t kNodeBlockStep = 16;
constexpr size_t kNodeBlockSizes = 32;
constexpr uint32_t kKeptNodeBlocks = 256;

struct TNodeBlock {
    TNodeBlock* Next;
};

// Plain data, so it is there for a node freed while the thread's other
// objects are destroyed; Closed once the thread has given its blocks back.
struct TNodeBlocks {
    TNodeBlock* Kept[kNodeBlockSizes];
    uint32_t Count[kNodeBlockSizes];
    bool Registered;
    bool Closed;
};
thread_local TNodeBlocks gNodeBlocks{};

// Hands the kept blocks back to the heap when the thread ends.
struct TNodeBlocksRelease {
    TNodeBlocksRelease() = default;
    TNodeBlocksRelease(const TNodeBlocksRelease&) = delete;
    TNodeBlocksRelease& operator=(const TNodeBlocksRelease&) = delete;
    ~TNodeBlocksRelease() {
        TNodeBlocks& blocks = gNodeBlocks;
        blocks.Closed = true;
        for (size_t i = 0; i < kNodeBlockSizes; ++i) {
            while (TNodeBlock* block = blocks.Kept[i]) {
                blocks.Kept[i] = block->Next;
                ::operator delete(block);
            }
            blocks.Count[i] = 0;
        }
    }
};
thread_local TNodeBlocksRelease gNodeBlocksRelease;

// The kept-block list for blocks of Size bytes; kNodeBlockSizes when such
// blocks are not kept.
size_t NodeBlockList(size_t Size) {
    const size_t list = (Size + kNodeBlockStep - 1) / kNodeBlockStep - 1;
    return kKeepNodeBlocks && Size != 0 && list < kNodeBlockSizes ? list : kNodeBlockSizes;
}

}  // namespace

void* TQVNExprNode::operator new(size_t Size) {
    const size_t list = NodeBlockList(Size);
    if (list < kNodeBlockSizes) {
        TNodeBlocks& blocks = gNodeBlocks;
        if (TNodeBlock* block = blocks.Kept[list]) {
            blocks.Kept[list] = block->Next;
            --blocks.Count[list];
            return block;
        }
        // Every block of a list has its list's full size, whatever the
        // node it first held.
        return ::operator new((list + 1) * kNodeBlockStep);
    }
    return ::operator new(Size);
}

void TQVNExprNode::operator delete(void* Block, size_t Size) noexcept {
    if (Block == nullptr) return;
    const size_t list = NodeBlockList(Size);
    if (list < kNodeBlockSizes) {
        TNodeBlocks& blocks = gNodeBlocks;
        if (!blocks.Closed && blocks.Count[list] < kKeptNodeBlocks) {
            if (!blocks.Registered) {
                // The first block kept makes sure the thread gives them back.
                static_cast<void>(&gNodeBlocksRelease);
                blocks.Registered = true;
            }
            auto* block = static_cast<TNodeBlock*>(Block);
            block->Next = blocks.Kept[list];
            blocks.Kept[list] = block;
            ++blocks.Count[list];
            return;
        }
    }
    ::operator delete(Block);
}

// ---- base ----

TQVNExprNode::TQVNExprNode(bool CaseInsensitive, bool PartialKey)
    : FCaseInsensitive(CaseInsensitive), FPartialKey(PartialKey) {}

TQVNExprNode::TQVNExprNode(TQVNDataOperator Op, bool CaseInsensitive, bool PartialKey)
    : Operator(Op), FCaseInsensitive(CaseInsensitive), FPartialKey(PartialKey) {}

TQVNExprNode::TQVNExprNode(TQVNDataOperator Op, TQVNExprNode* Node, bool CaseInsensitive, bool PartialKey)
    : TQVNExprNode(Op, CaseInsensitive, PartialKey) {
    AddChild(Node);
}

TQVNExprNode::TQVNExprNode(TQVNDataOperator Op, TQVNExprNode* Node1, TQVNExprNode* Node2, bool CaseInsensitive,
                           bool PartialKey)
    : TQVNExprNode(Op, CaseInsensitive, PartialKey) {
    AddChild(Node1);
    AddChild(Node2);
}

TQVNExprNode::TQVNExprNode(TQVNDataOperator Op, TQVNExprNode* Node1, TQVNExprNode* Node2, TQVNExprNode* Node3,
                           bool CaseInsensitive, bool PartialKey)
    : TQVNExprNode(Op, CaseInsensitive, PartialKey) {
    AddChild(Node1);
    AddChild(Node2);
    AddChild(Node3);
}

TQVNExprNode::~TQVNExprNode() = default;

void TQVNExprNode::AddChild(TQVNExprNode* Node) { Children.emplace_back(Node); }

// ---- children ----

void TQVNExprChildren::FreeAll() noexcept {
    clear();
    ReleaseBlock();
}

TQVNExprChildren& TQVNExprChildren::operator=(std::vector<value_type>&& Other) {
    std::vector<value_type> taken = std::move(Other);
    Other.clear();
    clear();
    reserve(taken.size());
    for (value_type& child : taken) FData[FSize++] = std::move(child);
    return *this;
}

TQVNExprChildren::iterator TQVNExprChildren::erase(const_iterator At) {
    const size_t at = static_cast<size_t>(At - FData);
    for (size_t i = at; i + 1 < FSize; ++i) FData[i] = std::move(FData[i + 1]);
    FData[FSize - 1].reset();
    --FSize;
    return FData + at;
}

void TQVNExprChildren::clear() {
    for (size_t i = 0; i < FSize; ++i) FData[i].reset();
    FSize = 0;
}

std::vector<TQVNExprChildren::value_type> TQVNExprChildren::TakeAll() {
    std::vector<value_type> taken;
    taken.reserve(FSize);
    for (size_t i = 0; i < FSize; ++i) taken.push_back(std::move(FData[i]));
    FSize = 0;
    return taken;
}

void TQVNExprChildren::Grow(size_t Count) {
    if (Count > std::numeric_limits<uint32_t>::max() / sizeof(value_type)) throw std::bad_alloc();
    const auto capacity = static_cast<uint32_t>(std::max<size_t>(Count, kInline * 2));
    auto* block = static_cast<value_type*>(TQVNExprNode::operator new(capacity * sizeof(value_type)));
    for (uint32_t i = 0; i < capacity; ++i) new (&block[i]) value_type(i < FSize ? FData[i].release() : nullptr);
    ReleaseBlock();
    FData = block;
    FCapacity = capacity;
}

void TQVNExprChildren::ReleaseBlock() noexcept {
    if (FData == FInline) return;
    // Every slot is empty by now.
    for (uint32_t i = 0; i < FCapacity; ++i) FData[i].~value_type();
    TQVNExprNode::operator delete(FData, FCapacity * sizeof(value_type));
    FData = FInline;
    FCapacity = kInline;
}

void TQVNExprNode::RaiseChildIndexError(int32_t Index) {
    throw platform::EListError(platform::Format("List index out of bounds (%d)", {Index}));
}

void TQVNExprNode::AdjustConstantTypes() {
    for (auto& child : Children) child->AdjustConstantTypes();
}

void TQVNExprNode::ResetSubqueryFieldValues() {}

TQVNVariant* TQVNExprNode::GetSubqueryFieldValue(int32_t) { return nullptr; }

bool TQVNExprNode::IsAggregated() {
    for (auto& child : Children)
        if (child->IsAggregated()) return true;
    return false;
}

bool TQVNExprNode::IsAggregatedCountAll() { return false; }

void TQVNExprNode::Init() {
    for (auto& child : Children) child->Init();
}

void TQVNExprNode::Accumulate() {
    for (auto& child : Children) child->Accumulate();
}

void TQVNExprNode::SetCountAll(int64_t) {}

void TQVNExprNode::AssignAO(TQVNAO* AO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) {
    for (auto& child : Children) child->AssignAO(AO, ParentQueryAO, ParentCursor);
}

void TQVNExprNode::AssignCursor(TQVNCursor* Cursor, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) {
    for (auto& child : Children) child->AssignCursor(Cursor, ParentQueryAO, ParentCursor);
}

void TQVNExprNode::AssignCursorBuffer(uint8_t* Buffer, bool ApplyToParentQueryFields) {
    for (auto& child : Children) child->AssignCursorBuffer(Buffer, ApplyToParentQueryFields);
}

TQVNAdvancedFieldType TQVNExprNode::GetDataType() {
    TQVNAdvancedFieldType result = aftUnknown;
    for (size_t i = 0; i < Children.size(); ++i) {
        const TQVNAdvancedFieldType t = Children[i]->GetDataType();
        result = i == 0 ? t : GetCommonAdvancedFieldType(result, t, false);
    }
    if (result == aftUnknown) throw EQVNException(30283, "Cannot determine expression type");
    return result;
}

int32_t TQVNExprNode::GetDataSize() {
    if (!IsStringBaseFieldType(AdvancedFieldTypeToBaseFieldType(GetDataType()))) return 0;
    if (Operator != doADD && Operator != doCONCAT && Operator != doCAST) return 0;
    int32_t size = 0;
    for (auto& child : Children) size = CheckedAdd(size, child->GetDataSize());
    return size;
}

int32_t TQVNExprNode::GetPrecision() { return 0; }

bool TQVNExprNode::CanBeAssigned(TQVNAO* AO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor,
                                 bool ForHavingClause) {
    for (auto& child : Children)
        if (!child->CanBeAssigned(AO, ParentQueryAO, ParentCursor, ForHavingClause)) return false;
    return true;
}

bool TQVNExprNode::CanUseIndex(int32_t, TQVNSearchCondition, const TQVNIndexDef&, int32_t) { return false; }

void TQVNExprNode::AddAsIndexScanCondition(TQVNScanSearchConditionArray&, const TQVNIndexDef&, TQVNBaseExpression*) {}

void TQVNExprNode::ExtendIndexScanCondition(TQVNScanSearchCondition&, const TQVNIndexDef&, TQVNBaseExpression*) {}

bool TQVNExprNode::IsJoinCondition(TQVNAO*, TQVNAO*) { return false; }

void TQVNExprNode::ReplacePseudonyms(const TQVNSelectList& SelectList) {
    for (auto& child : Children) child->ReplacePseudonyms(SelectList);
}

bool TQVNExprNode::CanBeUsedInGroupBy(const TQVNAO* GroupAO, const TQVNIntegerArray& GroupFields) {
    for (auto& child : Children)
        if (!child->CanBeUsedInGroupBy(GroupAO, GroupFields)) return false;
    return true;
}

bool TQVNExprNode::CanUseNodeAsField(const TQVNExprNode* Node) {
    if (!Node) return false;
    if (const auto* field = NodeOfKind<TQVNExprNodeField>(Node)) return !field->FGetFromParent;
    // Only the string-function kind carries UPPER and LOWER.
    if ((Node->Operator == doUPPER || Node->Operator == doLOWER) && !Node->Children.empty()) {
        const auto* field = NodeOfKind<TQVNExprNodeField>(Node->Children[0].get());
        return field && !field->FGetFromParent;
    }
    return false;
}

bool TQVNExprNode::CanUseNodeAsConst(const TQVNExprNode* Node) {
    if (NodeOfKind<TQVNExprNodeConst>(Node)) return true;
    const auto* field = NodeOfKind<TQVNExprNodeField>(Node);
    return field && field->FGetFromParent;
}

void TQVNExprNode::AddScanKeyValue(const TQVNVariant& AValue, TQVNCursor& Cursor,
                                   TQVNScanSearchCondition& ScanCondition, TQVNBaseExpression* Expression,
                                   int32_t FieldNo) {
    // The cast into the field's type happens on a copy, so the constant
    // keeps the type later evaluations expect.
    TQVNVariant key;
    key.Assign(AValue, true);
    Cursor.SetFieldValue(key, FieldNo, true, ScanCondition.KeyRecordBuffer);
    ++ScanCondition.KeyFieldCount;
    ScanCondition.ParentExpressions.push_back(Expression);
    ScanCondition.ParentExpressionNodes.push_back(this);
}

void TQVNExprNode::AddKeyedScanCondition(TQVNScanSearchConditionArray& ScanConditions, const TQVNIndexDef& IndexDef,
                                         TQVNBaseExpression* Expression, const TQVNExprNodeField& Field,
                                         TQVNSearchCondition SearchCondition, bool PartialCompare,
                                         const TQVNVariant& Key) {
    TQVNCursor& cursor = *Field.LCursor;
    // Built in place and handed over whole: the array keeps this key buffer.
    auto condition = std::make_unique<TQVNScanSearchCondition>(false);
    condition->KeyRecordBuffer = cursor.AllocateRecordBuffer();
    condition->KeyRecordBufferSize = cursor.FRecordBufferSize;
    condition->KeyFieldCount = 0;
    condition->IndexID = IndexDef.ObjectID;
    condition->Expression = nullptr;
    condition->CreatedFromExpression = true;
    condition->PartialCompare = PartialCompare;
    condition->Condition = SearchCondition;
    AddScanKeyValue(Key, cursor, *condition, Expression, Field.FFieldNo);
    ScanConditions.AddCondition(std::move(condition));
}

// ---- constant ----

namespace {

// Byte length of the CP932 character at the start of s.
size_t AnsiCharLength(std::string_view S) {
    return S.size() >= 2 && platform::IsCp932LeadByte(static_cast<unsigned char>(S[0])) ? 2 : 1;
}

}  // namespace

TQVNAdvancedFieldType TQVNExprNodeConst::GetDataType() { return BaseFieldTypeToAdvancedFieldType(Value.DataType()); }

int32_t TQVNExprNodeConst::GetDataSize() {
    if (Value.IsNull() || !Value.IsStringDataType()) return 0;
    if (Value.IsWideStringDataType()) return static_cast<int32_t>(Value.AsWideString().size() * 2);
    return static_cast<int32_t>(Value.AsAnsiString().size());
}

bool TQVNExprNodeConst::IsLikePatternEqualToPartialComparePattern() const {
    if (Value.IsNull() || !Value.IsStringDataType()) return false;
    // 8-bit ASCII text, as nearly every pattern is, reads byte for
    // character: no decoding needed.
    if (Value.DataType() == bftChar || Value.DataType() == bftVarchar) {
        std::string copy;
        const std::string_view bytes = Value.AnsiTextView(copy);
        if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            if (bytes.size() < 2) return false;
            if (bytes.find('%') != bytes.size() - 1) return false;
            return bytes.find('_') == std::string_view::npos;
        }
    }
    // UTF-16 units stand for characters here: '%' and '_' are never part
    // of a double-byte character once the text is decoded.
    const std::u16string text = Value.AsWideString();
    if (text.size() < 2) return false;
    const size_t percent = text.find(u'%');
    if (percent != text.size() - 1) return false;
    // A '_' is a wildcard too: A_% is no prefix comparison with "A_".
    return text.find(u'_') == std::u16string::npos;
}

void TQVNExprNodeConst::TruncateForPartialCompare() {
    if (Value.IsNull() || !Value.IsStringDataType()) return;
    const TQVNBaseFieldType type = Value.DataType();
    if (Value.IsWideStringDataType()) {
        std::u16string text = Value.AsWideString();
        // Nothing to drop; the index below would read before the text.
        if (text.empty()) return;
        size_t cut = text.size() - 1;
        if (cut > 0 && text[cut] >= 0xDC00 && text[cut] <= 0xDFFF && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF)
            --cut;
        text.resize(cut);
        Value.Clear(type);
        Value.SetAsWideString(text);
    } else {
        std::string text = Value.AsAnsiString();
        size_t last = 0;
        for (size_t i = 0; i < text.size(); i += AnsiCharLength(std::string_view(text).substr(i))) last = i;
        text.resize(last);
        Value.Clear(type);
        Value.SetAsAnsiString(text);
    }
}

bool TQVNExprNodeConst::IsUpperCase() const {
    if (!Value.IsStringDataType()) return false;
    const std::u16string text = Value.AsWideString();
    return text == UpperCaseWideText(text);
}

bool TQVNExprNodeConst::IsLowerCase() const {
    if (!Value.IsStringDataType()) return false;
    const std::u16string text = Value.AsWideString();
    return text == LowerCaseWideText(text);
}

// ---- field ----

TQVNExprNodeField::TQVNExprNodeField(TQVNCursor* Cursor, std::string FieldName, std::string TableName)
    : TQVNExprNode(true, false), FTableName(std::move(TableName)), FFieldName(std::move(FieldName)) {
    FKind = TKind::Field;
    if (Cursor) AssignCursor(Cursor, nullptr, nullptr);
}

namespace {

// A name of the SQL text in the ANSI code page, as SQLTextToAnsi gives it:
// an ASCII name, nearly every one, is made in place unit for byte.
std::string AnsiName(std::u16string_view Text) {
    char buffer[64];
    if (Text.size() > sizeof buffer) return SQLTextToAnsi(Text);
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] >= 0x80) return SQLTextToAnsi(Text);
        buffer[i] = static_cast<char>(Text[i]);
    }
    return std::string(buffer, Text.size());
}

}  // namespace

TQVNExprNodeField::TQVNExprNodeField(TQVNCursor* Cursor, std::u16string_view FieldName, std::u16string_view TableName)
    : TQVNExprNode(true, false),
      FTableName(TableName.empty() ? std::string() : AnsiName(TableName)),
      FFieldName(AnsiName(FieldName)) {
    FKind = TKind::Field;
    if (Cursor) AssignCursor(Cursor, nullptr, nullptr);
}

bool TQVNExprNodeField::CanBeAssigned(TQVNAO* AO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor,
                                      bool ForHavingClause) {
    FGetFromParent = false;
    bool found = false;
    // Several matches are as good as none: the reference is ambiguous there.
    auto foundOnce = [&](TQVNAO* source) {
        TQVNIntegerArray numbers;
        return source->FieldExists(FFieldName, FTableName, false, &numbers, ForHavingClause, false) == 1;
    };
    if (AO) found = foundOnce(AO);
    if (!found && ParentQueryAO) {
        found = foundOnce(ParentQueryAO);
        FGetFromParent = found;
    }
    if (!found && ParentCursor) {
        int32_t fieldNo = -1;
        found = FindFieldInCursor(ParentCursor, fieldNo);
        FGetFromParent = found;
    }
    if (found) FScanOnlyVisibleFieldsInAO = ForHavingClause;
    return found;
}

bool TQVNExprNodeField::TryAssignAO(TQVNAO* AOToAssign) {
    if (!AOToAssign) return false;
    TQVNIntegerArray numbers;
    AOToAssign->FieldExists(FFieldName, FTableName, !FScanOnlyVisibleFieldsInAO, &numbers, true,
                            FScanOnlyVisibleFieldsInAO);
    if (numbers.ItemCount() == 0) return false;
    FFieldNo = numbers.Item(0);
    FFieldNameInAO = AOToAssign->GetFieldNameByColumnNo(FFieldNo);
    FFieldOffsetInBuffer = 0;
    FFieldType = AOToAssign->GetFieldType(FFieldNo);
    FBaseFieldType = AdvancedFieldTypeToBaseFieldType(FFieldType);
    FFieldSize = AOToAssign->GetFieldSize(FFieldNo);
    FFieldPrecision = AOToAssign->GetFieldPrecision(FFieldNo);
    return true;
}

void TQVNExprNodeField::AssignAO(TQVNAO* AO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) {
    FDirectRead = TDirectRead::Off;
    LCursor = nullptr;
    LRecordBuffer = nullptr;
    if (TryAssignAO(AO)) {
        LAO = AO;
    } else if (TryAssignAO(ParentQueryAO)) {
        LAO = ParentQueryAO;
        FGetFromParent = true;
    } else if (int32_t fieldNo = -1; FGetFromParent || FindFieldInCursor(ParentCursor, fieldNo)) {
        // A column of the enclosing query's current record: the same
        // reference a condition makes, from a select list.
        FGetFromParent = true;
        AssignCursor(ParentCursor, ParentQueryAO, ParentCursor);
    } else if (!LAO) {
        throw EQVNException(30197, "Field '%s' not found", {FTableName + "." + FFieldName});
    }
}

bool TQVNExprNodeField::FindFieldInCursor(TQVNCursor* Cursor, int32_t& FieldNo) const {
    FieldNo = -1;
    if (!Cursor) return false;
    auto lookUp = [&](const std::string& name) {
        if (name.empty()) return false;
        FieldNo = Cursor->FFieldDefs.GetDefNumberByName(name);
        if (FieldNo != -1) return true;
        if (const TQVNFieldDef* visible = Cursor->FVisibleFieldDefs.GetFieldDefByName(name)) {
            FieldNo = visible->FieldNoReference;
            return FieldNo != -1;
        }
        return false;
    };
    if (lookUp(FFieldName) || lookUp(FFieldNameInAO)) return true;
    FieldNo = -1;
    return false;
}

void TQVNExprNodeField::AssignCursor(TQVNCursor* Cursor, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) {
    if (!Cursor) throw EQVNException(30202, "Value is Null");
    FDirectRead = TDirectRead::Off;
    if (ParentQueryAO) LAO = nullptr;
    if (ParentCursor) LCursor = nullptr;
    int32_t fieldNo = -1;
    if (FGetFromParent) {
        if (FindFieldInCursor(ParentCursor, fieldNo)) {
            LCursor = ParentCursor;
        } else if (TryAssignAO(ParentQueryAO)) {
            LAO = ParentQueryAO;
            LCursor = nullptr;
            LRecordBuffer = nullptr;
        } else {
            // Resolved by a later binding.
            return;
        }
    } else {
        LAO = nullptr;
        LCursor = nullptr;
        if (FindFieldInCursor(Cursor, fieldNo))
            LCursor = Cursor;
        else if (FindFieldInCursor(ParentCursor, fieldNo))
            LCursor = ParentCursor;
    }
    if (!LAO && !LCursor) throw EQVNException(30115, "Field '%s' not found", {FFieldName});
    if (!LCursor) return;
    FFieldNo = fieldNo;
    const TQVNFieldDef& def = *LCursor->FFieldDefs.GetFieldDef(fieldNo);
    FFieldOffsetInBuffer = def.MemoryOffset;
    FFieldType = def.AdvancedFieldType;
    FBaseFieldType = def.BaseFieldType;
    FFieldSize = def.MemoryDataSize;
    AssignCursorBuffer(LCursor->FCurrentRecordBuffer, FGetFromParent);
}

void TQVNExprNodeField::AssignCursorBuffer(uint8_t* Buffer, bool ApplyToParentQueryFields) {
    if (ApplyToParentQueryFields == FGetFromParent) LRecordBuffer = Buffer;
}

std::string TQVNExprNodeField::ReadLargeField() {
    if (!LCursor) throw EQVNException(30196, "Dataset and AO not assigned");
    TQVNCursor& cursor = *LCursor;
    std::unique_ptr<TQVNStream> stream;
    {
        // The stream reads the current record of the cursor: this record,
        // for as long as it takes to open it.
        uint8_t* const saved = cursor.FCurrentRecordBuffer;
        cursor.FCurrentRecordBuffer = LRecordBuffer;
        stream = RunWithFinish([&] { return cursor.CreateBlobReadStream(FFieldNo); },
                               [&] { cursor.FCurrentRecordBuffer = saved; });
    }
    return RunWithFinish(
        [&] {
            std::string bytes;
            const int64_t size = stream->GetSize();
            // The value stores its size and a terminator in 32 bits.
            if (size < 0 || size > std::numeric_limits<int32_t>::max() - 2) throw platform::EIntOverflow();
            bytes.resize(static_cast<size_t>(size));
            stream->SetPosition(0);
            if (size > 0) stream->ReadBuffer(bytes.data(), static_cast<int32_t>(size));
            return bytes;
        },
        [&] { cursor.ClearBlobsCacheInRecordBuffer(LRecordBuffer); });
}

void TQVNExprNodeField::Init() { FDirectRead = TDirectRead::Unresolved; }

bool TQVNExprNodeField::ResolveDirectRead() {
    TQVNAO::TRecordColumn column;
    bool passesTwoInputs = false;
    if (!LAO->RecordColumnOf(FFieldNo, column, &passesTwoInputs) || passesTwoInputs) return false;
    // Whatever the dataset reads through a stream stays with it.
    const TQVNBaseFieldType type = column.Def->BaseFieldType;
    if (type == bftBlob || type == bftClob || type == bftWideClob) return false;
    FDirectDataset = column.Dataset;
    FDirectCursor = column.Cursor;
    FDirectDef = column.Def;
    FDirectBitNo = column.BitNo;
    return true;
}

namespace {

// The record of the row an accumulated row scope stands for, as the first
// column read of that row found it in its dataset.
struct TAccumulatedRow {
    bool Active = false;
    TQVNDataSet* Dataset = nullptr;
    uint8_t* Record = nullptr;
    bool Empty = false;
};

thread_local TAccumulatedRow gAccumulatedRow;

}  // namespace

TQVNAccumulatedRowScope::TQVNAccumulatedRowScope() {
    gAccumulatedRow.Active = QVNEvaluationShortcuts();
    gAccumulatedRow.Dataset = nullptr;
}

TQVNAccumulatedRowScope::~TQVNAccumulatedRowScope() {
    gAccumulatedRow.Active = false;
    gAccumulatedRow.Dataset = nullptr;
}

bool TQVNExprNodeField::ReadDirect() {
    // Links change only between runs; a cursor opened anew would be found
    // again, but the Init of every run comes first.
    if (FDirectRead == TDirectRead::Unresolved || FDirectDataset->Handle() != FDirectCursor) {
        FDirectRead = ResolveDirectRead() ? TDirectRead::Resolved : TDirectRead::Off;
        if (FDirectRead == TDirectRead::Off) return false;
    }
    TAccumulatedRow& row = gAccumulatedRow;
    uint8_t* record = nullptr;
    bool empty = false;
    if (row.Active && row.Dataset == FDirectDataset) {
        record = row.Record;
        empty = row.Empty;
    } else {
        TQVNDataSet& dataset = *FDirectDataset;
        empty = dataset.Bof() && dataset.Eof();
        if (!empty) record = dataset.GetActiveRecordBuffer();
        if (row.Active) {
            row.Dataset = FDirectDataset;
            row.Record = record;
            row.Empty = empty;
        }
    }
    if (empty) {
        Value.Clear(FBaseFieldType);
        return true;
    }
    if (!record) return false;
    // The cursor is left on the record, as a read through it leaves it.
    FDirectCursor->FCurrentRecordBuffer = record;
    if (GetBufferBit(FDirectBitNo, record)) {
        Value.Clear(FBaseFieldType);
        return true;
    }
    const TQVNFieldDef& def = *FDirectDef;
    // With the shortcuts the value borrows the record's bytes, as a read
    // through a bound record buffer does: every reader takes it before the
    // input moves, and whoever keeps it copies it.
    Value.SetData(record + def.MemoryOffset, def.MemoryDataSize, def.BaseFieldType, !QVNEvaluationShortcuts());
    return true;
}

TQVNVariant* TQVNExprNodeField::GetDataValue() {
    if (!LRecordBuffer) {
        if (!LAO || FFieldNo < 0) throw EQVNException(30196, "Dataset and AO not assigned");
        if (FDirectRead != TDirectRead::Off && ReadDirect()) return &Value;
        // The value read last keeps its buffer for this row's copy; a null
        // comes out cleared and typed as the field, as before any read.
        Value.SetNull();
        LAO->GetFieldValue(Value, FFieldNo, true, true);
        if (Value.IsNull()) Value.Clear(FBaseFieldType);
        return &Value;
    }
    // A stored column borrows the record's bytes: SetData gives back an own
    // block as Clear would, so the common cell needs no Clear first.
    const bool isNull = GetBufferBit(FFieldNo, LRecordBuffer);
    if (!isNull && FBaseFieldType != bftClob && FBaseFieldType != bftWideClob && FBaseFieldType != bftBlob) {
        Value.SetData(LRecordBuffer + FFieldOffsetInBuffer, FFieldSize, FBaseFieldType, false);
        return &Value;
    }
    // NULLs and large objects apart: the reads above, every row's, then keep
    // a short entry.
    const auto otherCell = [this, isNull]() __attribute__((noinline)) -> TQVNVariant* {
        Value.Clear(FBaseFieldType);
        if (isNull) return &Value;
        switch (FBaseFieldType) {
            case bftClob: {
                const std::string text = ReadLargeField();
                Value.Clear(bftUnknown);
                Value.SetAsAnsiString(text);
                break;
            }
            case bftWideClob: {
                const std::string bytes = ReadLargeField();
                std::u16string text(bytes.size() / 2, u'\0');
                std::memcpy(text.data(), bytes.data(), text.size() * 2);
                Value.Clear(bftUnknown);
                Value.SetAsWideString(text);
                break;
            }
            default: {
                // A BLOB: the record holds only its slot, the content comes through
                // a stream, and a BLOB value ends in one zero byte after it.
                const std::string bytes = ReadLargeField();
                if (bytes.empty()) break;
                const int32_t size = static_cast<int32_t>(bytes.size());
                Value.SetData(bytes.c_str(), size + 1, bftBlob, true);
                break;
            }
        }
        return &Value;
    };
    return otherCell();
}

TQVNAdvancedFieldType TQVNExprNodeField::GetDataType() {
    TQVNAdvancedFieldType result = aftUnknown;
    if (LCursor && FFieldNo >= 0 && FFieldNo < LCursor->FFieldDefs.Count())
        result = LCursor->FFieldDefs.GetFieldDef(FFieldNo)->AdvancedFieldType;
    else if (LAO && FFieldNo >= 0)
        result = LAO->GetFieldType(FFieldNo);
    if (result == aftUnknown) throw EQVNException(30284, "Cannot determine expression type");
    return result;
}

void TQVNExprNodeField::ReplacePseudonyms(const TQVNSelectList& SelectList) {
    // A qualified name is a table's column, never an alias.
    if (!FTableName.empty()) return;
    for (const auto& item : SelectList) {
        if (!SameUpperCaseAnsiText(FFieldName, item->Pseudonym)) continue;
        if (!FTableName.empty() && !SameUpperCaseAnsiText(FTableName, item->TableName)) continue;
        if (item->IsExpression) continue;
        FFieldName = item->FieldName;
        FTableName = item->TableName;
    }
}

bool TQVNExprNodeField::CanBeUsedInGroupBy(const TQVNAO* GroupAO, const TQVNIntegerArray& GroupFields) {
    // The enclosing query's column holds one value for all the groups.
    if (FGetFromParent) return true;
    // The column this node is bound to, not its name: a joined column's
    // name in the grouping operator is not the one written.
    return LAO == GroupAO && GroupFields.IsValueExists(FFieldNo);
}

void TQVNExprNodeField::FillItem(TQVNSelectListItem& Item) const {
    Item.TableName = FTableName;
    Item.FieldName = FFieldName;
}

std::unique_ptr<TQVNExprNodeField> TQVNExprNodeField::CopyBound() const {
    auto copy = std::make_unique<TQVNExprNodeField>(nullptr, FFieldName, FTableName);
    copy->LCursor = LCursor;
    copy->LAO = LAO;
    copy->LRecordBuffer = LRecordBuffer;
    copy->FFieldNameInAO = FFieldNameInAO;
    copy->FFieldNo = FFieldNo;
    copy->FFieldOffsetInBuffer = FFieldOffsetInBuffer;
    copy->FFieldType = FFieldType;
    copy->FBaseFieldType = FBaseFieldType;
    copy->FFieldSize = FFieldSize;
    copy->FFieldPrecision = FFieldPrecision;
    copy->FGetFromParent = FGetFromParent;
    copy->FScanOnlyVisibleFieldsInAO = FScanOnlyVisibleFieldsInAO;
    return copy;
}

// ---- unit routines ----

void ExtractListItem(std::string_view Text, int32_t& Pos, std::string& Item) {
    size_t start = Pos > 0 ? static_cast<size_t>(Pos - 1) : 0;
    if (start > Text.size()) start = Text.size();
    // ';' never occurs inside a CP932 double-byte character, whose trail bytes are 0x40 and up.
    size_t end = Text.find(';', start);
    const bool hasSeparator = end != std::string_view::npos;
    if (!hasSeparator) end = Text.size();
    std::string_view piece = Text.substr(start, end - start);
    while (!piece.empty() && static_cast<unsigned char>(piece.front()) <= ' ') piece.remove_prefix(1);
    while (!piece.empty() && static_cast<unsigned char>(piece.back()) <= ' ') piece.remove_suffix(1);
    Item.assign(piece);
    Pos = static_cast<int32_t>(end + (hasSeparator ? 2 : 1));
}

void SplitSemicolonList(std::vector<std::string>& List, std::string_view Text) {
    List.clear();
    int32_t pos = 1;
    std::string item;
    while (static_cast<size_t>(pos) <= Text.size()) {
        ExtractListItem(Text, pos, item);
        List.push_back(UpperCaseAnsiText(item));
    }
}

TQVNDataOperator MirrorComparisonOperator(TQVNDataOperator Op) {
    switch (Op) {
        case doEQ:
        case doNE: return Op;
        case doGT: return doLT;
        case doLT: return doGT;
        case doGE: return doLE;
        case doLE: return doGE;
        default: return doUNDEFINED;
    }
}

TQVNDataOperator NegateComparisonOperator(TQVNDataOperator Op) {
    switch (Op) {
        case doEQ: return doNE;
        case doNE: return doEQ;
        case doGT: return doLE;
        case doLT: return doGE;
        case doGE: return doLT;
        case doLE: return doGT;
        default: return doUNDEFINED;
    }
}

void CheckResultDateTimeValue(const TQVNVariant& Value) {
    if (Value.IsNull() || !Value.IsDateTimeDataType()) return;
    static const int32_t kFirstDay = DateTimeToQVNDate(platform::EncodeDate(1, 1, 1));
    static const int32_t kLastDay = DateTimeToQVNDate(platform::EncodeDate(9999, 12, 31));
    constexpr int32_t kMSecsPerDay = 86400000;
    const TQVNBaseFieldType type = Value.DataType();
    const TQVNDateTime moment = type == bftDate   ? TQVNDateTime{Value.AsQVNDate(), 0}
                                : type == bftTime ? TQVNDateTime{kFirstDay, Value.AsQVNTime()}
                                                  : Value.AsQVNDateTime();
    if (moment.Date < kFirstDay || moment.Date > kLastDay || moment.Time < 0 || moment.Time >= kMSecsPerDay)
        throw EQVNException(kQVNErrorDateTimeOutOfRange, "Date or time value out of range for type '%s'",
                            {BaseFieldTypeToSQLName(type)});
}
