// Page header layout, page type names and the sorted page list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "StorageTestUtil.h"
#include "db/storage/QVNPage.h"

using storagetest::NativeErrorOf;

namespace {

TEST(PageTypeTest, NamesOfEveryType) {
    const char* expected[] = {"Unknown Page",   "Empty Page",           "EAM Page",
                              "PFS Page",       "FileSystemDirectory Page", "ActiveSessionList Page",
                              "TableList Page", "TableLocks Page",      "TableMetaData Page",
                              "TableMostUpdated Page", "TableRecord Page", "TableBlob Page",
                              "TableIndex Page"};
    for (uint16_t t = 0; t <= 12; ++t) EXPECT_EQ(GetPageTypeName(t), expected[t]);
    for (uint16_t t : {13, 255, 65535}) {
        std::string msg;
        EXPECT_EQ(NativeErrorOf([&] { GetPageTypeName(t); }, &msg), 30382);
        EXPECT_EQ(msg, "Unknown Page Type: (" + std::to_string(t) + ") - Native error: 30382");
    }
}

TEST(PageTypeTest, CheckPageTypeRaisesTheCallersCodeWithBothNames) {
    EXPECT_EQ(NativeErrorOf([] { CheckPageType(ptPFS, ptPFS, 30423); }), 0);
    std::string msg;
    EXPECT_EQ(NativeErrorOf([] { CheckPageType(ptPFS, ptEAM, 30423); }, &msg), 30423);
    EXPECT_EQ(msg, "Wrong page type. Found 'PFS Page', but expecting: 'EAM Page' - Native error: 30423");
}

TEST(PageHeaderTest, FieldsLieAtTheirStoredOffsets) {
    TQVNDiskPageHeader h;
    h.State = 0x01020304;
    h.PageType = 0x0A0B;
    h.NextPageNo = -2;
    h.CRC32 = 0xCAFEBABE;
    h.CRCType = 1;
    h.HashType = 2;
    h.Cipherype = 7;
    h.MACType = 3;
    h.ObjectID = 0x11223344;
    h.RecordID = {0x55667788, 0x99AA};
    h.Reserved[7] = 0xEE;
    uint8_t b[41];
    std::memset(b, 0xCC, sizeof b);
    WritePageHeader(b, h);
    const uint8_t expected[40] = {'Q',  'V',  'N',  'P',  0x04, 0x03, 0x02, 0x01, 0x0B, 0x0A, 0xFE, 0xFF, 0xFF, 0xFF,
                                  0xBE, 0xBA, 0xFE, 0xCA, 1,    2,    7,    3,    0x44, 0x33, 0x22, 0x11, 0x88, 0x77,
                                  0x66, 0x55, 0xAA, 0x99, 0,    0,    0,    0,    0,    0,    0,    0xEE};
    EXPECT_EQ(std::memcmp(b, expected, 40), 0);
    EXPECT_EQ(b[40], 0xCC);
    const TQVNDiskPageHeader back = ReadPageHeader(b + 0);
    EXPECT_EQ(back.State, h.State);
    EXPECT_EQ(back.PageType, h.PageType);
    EXPECT_EQ(back.NextPageNo, h.NextPageNo);
    EXPECT_EQ(back.CRC32, h.CRC32);
    EXPECT_EQ(back.Cipherype, 7);
    EXPECT_EQ(back.ObjectID, h.ObjectID);
    EXPECT_EQ(back.RecordID.PageNo, h.RecordID.PageNo);
    EXPECT_EQ(back.RecordID.ItemNo, h.RecordID.ItemNo);
    EXPECT_EQ(back.Reserved[7], 0xEE);
}

TEST(PageHeaderTest, InitialHeaderBytes) {
    uint8_t b[40];
    WritePageHeader(b, TQVNDiskPageHeader{});
    const uint8_t expected[40] = {'Q', 'V', 'N', 'P', 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0,
                                  0,   0,   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(b, expected, 40), 0);
}

// Pages that only carry a number, for the list tests.
struct NumberedPages {
    explicit NumberedPages(std::vector<int32_t> numbers) {
        for (int32_t n : numbers) {
            pages.push_back(std::make_unique<TQVNPage>(nullptr));
            pages.back()->SetPageNo(n);
        }
    }
    std::vector<std::unique_ptr<TQVNPage>> pages;
};

TEST(SortedPageListTest, KeepsPagesInNumberOrderAndFindsThem) {
    std::vector<int32_t> numbers(300);
    for (int32_t i = 0; i < 300; ++i) numbers[i] = i * 3 - 100;
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(7));
    NumberedPages p(numbers);
    TQVNSortedPageList list;
    for (auto& page : p.pages) list.Insert(page.get());
    ASSERT_EQ(list.Count(), 300);
    for (int32_t i = 1; i < list.Count(); ++i) EXPECT_LT(list.Item(i - 1)->PageNo(), list.Item(i)->PageNo());
    for (auto& page : p.pages) EXPECT_EQ(list.Find(page->PageNo()), page.get());
    EXPECT_EQ(list.Find(-99), nullptr);
    EXPECT_EQ(list.Find(1000), nullptr);
    list.Delete(-100);
    list.Delete(797);
    EXPECT_EQ(list.Count(), 298);
    EXPECT_EQ(list.Item(0)->PageNo(), -97);
    EXPECT_EQ(list.Find(-100), nullptr);
}

