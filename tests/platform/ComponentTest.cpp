#include "platform/data/Component.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/data/DatabaseError.h"

namespace {

using platform::Component;
using platform::TOperation;

// Records what it hears and the order it dies in.
struct Event {
    std::string listener;
    std::string subject;
    TOperation operation;
    bool operator==(const Event&) const = default;
};

void PrintTo(const Event& e, std::ostream* os) {
    *os << e.listener << " hears " << (e.operation == platform::opInsert ? "insert " : "remove ") << e.subject;
}

class Probe : public Component {
public:
    Probe(Component* owner, std::string name, std::vector<Event>* log, std::vector<std::string>* deaths = nullptr)
        : Component(owner), log_(log), deaths_(deaths) {
        SetName(name);
    }
    ~Probe() override {
        if (deaths_ != nullptr) deaths_->push_back(Name());
    }
    using Component::Destroying;

protected:
    void Notification(Component* component, TOperation operation) override {
        if (log_ != nullptr) log_->push_back({Name(), component->Name(), operation});
        Component::Notification(component, operation);
    }

private:
    std::vector<Event>* log_;
    std::vector<std::string>* deaths_;
};

TEST(Component, OwnerFreesItsComponentsLastCreatedFirst) {
    std::vector<std::string> deaths;
    {
        Probe owner(nullptr, "Owner", nullptr, &deaths);
        new Probe(&owner, "A", nullptr, &deaths);
        auto* b = new Probe(&owner, "B", nullptr, &deaths);
        new Probe(b, "B1", nullptr, &deaths);
        new Probe(&owner, "C", nullptr, &deaths);
        ASSERT_EQ(owner.ComponentCount(), 3);
        EXPECT_EQ(b->ComponentIndex(), 1);
    }
    const std::vector<std::string> expected{"Owner", "C", "B", "B1", "A"};
    EXPECT_EQ(deaths, expected);
}

TEST(Component, DeletingAnOwnedComponentTakesItOutOfItsOwner) {
    Probe owner(nullptr, "Owner", nullptr);
    auto* a = new Probe(&owner, "A", nullptr);
    auto* b = new Probe(&owner, "B", nullptr);
    delete a;
    ASSERT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(owner.Components(0), b);
    EXPECT_EQ(owner.FindComponent("a"), nullptr);
    EXPECT_THROW(owner.Components(1), platform::EListError);
    EXPECT_THROW(owner.Components(-1), platform::EListError);
}

TEST(Component, OwnerTellsItsOtherComponentsOfArrivalAndDeparture) {
    std::vector<Event> log;
    Probe owner(nullptr, "Owner", &log);
    new Probe(&owner, "A", &log);
    auto* b = new Probe(&owner, "", &log);
    b->SetName("B");
    log.clear();
    auto* c = new Probe(&owner, "", &log);
    c->SetName("C");
    delete b;
    const std::vector<Event> expected{
        {"Owner", "", platform::opInsert}, {"B", "", platform::opInsert}, {"A", "", platform::opInsert},
        {"Owner", "B", platform::opRemove}, {"C", "B", platform::opRemove}, {"A", "B", platform::opRemove},
    };
    EXPECT_EQ(log, expected);
}

TEST(Component, FreeNotificationReachesAComponentWithAnotherOwner) {
    std::vector<Event> log;
    Probe sessions(nullptr, "Sessions", nullptr);
    Probe databases(nullptr, "Databases", nullptr);
    auto* session = new Probe(&sessions, "Session1", nullptr);
    auto* database = new Probe(&databases, "Database1", &log);
    session->FreeNotification(database);
    session->FreeNotification(database);  // asked twice, told once
    delete session;
    const std::vector<Event> expected{{"Database1", "Session1", platform::opRemove}};
    EXPECT_EQ(log, expected);
    // The link is gone in both directions: freeing the database tells no one.
    log.clear();
    delete database;
    EXPECT_TRUE(log.empty());
}

TEST(Component, RemovedFreeNotificationIsNotSent) {
    std::vector<Event> log;
    Probe a(nullptr, "A", nullptr);
    {
        Probe b(nullptr, "B", &log);
        a.FreeNotification(&b);
        a.RemoveFreeNotification(&b);
    }
    EXPECT_TRUE(log.empty());
}

// A component linked to many others (a database and its datasets) keeps
// every link, whatever their number: each partner is told once when it
// goes, a link removed on the way is not told, and a partner freed first
// leaves the others linked.
TEST(Component, ManyFreeNotificationsAreEachToldOnce) {
    for (int partners = 1; partners <= 6; ++partners) {
        SCOPED_TRACE(partners);
        std::vector<Event> log;
        auto* hub = new Probe(nullptr, "Hub", nullptr);
        std::vector<Probe*> others;
        for (int i = 0; i < partners; ++i) {
            others.push_back(new Probe(nullptr, "P" + std::to_string(i), &log));
            others.back()->FreeNotification(hub);
        }
        // The first is freed before the hub, the second unlinked.
        delete others[0];
        others[0] = nullptr;
        if (partners > 1) hub->RemoveFreeNotification(others[1]);
        EXPECT_TRUE(log.empty());
        delete hub;
        std::vector<Event> expected;
        for (int i = partners - 1; i >= 2; --i) expected.push_back({"P" + std::to_string(i), "Hub", platform::opRemove});
        EXPECT_EQ(log, expected);
        log.clear();
        for (Probe* p : others) delete p;
        EXPECT_TRUE(log.empty());
    }
}

TEST(Component, DestroyingMarksEveryOwnedComponent) {
    Probe owner(nullptr, "Owner", nullptr);
    auto* a = new Probe(&owner, "A", nullptr);
    auto* a1 = new Probe(a, "A1", nullptr);
    EXPECT_FALSE(a1->IsDestroying());
    owner.Destroying();
    EXPECT_TRUE(owner.IsDestroying());
    EXPECT_TRUE(a->IsDestroying());
    EXPECT_TRUE(a1->IsDestroying());
}

TEST(Component, NamesAreIdentifiersUniqueWithinTheOwnerIgnoringCase) {
    Probe owner(nullptr, "Owner", nullptr);
    auto* a = new Probe(&owner, "Table1", nullptr);
    auto* b = new Probe(&owner, "Table2", nullptr);
    EXPECT_EQ(owner.FindComponent("TABLE1"), a);
    EXPECT_THROW(b->SetName("table1"), platform::EComponentError);
    EXPECT_EQ(b->Name(), "Table2");
    a->SetName("TABLE1");  // its own name in another case
    EXPECT_EQ(a->Name(), "TABLE1");
    for (const char* bad : {"1abc", "a b", "a-b", "\x83\x65"}) {
        EXPECT_THROW(b->SetName(bad), platform::EComponentError) << bad;
    }
    b->SetName("");
    EXPECT_EQ(owner.FindComponent(""), nullptr);
    // Another owner may hold the same name.
    Probe other(nullptr, "Other", nullptr);
    auto* c = new Probe(&other, "Table1", nullptr);
    EXPECT_THROW(owner.InsertComponent(c), platform::EComponentError);
    EXPECT_EQ(c->Owner(), &other);
}

TEST(Component, InsertComponentMovesItFromItsFormerOwner) {
    Probe first(nullptr, "First", nullptr);
    Probe second(nullptr, "Second", nullptr);
    auto* a = new Probe(&first, "A", nullptr);
    second.InsertComponent(a);
    EXPECT_EQ(a->Owner(), &second);
    EXPECT_EQ(first.ComponentCount(), 0);
    EXPECT_EQ(second.ComponentCount(), 1);
}

TEST(SameName, IgnoresAsciiCaseButComparesDoubleByteCharactersExactly) {
    struct Case {
        std::string a, b;
        bool same;
    };
    // 0x83 0x61 and 0x83 0x41 are two katakana whose trail bytes read as 'a'
    // and 'A'.
    const Case cases[] = {
        {"Name", "NAME", true},
        {"name_1", "NAME_1", true},
        {"Name", "Names", false},
        {"\x83\x61", "\x83\x41", false},
        {"\x83\x61x", "\x83\x61X", true},
        {"", "", true},
        {"\xE0", "\xE0", true},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::SameName(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(DatabaseError, NamesTheComponentWhenItHasAName) {
    Probe named(nullptr, "Table1", nullptr);
    Probe nameless(nullptr, "", nullptr);
    struct Case {
        const Component* component;
        std::string expected;
    };
    const Case cases[] = {
        {&named, "Table1: Dataset not in edit or insert mode"},
        {&nameless, "Dataset not in edit or insert mode"},
        {nullptr, "Dataset not in edit or insert mode"},
    };
    for (const Case& c : cases) {
        try {
            platform::DatabaseError("Dataset not in edit or insert mode", c.component);
            ADD_FAILURE() << "no error raised";
        } catch (const platform::EDatabaseError& e) {
            EXPECT_EQ(e.Message(), c.expected);
        }
    }
}

}  // namespace
