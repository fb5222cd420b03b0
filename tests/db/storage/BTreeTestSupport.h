/*
 * Drives a B-tree directly on its page and key classes, with pages and records held in memory.
 * Tree takes the root page by number for every operation, and the root passes the work down while
 * a key path records the position. TestPages stands below it: changed pages reach its images when
 * the page manager writes them, so tests that inspect images apply changes first. RecordTree joins
 * the parts for record keys: it builds short keys from records and keeps the records in a
 * FixtureTable, where the key reference can fetch them by id. A Tree needs Create, or a root
 * number set by hand, before any other call.
 */
#pragma once
// Pieces the B-tree tests (and the B-tree benchmark) share: a page manager
// without page header over a vector of page images, a fixture table that
// gives record keys their fields and records, and a small driver that works
// a tree through its root page's controller slots.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNBTree.h"

namespace btreetest {

// Pages of any size kept as images in memory; header size 0.
class TestPages : public TQVNPageManager {
public:
    // With no header the page data starts at the buffer's first byte and takes the whole page, so
    // a test's page size is exactly the space the tree has.
    explicit TestPages(uint16_t pageSize, int32_t capacity = 64) {
        FPageSize = pageSize;
        FPageHeaderSize = 0;
        FPageDataSize = pageSize;
        FCacheCapacity = capacity;
    }

    // Reuses the lowest freed number before adding a new one, which keeps page numbers
    // predictable. The buffer is zeroed so that bytes the tree does not set have a known value.
    void InternalAddPage(TQVNPage* p) override {
        int32_t no;
        if (!freeNumbers.empty()) {
            no = *freeNumbers.begin();
            freeNumbers.erase(freeNumbers.begin());
        } else {
            no = static_cast<int32_t>(images.size());
            // The new image stays empty until the page is first written; reading it before then
            // fails.
            images.emplace_back();
        }
        p->SetPageNo(no);
        p->AllocPageBuffer();
        std::memset(p->PageBuffer(), 0, FPageSize);
        ++FPageCount;
    }
    void InternalRemovePage(int32_t no) override {
        // The slot is emptied but not erased, because a page's number is its index in the vector.
        images.at(static_cast<size_t>(no)).clear();
        freeNumbers.insert(no);
        --FPageCount;
    }
    // Returns false for a negative number, one past the end, or a page without an image. The
    // buffer is allocated before that check, so the page has one even when the read fails.
    bool InternalReadPage(TQVNPage* p) override {
        if (!p->PageBuffer()) p->AllocPageBuffer();
        const int32_t no = p->PageNo();
        if (no < 0 || no >= static_cast<int32_t>(images.size()) || images[static_cast<size_t>(no)].empty())
            return false;
        std::memcpy(p->PageBuffer(), images[static_cast<size_t>(no)].data(), FPageSize);
        return true;
    }
    void InternalWritePage(TQVNPage* p) override {
        // Replaces the whole image, which also turns the empty slot of a new page into a readable
        // one.
        images.at(static_cast<size_t>(p->PageNo())).assign(p->PageBuffer(), p->PageBuffer() + FPageSize);
    }

    // Pages added and not given back.
    int32_t LivePages() const { return static_cast<int32_t>(images.size() - freeNumbers.size()); }

    // Indexed by page number; an empty image means not yet written or removed.
    std::vector<std::vector<uint8_t>> images;
    std::set<int32_t> freeNumbers;
};

// One column of the fixture table; memorySize is the number of bytes its value takes in a record.
struct FieldSpec {
    std::string name;
    TQVNBaseFieldType type;
    int32_t memorySize;
};

// Field definitions laid out behind a null bitmap, and records by id.
class FixtureTable : public TQVNBTreeTableAccess {
public:
    explicit FixtureTable(const std::vector<FieldSpec>& specs) {
        // The null bitmap takes one bit per field, rounded up to whole bytes: 8 fields need 1
        // byte, 9 need 2. Values follow without padding, so they may be unaligned.
        int32_t offset = (static_cast<int32_t>(specs.size()) + 7) / 8;
        for (const FieldSpec& s : specs) {
            auto f = std::make_unique<TQVNFieldDef>();
            f->Name = s.name;
            f->BaseFieldType = s.type;
            f->MemoryDataSize = s.memorySize;
            f->MemoryOffset = offset;
            offset += s.memorySize;
            fields.push_back(std::move(f));
        }
        recordSize = offset;
    }