// Finds of one number in a row are answered from where the last find stood:
// pages inserted or taken off before it move it, taking it off or emptying the
// list removes it, and a new page of the number is the one found after.
TEST(SortedPageListTest, RepeatedFindsFollowTheListAsItChanges) {
    NumberedPages p({10, 20, 30, 5, 1, 20, 30});
    TQVNSortedPageList list;
    for (int i = 0; i < 3; ++i) list.Insert(p.pages[static_cast<size_t>(i)].get());
    TQVNPage* twenty = p.pages[1].get();
    EXPECT_EQ(list.Find(20), twenty);
    list.Insert(p.pages[3].get());  // 5 goes before: 20 moves up one
    EXPECT_EQ(list.Find(20), twenty);
    EXPECT_EQ(list.Find(30), p.pages[2].get());
    EXPECT_EQ(list.Find(25), nullptr);
    list.Delete(5);
    EXPECT_EQ(list.Find(30), p.pages[2].get());
    list.Insert(p.pages[4].get());
    EXPECT_EQ(list.Find(30), p.pages[2].get());
    list.Delete(30);
    EXPECT_EQ(list.Find(30), nullptr) << "the last place found now holds no page of the number";
    EXPECT_EQ(list.Find(20), twenty);
    list.DeleteFirst(2);  // 1 and 10 go: 20 is first
    EXPECT_EQ(list.Find(20), twenty);
    EXPECT_EQ(list.Find(10), nullptr);
    list.Delete(20);
    EXPECT_EQ(list.Find(20), nullptr);
    list.Insert(p.pages[5].get());
    EXPECT_EQ(list.Find(20), p.pages[5].get()) << "the new page of the number, not the one taken off";
    list.Clear();
    EXPECT_EQ(list.Find(20), nullptr);
    list.Insert(p.pages[6].get());
    EXPECT_EQ(list.Find(30), p.pages[6].get());
    EXPECT_EQ(list.Find(20), nullptr);
}

