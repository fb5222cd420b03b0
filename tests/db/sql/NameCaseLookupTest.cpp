// Names a statement gives in any mix of letter cases find the table, the
// column, the alias or the query in FROM they name, and nothing else: in
// code page 932 two double-byte characters that differ only in a trail
// byte's letter case (0x83 0x61 and 0x83 0x41) are different names. A name
// that finds nothing fails with the engine's code and message. The result
// shows its columns under the same names, types and sizes whichever way the
// statement spelled them.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/db/sql/RowsInAnyOrder.h"
#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;

namespace {

const std::string kJi = "\x83\x61";  // a trail byte 'a'
const std::string kA = "\x83\x41";   // the same lead byte, trail byte 'A'

struct Case {
    std::string Sql;
    Rows Expected;
    // Non-zero: the statement fails with this code and message instead
    // (with the memory database's own message where it has one).
    int32_t Code = 0;
    std::string Message = {};
    std::string MemoryMessage = {};
};

class NameCaseLookup : public SelectFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        StartUp(GetParam());
        MakeTable("Orders", {{"Id", platform::ftInteger, 0}, {"Item", platform::ftString, 12}},
                  {{"1", "pen"}, {"2", "ink"}});
        MakeTable("Lines", {{"Id", platform::ftInteger, 0}, {"Qty", platform::ftInteger, 0}},
                  {{"1", "5"}, {"2", "7"}, {"2", "9"}});
        // Two tables and two columns whose names differ only in a trail byte.
        MakeTable("T" + kJi, {{kJi.c_str(), platform::ftInteger, 0}, {kA.c_str(), platform::ftInteger, 0}},
                  {{"1", "10"}});
        MakeTable("T" + kA, {{"V", platform::ftInteger, 0}}, {{"2"}});
    }

    void RunCases(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            if (c.Code != 0) {
                const sqltest::Failure failure = Fails(c.Sql);
                EXPECT_EQ(failure.Code, c.Code) << c.Sql;
                EXPECT_EQ(failure.Message, inMemory && !c.MemoryMessage.empty() ? c.MemoryMessage : c.Message)
                    << c.Sql;
                continue;
            }
            ExpectRowsInAnyOrder(c.Sql, c.Expected, [this](const std::string& sql) { return Query(sql); });
        }
    }
};

TEST_P(NameCaseLookup, TablesAreFoundInEveryCaseMix) {
    RunCases({
        {"SELECT Item FROM orders WHERE Id = 2", {{"ink"}}},
        {"SELECT Item FROM ORDERS WHERE Id = 2", {{"ink"}}},
        {"SELECT Item FROM oRdErS WHERE Id = 2", {{"ink"}}},
        {"SELECT V FROM t" + kA, {{"2"}}},
        {"SELECT V FROM T" + kA, {{"2"}}},
        {"SELECT " + kA + " FROM t" + kJi, {{"10"}}},
        {"SELECT COUNT(*) FROM Order", {}, 10303,
         "Error on opening table \"Order\" (InMemory = 0) in SQL query: Table 'Order' not exists.",
         "Error on opening table \"Order\" (InMemory = 1) in SQL query: Table not found, table name = Order"},
        {"SELECT COUNT(*) FROM t" + kA + "x", {}, 10303,
         "Error on opening table \"t" + kA + "x\" (InMemory = 0) in SQL query: Table 't" + kA + "x' not exists.",
         "Error on opening table \"t" + kA + "x\" (InMemory = 1) in SQL query: Table not found, table name = t" +
             kA + "x"},
    });
}

TEST_P(NameCaseLookup, ColumnsAndQualifiersAreFoundInEveryCaseMix) {
    RunCases({
        {"SELECT item, ITEM, iTeM FROM Orders WHERE ID = 1", {{"pen", "pen", "pen"}}},
        {"SELECT orders.item FROM Orders WHERE orders.id = 1", {{"pen"}}},
        {"SELECT O.Item FROM Orders o WHERE o.ID = 2", {{"ink"}}},
        {"SELECT o.item, L.qty FROM Orders O JOIN Lines l ON o.id = L.ID WHERE l.QTY > 5", {{"ink", "7"}, {"ink", "9"}}},
        {"SELECT lines.QTY FROM orders, LINES WHERE Orders.Id = Lines.id AND ORDERS.ITEM = 'pen'", {{"5"}}},
        {"SELECT " + kJi + ", " + kA + " FROM T" + kJi, {{"1", "10"}}},
        {"SELECT t" + kJi + "." + kA + " FROM T" + kJi, {{"10"}}},
        // a qualifier or alias that differs in a trail byte's case alone names
        // another table
        {"SELECT x" + kJi + "." + kA + " FROM T" + kJi + " X" + kJi + " WHERE X" + kJi + "." + kJi + " = 1", {{"10"}}},
        {"SELECT t" + kA + "." + kA + " FROM T" + kJi, {}, 30327,
         "Invalid table name in reference. Table name = T" + kJi + ", table alias = , tname = T" + kA},
        {"SELECT x" + kA + "." + kA + " FROM T" + kJi + " X" + kJi, {}, 30327,
         "Invalid table name in reference. Table name = T" + kJi + ", table alias = X" + kJi + ", tname = X" + kA},
        {"SELECT Qty FROM Orders", {}, 10305, "Cannot find field Qty"},
        {"SELECT Orders.Qty FROM Orders, Lines", {}, 10305, "Cannot find field Qty"},
        // an unqualified name both tables have is the first table's
        {"SELECT Id FROM Orders, LINES WHERE lines.qty = 9", {{"1"}, {"2"}}},
        {"SELECT V FROM T" + kJi, {}, 10305, "Cannot find field V"},
        {"SELECT x.Item FROM Orders", {}, 30327,
         "Invalid table name in reference. Table name = ORDERS, table alias = , tname = X"},
    });
}

