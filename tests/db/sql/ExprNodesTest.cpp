// The node protocol's defaults, constants, fields over the fixture cursor and
// operators, and the shared routines of the expression unit.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ExprNodeFixture.h"
#include "db/foundation/QVNMemory.h"
#include "platform/os/Exception.h"

using namespace exprtest;

namespace {

// ---- operators and routines ----

TEST(ExprRoutines, OperatorCodesKeepTheirOrdinalsAndTexts) {
    // The codes are compared with plain numbers, so an operator inserted or removed between two of
    // the checked ones fails the later checks but not the earlier ones: one added after
    // doISNOTNULL leaves 18 alone and moves doADD off 21.
    EXPECT_EQ(doEQ, 1);
    EXPECT_EQ(doISNOTNULL, 18);
    EXPECT_EQ(doADD, 21);
    EXPECT_EQ(doCOUNTALL, 39);
    EXPECT_EQ(doROWNUM, 49);
    EXPECT_EQ(doSQRT, 65);
    EXPECT_EQ(DataOperatorToText(doNE), "<>");
    EXPECT_EQ(DataOperatorToText(doNOTLIKE), "NOT LIKE");
    EXPECT_EQ(DataOperatorToText(doCONCAT), "||");
    EXPECT_EQ(DataOperatorToText(doCOUNTALL), "COUNT(*)");
    // An operator without a text of its own yields the word "unknown" instead of an exception or
    // an empty string, so a caller cannot take a non-empty answer as proof that the operator has
    // SQL text.
    EXPECT_EQ(DataOperatorToText(doIN), "unknown");
    EXPECT_EQ(DataOperatorToText(doSQRT), "unknown");
}

TEST(ExprRoutines, MirrorAndNegateComparisonOperators) {
    // Mirroring keeps the meaning when the operands change sides: 3 > 2 becomes 2 < 3. Negating
    // gives the complement on the same sides: NOT (a > b) is a <= b. An operator with no such
    // partner, LIKE here, gives doUNDEFINED for both, which a caller has to test for before using
    // the result.
    struct Row {
        TQVNDataOperator op, mirrored, negated;
    } rows[] = {
        {doEQ, doEQ, doNE},   {doNE, doNE, doEQ},   {doGT, doLT, doLE},
        {doLT, doGT, doGE},   {doGE, doLE, doLT},   {doLE, doGE, doGT},
        {doLIKE, doUNDEFINED, doUNDEFINED},         {doUNDEFINED, doUNDEFINED, doUNDEFINED},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(MirrorComparisonOperator(r.op), r.mirrored) << int(r.op);
        EXPECT_EQ(NegateComparisonOperator(r.op), r.negated) << int(r.op);
    }
}

TEST(ExprRoutines, SemicolonListsAreTrimmedAndUpperCasedInAsciiOnly) {
    // An empty text gives no items at all and a separator at the end adds none, but two separators
    // in a row do give an empty item: "a;;b" has three items, "name;" just one.
    struct Row {
        std::string text;
        std::vector<std::string> items;
    } rows[] = {
        {"", {}},
        {"a;;b", {"A", "", "B"}},
        {"x; y ;z", {"X", "Y", "Z"}},
        {"name;", {"NAME"}},
        {"\t q\r\n;city", {"Q", "CITY"}},
        // A CP932 trail byte that reads as 'a' is no letter to fold.
        {"\x83\x61x;\xE4", {"\x83\x61X", "\xE4"}},
    };
    for (const Row& r : rows) {
        // The list starts with an entry in it to show that SplitSemicolonList replaces the
        // contents. If it appended, "stale" would come first in each result, even for the empty
        // text.
        std::vector<std::string> items{"stale"};
        SplitSemicolonList(items, r.text);
        EXPECT_EQ(items, r.items) << r.text;
    }
}

TEST(ExprRoutines, ExtractListItemMovesPastTheSeparator) {
    // Positions count from 1. In " ab ; cd" the separator is the fifth character, so after the
    // first item pos is 6, the blank before "cd". The blanks around an item are trimmed from it
    // but still counted in the position.
    int32_t pos = 1;
    std::string item;
    ExtractListItem(" ab ; cd", pos, item);
    EXPECT_EQ(item, "ab");
    EXPECT_EQ(pos, 6);
    ExtractListItem(" ab ; cd", pos, item);
    EXPECT_EQ(item, "cd");
    // The text has 8 characters. After the last item pos lies beyond them, which is how a loop
    // over the list sees that it is done; how far beyond is left open.
    EXPECT_GT(pos, 8);
}

// ---- base protocol ----

// A string-typed leaf of a given size.
class SizedNode : public TQVNExprNode {
public:
    // Size and type are fixed by the test, so what a parent derives from its children can be
    // checked without any real data behind them.
    explicit SizedNode(int32_t size, TQVNAdvancedFieldType type = aftString)
        : TQVNExprNode(false, false), FSize(size), FType(type) {}
    TQVNVariant* GetDataValue() override { return &Value; }
    TQVNAdvancedFieldType GetDataType() override { return FType; }
    int32_t GetDataSize() override { return FSize; }
    // The counter shows how many children a parent's scan really asked, which the returned answer
    // alone would not tell.
    bool IsAggregated() override {
        ++Asked;
        return Aggregated;
    }
    void Init() override { ++Inits; }
    void SetCountAll(int64_t) override { ++CountAlls; }

