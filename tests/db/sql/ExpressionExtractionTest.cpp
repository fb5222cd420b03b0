// Taking conditions apart: parts pushed down an operator tree, join key
// pairs, and the index scan conditions with the nodes they take out of the
// tree for a scan and give back afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/foundation/QVNTypesDefs.h"
#include "db/sql/QVNExpression.h"
#include "db/sql/QVNLexer.h"
#include "tests/db/sql/ExprNodeFixture.h"

using namespace exprtest;

namespace {

// The tree in one line: comparisons in parentheses, AND and OR with their
// operands, fields with their qualifier.
std::string Text(const TQVNExprNode* node) {
    // A null root is how an expression that has given all its nodes away shows up in the expected
    // texts.
    if (!node) return "<none>";
    // Names are put in upper case, so a.x in a condition is compared as A.X.
    if (const auto* f = dynamic_cast<const TQVNExprNodeField*>(node))
        return UpperCaseAnsiText(f->FTableName.empty() ? f->FFieldName : f->FTableName + "." + f->FFieldName);
    if (const auto* c = dynamic_cast<const TQVNExprNodeConst*>(node))
        return c->Value.IsNull() ? "NULL" : c->Value.AsAnsiString();
    // Both operands are read without a check, so a comparison node must have two children. IS NULL
    // is not such a node and prints in the general form below, as IS NULL[D].
    if (dynamic_cast<const TQVNExprNodeComparison*>(node))
        return "(" + Text(node->Children[0].get()) + " " + DataOperatorToText(node->Operator) + " " +
               Text(node->Children[1].get()) + ")";
    // The brackets keep an AND with one child visible: AND[(A.X = 1)] differs from (A.X = 1), and
    // the tests rely on telling the two apart.
    std::string text = DataOperatorToText(node->Operator) + "[";
    for (size_t i = 0; i < node->Children.size(); ++i) text += (i ? ", " : "") + Text(node->Children[i].get());
    return text + "]";
}

std::string Text(const TQVNExpression& expr) { return Text(expr.Root()); }
// A filter pointer that was never set prints differently from an expression that exists but has no
// tree.
std::string Text(const std::unique_ptr<TQVNExpression>& expr) { return expr ? Text(*expr) : "<no filter>"; }

// Counts the node itself and all below it: I = 5 makes three, the comparison, the field and the
// constant. Tests compare the count before and after a scan to show that no node was lost or added
// twice.
int32_t NodeCount(const TQVNExprNode* node) {
    if (!node) return 0;
    int32_t count = 1;
    for (const auto& child : node->Children) count += NodeCount(child.get());
    return count;
}

// A condition as the SELECT statement holds one: parsed, not yet bound.
std::unique_ptr<TQVNExpression> Condition(const std::string& text) {
    TQVNLexer lexer(AnsiToSQLText(text), nullptr, false);
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns one.
    EXPECT_TRUE(lexer.GetNextCommand());
    auto expr = std::make_unique<TQVNExpression>();
    expr->ParseForBooleanExpression(nullptr, &lexer);
    // The lexer is local and dies when this function returns, while the expression lives on; the
    // pointer must not outlast it.
    expr->LLex = nullptr;
    return expr;
}

// Operators over named columns: a table with its own, a product or join
// with those of its inputs.
class TableAO : public FakeAO {
public:
    // Columns are declared as four-byte integers under the table's name, so both qualified and
    // bare names can be looked up.
    TableAO(const std::string& table, std::initializer_list<const char*> columns) {
        for (const char* column : columns) AddColumn(table, column, aftInteger, 4, 0);
    }
};

// The base decides how the operator is treated: over TQVNAO it stands for a product, over
// TQVNAOJoin for a join that can be made an outer one.
template <class Base>
class TwoInputs : public Base {
public:
    TwoInputs(std::unique_ptr<TQVNAO> left, std::unique_ptr<TQVNAO> right) {
        // The members belong to a base that depends on the template parameter, so they are found
        // just through this.
        this->FLeftAO = std::move(left);
        this->FRightAO = std::move(right);
    }
    int32_t FieldExists(const std::string& fieldName, const std::string& tableName, bool unhide,
                        TQVNIntegerArray* fieldNumbers, bool unhideChildrenOnly, bool scanOnlyVisibleFields) override {
        // The hits of both inputs are added up, which is how ambiguity shows: SHARED without a
        // table name gives 2 over A and B, a qualified A.SHARED gives 1.
        return this->FLeftAO->FieldExists(fieldName, tableName, unhide, fieldNumbers, unhideChildrenOnly,
                                          scanOnlyVisibleFields) +
               this->FRightAO->FieldExists(fieldName, tableName, unhide, fieldNumbers, unhideChildrenOnly,
                                           scanOnlyVisibleFields);
    }
    // The tests over these operators move and print conditions but evaluate no rows, so values and
    // names can stay blank. Type and size agree with the columns TableAO declares.
    void GetFieldValue(TQVNVariant&, int32_t, bool, bool) override {}
    TQVNAdvancedFieldType GetFieldType(int32_t) override { return aftInteger; }
    int32_t GetFieldSize(int32_t) override { return 4; }
    int32_t GetFieldPrecision(int32_t) override { return 0; }
    std::string GetFieldNameByColumnNo(int32_t) override { return ""; }
};
using ProductAO = TwoInputs<TQVNAO>;
using JoinAO = TwoInputs<TQVNAOJoin>;

// SHARED is in both A and B so that a bare use of it is ambiguous. Tests that use ID, which all
// three tables have, must qualify it.
std::unique_ptr<TQVNAO> TableA() { return std::make_unique<TableAO>("A", std::initializer_list<const char*>{"ID", "X", "Z", "SHARED"}); }
std::unique_ptr<TQVNAO> TableB() { return std::make_unique<TableAO>("B", std::initializer_list<const char*>{"ID", "Y", "SHARED"}); }
std::unique_ptr<TQVNAO> TableC() { return std::make_unique<TableAO>("C", std::initializer_list<const char*>{"ID", "W"}); }

// ---- filter parts ----

TEST(ApplyFilterParts, EachPartGoesToTheLowestOperatorThatCanEvaluateIt) {
    // The fields a, b and product are the filters expected on the two inputs and on the operator
    // above them; left is what remains in the condition itself. A part that needs both inputs
    // stops at the product, and an OR moves as a whole, never split. Table C is in neither input,
    // so c.w = 3 stays behind, under its AND if it had one.
    struct Case {
        const char* where;
        const char* a;
        const char* b;
        const char* product;
        const char* left;
    } cases[] = {
        {"a.x = 1 AND b.y = 2", "(A.X = 1)", "(B.Y = 2)", "<no filter>", "<none>"},
        {"a.x = 1 OR b.y = 2", "<no filter>", "<no filter>", "OR[(A.X = 1), (B.Y = 2)]", "<none>"},
        {"b.y = 2", "<no filter>", "(B.Y = 2)", "<no filter>", "<none>"},
        {"a.x = 1 AND b.y = 2 AND a.z > 0 AND a.x = b.y", "AND[(A.X = 1), (A.Z > 0)]", "(B.Y = 2)",
         "(A.X = B.Y)", "<none>"},
        {"a.x = 1 AND c.w = 3", "(A.X = 1)", "<no filter>", "<no filter>", "AND[(C.W = 3)]"},
        {"c.w = 3", "<no filter>", "<no filter>", "<no filter>", "(C.W = 3)"},
    };
    for (const Case& c : cases) {
        // Filters accumulate on the operators, so each case needs a product of its own.
        ProductAO product(TableA(), TableB());
        auto where = Condition(c.where);
        where->ApplyFilterParts(&product, nullptr, nullptr, true, false);
        EXPECT_EQ(Text(product.FLeftAO->FFilterExpr), c.a) << c.where;
        EXPECT_EQ(Text(product.FRightAO->FFilterExpr), c.b) << c.where;
        EXPECT_EQ(Text(product.FFilterExpr), c.product) << c.where;
        EXPECT_EQ(Text(*where), c.left) << c.where;
        EXPECT_EQ(where->IsEmpty(), std::string(c.left) == "<none>") << c.where;
    }
}

// A condition of more parts than are noted in place sorts them as a short
// one does: each to its input, in written order, the one that needs both
// inputs left above them.
TEST(ApplyFilterParts, ALongConditionSortsEveryPartAsAShortOneDoes) {
    // The counts lie just below, at and just above 32, with one further beyond.
    for (const int parts : {31, 32, 33, 40}) {
        std::string where, a, b;
        // Every third part goes to B and the others to A, so neighbours in the text have different
        // destinations. The expected texts grow in the same loop, which fixes their order as the
        // written one.
        for (int i = 0; i < parts; ++i) {
            const std::string n = std::to_string(i);
            if (!where.empty()) where += " AND ";
            // The part that needs both inputs sits in the middle, with parts to be sorted on
            // either side of it. For 31 parts it is number 15. It is left out of both expected
            // lists.
            if (i == parts / 2) {
                where += "a.x = b.y";
                continue;
            }
            std::string& side = i % 3 == 0 ? b : a;
            where += i % 3 == 0 ? "b.y = " + n : "a.x = " + n;
            side += std::string(side.empty() ? "" : ", ") + (i % 3 == 0 ? "(B.Y = " : "(A.X = ") + n + ")";
        }
        ProductAO product(TableA(), TableB());
        auto condition = Condition(where);
        condition->ApplyFilterParts(&product, nullptr, nullptr, true, false);
        // Each input gets several parts, hence the AND; the single part left for the product
        // stands without one.
        EXPECT_EQ(Text(product.FLeftAO->FFilterExpr), "AND[" + a + "]") << parts;
        EXPECT_EQ(Text(product.FRightAO->FFilterExpr), "AND[" + b + "]") << parts;
        EXPECT_EQ(Text(product.FFilterExpr), "(A.X = B.Y)") << parts;
        // Each part found a place, so the source condition holds nothing that could be tested a
        // second time.
        EXPECT_TRUE(condition->IsEmpty()) << parts;
    }
}

TEST(ApplyFilterParts, PartsAreAddedToAFilterThereIsAndRecursionIsTheCallersChoice) {
    ProductAO product(TableA(), TableB());
    // The condition is a temporary that dies with this statement, so its nodes must be handed over
    // to the operator and not merely referred to.
    Condition("a.x = 1")->ApplyFilterParts(&product, nullptr, nullptr, true, false);
    Condition("a.z = 2 AND b.y = 3")->ApplyFilterParts(&product, nullptr, nullptr, true, false);
    // The second call wraps the filter already there and the new part in one AND, in the order of
    // the calls.
    EXPECT_EQ(Text(product.FLeftAO->FFilterExpr), "AND[(A.X = 1), (A.Z = 2)]");

    auto where = Condition("a.x = 5 AND b.y = 6");
    where->ApplyFilterParts(&product, nullptr, nullptr, false, false);
    // (A.X = 5) could be tested on A alone, yet it stays on the product because the fourth
    // argument is false here; the filter A had from the earlier calls does not change.
    EXPECT_EQ(Text(product.FFilterExpr), "AND[(A.X = 5), (B.Y = 6)]") << "without recursion the top takes all";
    EXPECT_EQ(Text(product.FLeftAO->FFilterExpr), "AND[(A.X = 1), (A.Z = 2)]");
    EXPECT_TRUE(where->IsEmpty());
}

// Rows an outer join null-extends must meet the WHERE condition above it:
// a filter below would let them through.
TEST(ApplyFilterParts, NothingGoesBelowAnOuterJoin) {
    auto inner = std::make_unique<JoinAO>(TableB(), TableC());
    // The raw pointer is taken before the move. It stays valid because outer then owns the same
    // object.
    JoinAO* innerJoin = inner.get();
    JoinAO outer(TableA(), std::move(inner));
    // This flag is the one difference from the second half of the test, where the same shape
    // passes its parts down.
    outer.FOuterJoin = true;
    auto where = Condition("a.x = 1 AND b.y = c.w AND b.y = 2");
    where->ApplyFilterParts(&outer, nullptr, nullptr, true, false);
    // Even b.y = 2, which concerns one table, stays on top. If B filtered it, a row of A whose
    // partner was removed would come back with NULLs and never meet the condition.
    EXPECT_EQ(Text(outer.FFilterExpr), "AND[(A.X = 1), (B.Y = C.W), (B.Y = 2)]");
    EXPECT_EQ(Text(outer.FLeftAO->FFilterExpr), "<no filter>");
    EXPECT_EQ(Text(innerJoin->FFilterExpr), "<no filter>");
    EXPECT_EQ(Text(innerJoin->FLeftAO->FFilterExpr), "<no filter>");

    // The same tree with an inner join on top passes the parts down.
    auto inner2 = std::make_unique<JoinAO>(TableB(), TableC());
    JoinAO* innerJoin2 = inner2.get();
    JoinAO top(TableA(), std::move(inner2));
    // With no outer join in the way each part sinks as far as it can: b.y = c.w to the inner join,
    // which sees both columns, and b.y = 2 further down to B.
    Condition("a.x = 1 AND b.y = c.w AND b.y = 2")->ApplyFilterParts(&top, nullptr, nullptr, true, false);
    EXPECT_EQ(Text(top.FLeftAO->FFilterExpr), "(A.X = 1)");
    EXPECT_EQ(Text(innerJoin2->FFilterExpr), "(B.Y = C.W)");
    EXPECT_EQ(Text(innerJoin2->FLeftAO->FFilterExpr), "(B.Y = 2)");
}

// ---- join keys ----

TEST(ExtractJoinConditions, EqualitiesBetweenTheInputsBecomeKeyPairsInWrittenOrder) {
    // The result lists follow the operands and not the inputs: b.id = a.id puts B.ID on the left
    // although B is the right input, so callers must not take left for the first table. An
    // equality inside one input (a.id = a.x), a less-than and anything under an OR give no pair.
    // An AND that loses children stays as the root, even with a single one left.
    struct Case {
        const char* on;
        int32_t pairs;
        const char* left;
        const char* right;
        const char* rest;
    } cases[] = {
        {"a.id = b.id AND a.x = 1", 1, "A.ID", "B.ID", "AND[(A.X = 1)]"},
        {"b.id = a.id", 1, "B.ID", "A.ID", "<none>"},
        {"a.id = b.id", 1, "A.ID", "B.ID", "<none>"},
        {"a.x = b.y AND a.x = 1 AND b.id = a.id", 2, "A.X B.ID", "B.Y A.ID", "AND[(A.X = 1)]"},
        {"a.id = b.id OR a.x = b.y", 0, "", "", "OR[(A.ID = B.ID), (A.X = B.Y)]"},
        {"a.id < b.id", 0, "", "", "(A.ID < B.ID)"},
        {"a.id = a.x AND a.z = 1", 0, "", "", "AND[(A.ID = A.X), (A.Z = 1)]"},
    };
    // Names are joined in list order, so the nth name on the left and the nth on the right form
    // one key pair.
    auto names = [](const TQVNFields& fields) {
        std::string text;
        for (const TQVNSelectListItem& item : fields.Items)
            text += (text.empty() ? "" : " ") + UpperCaseAnsiText(item.TableName + "." + item.FieldName);
        return text;
    };
    for (const Case& c : cases) {
        auto a = TableA();
        auto b = TableB();
        auto on = Condition(c.on);
        // New lists for each case, since the pairs are added to whatever the lists already hold.
        TQVNFields left, right;
        EXPECT_EQ(on->ExtractJoinConditions(a.get(), b.get(), left, right), c.pairs) << c.on;
        EXPECT_EQ(names(left), c.left) << c.on;
        EXPECT_EQ(names(right), c.right) << c.on;
        EXPECT_EQ(Text(*on), c.rest) << c.on;
    }
    TQVNExpression empty;
    TQVNFields left, right;
    auto a = TableA();
    auto b = TableB();
    // An expression without a tree has no pairs and raises nothing.
    EXPECT_EQ(empty.ExtractJoinConditions(a.get(), b.get(), left, right), 0);
}

TEST(ExtractJoinConditions, AnAmbiguousColumnRaisesAndLeavesTheTreeWhole) {
    auto a = TableA();
    auto b = TableB();
    // The good pair stands before the ambiguous one, so the error comes when work has already been
    // done.
    auto on = Condition("a.id = b.id AND shared = b.y AND a.x = 1");
    const std::string before = Text(*on);
    TQVNFields left, right;
    EXPECT_EQ(CodeOf([&] { on->ExtractJoinConditions(a.get(), b.get(), left, right); }), 10404);
    // The equality already noted as a pair is still in the tree, so nodes must not be removed
    // before the whole condition has been examined.
    EXPECT_EQ(Text(*on), before);
    // After an error the lists may hold pairs, and a caller that goes on has to clear them.
    EXPECT_EQ(left.ItemCount(), 1) << "the pair found before the error stays";
    // The code depends on the side: 10404 for an ambiguous left operand, 10405 for a right one.
    EXPECT_EQ(CodeOf([&] { Condition("b.y = shared")->ExtractJoinConditions(a.get(), b.get(), left, right); }),
              10405);
}

// ---- index scans ----

class ScanConditions : public ::testing::Test {
protected:
    // The ObjectID given here comes back as the IndexID of the conditions, which is how Created
    // tells the indexes apart. The returned reference points into indexes, which keeps the
    // definition.
    TQVNIndexDef& AddIndex(int32_t objectID, std::initializer_list<const char*> columns) {
        TQVNIndexDef* index = indexes.AddCreated();
        index->ObjectID = objectID;
        // The count comes first because the columns are then filled in by position.
        index->SetColumnCount(static_cast<int32_t>(columns.size()));
        int32_t i = 0;
        for (const char* column : columns) index->GetIndexColumn(i++).FieldName = column;
        return *index;
    }
    std::unique_ptr<TQVNExpression> Filter(const std::string& text) {
        auto expr = std::make_unique<TQVNExpression>();
        expr->ParseForFilter(&cursor, text, false, false);
        return expr;
    }
    // Index id and key count of each condition the expression created.
    std::vector<std::pair<int32_t, int32_t>> Created(const TQVNScanSearchConditionArray& scans) const {
        // AddExpression puts an entry of its own into the array, so the created conditions are
        // picked out by their flag and not by position.
        std::vector<std::pair<int32_t, int32_t>> created;
        for (const auto& scan : scans.Items)
            if (scan->CreatedFromExpression) created.emplace_back(scan->IndexID, scan->KeyFieldCount);
        return created;
    }
    // The row of the fixture cursor: I = 5, L = 7, D NULL.
    void SetUp() override {
        // The values go straight into the cursor's current record, so the tests can call GetResult
        // without assigning a buffer first.
        cursor.SetInt(cursor.FCurrentRecordBuffer, fI, 5);
        cursor.SetInt(cursor.FCurrentRecordBuffer, fL, 7);
    }

