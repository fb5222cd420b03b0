// Filters and Locate of a local cursor over a memory table parsed by the
// SQL engine's expressions, which start-up installs.
#include <gtest/gtest.h>

#include "db/foundation/QVNExpressionServices.h"
#include "tests/db/components/ComponentsTestSupport.h"

using namespace comptest;

namespace {

class LocalCursorExpressions : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        session = Connect("MEMORY");
        CreateStandardTable(*session, "T");
        cursor = std::make_unique<OpenCursor>(*session, "T");
        for (auto [id, name] : {std::pair{1, "Bob"}, std::pair{2, "AB"}, std::pair{3, "A_b"}, std::pair{4, ""}})
            ASSERT_EQ(cursor->Insert(id, name), 0);
    }
    void TearDown() override {
        cursor.reset();
        session.reset();
        ComponentsTest::TearDown();
    }

    std::unique_ptr<TQVNLocalSession> session;
    std::unique_ptr<OpenCursor> cursor;
};

TEST_F(LocalCursorExpressions, StartUpInstallsTheSQLEngine) { EXPECT_NE(QVNExpressionServices(), nullptr); }

TEST_F(LocalCursorExpressions, FilterTextsRestrictTheView) {
    OpenCursor& c = *cursor;
    const std::pair<const char*, std::vector<int32_t>> rows[] = {
        {"ID = 2", {2}},
        {"ID > 1 AND ID < 4", {2, 3}},
        {"NAME LIKE 'A_%'", {2, 3}},
        {"NAME LIKE 'A!_%' ESCAPE '!'", {3}},
        {"NAME IS NULL", {4}},
        {"NAME = ''", {4}},
        {"ID IN (1, 4) OR NAME = 'AB'", {1, 2, 4}},
        {"ID * 2 BETWEEN 3 AND 6", {2, 3}},
    };
    for (const auto& [text, ids] : rows) {
        c->ActivateFilters(text, false, false);
        EXPECT_EQ(c.Ids(), ids) << text;
    }
    c->ActivateFilters("name = 'bob'", true, false);
    EXPECT_EQ(c.Ids(), std::vector<int32_t>{1});
    c->DeactivateFilters();
    EXPECT_EQ(c->GetRecordCount(), 4);
}

TEST_F(LocalCursorExpressions, AFilterWithTokensLeftOverFailsAndLeavesNoFilter) {
    OpenCursor& c = *cursor;
    EXPECT_EQ(NativeErrorOf([&] { c->ActivateFilters("ID = 1 ID = 2", false, false); }), 30066);
    EXPECT_EQ(c->FFilterExpression, nullptr);
    EXPECT_EQ(c->GetRecordCount(), 4);
    EXPECT_EQ(NativeErrorOf([&] { c->ActivateFilters("ID =", false, false); }), 30066);
    EXPECT_EQ(c->GetRecordCount(), 4);
}

TEST_F(LocalCursorExpressions, LocateFindsTheRecord) {
    OpenCursor& c = *cursor;
    EXPECT_TRUE(c->Locate("NAME", platform::Variant::FromString("A_b"), false, false));
    EXPECT_EQ(c.Int(0), 3);
    EXPECT_TRUE(c->Locate("id;name", platform::Variant::ArrayOf({platform::Variant::FromInteger(2),
                                                                  platform::Variant::FromString("ab")}),
                          true, false));
    EXPECT_EQ(c.Int(0), 2);
    EXPECT_FALSE(c->Locate("NAME", platform::Variant::FromString("zz"), false, false));
    EXPECT_EQ(NativeErrorOf([&] { c->Locate("ID;NAME", platform::Variant::FromInteger(1), false, false); }), 30112);
}

}  // namespace