    int32_t FSize;
    TQVNAdvancedFieldType FType;
    bool Aggregated = false;
    int Asked = 0, Inits = 0, CountAlls = 0;
};

// Overrides nothing but GetDataValue, so type, size, aggregation and the binding questions are
// answered by TQVNExprNode's own code.
class Plain : public TQVNExprNode {
public:
    using TQVNExprNode::TQVNExprNode;
    TQVNVariant* GetDataValue() override { return &Value; }
};

TEST(ExprNodeBase, TypeIsTheCommonTypeOfTheChildrenFromLeftToRight) {
    // The common type is folded over the list: smallint with integer gives integer, and that with
    // largeint gives largeint. No children, or a pair without a common type such as BLOB and
    // integer, ends in error 30283 rather than in an aftUnknown result.
    struct Row {
        std::vector<TQVNAdvancedFieldType> children;
        TQVNAdvancedFieldType type;  // aftUnknown: 30283
    } rows[] = {
        {{}, aftUnknown},
        {{aftInteger}, aftInteger},
        {{aftInteger, aftDouble}, aftDouble},
        {{aftSmallint, aftInteger, aftLargeint}, aftLargeint},
        {{aftString, aftDate}, aftString},
        {{aftBlob, aftInteger}, aftUnknown},
    };
    for (const Row& r : rows) {
        Plain node(doADD, false, false);
        // The node takes ownership of the children passed as raw pointers and frees them at the
        // end of the round.
        for (TQVNAdvancedFieldType t : r.children) node.AddChild(new SizedNode(0, t));
        if (r.type == aftUnknown)
            EXPECT_EQ(CodeOf([&] { node.GetDataType(); }), 30283);
        else
            EXPECT_EQ(node.GetDataType(), r.type);
    }
}

TEST(ExprNodeBase, SizeSumsChildrenOnlyForStringAdditionConcatenationAndCast) {
    // The children measure 3 and 4, so a summed size is 7. Both conditions must hold: doMUL on
    // strings and doADD on integers each give 0.
    struct Row {
        TQVNDataOperator op;
        TQVNAdvancedFieldType type;
        int32_t size;
    } rows[] = {
        {doADD, aftString, 7}, {doCONCAT, aftString, 7}, {doCAST, aftWideString, 7},
        {doMUL, aftString, 0}, {doADD, aftInteger, 0},   {doEQ, aftString, 0},
    };
    for (const Row& r : rows) {
        Plain node(r.op, new SizedNode(3, r.type), new SizedNode(4, r.type), false, false);
        EXPECT_EQ(node.GetDataSize(), r.size) << int(r.op);
    }
    // A sum past the 32-bit range is an error, never a wrapped size.
    Plain huge(doCONCAT, new SizedNode(std::numeric_limits<int32_t>::max()), new SizedNode(1), false, false);
    // The sum here is 2147483647 + 1, one more than an int32_t can hold.
    EXPECT_THROW(huge.GetDataSize(), platform::EIntOverflow);
}

TEST(ExprNodeBase, DefaultsOfTheProtocol) {
    auto* first = new SizedNode(0);
    auto* second = new SizedNode(0);
    auto* third = new SizedNode(0);
    // The aggregated child is the middle one, so the test can tell a scan that stops there from
    // one that goes on to the third.
    second->Aggregated = true;
    Plain node(doADD, first, second, third, false, false);
    EXPECT_TRUE(node.IsAggregated());
    EXPECT_EQ(third->Asked, 0) << "the scan ends at the first aggregated child";
    node.Init();
    // Init, unlike SetCountAll below, is passed on to the children, once to each of the three.
    EXPECT_EQ(first->Inits + second->Inits + third->Inits, 3);
    node.SetCountAll(10);
    EXPECT_EQ(first->CountAlls + second->CountAlls + third->CountAlls, 0) << "SetCountAll stays at the node";
    EXPECT_EQ(node.GetPrecision(), 0);
    EXPECT_FALSE(node.IsAggregatedCountAll());
    EXPECT_EQ(node.GetSubqueryFieldValue(0), nullptr);
    // A node without children answers the binding questions from its defaults, and null operators
    // and cursors are accepted as arguments here. With children, the GROUP BY answer depends on
    // them, as the sums at the end of the last test show.
    Plain leaf(false, false);
    EXPECT_TRUE(leaf.CanBeAssigned(nullptr, nullptr, nullptr, false));
    EXPECT_TRUE(leaf.CanBeUsedInGroupBy(nullptr, TQVNIntegerArray()));
    EXPECT_FALSE(leaf.IsJoinCondition(nullptr, nullptr));
}

// ---- constants ----

TEST(ExprConst, TypeAndSize) {
    // Sizes are in bytes, not characters: two UTF-16 characters give 4, just as two double-byte
    // ones do. Types that are not text report 0, and so does a NULL of a text type.
    struct Row {
        TQVNExprNodeConst* node;
        TQVNAdvancedFieldType type;
        int32_t size;
    } rows[] = {
        {Int(5), aftInteger, 0},
        {Int64(5), aftLargeint, 0},
        {Dbl(1.5), aftDouble, 0},
        {Logical(true), aftBoolean, 0},
        {Str("abc"), aftString, 3},
        {Str("\x93\xFA\x96\x7B"), aftString, 4},  // two double-byte characters
        {WStr(u"\u65E5\u672C"), aftWideString, 4},
        {Null(bftVarchar), aftString, 0},
    };
    for (const Row& r : rows) {
        // The table holds raw pointers, so each node gets its owner here, at the start of its
        // round, and is freed at the end of it.
        std::unique_ptr<TQVNExprNodeConst> node(r.node);
        EXPECT_EQ(node->GetDataType(), r.type);
        EXPECT_EQ(node->GetDataSize(), r.size);
        // The constant hands out its own Value and not a copy, so the pointer is good only as long
        // as the node lives.
        EXPECT_EQ(node->GetDataValue(), &node->Value);
        EXPECT_TRUE(node->CanBeAssigned(nullptr, nullptr, nullptr, true));
    }
}

TEST(ExprConst, LikePatternsThatAPrefixComparisonCanServe) {
    // A pattern qualifies when its one '%' is the last character, at least one character stands
    // before it and no '_' occurs. Then LIKE 'AB%' means the same as comparing the first two
    // characters with "AB". "%" leaves nothing to compare, and "AB" without the wildcard is no
    // prefix search.
    struct Row {
        TQVNExprNodeConst* node;
        bool qualifies;
    } rows[] = {
        {Str("AB%"), true},
        {Str("A%"), true},
        {WStr(u"\u65E5%"), true},
        // 0x83 0x5F is one katakana character, its trail byte no '_'.
        {Str("\x83\x5F%"), true},
        {Str("A_%"), false},
        {Str("_B%"), false},
        {Str("%AB"), false},
        {Str("A%B%"), false},
        {Str("%"), false},
        {Str("AB"), false},
        {Str(""), false},
        {Str("%%"), false},
        {Str("A%%"), false},
        {Str("AB_"), false},
        {Str("\x83\x5F%A"), false},
        {WStr(u"A_%"), false},
        {Null(bftVarchar), false},
        {Int(5), false},
    };
    for (const Row& r : rows) {
        std::unique_ptr<TQVNExprNodeConst> node(r.node);
        EXPECT_EQ(node->IsLikePatternEqualToPartialComparePattern(), r.qualifies) << node->Value.AsAnsiString();
    }
}

// ---- node blocks ----

// Nodes of every size take blocks that nodes of other kinds gave back: a
// block handed out twice, or one too small for the node that takes it,
// shows as a wrong value in a node still alive.
std::vector<std::unique_ptr<TQVNExprNode>> MakeMixedNodes(int count, int shift) {
    std::vector<std::unique_ptr<TQVNExprNode>> nodes;
    for (int i = 0; i < count; ++i) {
        // Position and shift together choose the kind, so a node's expected content follows from
        // its index alone. With shift 1, position 3 holds an integer constant, since (3 + 1) % 4
        // is 0. ExpectMixedNode has to use the same formula and the same order of cases.
        switch ((i + shift) % 4) {
            case 0: nodes.emplace_back(Int(i)); break;
            case 1:
                // Both names carry the index, so a block shared by two field nodes shows as a name
                // with the wrong number.
                nodes.emplace_back(new TQVNExprNodeField(nullptr, "a_long_column_name_" + std::to_string(i),
                                                         "a_long_table_name_" + std::to_string(i)));
                break;
            // This kind brings two child nodes with it, so creating or freeing one comparison
            // takes or gives back several blocks.
            case 2: nodes.emplace_back(new TQVNExprNodeComparison(doLT, Int(i), Str(std::to_string(i)), true, false, false)); break;
            default: nodes.emplace_back(new TQVNExprNodeBoolean(doNOT, Int(-i), true, false)); break;
        }
    }
    return nodes;
}

// The shift must be the one the nodes were made with: the kind is not checked before the
// static_cast, so another shift would read a node as a class it is not. A failed ASSERT leaves
// this function only, and the test goes on with the next node.
void ExpectMixedNode(const TQVNExprNode* node, int i, int shift) {
    switch ((i + shift) % 4) {
        case 0: ASSERT_EQ(node->Value.AsInteger(), i); break;
        case 1: {
            // The cast rests on case 1 being the one case in which MakeMixedNodes creates a field
            // node.
            const auto* field = static_cast<const TQVNExprNodeField*>(node);
            ASSERT_EQ(field->FFieldName, "a_long_column_name_" + std::to_string(i));
            ASSERT_EQ(field->FTableName, "a_long_table_name_" + std::to_string(i));
            break;
        }
        case 2:
            ASSERT_EQ(node->Operator, doLT);
            ASSERT_EQ(node->Child(0)->Value.AsInteger(), i);
            ASSERT_EQ(node->Child(1)->Value.AsAnsiString(), std::to_string(i));
            break;
        default:
            ASSERT_EQ(node->Operator, doNOT);
            // The child holds the negated index, so it differs from the constants of the other
            // kinds at every index but 0.
            ASSERT_EQ(node->Child(0)->Value.AsInteger(), -i);
            break;
    }
}

void ExpectMixedNodes(const std::vector<std::unique_ptr<TQVNExprNode>>& nodes, int shift) {
    // The index is the expected value, so nodes must stay at the positions they were created at.
    // Freed nodes are left as empty pointers and skipped, not removed from the vector.
    for (size_t n = 0; n < nodes.size(); ++n)
        if (nodes[n]) ExpectMixedNode(nodes[n].get(), static_cast<int>(n), shift);
}

TEST(ExprNodeBlocks, NodesOfEveryKindReuseTheBlocksOthersGaveBack) {
    // More nodes than a thread keeps blocks of one size, so that some go
    // back to the heap and some are kept.
    constexpr int kCount = 700;
    std::vector<std::unique_ptr<TQVNExprNode>> older = MakeMixedNodes(kCount, 0);
    // Each round moves the kinds one place on. Shift 4 falls together with shift 0 again, because
    // the kind is taken modulo 4.
    for (int shift = 1; shift <= 4; ++shift) {
        // Every other node freed, then a batch whose kinds fall on other
        // places while the rest of the older batch is alive.
        for (size_t n = 0; n < older.size(); n += 2) older[n].reset();
        std::vector<std::unique_ptr<TQVNExprNode>> fresh = MakeMixedNodes(kCount, shift);
        ExpectMixedNodes(fresh, shift);
        // The older batch was made one round earlier, hence shift - 1. It is checked after the new
        // batch has been filled in, when a block given out twice would already have been
        // overwritten.
        ExpectMixedNodes(older, shift - 1);
        // The move frees the odd-numbered nodes still left of the older batch, so the next round
        // starts with those blocks given back too.
        older = std::move(fresh);
    }
    // The last batch was made with shift 4, the final value of the loop.
    ExpectMixedNodes(older, 4);
}

TEST(ExprNodeBlocks, NodesCrossThreadsAndAThreadEndsWithBlocksKept) {
    std::vector<std::unique_ptr<TQVNExprNode>> fromWorker;
    std::vector<std::unique_ptr<TQVNExprNode>> fromMain = MakeMixedNodes(300, 1);
    // The worker fills one vector and empties the other by reference. The main thread leaves both
    // alone until the join, so they need no lock.
    std::thread worker([&] {
        fromWorker = MakeMixedNodes(300, 2);
        // The main thread's nodes freed here, and blocks of the worker's
        // own kept when it ends.
        fromMain.clear();
        // This batch is created and freed on the worker itself, as the last thing it does, so that
        // its blocks were given back just before the thread ends.
        MakeMixedNodes(300, 3).clear();
    });
    worker.join();
    // The thread that allocated these nodes is gone, yet the nodes must still hold their values
    // and, on the next line, be freed by another thread.
    ExpectMixedNodes(fromWorker, 2);
    fromWorker.clear();
    // A new batch after all the freeing shows whether blocks that crossed threads can be used
    // again on this one.
    std::vector<std::unique_ptr<TQVNExprNode>> again = MakeMixedNodes(300, 0);
    ExpectMixedNodes(again, 0);
}

// ---- children ----

// A child that counts its own end, so that a child freed twice, never, or
// while still listed shows in the count (and under the sanitizer).
int gChildrenFreed = 0;
class TCountedChild final : public TQVNExprNode {
public:
    // The tag is kept in the node's Value, where Tags reads it back to identify the child.
    explicit TCountedChild(int32_t Tag) : TQVNExprNode(false, false) { Value.SetAsInteger(Tag); }
    ~TCountedChild() override { ++gChildrenFreed; }
    TQVNVariant* GetDataValue() override { return &Value; }
};

std::vector<int32_t> Tags(const TQVNExprNode& Node) {
    std::vector<int32_t> tags;
    // An empty slot is reported as -1, a tag the tests never give, so a hole in the list cannot
    // pass for a child.
    for (const auto& child : Node.Children) tags.push_back(child ? child->Value.AsInteger() : -1);
    return tags;
}

// To is not included: Range(0, 3) gives 0, 1, 2, and equal bounds give an empty list.
std::vector<int32_t> Range(int32_t From, int32_t To) {
    std::vector<int32_t> tags;
    for (int32_t i = From; i < To; ++i) tags.push_back(i);
    return tags;
}

// One or two children live inside the node, a longer list in a block of
// its own; lists of every length keep their order and free each child once,
// whether they grow, lose one or are replaced.
TEST(ExprChildren, ListsOfEveryLengthKeepOrderAndFreeEachChildOnce) {
    for (const int32_t count : {0, 1, 2, 3, 4, 5, 9, 64, 65, 300}) {
        SCOPED_TRACE(count);
        // The counter is global and keeps its value between rounds, so it has to start from zero
        // for each length.
        gChildrenFreed = 0;
        {
            // The node sits in an inner block so that its destructor has run, and freed the
            // remaining children, before the final count is checked.
            TQVNExprNodeBoolean node(doAND, true, false, std::string());
            for (int32_t i = 0; i < count; ++i) node.AddChild(new TCountedChild(i));
            ASSERT_EQ(node.ChildCount(), count);
            EXPECT_EQ(Tags(node), Range(0, count));
            if (count > 0) {
                EXPECT_EQ(node.Children.back()->Value.AsInteger(), count - 1);
                EXPECT_EQ(node.Child(count - 1), node.Children[static_cast<size_t>(count - 1)].get());
            }
            // Valid indexes end at count - 1. For an empty node even Child(0) throws.
            EXPECT_THROW(node.Child(count), platform::EListError);
            // The first, a middle and the last child go; the rest move up.
            if (count >= 3) {
                // A plain vector goes through the same steps and serves as the model. With 5
                // children, 0 1 2 3 4 becomes 1 2 3 4, then 1 2 4 without the one at index 2, then
                // 1 2.
                std::vector<int32_t> expected = Range(0, count);
                node.Children.erase(node.Children.begin());
                expected.erase(expected.begin());
                // The index is taken from the model's size before the model itself is shortened,
                // so both lists lose the element at the same place.
                node.Children.erase(node.Children.begin() + static_cast<std::ptrdiff_t>(expected.size() / 2));
                expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(expected.size() / 2));
                node.Children.erase(node.Children.end() - 1);
                expected.pop_back();
                EXPECT_EQ(Tags(node), expected);
                // Erasing frees the child at once and does not leave it for the node's destructor.
                EXPECT_EQ(gChildrenFreed, 3);
                // Room freed by erase is taken again by the next child.
                node.AddChild(new TCountedChild(1000));
                expected.push_back(1000);
                EXPECT_EQ(Tags(node), expected);
            }
        }
        // From three children on, the extra child tagged 1000 was added as well, so a count of 3
        // ends with 4 freed and a count of 2 with 2.
        EXPECT_EQ(gChildrenFreed, count + (count >= 3 ? 1 : 0));
    }
}

