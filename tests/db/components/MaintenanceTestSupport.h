#pragma once
// Helpers of the database maintenance tests: database files of several tables
// with rows, a text of everything a file holds (tables, definitions, rows) to
// compare before and after a rebuild, a wait window double, and a registry
// entry whose table listing a test decides.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "SessionTestSupport.h"
#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMain.h"
#include "db/storage/QVNDiskDatabase.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/StorageTestUtil.h"
#include "platform/os/FileReplace.h"
#include "tests/db/sql/DDLTestSupport.h"

namespace mainttest {

// A folder of the test's own, in memory when the machine has a memory file
// system (a rebuild flushes the file many times; a crash of the process, not
// of the machine, is what the tests make), else in the temporary folder.
class FastFolder {
public:
    FastFolder() {
        std::error_code ec;
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                          : std::filesystem::temp_directory_path();
        std::string pattern = (base / "qvn-maint-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        FPath = pattern;
    }
    ~FastFolder() {
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    FastFolder(const FastFolder&) = delete;
    FastFolder& operator=(const FastFolder&) = delete;
    std::string File(const std::string& name) const { return FPath + "/" + name; }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

// A file with the standard tables named, each with rows IDs 1..rows and a
// name (the documents stay empty).
inline std::string FilledDatabaseFile(const FastFolder& folder, const std::string& name,
                                      const std::vector<std::string>& tables, int32_t rows,
                                      const comptest::DatabaseFileSettings& settings = {}) {
    const std::string path = folder.File(name);
    comptest::CreateDatabaseFileAt(path, name, settings);
    TQVNLocalSession session;
    session.FDatabaseName = name;
    session.FDatabaseFileName = path;
    session.Password()->Password = settings.password;
    session.SetConnected(true);
    for (const std::string& table : tables) {
        comptest::CreateStandardTable(session, table);
        comptest::OpenCursor cursor(session, table);
        for (int32_t id = 1; id <= rows; ++id) {
            cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
            cursor.SetInt(0, id);
            cursor.SetText(1, table + " row " + std::to_string(id));
            cursor->InternalInsert();
            cursor->InternalPost(true);
            EXPECT_EQ(cursor->FErrorCode, 0);
        }
    }
    session.SetConnected(false);
    return path;
}

// Everything the file holds, as text: each table (in name order) with its
// field and index definitions and its rows in the order of its first index.
// Raises what opening raises.
inline std::string Snapshot(const std::string& path, const std::string& password,
                            const std::function<void(TQVNDatabase&)>& prepare = {}) {
    platform::Component owner(nullptr);
    auto* database = new TQVNDatabase(&owner);
    database->SetDatabaseName("SNAPSHOT");
    database->SetDatabaseFileName(path);
    database->SetPassword(password);
    database->SetSilentMode(true);
    if (prepare) prepare(*database);
    database->Open();
    std::vector<std::string> names;
    database->Handle()->GetTablesList(names);
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names) {
        TQVNTable table(nullptr);
        table.SetDatabaseName("SNAPSHOT");
        table.SetTableName(name);
        table.Open();
        text += "table " + name + "\n";
        for (int32_t i = 0; i < table.AdvFieldDefs().Count(); ++i)
            text += "  field " + table.AdvFieldDefs().GetDef(i)->Name + " " +
                    ddltest::Describe(*table.AdvFieldDefs().GetDef(i)) + "\n";
        for (int32_t i = 0; i < table.AdvIndexDefs().Count(); ++i)
            if (!table.AdvIndexDefs().GetDef(i)->Temporary)
                text += "  index " + ddltest::Describe(*table.AdvIndexDefs().GetDef(i)) + "\n";
        if (table.AdvIndexDefs().Count() > 0) {
            // A copy: choosing the index rebuilds the definitions it names.
            const std::string first = table.AdvIndexDefs().GetDef(0)->Name;
            table.SetIndexName(first);
        }
        table.First();
        int64_t rows = 0;
        while (!table.Eof()) {
            text += " ";
            for (int32_t f = 0; f < table.FieldCount(); ++f)
                text += " " + (table.Fields(f).IsNull() ? std::string("<null>") : table.Fields(f).AsString());
            text += "\n";
            ++rows;
            table.Next();
        }
        text += "  rows " + std::to_string(rows) + "\n";
        table.Close();
    }
    database->Close();
    return text;
}

// Changes when a file is replaced by another under its name.
inline uint64_t Inode(const std::string& path) {
    platform::FileIdentity identity;
    return platform::IdentifyFile(path, identity) ? identity.Inode : 0;
}

// Where the pages of an unencrypted database file lie, read through a page
// manager of its own.
struct PageMap {
    int64_t firstPageOffset = 0;
    int32_t pageSize = 0;
    int32_t pageCount = 0;
    int64_t Offset(int32_t page) const { return firstPageOffset + int64_t{page} * pageSize; }
};

inline PageMap MapPages(const std::string& path) {
    TQVNDiskPageManager pages;
    TQVNPassword password;
    bool readOnly = true, repairNeeded = false, multiUser = true;
    pages.OpenDatabase(path, password, readOnly, repairNeeded, false, multiUser);
    PageMap map{pages.OffsetToFirstPage(), pages.PageSize(), pages.GetPageCount()};
    pages.CloseDatabase();
    return map;
}

// The pages whose stored header names the type, in file order.
inline std::vector<int32_t> PagesOfType(const std::string& path, uint16_t type) {
    const PageMap map = MapPages(path);
    std::ifstream in(path, std::ios::binary);
    std::vector<int32_t> pages;
    for (int32_t page = 0; page < map.pageCount; ++page) {
        uint8_t header[QVNPageHeaderLayout::Size];
        in.seekg(map.Offset(page));
        in.read(reinterpret_cast<char*>(header), sizeof header);
        if (in && ReadPageHeader(header).PageType == type) pages.push_back(page);
    }
    return pages;
}

// Writes bytes over the file at offset, as damage would.
inline void Overwrite(const std::string& path, int64_t offset, const std::string& bytes) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(offset);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot damage " + path);
}

inline void ZeroPage(const std::string& path, int32_t page) {
    const PageMap map = MapPages(path);
    Overwrite(path, map.Offset(page), std::string(static_cast<size_t>(map.pageSize), '\0'));
}

inline bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// What the wait window of a rebuild was told.
struct WaitRecord {
    std::vector<std::string> shown;
    std::vector<int> progress;
    int showNow = 0;
    int closed = 0;
    int windows = 0;
    int freed = 0;
    // Abort is pressed once progress reaches this many steps (0: never).
    size_t abortAtStep = 0;
};

class WaitWindowDouble : public TQVNWaitWindow {
public:
    explicit WaitWindowDouble(WaitRecord& record) : FRecord(record) { ++FRecord.windows; }
    ~WaitWindowDouble() override { ++FRecord.freed; }
    void Show(const std::string& Text) override {
        FRecord.shown.push_back(Text);
        FTerminated = false;
    }
    void SetProgress(int Percent) override {
        FRecord.progress.push_back(Percent);
        if (FRecord.abortAtStep != 0 && FRecord.progress.size() >= FRecord.abortAtStep) FTerminated = true;
    }
    void ShowNow() override { ++FRecord.showNow; }
    bool Terminated() const override { return FTerminated; }
    void Close() override { ++FRecord.closed; }

private:
    WaitRecord& FRecord;
    bool FTerminated = false;
};

class WaitDialogsDouble : public comptest::DialogsDouble {
public:
    std::unique_ptr<TQVNWaitWindow> CreateWaitWindow() override { return std::make_unique<WaitWindowDouble>(wait); }
    WaitRecord wait;
};

// A registry entry for a database file, made before the engine makes its
// own, whose table listing the test changes or breaks.
class ListingDiskData : public TQVNDiskDatabaseData {
public:
    void GetTablesList(TQVNStringList& List) override {
        TQVNDiskDatabaseData::GetTablesList(List);
        if (Listing) Listing(List);
    }
    std::function<void(TQVNStringList&)> Listing;
};

// Installs the entry for the file of a single-user component of the
// default session; it is freed with the last session that leaves it.
inline void InstallListing(const std::string& path, const std::string& password,
                           std::function<void(TQVNStringList&)> listing) {
    auto entry = std::make_unique<ListingDiskData>();
    entry->SetDatabaseName(path);
    TQVNPassword pw;
    pw.Password = password;
    entry->SetPassword(pw);
    entry->SetSessionName("");
    entry->Listing = std::move(listing);
    static_cast<TQVNOpenDatabaseRegistry*>(QVNOpenDatabaseList())->Add(std::move(entry));
}

}  // namespace mainttest