TEST_P(NameCaseLookup, AliasesAndQueriesInFromAreFoundInEveryCaseMix) {
    RunCases({
        // an alias shadows the column of its name in ORDER BY
        {"SELECT Qty AS Id FROM Lines ORDER BY id", {{"5"}, {"7"}, {"9"}}},
        {"SELECT Id AS qty, Qty AS ID FROM Lines ORDER BY QTY", {{"1", "5"}, {"2", "7"}, {"2", "9"}}},
        {"SELECT q.N, Q.n FROM (SELECT Qty AS n FROM Lines) Q WHERE q.n > 6", {{"7", "7"}, {"9", "9"}}},
        {"SELECT SUB.item FROM (SELECT Item FROM Orders WHERE Id = 1) sub", {{"pen"}}},
        {"SELECT s.Id FROM (SELECT Id AS K FROM Lines) S", {}, 10305, "Cannot find field Id"},
        {"SELECT s.k FROM (SELECT Id AS K FROM Lines) S WHERE S.K = 1", {{"1"}}},
        {"SELECT Item FROM Orders NATURAL JOIN Lines WHERE qty = 9", {{"ink"}}},
    });
}

TEST_P(NameCaseLookup, ResultColumnsKeepNamesTypesAndSizes) {
    struct Shape {
        std::string Name;
        platform::TFieldType Type;
        int32_t Size;
        bool operator==(const Shape&) const = default;
    };
    const auto shapeOf = [this](const std::string& sql) {
        Query(sql);
        std::vector<Shape> shapes;
        TQVNDataSet* ds = processor->Queries.back()->GetResultDataset();
        for (int i = 0; i < ds->FieldCount(); ++i) {
            platform::Field& f = ds->Fields(i);
            shapes.push_back({f.FieldName(), f.DataType(), f.Size()});
        }
        return shapes;
    };
    const std::vector<Shape> stored{{"Id", platform::ftInteger, 0}, {"Item", platform::ftString, 12}};
    for (const char* sql : {"SELECT * FROM Orders", "SELECT * FROM orders", "SELECT Id, Item FROM ORDERS",
                            "SELECT id AS Id, ITEM AS Item FROM Orders"})
        EXPECT_TRUE(shapeOf(sql) == stored) << sql;
    // A column shows under the spelling the select list gave it.
    EXPECT_EQ(shapeOf("SELECT iTeM, ID FROM Orders"),
              (std::vector<Shape>{{"iTeM", platform::ftString, 12}, {"ID", platform::ftInteger, 0}}));
    EXPECT_EQ(shapeOf("SELECT " + kA + ", " + kJi + " FROM t" + kJi),
              (std::vector<Shape>{{kA, platform::ftInteger, 0}, {kJi, platform::ftInteger, 0}}));
}

TEST_P(NameCaseLookup, ManyColumnsAreEachFoundByTheirOwnName) {
    // More columns than a definition list checks pair by pair, named so that
    // each differs from another only in a letter's case at the end.
    std::vector<Column> columns;
    std::vector<std::string> names;
    Row row;
    for (int i = 0; i < 40; ++i) {
        names.push_back("C" + std::to_string(i) + (i % 2 ? "x" : "y"));
        row.push_back(std::to_string(i * 3));
    }
    for (const std::string& n : names) columns.push_back({n.c_str(), platform::ftInteger, 0});
    MakeTable("Wide", columns, {row});
    std::string list;
    Row expected;
    for (int i = 39; i >= 0; i -= 3) {
        std::string spelled = names[static_cast<size_t>(i)];
        for (char& c : spelled) c = static_cast<char>(i % 2 ? std::toupper(c) : std::tolower(c));
        list += (list.empty() ? "" : ", ") + spelled;
        expected.push_back(std::to_string(i * 3));
    }
    EXPECT_EQ(Query("SELECT " + list + " FROM wide"), (Rows{expected}));
    const Rows shown = Query("SELECT * FROM WIDE");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], row);
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, NameCaseLookup, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

}  // namespace