TEST(ExprChildren, AListTakesAVectorsChildrenAndHandsItsOwnOver) {
    for (const int32_t before : {0, 2, 7}) {
        for (const int32_t after : {0, 1, 2, 3, 70}) {
            SCOPED_TRACE(std::to_string(before) + " then " + std::to_string(after));
            gChildrenFreed = 0;
            TQVNExprNodeBoolean node(doOR, true, false, std::string());
            for (int32_t i = 0; i < before; ++i) node.AddChild(new TCountedChild(i));
            std::vector<std::unique_ptr<TQVNExprNode>> replacement;
            // The replacements are tagged from 100, so a child left over from before, tagged 0 to
            // 6, would be recognised in the result.
            for (int32_t i = 0; i < after; ++i) replacement.emplace_back(new TCountedChild(100 + i));
            // The children there before are freed; the vector is left empty.
            node.Children = std::move(replacement);
            EXPECT_TRUE(replacement.empty());
            EXPECT_EQ(gChildrenFreed, before);
            EXPECT_EQ(Tags(node), Range(100, 100 + after));
            // TakeAll hands ownership to the caller and frees nothing, so the children must still
            // be readable through the returned vector while the node's own list is empty.
            std::vector<std::unique_ptr<TQVNExprNode>> taken = node.Children.TakeAll();
            EXPECT_TRUE(node.Children.empty());
            ASSERT_EQ(static_cast<int32_t>(taken.size()), after);
            for (int32_t i = 0; i < after; ++i) EXPECT_EQ(taken[static_cast<size_t>(i)]->Value.AsInteger(), 100 + i);
            // An emptied list grows again from nothing.
            node.AddChild(new TCountedChild(7));
            EXPECT_EQ(Tags(node), std::vector<int32_t>{7});
            taken.clear();
            // The child tagged 7 still belongs to the node and is not counted. With 2 before and 3
            // after, the total is 5.
            EXPECT_EQ(gChildrenFreed, before + after);
        }
    }
}

