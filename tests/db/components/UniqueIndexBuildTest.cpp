// A unique or primary index added over rows that are already stored: where
// posts keep such an index's keys unique, rows that repeat a key refuse the
// index with the error a post would raise, and the table stays as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TableTestSupport.h"

using namespace tabletest;
using comptest::NativeErrorOf;

namespace {

// A value of one of the columns N, S, F, or NULL.
struct Cell {
    // The kind decides which of the other members Fill reads. The rest keep their zero or empty
    // values and are ignored.
    enum Kind { Null, Int, Text, Real } kind;
    int32_t i = 0;
    std::string s;
    double f = 0;
};
Cell Nul() { return {Cell::Null, 0, {}, 0}; }
Cell Int(int32_t v) { return {Cell::Int, v, {}, 0}; }
Cell Txt(const std::string& v) { return {Cell::Text, 0, v, 0}; }
Cell Flt(double v) { return {Cell::Real, 0, {}, v}; }

using RowValues = std::vector<Cell>;  // N, S, F

// A code of 0 with an empty message stands for success, so an accepted index and an accepted post
// compare equal.
struct Outcome {
    int32_t code = 0;
    std::string message;
};

// The message is written without the " - Native error: " ending, which the test adds from the
// code. The defaults mean that no error is expected.
struct Expected {
    int32_t code = 0;
    const char* message = "";
};

// A row may hold fewer than three cells: {Int(3)} gives N alone. Key fields are joined by a
// semicolon, as in "N;S", and descFields and caseInsFields name those that are compared descending
// or without case.
struct UniqueCase {
    const char* what;
    std::vector<RowValues> rows;
    const char* fields;
    platform::TIndexOptions options;
    const char* descFields;
    const char* caseInsFields;
    Expected expected;
};

// The order must match the cell order in RowValues, since Fill pairs them by position. A row with
// more than three cells would read past this array.
const char* const kFieldNames[] = {"N", "S", "F"};

class UniqueIndexBuild : public TableFixture {
protected:
    // T(ID Integer, N Integer, S String(10), F Float) with an index on ID.
    TQVNTable& MakeT(const std::string& name, bool memory, bool temporary = false) {
        TQVNTable& t = Table(name, memory);
        if (temporary) t.SetTemporary(true);
        t.GetFieldDefs().Add("ID", platform::ftInteger);
        t.GetFieldDefs().Add("N", platform::ftInteger);
        t.GetFieldDefs().Add("S", platform::ftString, 10);
        t.GetFieldDefs().Add("F", platform::ftFloat);
        // Rows and the deletion loop both walk the table by this index, so it has to exist in each
        // table made here.
        t.GetIndexDefs().Add("BY_ID", "ID", 0);
        t.CreateTable();
        return t;
    }
    // Fields beyond the end of the row are not touched, so they stay as the appended record had
    // them. The table must already be in insert or edit state.
    static void Fill(TQVNTable& t, int32_t id, const RowValues& row) {
        t.FieldByName("ID").SetAsInteger(id);
        for (size_t k = 0; k < row.size(); ++k) {
            platform::Field& f = t.FieldByName(kFieldNames[k]);
            switch (row[k].kind) {
                case Cell::Null: f.Clear(); break;
                case Cell::Int: f.SetAsInteger(row[k].i); break;
                case Cell::Text: f.SetAsString(row[k].s); break;
                case Cell::Real: f.SetAsFloat(row[k].f); break;
            }
        }
    }
    // If Post raises, the exception passes through and the new record is still pending, so the
    // caller has to cancel it.
    static void Append(TQVNTable& t, int32_t id, const RowValues& row) {
        t.Append();
        Fill(t, id, row);
        t.Post();
    }
    // A refused post raises the engine's wrapper; what refused it is its cause.
    static Outcome PostOutcome(TQVNTable& t, int32_t id, const RowValues& row) {
        // This stays at code 0 with no message when Append returns normally.
        Outcome o;
        try {
            Append(t, id, row);
        } catch (const EQVNEngineError& e) {
            // A wrapper without a cause is itself the error to report, so its own code and message
            // are returned.
            if (!e.Cause()) return {e.ErrorCode(), e.Message()};
            // The cause is held as an exception pointer. Rethrowing it inside NativeErrorOf gets
            // its code and message read the same way as those of a direct AddIndex failure, which
            // makes the two outcomes comparable.
            o.code = NativeErrorOf([&] { std::rethrow_exception(e.Cause()); }, &o.message);
        }
        return o;
    }
    // The callers in these tests add the index while the table is closed. A refusal comes back as
    // a code and a message instead of an exception.
    static Outcome AddIndex(TQVNTable& t, const UniqueCase& c, const std::string& name = "U") {
        Outcome o;
        o.code = NativeErrorOf([&] { t.AddIndex(name, c.fields, c.options, c.descFields, c.caseInsFields); },
                               &o.message);
        return o;
    }
    // Every row as text, by ID.
    static std::vector<std::string> Rows(TQVNTable& t) {
        std::vector<std::string> out;
        // Reading by ID makes two snapshots comparable whatever order the records are stored in.
        // The table is left on BY_ID and at its end, and the deletion loop in the test below
        // relies on that index. A row with ID 1 and N 3 reads "1|3|<null>|<null>".
        t.SetIndexName("BY_ID");
        t.First();
        while (!t.Eof()) {
            std::string row = t.FieldByName("ID").AsString();
            for (const char* f : kFieldNames)
                row += "|" + (t.FieldByName(f).IsNull() ? std::string("<null>") : t.FieldByName(f).AsString());
            out.push_back(row);
            t.Next();
        }
        return out;
    }
    static std::vector<std::string> IndexNames(TQVNTable& t) {
        // The definitions are refreshed before they are read, so that the names come from the
        // table as it is now and not from an earlier list.
        t.GetIndexDefs().Update();
        std::vector<std::string> names;
        for (int32_t i = 0; i < t.GetIndexDefs().Count(); ++i) names.push_back(t.GetIndexDefs().Items(i).Name);
        return names;
    }
};

// Two NULL keys count as a repeat under a unique index, while a primary key is refused for NULL
// when all of its fields are NULL and accepted when one of a pair has a value. The front case must
// keep repeated keys, because the temporary table test uses it, and the first row of a refused
// case must be a valid key on its own, because the index is later added over that row alone.
const std::vector<UniqueCase>& Cases() {
    static const std::vector<UniqueCase> cases = {
        {"integers repeat", {{Int(3)}, {Int(1)}, {Int(3)}, {Int(3)}}, "N", platform::ixUnique, "", "",
         {30320, "Constraint unique 'C_Unique$N' violated. Duplicate found."}},
        {"integers distinct", {{Int(3)}, {Int(1)}, {Int(2)}}, "N", platform::ixUnique, "", "", {}},
        {"texts repeat", {{Nul(), Txt("abc")}, {Nul(), Txt("abd")}, {Nul(), Txt("abc")}}, "S", platform::ixUnique,
         "", "", {30320, "Constraint unique 'C_Unique$S' violated. Duplicate found."}},
        {"texts that differ by case, compared with case",
         {{Nul(), Txt("abc")}, {Nul(), Txt("ABC")}}, "S", platform::ixUnique, "", "", {}},
        {"texts that differ by case, compared without",
         {{Nul(), Txt("abc")}, {Nul(), Txt("ABC")}}, "S", platform::ixUnique, "", "S",
         {30320, "Constraint unique 'C_Unique$S' violated. Duplicate found."}},
        {"floats repeat", {{Nul(), Nul(), Flt(1.5)}, {Nul(), Nul(), Flt(2.5)}, {Nul(), Nul(), Flt(1.5)}}, "F",
         platform::ixUnique, "", "", {30320, "Constraint unique 'C_Unique$F' violated. Duplicate found."}},
        {"descending integers repeat", {{Int(1)}, {Int(2)}, {Int(1)}}, "N", platform::ixUnique, "N", "",
         {30320, "Constraint unique 'C_Unique$N' violated. Duplicate found."}},
        {"NULLs repeat", {{Nul()}, {Int(1)}, {Nul()}}, "N", platform::ixUnique, "", "",
         {30320, "Constraint unique 'C_Unique$N' violated. Duplicate found."}},
        {"one NULL among distinct keys", {{Nul()}, {Int(1)}, {Int(2)}}, "N", platform::ixUnique, "", "", {}},
        {"pairs repeat", {{Int(1), Txt("a")}, {Int(1), Txt("b")}, {Int(1), Txt("a")}}, "N;S", platform::ixUnique,
         "", "", {30320, "Constraint unique 'C_Unique$N$S' violated. Duplicate found."}},
        {"pairs share only a column", {{Int(1), Txt("a")}, {Int(1), Txt("b")}, {Int(2), Txt("a")}}, "N;S",
         platform::ixUnique, "", "", {}},
        {"pairs repeat with a NULL", {{Int(1), Nul()}, {Int(1), Nul()}}, "N;S", platform::ixUnique, "", "",
         {30320, "Constraint unique 'C_Unique$N$S' violated. Duplicate found."}},
        {"primary key repeats", {{Int(2)}, {Int(1)}, {Int(2)}}, "N", platform::ixPrimary | platform::ixUnique, "",
         "", {30319, "Primary Key constraint 'C_PK$N' violated. Duplicate found."}},
        {"primary key distinct", {{Int(2)}, {Int(1)}}, "N", platform::ixPrimary | platform::ixUnique, "", "", {}},
        {"primary key NULL", {{Int(2)}, {Nul()}, {Int(1)}}, "N", platform::ixPrimary | platform::ixUnique, "", "",
         {30330, "Constraint 'C_PK$N' violated. Value in field 'N' cannot be null"}},
        {"primary key pair all NULL", {{Int(1), Txt("a")}, {Nul(), Nul()}}, "N;S",
         platform::ixPrimary | platform::ixUnique, "", "",
         {30330, "Constraint 'C_PK$N$S' violated. Value in field 'N,S' cannot be null"}},
        {"primary key pair partly NULL", {{Int(1), Nul()}, {Nul(), Txt("a")}}, "N;S",
         platform::ixPrimary | platform::ixUnique, "", "", {}},
    };
    return cases;
}

// The rows and the index each case brings, on a memory table and on a disk
// table (which builds the index one record at a time).
class UniqueIndexBuildKinds : public UniqueIndexBuild, public ::testing::WithParamInterface<bool> {};

TEST_P(UniqueIndexBuildKinds, RepeatedKeysRefuseTheIndexAsPostsRefuseTheRow) {
    // The parameter is true for a memory table and false for a disk table.
    const bool memory = GetParam();
    int n = 0;
    for (const UniqueCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        // Each case gets its own pair of tables, such as T0 and T0P, so nothing left by one case
        // can affect the next.
        const std::string name = "T" + std::to_string(n++);
        TQVNTable& t = MakeT(name, memory);
        t.Open();
        for (size_t i = 0; i < c.rows.size(); ++i) Append(t, static_cast<int32_t>(i + 1), c.rows[i]);
        // The snapshot is taken before the index is tried, and the rows must equal it afterwards
        // whether the index was accepted or refused.
        const std::vector<std::string> before = Rows(t);
        t.Close();

        const Outcome added = AddIndex(t, c);
        EXPECT_EQ(added.code, c.expected.code);
        // For code 30320 on N the full text is "Constraint unique 'C_Unique$N' violated. Duplicate
        // found. - Native error: 30320".
        EXPECT_EQ(added.message, c.expected.code == 0 ? std::string()
                                                      : std::string(c.expected.message) + " - Native error: " +
                                                            std::to_string(c.expected.code));

        // The same rows posted one by one under the index: the first refusal
        // is the same error.
        TQVNTable& posted = MakeT(name + "P", memory);
        // The table is still empty here, so there is no key that could refuse the index, not even
        // in the cases that expect an error.
        ASSERT_EQ(AddIndex(posted, c).code, 0);
        posted.Open();
        Outcome post;
        // The loop ends at the first refusal. With N values 3, 1, 3, 3 the third row is refused
        // and the fourth is not posted.
        for (size_t i = 0; i < c.rows.size() && post.code == 0; ++i)
            post = PostOutcome(posted, static_cast<int32_t>(i + 1), c.rows[i]);
        // The refused record is still pending after the failed Post and is dropped before the
        // table is closed.
        if (post.code != 0) posted.Cancel();
        posted.Close();
        EXPECT_EQ(post.code, added.code);
        EXPECT_EQ(post.message, added.message);

        t.Open();
        EXPECT_EQ(Rows(t), before);
        if (added.code == 0) {
            EXPECT_EQ(IndexNames(t), (std::vector<std::string>{"BY_ID", "U"}));
            t.Close();
            continue;
        }
        EXPECT_EQ(IndexNames(t), std::vector<std::string>{"BY_ID"});
        // No constraint stayed behind: a row repeating the key still posts.
        Append(t, 100, c.rows.front());
        // With only the first row left the index is taken and serves.
        for (t.Last(); t.FieldByName("ID").AsInteger() != 1; t.Last()) t.Delete();
        t.Close();
        EXPECT_EQ(AddIndex(t, c).code, 0);
        t.Open();
        // Reading through the new index shows that it was built over the remaining row and not
        // merely listed.
        t.SetIndexName("U");
        t.First();
        EXPECT_EQ(t.FieldByName("ID").AsInteger(), 1);
        EXPECT_EQ(IndexNames(t), (std::vector<std::string>{"BY_ID", "U"}));
        t.Close();
    }
}

// A temporary table's posts take repeated keys under a unique index, so the
// index is added over them too.
TEST_F(UniqueIndexBuild, ATemporaryTableTakesTheIndexOverRepeats) {
    // The N values here are 3, 1, 3, 3, so a table that enforced uniqueness would refuse the third
    // row or the index.
    const UniqueCase& c = Cases().front();
    // Both orders are tried, index after rows and index before rows, and must end with the same
    // indexes and the same number of rows.
    for (const bool addFirst : {false, true}) {
        SCOPED_TRACE(addFirst ? "posted under the index" : "index added over the rows");
        TQVNTable& t = MakeT(addFirst ? "TP" : "TA", false, true);
        if (addFirst) {
            ASSERT_EQ(AddIndex(t, c).code, 0);
        }
        t.Open();
        for (size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(PostOutcome(t, static_cast<int32_t>(i + 1), c.rows[i]).code, 0);
        t.Close();
        if (!addFirst) {
            EXPECT_EQ(AddIndex(t, c).code, 0);
        }
        t.Open();
        EXPECT_EQ(IndexNames(t), (std::vector<std::string>{"BY_ID", "U"}));
        EXPECT_EQ(Rows(t).size(), c.rows.size());
        t.Close();
    }
}

// The lambda turns the parameter into a readable test name suffix, so a failure shows which kind
// of table it came from.
INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, UniqueIndexBuildKinds, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

}  // namespace