    bool HasFieldManager() const override { return hasFieldManager; }
    bool HasFieldDefs() const override { return hasFieldDefs; }
    // Sets no to the field's zero-based position on a match; otherwise it returns null and leaves
    // no as it was.
    const TQVNFieldDef* FindFieldDef(const std::string& name, int32_t& no) const override {
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i]->Name.str() == name) {
                no = static_cast<int32_t>(i);
                return fields[i].get();
            }
        return nullptr;
    }
    // One bit per field, lowest bit first: field 9 is bit 1 of byte 1.
    bool IsNullField(const uint8_t* record, int32_t no) const override { return (record[no / 8] >> (no % 8)) & 1; }
    int32_t InMemoryRecordSize() const override { return recordSize; }
    TQVNGetRecordResult GetRecordByID(int32_t, const TQVNPageItemID& id, TQVNGetRecordMode mode,
                                      uint8_t* buffer) override {
        // Counts every request, failed ones included, so a test can tell whether a comparison had
        // to read records.
        ++recordReads;
        const auto it = records.find({id.PageNo, id.ItemNo});
        // Only the current record can be fetched. On an error the buffer is not touched.
        if (mode != grmCurrent || it == records.end()) return grrError;
        std::memcpy(buffer, it->second.data(), static_cast<size_t>(recordSize));
        return grrOK;
    }

    std::vector<uint8_t> NewRecord() const { return std::vector<uint8_t>(static_cast<size_t>(recordSize), 0); }
    uint8_t* Value(std::vector<uint8_t>& record, int32_t no) const {
        return record.data() + fields[static_cast<size_t>(no)]->MemoryOffset;
    }
    // Sets the null bit and leaves the value bytes alone, so a null field may still carry old
    // data.
    void SetNull(std::vector<uint8_t>& record, int32_t no) const {
        record[static_cast<size_t>(no / 8)] |= static_cast<uint8_t>(1 << (no % 8));
    }
    // The caller keeps size within the field; more bytes would run into the next one.
    void SetBytes(std::vector<uint8_t>& record, int32_t no, const void* bytes, size_t size) const {
        std::memcpy(Value(record, no), bytes, size);
    }
    template <typename T>
    void Set(std::vector<uint8_t>& record, int32_t no, T v) const {
        WriteUnaligned<T>(Value(record, no), v);
    }

    std::vector<std::unique_ptr<TQVNFieldDef>> fields;
    // Keyed by page and item number, the two parts of a record id.
    std::map<std::pair<int32_t, uint16_t>, std::vector<uint8_t>> records;
    int32_t recordSize = 0;
    bool hasFieldManager = true;
    bool hasFieldDefs = true;
    int recordReads = 0;
};

using Bytes = std::vector<uint8_t>;

// A field's value bytes: a fixed value, or a text in a field of size bytes
// (zero-filled, cut to the field).
template <typename T>
Bytes Raw(T v) {
    Bytes b(sizeof(T));
    WriteUnaligned<T>(b.data(), v);
    return b;
}

inline Bytes Text(const std::string& s, size_t size) {
    Bytes b(size, 0);
    // A text as long as the field fills it without a terminating zero: "abcdef" in 4 bytes becomes
    // "abcd".
    std::copy(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(std::min(s.size(), size)), b.begin());
    return b;
}

inline Bytes Wide(const std::u16string& s, size_t size) {
    Bytes b(size, 0);
    // Writes a unit only if both its bytes fit. With size 5 two characters are stored and the last
    // byte stays zero.
    for (size_t i = 0; i < s.size() && 2 * i + 1 < size; ++i) WriteUnaligned<char16_t>(&b[2 * i], s[i]);
    return b;
}