TEST(ExprConst, TruncationDropsOneWholeCharacterAndKeepsTheKind) {
    std::unique_ptr<TQVNExprNodeConst> ansi(Str("AB%"));
    ansi->TruncateForPartialCompare();
    EXPECT_EQ(ansi->Value.DataType(), bftVarchar);
    EXPECT_EQ(ansi->Value.AsAnsiString(), "AB");

    // Taking off a single byte would leave 0x96, the first half of a character. This text also has
    // no '%', and its last character goes all the same: the method does not look at what it drops,
    // so whether the pattern qualifies has to be settled beforehand.
    std::unique_ptr<TQVNExprNodeConst> doubleByte(Str("\x93\xFA\x96\x7B"));
    doubleByte->TruncateForPartialCompare();
    EXPECT_EQ(doubleByte->Value.AsAnsiString(), "\x93\xFA");

    std::unique_ptr<TQVNExprNodeConst> wide(WStr(u"\u65E5%"));
    wide->TruncateForPartialCompare();
    EXPECT_EQ(wide->Value.DataType(), bftWideVarchar);
    EXPECT_EQ(wide->Value.AsWideString(), u"\u65E5");
}

TEST(ExprConst, CaseOfTheText) {
    // Digits and blanks do not count against either case, while mixed letters make both answers
    // false, and so does a number. The trail byte of the full-width B is 0x61, an ASCII 'a', so a
    // check byte by byte would find a lower-case letter in it.
    struct Row {
        TQVNExprNodeConst* node;
        bool upper, lower;
    } rows[] = {
        {Str("ABC 1"), true, false},
        {Str("abc 1"), false, true},
        {Str("AbC"), false, false},
        {Str("\x82\x60\x82\x61"), true, false},  // full-width AB
        {WStr(u"\u00C4B"), true, false},
        {WStr(u"\u00E4b"), false, true},
        {Int(1), false, false},
    };
    for (const Row& r : rows) {
        std::unique_ptr<TQVNExprNodeConst> node(r.node);
        EXPECT_EQ(node->IsUpperCase(), r.upper) << node->Value.AsAnsiString();
        EXPECT_EQ(node->IsLowerCase(), r.lower) << node->Value.AsAnsiString();
    }
}