// The search by number at every place of lists of every small size, odd and
// even, around powers of two: inserts land in order, a number between two
// pages or beyond the ends is no page, and a delete takes off exactly the
// page of its number wherever it stands.
TEST(SortedPageListTest, EveryPlaceOfEverySmallListIsFound) {
    for (int32_t size = 0; size <= 40; ++size) {
        SCOPED_TRACE("size " + std::to_string(size));
        std::vector<int32_t> numbers(static_cast<size_t>(size));
        for (int32_t i = 0; i < size; ++i) numbers[static_cast<size_t>(i)] = (i + 1) * 10;
        std::vector<int32_t> inserted = numbers;
        std::shuffle(inserted.begin(), inserted.end(), std::mt19937(static_cast<uint32_t>(size)));
        NumberedPages p(inserted);
        const auto filled = [&](int32_t without) {
            auto list = std::make_unique<TQVNSortedPageList>();
            for (auto& page : p.pages)
                if (page->PageNo() != without) list->Insert(page.get());
            return list;
        };
        const auto listed = [](const TQVNSortedPageList& list) {
            std::vector<int32_t> in;
            for (int32_t i = 0; i < list.Count(); ++i) in.push_back(list.Item(i)->PageNo());
            return in;
        };
        auto list = filled(-1);
        ASSERT_EQ(listed(*list), numbers);
        for (int32_t gap = 5; gap <= size * 10 + 5; gap += 10) EXPECT_EQ(list->Find(gap), nullptr) << gap;
        EXPECT_EQ(NativeErrorOf([&] { list->Delete(size * 10 + 5); }), size == 0 ? 20165 : 20166);
        for (int32_t number : numbers) {
            auto without = filled(-1);
            without->Delete(number);
            std::vector<int32_t> expected = numbers;
            expected.erase(std::find(expected.begin(), expected.end(), number));
            EXPECT_EQ(listed(*without), expected) << number;
            for (auto& page : p.pages)
                EXPECT_EQ(without->Find(page->PageNo()), page->PageNo() == number ? nullptr : page.get());
        }
    }
}

TEST(SortedPageListTest, ErrorsOfDeleteAndUpdateLRU) {
    NumberedPages p({5, 9});
    TQVNSortedPageList list;
    std::string msg;
    EXPECT_EQ(NativeErrorOf([&] { list.Delete(5); }, &msg), 20165);
    EXPECT_EQ(msg, "TSortedPageList.Delete - no elements in array! - Native error: 20165");
    list.Insert(p.pages[0].get());
    EXPECT_EQ(NativeErrorOf([&] { list.Delete(7); }, &msg), 20166);
    EXPECT_EQ(msg, "TSortedPageList.Delete - element not found, key = 7, itemCount = 1 - Native error: 20166");
    EXPECT_EQ(NativeErrorOf([&] { list.UpdateLRU(p.pages[1].get()); }, &msg), 20167);
    EXPECT_EQ(msg, "Page not found - Native error: 20167");
}

TEST(SortedPageListTest, CapacityGrowsInDoublingSteps) {
    TQVNSortedPageList list;
    std::vector<int32_t> capacities;
    for (int32_t size = 1; size <= 34001; ++size) {
        list.SetSize(size);
        if (capacities.empty() || capacities.back() != list.AllocItemCount()) capacities.push_back(list.AllocItemCount());
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{2000, 6000, 14000, 24000, 34000, 44000}));
    list.SetSize(0);
    EXPECT_EQ(list.AllocItemCount(), 0);
}

// A session's dirty list empties at every apply: emptying it by taking pages
// off keeps the room, so the next change does not allocate it again.
TEST(SortedPageListTest, TakingEveryPageOffKeepsTheRoom) {
    NumberedPages p({4, 8, 6});
    TQVNSortedPageList list;
    for (auto& page : p.pages) list.Insert(page.get());
    const int32_t room = list.AllocItemCount();
    ASSERT_GT(room, 0);
    list.DeleteFirst(3);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.AllocItemCount(), room);
    list.Insert(p.pages[1].get());
    list.Delete(8);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.AllocItemCount(), room);
    for (auto& page : p.pages) list.Insert(page.get());
    EXPECT_EQ(list.AllocItemCount(), room) << "refilled within the same room";
    EXPECT_EQ(list.Item(0)->PageNo(), 4);
    EXPECT_EQ(list.Item(2)->PageNo(), 8);
}