// The six bytes of a record reference as leaf entries hold it: four for the page, then two for the
// item.
inline std::vector<uint8_t> IdBytes(int32_t page, uint16_t item) {
    std::vector<uint8_t> b(6);
    WriteUnaligned<int32_t>(b.data(), page);
    WriteUnaligned<uint16_t>(b.data() + 4, item);
    return b;
}

// An index definition over the named columns.
inline std::unique_ptr<TQVNIndexDef> IndexOver(const std::vector<TQVNIndexColumn>& columns) {
    auto def = std::make_unique<TQVNIndexDef>();
    // The count comes first, so that the columns exist when the loop assigns to them.
    def->SetColumnCount(static_cast<int32_t>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i) def->GetIndexColumn(static_cast<int32_t>(i)) = columns[i];
    return def;
}

// A tree of any key reference driven through its root page.
class Tree {
public:
    // Keeps references to the page manager and the key reference, so both must outlive the tree.
    Tree(TQVNPageManager& pm, TQVNBTreeKeyRef& keyRef, int32_t session = 0)
        : pm_(pm), keyRef_(keyRef), wrapper_(&pm, &keyRef), session_(session) {}

    // The new root stays a pending change until the caller applies it. rootNo is set last, so a
    // failure on the way leaves it unchanged.
    void Create() {
        TQVNBTreePageRef root = wrapper_.TakeNewIndexPage(session_);
        root->InitAsRoot();
        root->SetIsDirty(true);
        rootNo = root->PageNo();
    }
    // Taking the root afresh by number works after splits and merges too, because the root keeps
    // its page.
    TQVNBTreePageRef Root() { return wrapper_.TakeIndexPage(session_, rootNo); }
    TQVNBTreePageRef Page(int32_t no) { return wrapper_.TakeIndexPage(session_, no); }

    void Insert(const uint8_t* key, const uint8_t* ref) {
        TQVNKeyPath path;
        Root()->InsertLeafEntry(session_, key, ref, path);
    }
    // Key and reference must both match, since equal keys may occur with different references.
    // Returns false if there is no such entry.
    bool Delete(const uint8_t* key, const uint8_t* ref) {
        TQVNKeyPath path;
        return Root()->DeleteLeafEntry(session_, key, ref, path);
    }
    bool Find(const uint8_t* key, const uint8_t* ref) {
        TQVNKeyPath path;
        return Root()->FindEntry(session_, key, ref, path);
    }
    bool FindBy(bool first, const uint8_t* key, TQVNSearchCondition op, TQVNKeyPath& path) {
        // A search builds its path from the root, so positions left from an earlier call have to
        // go.
        path.Clear();
        return Root()->FindByCondition(session_, first, key, op, path);
    }
    void Check() {
        TQVNKeyPath path;
        Root()->CheckIntegrity(session_, path);
    }
    bool First(TQVNKeyPath& path) {
        path.Clear();
        return Root()->GetFirstPosition(session_, path);
    }
    bool Last(TQVNKeyPath& path) {
        path.Clear();
        return Root()->GetLastPosition(session_, path);
    }
    // The path is the starting point here and is not cleared. The first code is raised for an
    // empty path, the second for a missing link to the next leaf.
    bool Next(TQVNKeyPath& path) { return BTreeGetNextPosition(&pm_, &keyRef_, session_, path, {20069, 20070}); }
    bool Prior(TQVNKeyPath& path) { return BTreeGetPriorPosition(&pm_, &keyRef_, session_, path, {20069, 20071}); }
    // Key and reference bytes of the leaf entry at the end of a path.
    std::vector<uint8_t> EntryAt(const TQVNKeyPath& path) {
        // The path must hold at least one level; its last item is the one on the leaf.
        const TQVNKeyPathItem& item = path.Items[path.Count - 1];
        TQVNBTreePageRef leaf = Page(item.PageNo);
        const uint8_t* p = leaf->Controller().GetPKey(item.EntryNo);
        // The reference directly follows the key, so one copy of the entry size covers both. The
        // copy remains valid after the page is released.
        return std::vector<uint8_t>(p, p + leaf->EntrySize());
    }
    // Entry counts of the leaves, left to right.
    std::vector<int32_t> LeafCounts() {
        TQVNBTreePageRef page = Root();
        while (!page->IsLeaf()) page = Page(ReadUnaligned<int32_t>(page->Controller().GetPReference(0)));
        std::vector<int32_t> counts;
        for (;;) {
            counts.push_back(page->EntryCount());
            // The chain of right links ends at -1. An empty tree gives a single count of 0.
            if (page->RightPageNo() == -1) return counts;
            page = Page(page->RightPageNo());
        }
    }
    // Follows the first child down to a leaf, which is enough because the leaves lie on one level.
    // A root that is itself a leaf counts as 1.
    int32_t Depth() {
        int32_t depth = 1;
        TQVNBTreePageRef page = Root();
        while (!page->IsLeaf()) {
            page = Page(ReadUnaligned<int32_t>(page->Controller().GetPReference(0)));
            ++depth;
        }
        return depth;
    }