// ---- fields over a cursor ----

class ExprFieldTest : public ::testing::Test {
protected:
    std::unique_ptr<TQVNExprNodeField> Field(const std::string& name, const std::string& table = "") {
        // The node is bound to the fixture's cursor from its construction and keeps a pointer to
        // it, so it must not outlive the fixture. An empty table name means an unqualified column.
        return std::make_unique<TQVNExprNodeField>(&cursor, name, table);
    }
    FixtureCursor cursor;
};

TEST_F(ExprFieldTest, ReadsEachScalarTypeLinkedToTheRecordBytes) {
    uint8_t* record = cursor.FCurrentRecordBuffer;
    cursor.SetInt(record, fI, -7);
    // The value needs more than 32 bits, so a read through a narrower type would not give the same
    // text.
    cursor.SetInt(record, fL, 5000000000);
    TQVNVariant d;
    d.SetAsDouble(2.25);
    cursor.Set(record, fD, d);
    cursor.SetText(record, fS, "abc");
    cursor.SetWide(record, fW, u"\u65E5\u672C");
    cursor.SetInt(record, fSM, 12);
    TQVNVariant b;
    b.SetAsLogical(true);
    cursor.Set(record, fB, b);

    struct Row {
        // Some names are written in lower case although the fields are I, L, S and so on: the
        // lookup ignores case.
        const char* name;
        TQVNBaseFieldType base;
        std::string text;
    } rows[] = {
        {"I", bftSignedInt32, "-7"}, {"l", bftSignedInt64, "5000000000"}, {"D", bftDouble, "2.25"},
        {"s", bftVarchar, "abc"},    {"SM", bftSignedInt16, "12"},
    };
    for (const Row& r : rows) {
        auto node = Field(r.name);
        TQVNVariant* v = node->GetDataValue();
        EXPECT_EQ(v->DataType(), r.base) << r.name;
        EXPECT_EQ(v->AsAnsiString(), r.text) << r.name;
        EXPECT_TRUE(v->IsDataLinked()) << r.name;
        // The value points straight into the record at the field's offset and is not copied, so it
        // follows whatever the record holds at that place.
        EXPECT_EQ(v->pData(), record + node->FFieldOffsetInBuffer) << r.name;
    }
    EXPECT_EQ(Field("W")->GetDataValue()->AsWideString(), u"\u65E5\u672C");
    EXPECT_TRUE(Field("B")->GetDataValue()->AsLogical());
    EXPECT_EQ(Field("I")->GetDataType(), aftInteger);
    // The size of a string field is the room its definition reserves in the record, not the length
    // of the text stored at the moment.
    EXPECT_EQ(Field("S")->GetDataSize(), cursor.FFieldDefs.GetFieldDef(fS)->MemoryDataSize);
}