// A session spilling in page order takes its lowest page off and adds a
// higher one at every step, and now and then one from the middle or the end
// goes: the list keeps its pages by number, finds each and no other, walks
// them in stamp order and stays within the room it had.
TEST(SortedPageListTest, TakingTheLowestOffAndAddingAboveKeepsOrderAndRoom) {
    constexpr int32_t kHeld = 700, kSteps = 3000;
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < kHeld + kSteps; ++i) numbers.push_back(i * 2 + 1);
    NumberedPages p(numbers);
    TQVNSortedPageList list;
    std::vector<int32_t> held;
    for (int32_t i = 0; i < kHeld; ++i) {
        list.Insert(p.pages[static_cast<size_t>(i)].get());
        held.push_back(numbers[static_cast<size_t>(i)]);
    }
    const int32_t room = list.AllocItemCount();
    for (int32_t step = 0; step < kSteps; ++step) {
        // The oldest by stamp is the lowest by number here.
        ASSERT_EQ(list.FirstByLRU()->PageNo(), held.front());
        list.Delete(held.front());
        held.erase(held.begin());
        if (step % 50 == 7) {
            const size_t at = step % 100 == 7 ? held.size() / 3 : held.size() - 2;
            list.Delete(held[at]);
            held.erase(held.begin() + static_cast<ptrdiff_t>(at));
        }
        list.Insert(p.pages[static_cast<size_t>(kHeld + step)].get());
        held.push_back(numbers[static_cast<size_t>(kHeld + step)]);
        ASSERT_EQ(list.Count(), static_cast<int32_t>(held.size()));
        if (step % 113 != 0) continue;
        for (int32_t i = 0; i < list.Count(); ++i) ASSERT_EQ(list.Item(i)->PageNo(), held[static_cast<size_t>(i)]);
        for (const int32_t no : {held.front() - 2, held.front(), held.back(), held.back() + 2, held.front() + 1})
            ASSERT_EQ(list.Find(no) != nullptr, std::binary_search(held.begin(), held.end(), no)) << no;
    }
    EXPECT_EQ(list.AllocItemCount(), room);
    list.DeleteFirst(10);
    held.erase(held.begin(), held.begin() + 10);
    list.Insert(p.pages[0].get());
    held.insert(held.begin(), numbers[0]);
    for (int32_t i = 0; i < list.Count(); ++i) ASSERT_EQ(list.Item(i)->PageNo(), held[static_cast<size_t>(i)]);
    EXPECT_EQ(list.Find(numbers[0]), p.pages[0].get());
    EXPECT_EQ(list.Find(numbers[5]), nullptr);
}

TEST(SortedPageListTest, LRUWalkVisitsEveryPageOnceInStampOrderDespiteDeletes) {
    NumberedPages p({40, 10, 30, 20, 50});
    TQVNSortedPageList list;
    for (auto& page : p.pages) list.Insert(page.get());
    list.UpdateLRU(p.pages[0].get());  // 40 becomes the newest
    std::vector<int32_t> order;
    for (TQVNPage* page = list.FirstByLRU(); page; page = list.NextByLRU()) {
        order.push_back(page->PageNo());
        if (page->PageNo() == 30) list.Delete(30);
    }
    EXPECT_EQ(order, (std::vector<int32_t>{10, 30, 20, 50, 40}));
    TQVNSortedPageList empty;
    EXPECT_EQ(empty.FirstByLRU(), nullptr);
}

