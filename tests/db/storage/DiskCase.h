#pragma once
// A small database file for damage and fault cases, so that each case reads
// as one line: Build it, damage it (CorruptPage, CorruptHeader), Reopen it as
// a new process would, and check the engine's code (ReopensWith, RaisesNative).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "StorageTestUtil.h"
#include "db/storage/QVNDiskEngine.h"

namespace storagetest {

// Whether f raises the engine's code (0: nothing); otherwise says what it
// raised.
inline ::testing::AssertionResult RaisesNative(int32_t code, const std::function<void()>& f) {
    std::string message;
    const int32_t got = NativeErrorOf(f, &message);
    if (got == code) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "raised " << got << " (" << message << "), expected " << code;
}

class DiskCase {
public:
    static constexpr uint16_t kPageSize = 4096;
    // Where the pages begin in a file whose header is at offset 0.
    static constexpr int64_t kFirstPage = 380;

    explicit DiskCase(std::string path) : path_(std::move(path)) {}

    // A new database with the given number of committed record pages, page
    // n filled with the letter 'A' + n % 26.
    void Build(int pages = 1, const TQVNPassword& password = {}) {
        password_ = password;
        pages_.reset();
        TQVNDiskPageManager pm;
        pm.CreateAndOpenDatabase(path_, password, kPageSize, 8);
        for (int i = 0; i < pages; ++i) {
            TQVNPage* p = pm.AddPage(0, ptTableRecord);
            std::memset(p->PageData(), Letter(p->PageNo()), static_cast<size_t>(p->PageDataSize()));
            pm.PutPage(p);
        }
        pm.ApplyChanges(0);
        built_ = ReadAll(path_);
    }
    static char Letter(int32_t pageNo) { return static_cast<char>('A' + pageNo % 26); }

    // Overwrites bytes at an offset of page n (0: the start of its header),
    // or of the file's header records.
    void CorruptPage(int32_t pageNo, int offset, const Bytes& bytes) {
        Patch(kFirstPage + int64_t(pageNo) * kPageSize + offset, bytes);
    }
    void CorruptHeader(int offset, const Bytes& bytes) { Patch(offset, bytes); }
    // Gives the file back the bytes Build left.
    void Restore() { WriteAll(path_, built_); }

    // Drops the open database, if any, and opens the file as a new process
    // would; answers the engine's code (0 when it opened).
    int32_t Reopen(bool multiUser = false) {
        pages_ = std::make_unique<TQVNDiskPageManager>();
        bool readOnly = false, multi = multiUser;
        repairNeeded_ = false;
        return NativeErrorOf(
            [&] { pages_->OpenDatabase(path_, password_, readOnly, repairNeeded_, false, multi); }, &message_);
    }
    ::testing::AssertionResult ReopensWith(int32_t code, bool multiUser = false) {
        return RaisesNative(code, [&] {
            if (const int32_t got = Reopen(multiUser)) throw EQVNException(got, message_);
        });
    }
    // Drops the open database, as a process that ends does.
    void Drop() { pages_.reset(); }
    TQVNDiskPageManager& Pages() { return *pages_; }
    bool RepairNeeded() const { return repairNeeded_; }
    const std::string& Message() const { return message_; }
    const Bytes& Built() const { return built_; }
    const std::string& Path() const { return path_; }

    // Fills the first 64 data bytes of each page with c in the open
    // database's session 0, uncommitted.
    void ChangePages(std::initializer_list<int32_t> pageNos, char c) {
        for (int32_t no : pageNos) {
            TQVNPage* p = pages_->GetPage(0, no, ptTableRecord, false);
            std::memset(p->PageData(), c, 64);
            p->SetIsDirty(true);
            pages_->PutPage(p);
        }
    }

    // The first data byte of a page as the open database reads it.
    char FirstByte(int32_t pageNo) {
        TQVNPage* p = pages_->GetPage(0, pageNo, ptTableRecord, false);
        const char c = static_cast<char>(p->PageData()[0]);
        pages_->PutPage(p);
        return c;
    }

private:
    void Patch(int64_t at, const Bytes& bytes) {
        Bytes b = ReadAll(path_);
        if (b.size() < static_cast<size_t>(at) + bytes.size()) b.resize(static_cast<size_t>(at) + bytes.size());
        std::copy(bytes.begin(), bytes.end(), b.begin() + at);
        WriteAll(path_, b);
    }

    std::string path_;
    TQVNPassword password_;
    Bytes built_;
    std::unique_ptr<TQVNDiskPageManager> pages_;
    bool repairNeeded_ = false;
    std::string message_;
};

}  // namespace storagetest