TEST_F(ExprFieldTest, TheNullBitWinsOverTheBytes) {
    uint8_t* record = cursor.FCurrentRecordBuffer;
    cursor.SetInt(record, fI, 42);
    // The null flags are bits in the record buffer, numbered by field. Setting one leaves the
    // stored 42 untouched, which is why the same node reads 42 again once the bit is cleared: the
    // flag is looked up at each read.
    SetBufferBit(true, fI, record);
    auto node = Field("I");
    EXPECT_TRUE(node->GetDataValue()->IsNull());
    SetBufferBit(false, fI, record);
    EXPECT_EQ(node->GetDataValue()->AsInteger(), 42);
}

// The caller may change the value a read hands it (a cast in place, a
// setter into the slot): the next row's read borrows the record's cell
// again, gives back any block the change made, and a NULL comes out typed
// as the field.
TEST_F(ExprFieldTest, ARowReadAfterTheCallerChangedTheValueBorrowsTheCellAgain) {
    uint8_t* record = cursor.FCurrentRecordBuffer;
    cursor.SetInt(record, fI, 42);
    auto node = Field("I");
    // The total is taken before the first read. A linked value needs no block of its own, so after
    // all the changes below the total has to come back to exactly this figure.
    const int64_t blocks = QVNMemoryManager().TotalMemAllocated();
    const auto expectCell = [&](const char* step) {
        SCOPED_TRACE(step);
        TQVNVariant* v = node->GetDataValue();
        EXPECT_EQ(v->DataType(), bftSignedInt32);
        EXPECT_EQ(v->AsInteger(), 42);
        EXPECT_TRUE(v->IsDataLinked());
        EXPECT_EQ(v->pData(), record + node->FFieldOffsetInBuffer);
        return v;
    };
    TQVNVariant* v = expectCell("first read");
    // The text cannot stay in the four bytes of the integer cell, so the cast moves the value into
    // memory of its own. The next read has to release that memory and link to the record again.
    v->Cast(bftVarchar);
    EXPECT_EQ(v->AsAnsiString(), "42");
    v = expectCell("after a cast into a block");
    v->SetAsInteger(99);
    EXPECT_FALSE(v->IsDataLinked());
    v = expectCell("after a setter into the slot");
    // The setter changed the value object and not the cell it was linked to: the record still
    // holds 42, not 99.
    EXPECT_EQ(ReadUnaligned<int32_t>(record + node->FFieldOffsetInBuffer), 42);
    // The value is left as a double before the NULL is read, so the type check below fails if a
    // NULL merely keeps the type the value had last.
    v->Cast(bftDouble);
    SetBufferBit(true, fI, record);
    v = node->GetDataValue();
    EXPECT_TRUE(v->IsNull());
    EXPECT_EQ(v->DataType(), bftSignedInt32);
    EXPECT_EQ(v->DataSize(), 0);
    SetBufferBit(false, fI, record);
    expectCell("after a NULL");
    EXPECT_EQ(QVNMemoryManager().TotalMemAllocated(), blocks) << "a changed value's block was kept";
}

TEST_F(ExprFieldTest, VisibleAliasesResolveToTheFieldTheyShow) {
    cursor.SetText(cursor.FCurrentRecordBuffer, fS, "shown");
    auto node = Field("nick");
    // The alias is resolved when the node is constructed: the field number is already that of the
    // column behind it before any value is read.
    EXPECT_EQ(node->FFieldNo, fS);
    EXPECT_EQ(node->GetDataValue()->AsAnsiString(), "shown");
}

TEST_F(ExprFieldTest, OwnFieldsFollowInnerRecordsAndOuterReferencesOuterRecords) {
    uint8_t* first = cursor.FCurrentRecordBuffer;
    uint8_t* second = cursor.NewRecord();
    cursor.SetInt(first, fI, 1);
    cursor.SetInt(second, fI, 2);

    auto own = Field("I");
    // The second argument says whether the record belongs to the outer query. A node takes a
    // record only when that flag agrees with its own FGetFromParent, so one call can be sent to
    // all nodes of an expression.
    own->AssignCursorBuffer(second, true);
    EXPECT_EQ(own->GetDataValue()->AsInteger(), 1) << "an own column ignores outer records";
    own->AssignCursorBuffer(second, false);
    EXPECT_EQ(own->GetDataValue()->AsInteger(), 2);

    FixtureCursor inner;
    TQVNExprNodeField outer(nullptr, "I", "");
    // CanBeAssigned does more than answer: having found the column at the parent cursor only, it
    // sets FGetFromParent in the node.
    EXPECT_TRUE(outer.CanBeAssigned(nullptr, nullptr, &cursor, false));
    EXPECT_TRUE(outer.FGetFromParent);
    outer.AssignCursor(&inner, nullptr, &cursor);
    EXPECT_EQ(outer.LCursor, &cursor);
    EXPECT_EQ(outer.GetDataValue()->AsInteger(), 1);
    outer.AssignCursorBuffer(second, false);
    EXPECT_EQ(outer.GetDataValue()->AsInteger(), 1) << "an outer reference ignores inner records";
    outer.AssignCursorBuffer(second, true);
    EXPECT_EQ(outer.GetDataValue()->AsInteger(), 2);
    // An outer reference keeps its value while the inner query moves through its records, so there
    // it counts as a constant and not as a field.
    EXPECT_TRUE(TQVNExprNode::CanUseNodeAsConst(&outer));
    EXPECT_FALSE(TQVNExprNode::CanUseNodeAsField(&outer));
}