// The walk gives the pages stamped after the one it gave last, oldest first,
// whatever happens to the list meanwhile: a page touched again or inserted
// comes once more at the end, one taken off never comes.
TEST(SortedPageListTest, LRUWalkFollowsTouchesInsertsAndRemovalsMadeDuringIt) {
    NumberedPages p({1, 2, 3, 4, 5, 6, 7});
    TQVNSortedPageList list;
    for (int i = 0; i < 5; ++i) list.Insert(p.pages[i].get());  // stamps 1 2 3 4 5
    std::vector<int32_t> order;
    for (TQVNPage* page = list.FirstByLRU(); page; page = list.NextByLRU()) {
        order.push_back(page->PageNo());
        if (order.size() > 12) break;
        switch (page->PageNo()) {
            case 1: list.UpdateLRU(p.pages[0].get()); break;  // given already: comes again, last
            case 2:
                list.UpdateLRU(p.pages[2].get());  // not given yet: moves behind 1
                list.Insert(p.pages[5].get());
                break;
            case 4: list.DeleteFirst(3); break;  // 1, 2, 3 off: 3 and 1 never come
            case 5: list.UpdateLRU(p.pages[4].get()); break;  // due once more...
            case 6:
                list.Delete(5);  // ...but taken off before it comes
                list.Insert(p.pages[6].get());
                break;
            default: break;
        }
    }
    EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 4, 5, 6, 7}));
    // A walk that ran out still reaches what is stamped later.
    list.UpdateLRU(p.pages[3].get());
    EXPECT_EQ(list.NextByLRU(), p.pages[3].get());
    EXPECT_EQ(list.NextByLRU(), nullptr);
}

// Emptying the list in one move forgets every page's place: a page from
// before is unknown to UpdateLRU until it is inserted again, and the order
// starts over.
TEST(SortedPageListTest, EmptiedListStartsItsOrderOver) {
    NumberedPages p({10, 20, 30});
    for (const bool clear : {true, false}) {
        TQVNSortedPageList list;
        for (auto& page : p.pages) list.Insert(page.get());
        if (clear)
            list.Clear();
        else
            list.SetSize(0);
        EXPECT_EQ(list.FirstByLRU(), nullptr);
        EXPECT_EQ(NativeErrorOf([&] { list.UpdateLRU(p.pages[0].get()); }), 20167);
        list.Insert(p.pages[2].get());
        list.Insert(p.pages[0].get());
        list.UpdateLRU(p.pages[2].get());
        std::vector<int32_t> order;
        for (TQVNPage* page = list.FirstByLRU(); page; page = list.NextByLRU()) order.push_back(page->PageNo());
        EXPECT_EQ(order, (std::vector<int32_t>{10, 30})) << clear;
    }
}

}  // namespace

namespace {

// What a list holds, seen from outside: its pages in Item order and the
// stamp walk.
struct ListView {
    std::vector<int32_t> numbers, walk;
};

ListView ViewOf(TQVNSortedPageList& list) {
    ListView view;
    for (int32_t i = 0; i < list.Count(); ++i) view.numbers.push_back(list.Item(i)->PageNo());
    for (TQVNPage* page = list.FirstByLRU(); page; page = list.NextByLRU()) view.walk.push_back(page->PageNo());
    return view;
}

}  // namespace