    // Set by Create, or by a test that opens an existing tree.
    int32_t rootNo = -1;

private:
    TQVNPageManager& pm_;
    TQVNBTreeKeyRef& keyRef_;
    TQVNBTreePage wrapper_;
    int32_t session_;
};

// A tree of one table's records through record keys.
class RecordTree {
public:
    RecordTree(const std::vector<FieldSpec>& fields, const std::vector<TQVNIndexColumn>& columns,
               uint16_t pageSize = 512, bool unique = false)
        : table(fields), pages(pageSize) {
        std::unique_ptr<TQVNIndexDef> def = IndexOver(columns);
        def->Unique = unique;
        keyRef.Assign(*def, &table);
        // Must precede Create: key and reference size together decide whether entries fit the
        // page. Six matches the length of IdBytes.
        keyRef.SetReferenceSize(6);
        tree = std::make_unique<Tree>(pages, keyRef);
        tree->Create();
    }

    // Stores the record under id (n, 0) and inserts its entry.
    void Add(int32_t n, const Bytes& record) {
        // The record goes in before its entry, because the insertion may compare through the table
        // and fetch records by id.
        table.records[{n, 0}] = record;
        Bytes key(static_cast<size_t>(keyRef.ShortKeySize()), 0);
        keyRef.MakeShortKeyFromRecordBuffer(record.data(), key.data());
        tree->Insert(key.data(), IdBytes(n, 0).data());
    }
    // Deletes record n's entry; the record stays for comparisons.
    bool Remove(int32_t n) {
        const Bytes key = KeyOf(table.records.at({n, 0}));
        return tree->Delete(key.data(), IdBytes(n, 0).data());
    }
    // Builds the key from the stored record, so it can also show that an entry is gone after
    // Remove. An n that was not added throws.
    bool Has(int32_t n) {
        Bytes key(static_cast<size_t>(keyRef.ShortKeySize()), 0);
        keyRef.MakeShortKeyFromRecordBuffer(table.records.at({n, 0}).data(), key.data());
        return tree->Find(key.data(), IdBytes(n, 0).data());
    }
    // Record numbers in tree order.
    std::vector<int32_t> Order() {
        std::vector<int32_t> out;
        TQVNKeyPath path;
        for (bool more = tree->First(path); more; more = tree->Next(path)) {
            const Bytes e = tree->EntryAt(path);
            // The reference starts right after the short key, and its first four bytes are the
            // page number, which Add sets to n.
            out.push_back(ReadUnaligned<int32_t>(e.data() + keyRef.ShortKeySize()));
        }
        return out;
    }
    Bytes KeyOf(const Bytes& record) {
        Bytes key(static_cast<size_t>(keyRef.ShortKeySize()), 0);
        keyRef.MakeShortKeyFromRecordBuffer(record.data(), key.data());
        return key;
    }

    // The order matters: the key reference uses the table, and the tree uses the pages and the key
    // reference. Members are destroyed in reverse, so the tree goes first.
    FixtureTable table;
    TestPages pages;
    TQVNRecordKeyRef keyRef;
    std::unique_ptr<Tree> tree;
};

}  // namespace btreetest