TEST_F(ExprFieldTest, BindingErrors) {
    TQVNExprNodeField unbound(nullptr, "I", "T");
    // Each use of a node without a binding has its own code: 30202 for binding without any cursor,
    // 30196 for reading the value and 30284 for asking the type.
    EXPECT_EQ(CodeOf([&] { unbound.AssignCursor(nullptr, nullptr, nullptr); }), 30202);
    EXPECT_EQ(CodeOf([&] { unbound.GetDataValue(); }), 30196);
    EXPECT_EQ(CodeOf([&] { unbound.GetDataType(); }), 30284);
    // With a cursor given, the constructor looks the column up at once, so an unknown name fails
    // here and not at the first read.
    EXPECT_EQ(CodeOf([&] { TQVNExprNodeField(&cursor, "NOPE", ""); }), 30115);
    FakeAO ao;
    ao.AddColumn("T", "OTHER", aftInteger, 4, 1);
    // The exception is caught by hand because its text is checked as well as its code: it must
    // name the column together with its table.
    try {
        unbound.AssignAO(&ao, nullptr, nullptr);
        FAIL() << "no error";
    } catch (const EQVNException& e) {
        EXPECT_EQ(e.NativeError, 30197);
        EXPECT_NE(std::string(e.what()).find("Field 'T.I' not found"), std::string::npos) << e.what();
    }
}

TEST_F(ExprFieldTest, OperatorBindingAndWhereAColumnCanBeRead) {
    FakeAO join;
    // The last two arguments are the value the column yields and its precision. Columns are
    // numbered from 0 in the order they are added.
    join.AddColumn("A", "ID", aftInteger, 4, 10, 3);
    join.AddColumn("B", "ID", aftInteger, 4, 20);
    join.AddColumn("B", "NAME", aftString, 30, 0);

    TQVNExprNodeField shared(nullptr, "ID", "");
    // An unqualified name that fits two columns is refused here, but TryAssignAO does not repeat
    // that check and would quietly take A.ID. The ambiguity therefore has to be ruled out before
    // binding.
    EXPECT_FALSE(shared.CanBeAssigned(&join, nullptr, nullptr, false)) << "two matches are ambiguous";
    EXPECT_TRUE(shared.TryAssignAO(&join)) << "binding takes the first match";
    EXPECT_EQ(shared.FFieldNo, 0);
    EXPECT_EQ(shared.FFieldNameInAO, "COL_ID");
    EXPECT_EQ(shared.FFieldPrecision, 3);

    // With the table given, the name fits B.ID alone, and upper or lower case makes no difference.
    // The 20 read below confirms that it is not the ID of A.
    TQVNExprNodeField qualified(nullptr, "id", "b");
    EXPECT_TRUE(qualified.CanBeAssigned(&join, nullptr, nullptr, true));
    EXPECT_FALSE(qualified.FGetFromParent);
    EXPECT_TRUE(join.LastUnhideChildrenOnly) << "a HAVING lookup unhides children only";
    qualified.AssignAO(&join, nullptr, nullptr);
    EXPECT_FALSE(join.LastUnhide) << "HAVING binds to visible columns only";
    EXPECT_TRUE(join.LastScanOnlyVisible);
    EXPECT_EQ(qualified.GetDataValue()->AsInteger(), 20);
    EXPECT_EQ(qualified.GetDataType(), aftInteger);

    FakeAO outerQuery;
    outerQuery.AddColumn("O", "X", aftLargeint, 8, 99);
    TQVNExprNodeField outer(nullptr, "X", "");
    // X is missing from the join, so the search goes on to the outer query's operator and marks
    // the node as an outer reference, which AssignAO then binds to that operator.
    EXPECT_TRUE(outer.CanBeAssigned(&join, &outerQuery, nullptr, false));
    EXPECT_TRUE(outer.FGetFromParent);
    outer.AssignAO(&join, &outerQuery, nullptr);
    EXPECT_EQ(outer.LAO, &outerQuery);
    EXPECT_EQ(outer.GetDataValue()->AsInt64(), 99);
    EXPECT_FALSE(TQVNExprNodeField(nullptr, "Y", "").CanBeAssigned(&join, &outerQuery, nullptr, false));
}

TEST_F(ExprFieldTest, LargeTextFieldsAreReadWholeThroughAStream) {
    uint8_t* current = cursor.FCurrentRecordBuffer;
    uint8_t* other = cursor.NewRecord();
    // The double-byte character lies behind 5000 other bytes, so a read that stops early or cuts
    // the last character in half shows in the comparison.
    cursor.SetLarge(other, fC, std::string(5000, 'x') + "\x93\xFA");
    std::u16string wide = u"\u65E5\u672C\u00E9";
    cursor.SetLarge(other, fWC, std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2));

    auto clob = Field("C");
    // The node is pointed at a record that is not the cursor's current one. The stream reads the
    // cursor's current record, so the node has to swap its own in for the length of the read.
    clob->AssignCursorBuffer(other, false);
    TQVNVariant* text = clob->GetDataValue();
    EXPECT_EQ(text->AsAnsiString(), std::string(5000, 'x') + "\x93\xFA");
    EXPECT_EQ(cursor.BufferSeenByStream, other) << "the stream reads the node's record";
    EXPECT_EQ(cursor.FCurrentRecordBuffer, current) << "and the cursor's record is put back";
    // After the read the cached data of the record just read is released, once and for that record
    // only.
    ASSERT_EQ(cursor.ClearedCaches.size(), 1u);
    EXPECT_EQ(cursor.ClearedCaches[0], other);

    auto wideClob = Field("WC");
    wideClob->AssignCursorBuffer(other, false);
    EXPECT_EQ(wideClob->GetDataValue()->AsWideString(), wide);

    cursor.FailStreams = true;
    // The failure comes in the middle of the read, while the node's record is swapped in, so
    // restoring the cursor's record must also happen when an exception passes through.
    EXPECT_EQ(CodeOf([&] { clob->GetDataValue(); }), 99999);
    EXPECT_EQ(cursor.FCurrentRecordBuffer, current) << "put back on failure too";
}