// The cache's list without number order answers every question as the
// ordered list does: the same pages found and not found, the same pages by
// number, the same stamp walk, the same errors, through long runs of inserts,
// deletes anywhere, touches and emptyings. Numbers many multiples of a power
// of two apart fall into the same hash slots and make long probe runs, which
// deletes must close without losing a page behind them.
TEST(SortedPageListTest, ListWithoutNumberOrderAnswersAsTheOrderedList) {
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < 160; ++i) numbers.push_back(i % 3 == 0 ? (i - 80) * 4096 : i * 7 - 300);
    // A page is chained in one tracking list only: each list has its own.
    NumberedPages o(numbers), h(numbers);
    TQVNSortedPageList ordered;
    TQVNSortedPageList hashed(0, true, TQVNSortedPageList::TOrder::None);
    std::vector<bool> listed(numbers.size(), false);
    std::mt19937 random(57);
    const int steps = storagetest::SoakRounds(20000, 2000000);
    for (int step = 0; step < steps; ++step) {
        const size_t n = random() % numbers.size();
        const int action = static_cast<int>(random() % 100);
        if (action < 45) {
            if (listed[n]) continue;
            ordered.Insert(o.pages[n].get());
            hashed.Insert(h.pages[n].get());
            listed[n] = true;
        } else if (action < 85) {
            const int32_t oe = NativeErrorOf([&] { ordered.Delete(numbers[n]); });
            const int32_t he = NativeErrorOf([&] { hashed.Delete(numbers[n]); });
            ASSERT_EQ(oe, he) << "delete of " << numbers[n];
            ASSERT_EQ(oe, listed[n] ? 0 : (ordered.Count() == 0 ? 20165 : 20166));
            listed[n] = false;
        } else if (action < 97) {
            const int32_t oe = NativeErrorOf([&] { ordered.UpdateLRU(o.pages[n].get()); });
            ASSERT_EQ(oe, NativeErrorOf([&] { hashed.UpdateLRU(h.pages[n].get()); }));
            ASSERT_EQ(oe, listed[n] ? 0 : 20167);
        } else if (action < 99) {
            const int32_t first = static_cast<int32_t>(random() % static_cast<uint32_t>(ordered.Count() + 1));
            for (int32_t i = 0; i < first; ++i)
                listed[std::find(numbers.begin(), numbers.end(), ordered.Item(i)->PageNo()) - numbers.begin()] =
                    false;
            ordered.DeleteFirst(first);
            hashed.DeleteFirst(first);
        } else {
            ordered.SetSize(0);
            hashed.SetSize(0);
            std::fill(listed.begin(), listed.end(), false);
        }
        ASSERT_EQ(hashed.Count(), ordered.Count());
        if (step % 97 == 0) {
            for (size_t k = 0; k < numbers.size(); ++k) {
                ASSERT_EQ(hashed.Find(numbers[k]), listed[k] ? h.pages[k].get() : nullptr) << numbers[k];
                ASSERT_EQ(ordered.Find(numbers[k]), listed[k] ? o.pages[k].get() : nullptr) << numbers[k];
            }
            ASSERT_EQ(hashed.Find(2), nullptr);
            const ListView hv = ViewOf(hashed), ov = ViewOf(ordered);
            ASSERT_EQ(hv.numbers, ov.numbers) << "step " << step;
            ASSERT_EQ(hv.walk, ov.walk) << "step " << step;
        }
    }
}

// Item and DeleteFirst of a list without number order go by number as in the
// ordered list, also right after inserts and deletes; taking more than it
// holds is refused as there.
TEST(SortedPageListTest, ItemsOfAListWithoutNumberOrderComeByNumber) {
    NumberedPages p({40, 10, 30, 20, 50, 4136, 8232});
    TQVNSortedPageList hashed(0, true, TQVNSortedPageList::TOrder::None);
    for (auto& page : p.pages) hashed.Insert(page.get());
    const auto items = [&] {
        std::vector<int32_t> in;
        for (int32_t i = 0; i < hashed.Count(); ++i) in.push_back(hashed.Item(i)->PageNo());
        return in;
    };
    EXPECT_EQ(items(), (std::vector<int32_t>{10, 20, 30, 40, 50, 4136, 8232}));
    hashed.Delete(30);
    EXPECT_EQ(items(), (std::vector<int32_t>{10, 20, 40, 50, 4136, 8232}));
    hashed.Insert(p.pages[2].get());
    hashed.DeleteFirst(3);
    EXPECT_EQ(items(), (std::vector<int32_t>{40, 50, 4136, 8232}));
    EXPECT_EQ(hashed.Find(10), nullptr);
    EXPECT_EQ(hashed.Find(4136), p.pages[5].get());
    EXPECT_EQ(NativeErrorOf([&] { hashed.DeleteFirst(5); }), 20165);
}