    // The cursor is a fixture member, so it outlives the expressions in the test bodies whose
    // fields refer to it.
    FixtureCursor cursor;
    TQVNIndexDefs indexes;
};

TEST_F(ScanConditions, ComparisonsAtTheRootOrUnderAndsGiveAConditionPerIndex) {
    AddIndex(1, {"I"});
    AddIndex(2, {"I", "L"});
    AddIndex(3, {"L"});
    using Keys = std::vector<std::pair<int32_t, int32_t>>;
    // Conditions come in the order of the comparisons and, within one, of the indexes: L = 7 AND I
    // = 5 gives index 3 first, then 1 and 2. L alone never uses index 2, whose leading column is
    // I. I > 1 takes one key of index 2 even beside L = 7, as a range is not extended. BETWEEN is
    // two comparisons on two indexes, hence four entries. OR, NOT and IN give none.
    struct Case {
        const char* text;
        Keys created;
    } cases[] = {
        {"I = 5", {{1, 1}, {2, 1}}},
        // The two-column condition takes L = 7 as its second key.
        {"I = 5 AND L = 7", {{1, 1}, {2, 2}, {3, 1}}},
        {"L = 7 AND I = 5", {{3, 1}, {1, 1}, {2, 2}}},
        {"I > 1 AND L = 7", {{1, 1}, {2, 1}, {3, 1}}},
        {"I = 5 AND D IS NULL", {{1, 1}, {2, 1}}},
        {"L IS NULL", {{3, 1}}},
        {"I = 5 OR I = 6", {}},
        {"NOT (I = 5)", {}},
        {"I = 5 AND (L = 7 OR L = 8)", {{1, 1}, {2, 1}}},
        {"I IN (5, 6)", {}},
        // A BETWEEN gives what its two comparisons give; left whole, nothing.
        {"I BETWEEN 1 AND 9", {{1, 1}, {2, 1}, {1, 1}, {2, 1}}},
        {"L = 7 AND I BETWEEN 1 AND 9", {{3, 1}, {1, 1}, {2, 1}, {1, 1}, {2, 1}}},
        {"NOT (I BETWEEN 1 AND 9)", {}},
        {"I BETWEEN 1 AND 9 OR L = 7", {}},
        {"I BETWEEN NULL AND 9", {}},
        {"D = 1", {}},
    };
    for (const Case& c : cases) {
        auto expr = Filter(c.text);
        TQVNScanSearchConditionArray scans;
        // The expression has to be in the array first, because the next call goes through the
        // expressions it finds there.
        scans.AddExpression(expr.get());
        scans.CreateIndexScanConditionsFromExpressions(indexes, 0);
        EXPECT_EQ(Created(scans), c.created) << c.text;
    }
}

TEST_F(ScanConditions, ExtensionStopsAtAFullKeyAndAtTheFirstNodeThatGivesOne) {
    TQVNIndexDef& index = AddIndex(2, {"I", "L"});
    auto expr = Filter("I = 5 AND L = 7 AND L = 8");
    TQVNScanSearchConditionArray scans;
    // Called on the expression itself, this adds the index condition and no entry for the
    // expression, so the condition is number 0. It has one key; the second is added by hand below.
    expr->CreateIndexScanConditions(indexes, scans, 0);
    ASSERT_EQ(scans.Count(), 1);
    TQVNScanSearchCondition& scan = *scans.Items[0];
    EXPECT_TRUE(expr->ExtendMultiFieldIndexCondition(scan, index));
    EXPECT_EQ(scan.KeyFieldCount, 2);
    // Each key keeps the node it came from: the first is I = 5 and the second L = 7. The later L =
    // 8 gets no key, so it must remain in the filter to be tested there.
    ASSERT_EQ(scan.ParentExpressionNodes.size(), 2u);
    EXPECT_EQ(Text(scan.ParentExpressionNodes[1]), "(L = 7)");
    // The return value tells whether a key was added, so a full condition answers false and is
    // left alone.
    EXPECT_FALSE(expr->ExtendMultiFieldIndexCondition(scan, index)) << "every column has its key";
    TQVNExpression empty;
    EXPECT_FALSE(empty.ExtendMultiFieldIndexCondition(scan, index));
}

TEST_F(ScanConditions, ChosenNodesLeaveTheTreeForTheScanAndComeBackOnce) {
    AddIndex(2, {"I", "L"});
    auto expr = Filter("I = 5 AND L = 7 AND D IS NULL");
    TQVNScanSearchConditionArray scans;
    scans.AddExpression(expr.get());
    scans.CreateIndexScanConditionsFromExpressions(indexes, 0);
    // Entry 0 is the expression itself and entry 1 the index condition with both keys, which is
    // why number 1 is chosen below.
    ASSERT_EQ(scans.Count(), 2);
    const int32_t nodes = NodeCount(expr->Root());

    // Equal numbers name one condition; it is taken out and given back once.
    scans.ExtractChosenConditionsFromExpressions(1, 1);
    // The two keyed comparisons leave and the AND stays with its last child, so the rest can be
    // evaluated and the nodes have a parent to return to.
    EXPECT_EQ(Text(*expr), "AND[IS NULL[D]]");
    EXPECT_TRUE(expr->GetResult()) << "what is left still tests the record";
    // The same numbers must be passed as for the extraction, since they name the condition that
    // holds the nodes.
    scans.ReturnExtractedConditionsToExpressions(1, 1);
    EXPECT_EQ(NodeCount(expr->Root()), nodes);
    // Returned nodes are appended, so the written order is not restored; for an AND the result is
    // the same.
    EXPECT_EQ(Text(*expr), "AND[IS NULL[D], (I = 5), (L = 7)]");

    // No condition chosen: nothing moves.
    scans.ExtractChosenConditionsFromExpressions(-1, -1);
    EXPECT_EQ(NodeCount(expr->Root()), nodes);
}

TEST_F(ScanConditions, ALoneComparisonIsTheRootAndLeavesTheExpressionEmpty) {
    AddIndex(1, {"I"});
    auto expr = Filter("I = 5");
    // Kept to show that the very same node returns, not a copy: pointers to it stay valid while it
    // is out of the tree.
    TQVNExprNode* root = expr->Root();
    TQVNScanSearchConditionArray scans;
    scans.AddExpression(expr.get());
    scans.CreateIndexScanConditionsFromExpressions(indexes, 0);
    ASSERT_EQ(scans.Count(), 2);
    expr->RemoveExtractedNodes(scans, 1, -1);
    // With the comparison as the root there is no AND to stay behind, so the expression becomes
    // empty until the nodes are returned.
    EXPECT_TRUE(expr->IsEmpty());
    scans.ReturnExtractedConditionsToExpressions(1, -1);
    EXPECT_EQ(expr->Root(), root);
}

TEST_F(ScanConditions, NumbersBeyondTheChoosableRangeSelectNothing) {
    AddIndex(1, {"I"});
    auto expr = Filter("I = 5 AND L = 7");
    auto other = Filter("L = 7");
    TQVNScanSearchConditionArray scans;
    // The expression's own condition comes after 256 others.
    for (int i = 0; i < 256; ++i) scans.AddExpression(other.get());
    expr->CreateIndexScanConditions(indexes, scans, 0);
    ASSERT_EQ(scans.Count(), 257);
    // Number 256 is a valid place in this array of 257 and its condition belongs to this
    // expression, but it lies beyond the range that can be chosen, so the tree stays whole.
    expr->RemoveExtractedNodes(scans, 256, 256);
    EXPECT_EQ(Text(*expr), "AND[(I = 5), (L = 7)]");
    // 300 is past the end of the array and -5 is below it; both must be ignored without reading an
    // entry.
    expr->RemoveExtractedNodes(scans, 300, -5);
    EXPECT_EQ(Text(*expr), "AND[(I = 5), (L = 7)]");
}

// A node deeper than a child of the root cannot leave the tree: it stays,
// is evaluated as before, and is not given back a second time.
TEST_F(ScanConditions, NodesBelowTheRootsChildrenStayInPlace) {
    AddIndex(1, {"I"});
    // The tree is put together by hand to get an AND inside an AND: AND[AND[(I = 5)], (L = 7)].
    auto* nested = new TQVNExprNodeBoolean(doAND, true, false, std::string());
    nested->AddChild(new TQVNExprNodeComparison(doEQ, new TQVNExprNodeField(&cursor, "I", ""), Int(5), true,
                                                false, false));
    auto* root = new TQVNExprNodeBoolean(doAND, true, false, std::string());
    root->AddChild(nested);
    root->AddChild(new TQVNExprNodeComparison(doEQ, new TQVNExprNodeField(&cursor, "L", ""), Int(7), true, false,
                                              false));
    TQVNExpression expr(root);
    TQVNScanSearchConditionArray scans;
    scans.AddExpression(&expr);
    scans.CreateIndexScanConditionsFromExpressions(indexes, 0);
    ASSERT_EQ(scans.Count(), 2) << "the walk reaches comparisons under nested ANDs";
    const std::string before = Text(expr);
    // The comparison serves the index but cannot leave the tree, so the filter tests it once more
    // on each row: repeated work with the same result.
    scans.ExtractChosenConditionsFromExpressions(1, -1);
    EXPECT_EQ(Text(expr), before);
    // The node is struck from the condition's list because it never left. Were it still listed,
    // the return would add it to the root a second time.
    EXPECT_TRUE(scans.Items[1]->ParentExpressionNodes.empty());
    scans.ReturnExtractedConditionsToExpressions(1, -1);
    EXPECT_EQ(Text(expr), before);
    EXPECT_TRUE(expr.GetResult());
}

TEST_F(ScanConditions, ANodeNamedTwiceIsTakenOutAndGivenBackOnce) {
    AddIndex(1, {"I"});
    auto expr = Filter("I = 5 AND L = 7");
    TQVNScanSearchConditionArray scans;
    expr->CreateIndexScanConditions(indexes, scans, 0);
    ASSERT_EQ(scans.Count(), 1);
    TQVNScanSearchCondition& scan = *scans.Items[0];
    // The two lists run in parallel, an expression and its node at the same position, so both must
    // grow together.
    scan.ParentExpressions.push_back(expr.get());
    scan.ParentExpressionNodes.push_back(scan.ParentExpressionNodes[0]);
    // The duplicate must be dropped here: the second removal would find the node gone, and two
    // entries would later give it back twice.
    expr->RemoveExtractedNodes(scans, 0, 0);
    EXPECT_EQ(Text(*expr), "AND[(L = 7)]");
    EXPECT_EQ(scan.ParentExpressionNodes.size(), 1u);
    scans.ReturnExtractedConditionsToExpressions(0, 0);
    // Once returned, I = 5 stands behind L = 7 and appears a single time.
    EXPECT_EQ(Text(*expr), "AND[(L = 7), (I = 5)]");
}

// An expression the scan meets twice (as the search and as a filter) is
// asked twice: its nodes still come back once.
TEST_F(ScanConditions, AnExpressionAskedTwiceGivesItsNodesBackOnce) {
    AddIndex(2, {"I", "L"});
    auto expr = Filter("I = 5 AND L = 7 AND D IS NULL");
    const int32_t nodes = NodeCount(expr->Root());
    TQVNScanSearchConditionArray scans;
    // Entries 0 and 1 are the same expression, so extraction reaches its tree twice; the index
    // condition is entry 2.
    scans.AddExpression(expr.get());
    scans.AddExpression(expr.get());
    expr->CreateIndexScanConditions(indexes, scans, 0);
    ASSERT_EQ(scans.Count(), 3);
    // CreateIndexScanConditions on the expression gives one key per condition, so the second
    // column is added by hand to have two nodes to move.
    ASSERT_TRUE(expr->ExtendMultiFieldIndexCondition(*scans.Items[2], *indexes.GetIndexDef(0)));
    scans.ExtractChosenConditionsFromExpressions(2, -1);
    EXPECT_EQ(Text(*expr), "AND[IS NULL[D]]");
    // The second visit finds the nodes already out. It must not strike them from the list as nodes
    // that never left, or they could not be returned.
    EXPECT_EQ(scans.Items[2]->ParentExpressionNodes.size(), 2u);
    scans.ReturnExtractedConditionsToExpressions(2, -1);
    EXPECT_EQ(Text(*expr), "AND[IS NULL[D], (I = 5), (L = 7)]");
    // And the next scan takes them out again.
    scans.ExtractChosenConditionsFromExpressions(2, -1);
    EXPECT_EQ(Text(*expr), "AND[IS NULL[D]]");
    scans.ReturnExtractedConditionsToExpressions(2, -1);
    EXPECT_EQ(NodeCount(expr->Root()), nodes);
}

// A range below the constant also holds the NULL keys; under three-valued
// logic the comparison stays in the filter to reject them, unless a lower
// bound chosen beside it ends the range before them.
TEST_F(ScanConditions, RangesThatHoldNullKeysLeaveTheirComparisonInTheFilter) {
    AddIndex(1, {"I"});
    struct Case {
        const char* text;
        bool taken;
    } alone[] = {{"I < 9", false}, {"I <= 9", false}, {"9 > I", false}, {"I > 1", true},
                 {"1 <= I", true}, {"I = 5", true},   {"I IS NULL", true}};
    for (const Case& c : alone) {
        auto expr = Filter(c.text);
        TQVNScanSearchConditionArray scans;
        expr->CreateIndexScanConditions(indexes, scans, 0);
        ASSERT_EQ(scans.Count(), 1) << c.text;
        // No second condition is chosen, so an upper bound has nothing beside it to cut the NULL
        // keys off.
        expr->RemoveExtractedNodes(scans, 0, -1);
        EXPECT_EQ(expr->IsEmpty(), c.taken) << c.text;
        scans.ReturnExtractedConditionsToExpressions(0, -1);
        // Returning is valid in both cases: a comparison that left comes back and one that stayed
        // is still there.
        EXPECT_FALSE(expr->IsEmpty()) << c.text;
    }
    // Chosen as a pair: both leave only when one of them keeps the NULL keys out.
    const Case paired[] = {{"I > 1 AND I < 9", true},
                           {"9 >= I AND I >= 1", true},
                           {"I IS NOT NULL AND I <= 9", true},
                           {"I < 9 AND I <= 7", false},
                           {"I IS NULL AND I < 9", false}};
    for (const Case& c : paired) {
        auto expr = Filter(c.text);
        const int32_t nodes = NodeCount(expr->Root());
        TQVNScanSearchConditionArray scans;
        scans.AddExpression(expr.get());
        expr->CreateIndexScanConditions(indexes, scans, 0);
        // One entry for the expression and one for each of the two comparisons, so the pair has
        // the numbers 1 and 2.
        ASSERT_EQ(scans.Count(), 3) << c.text;
        scans.ExtractChosenConditionsFromExpressions(1, 2);
        EXPECT_EQ(expr->IsEmpty(), c.taken) << c.text;
        scans.ReturnExtractedConditionsToExpressions(1, 2);
        // The count must match in all cases, whether both nodes left or some stayed: none lost,
        // none doubled.
        EXPECT_EQ(NodeCount(expr->Root()), nodes) << c.text;
    }
}

// The key is the constant in the column's type: when that changes the
// value, or the value is NULL under three-valued logic, no index serves it.
TEST_F(ScanConditions, ConstantsWithoutAnExactKeyUseNoIndex) {
    AddIndex(1, {"I"});
    AddIndex(4, {"SM"});
    // A text constant makes a number column compare as text.
    for (const char* text :
         {"I = 2.5", "I > 2.5", "I = NULL", "NULL < I", "SM = 100000", "I = 'x'", "I >= '3'", "I = '3'"}) {
        // For I = 2.5 no integer key equals the constant, and rounding it would find the wrong
        // rows. 100000 does not survive the conversion to the type of SM. These filters still work
        // record by record, just without an index.
        auto expr = Filter(text);
        TQVNScanSearchConditionArray scans;
        expr->CreateIndexScanConditions(indexes, scans, 0);
        // The expression adds no entry of its own in this direct call, so 0 means that no index
        // was found usable.
        EXPECT_EQ(scans.Count(), 0) << text;
    }
    // The counterpart: 2.0 becomes the integer 2 and 12 fits SM, both without a change of value.
    // What counts is the value and not how the constant is written.
    for (const char* text : {"I = 2.0", "SM = 12", "I < 2.0"}) {
        auto expr = Filter(text);
        TQVNScanSearchConditionArray scans;
        expr->CreateIndexScanConditions(indexes, scans, 0);
        EXPECT_EQ(scans.Count(), 1) << text;
    }
}

}  // namespace