TEST_F(ExprFieldTest, BlobFieldsGiveTheirContentNotTheirSlot) {
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<char>(i);
    // Zero bytes stand alone, at the end and among all 256 byte values, so the length must come
    // from the stored size and not from a search for a terminator.
    const std::string cases[] = {std::string(1, '\0'), "A", std::string("ab\0", 3), all};
    // One node reads all the records in turn, so each read must fully replace the content of the
    // one before, also when the new one is shorter or longer.
    auto blob = Field("BL");
    for (const std::string& bytes : cases) {
        uint8_t* record = cursor.NewRecord();
        cursor.SetLarge(record, fBL, bytes);
        blob->AssignCursorBuffer(record, false);
        TQVNVariant* v = blob->GetDataValue();
        EXPECT_EQ(v->DataType(), bftBlob);
        EXPECT_FALSE(v->IsDataLinked()) << "a copy, not the record's slot";
        // The value's own size is one more than the content, 2 for "A". Code that wants the exact
        // bytes must not take DataSize as the length of the BLOB.
        EXPECT_EQ(v->DataSize(), static_cast<int32_t>(bytes.size()) + 1);
        EXPECT_EQ(v->AsVariant().AsAnsiString(), bytes) << "the variant holds exactly the BLOB's bytes";
    }
    uint8_t* empty = cursor.NewRecord();
    cursor.SetLarge(empty, fBL, "");
    blob->AssignCursorBuffer(empty, false);
    // Content of length zero is reported as NULL, not as an empty value.
    EXPECT_TRUE(blob->GetDataValue()->IsNull());
}

TEST_F(ExprFieldTest, PseudonymsReplaceFieldReferences) {
    TQVNSelectList list;
    auto add = [&](const std::string& table, const std::string& field, const std::string& alias, bool expr) {
        auto item = std::make_unique<TQVNSelectListItem>();
        item->TableName = table;
        item->FieldName = field;
        item->Pseudonym = alias;
        item->IsExpression = expr;
        list.push_back(std::move(item));
    };
    // The items are applied in list order to the node as it stands by then. N becomes T.NAME at
    // the first item and must end as T.NAME, although the second item's alias Name, taken alone,
    // would lead to U.CITY.
    add("T", "NAME", "n", false);
    add("U", "CITY", "Name", false);  // compared with the name replaced just before: no match
    // An expression has no column to put in place of its alias, so a reference to TOTAL stays as
    // it is.
    add("", "", "TOTAL", true);
    add("T", "NAME", "NAME", false);  // matches the replaced name and keeps it

    struct Row {
        std::string field, table, newField, newTable;
    } rows[] = {
        {"N", "", "NAME", "T"},
        // A qualified name stays the table's column (t.n beside n AS an alias
        // of t.name in ON t.id = u.id with t.x AS id).
        {"n", "t", "n", "t"},
        {"N", "X", "N", "X"},
        {"TOTAL", "", "TOTAL", ""},
        {"OTHER", "", "OTHER", ""},
    };
    for (const Row& r : rows) {
        TQVNExprNodeField node(nullptr, r.field, r.table);
        node.ReplacePseudonyms(list);
        EXPECT_EQ(node.FFieldName, r.newField) << r.field;
        EXPECT_EQ(node.FTableName, r.newTable) << r.field;
    }
    TQVNExprNodeField node(nullptr, "city", "U");
    TQVNSelectListItem item;
    // FillItem copies both names as written, without changing their case.
    node.FillItem(item);
    EXPECT_EQ(item.FieldName, "city");
    EXPECT_EQ(item.TableName, "U");
}

TEST_F(ExprFieldTest, GroupByListsNameTheLinksOfTheGroupingOperator) {
    TQVNAO group, other;
    TQVNIntegerArray fields;
    // The list holds link numbers of the grouping operator, here 1 and 3, so a column qualifies by
    // its number and not by its name.
    fields.Append(1);
    fields.Append(3);
    auto bound = [](TQVNAO* ao, int32_t fieldNo) {
        auto node = new TQVNExprNodeField(nullptr, "x", "");
        // Operator and field number are set directly, without a lookup, since the name "x" exists
        // nowhere. The caller takes ownership of the node returned.
        node->LAO = ao;
        node->FFieldNo = fieldNo;
        return node;
    };
    auto grouped = [&](TQVNExprNodeField* node) {
        std::unique_ptr<TQVNExprNodeField> owned(node);
        return owned->CanBeUsedInGroupBy(&group, fields);
    };
    EXPECT_TRUE(grouped(bound(&group, 3)));
    EXPECT_FALSE(grouped(bound(&group, 2)));
    // The same link number of another operator is another column.
    EXPECT_FALSE(grouped(bound(&other, 1)));
    // An outer reference is accepted although it has no operator and its number 0 is not in the
    // list: its value is the same for all rows of a group.
    TQVNExprNodeField* outer = bound(nullptr, 0);
    outer->FGetFromParent = true;
    EXPECT_TRUE(grouped(outer));
    // A compound expression is usable when its children are. The constant passes by itself, so the
    // field decides: link 1 is in the list, link 0 in the second sum is not.
    Plain sum(doADD, bound(&group, 1), Int(1), false, false);
    EXPECT_TRUE(sum.CanBeUsedInGroupBy(&group, fields));
    Plain other_sum(doADD, bound(&group, 0), Int(1), false, false);
    EXPECT_FALSE(other_sum.CanBeUsedInGroupBy(&group, fields));
}

}  // namespace
