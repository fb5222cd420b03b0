#pragma once
// Pieces of the session and database component tests: the text of a raised
// error, database files made through a local session, a dialogs double that
// records what it was asked, and a dataset that only borrows a database the
// way the dataset component does.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "db/components/QVNEngineDialogs.h"
#include "db/components/QVNMain.h"
#include "db/storage/StorageTestUtil.h"

namespace comptest {

// The message of the platform exception f raises; "<none>" when none.
inline std::string ErrorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const platform::Exception& e) {
        return e.Message();
    }
    return "<none>";
}

struct DatabaseFileSettings {
    std::string password;
    uint8_t algorithm = craRijndael_128;
    int32_t pageSize = kQVNDefaultPageSize;
    int32_t pageCountInExtent = kQVNDefaultPageCountInExtent;
    int32_t maxSessions = kQVNDefaultMaxConnections;
};

// An empty database file at path with the given settings, made through a
// local session.
inline void CreateDatabaseFileAt(const std::string& path, const std::string& name,
                                 const DatabaseFileSettings& settings) {
    TQVNLocalSession creator;
    creator.FDatabaseName = name;
    creator.FDatabaseFileName = path;
    creator.Password()->Password = settings.password;
    creator.Password()->CryptoAlgorithm = settings.algorithm;
    creator.SetPageSize(settings.pageSize);
    creator.SetPageCountInExtent(settings.pageCountInExtent);
    creator.FMaxSessionCount = settings.maxSessions;
    creator.CreateDatabase();
}

// A new database file with the given settings and the tables named, made and
// left closed through a local session; answers its path.
inline std::string NewDatabaseFile(const storagetest::TempFolder& folder, const std::string& name,
                                   const DatabaseFileSettings& settings = {},
                                   const std::vector<std::string>& tables = {}) {
    const std::string path = folder.File(name);
    CreateDatabaseFileAt(path, name, settings);
    if (!tables.empty()) {
        TQVNLocalSession session;
        session.FDatabaseName = name;
        session.FDatabaseFileName = path;
        session.Password()->Password = settings.password;
        session.SetConnected(true);
        for (const std::string& table : tables) CreateStandardTable(session, table);
        session.SetConnected(false);
    }
    return path;
}

// The default session's database events while it lives.
class EventLog : public std::vector<TQVNDatabaseEvent> {
public:
    EventLog() {
        DefaultSession()->OnDBNotify = [this](TQVNDatabaseEvent e, TQVNDatabase*) { push_back(e); };
    }
    ~EventLog() {
        if (DefaultSession() != nullptr) DefaultSession()->OnDBNotify = nullptr;
    }
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;
};

// Answers the engine's questions as told and records them; installed for
// its life.
class DialogsDouble : public TQVNEngineDialogs {
public:
    DialogsDouble() { SetQVNEngineDialogs(this); }
    ~DialogsDouble() override { SetQVNEngineDialogs(nullptr); }
    DialogsDouble(const DialogsDouble&) = delete;
    DialogsDouble& operator=(const DialogsDouble&) = delete;

    bool AskPassword(const std::string& DatabaseName, std::string& Password) override {
        passwordNames.push_back(DatabaseName);
        if (!passwordOk) return false;
        Password = typedPassword;
        return true;
    }
    bool AskRepair() override {
        ++repairQuestions;
        return repairAnswer;
    }
    void ShowConvertNotice() override { ++convertNotices; }
    void ShowRepairLog(const std::string& Log) override { logs.push_back(Log); }
    void ProcessMessages() override {}
    std::unique_ptr<TQVNWaitWindow> CreateWaitWindow() override {
        ++waitWindows;
        return nullptr;
    }

    bool passwordOk = true;
    std::string typedPassword;
    bool repairAnswer = false;
    std::vector<std::string> passwordNames;
    int repairQuestions = 0;
    int convertNotices = 0;
    int waitWindows = 0;
    std::vector<std::string> logs;
};

// A dataset that takes a database from a session as the dataset component
// does, and hands it back when disconnected: off the database's list and
// through the session's CloseDatabase, under the session lock.
class BorrowingDataSet : public TQVNDataSet {
public:
    explicit BorrowingDataSet(platform::Component* owner = nullptr) : TQVNDataSet(owner) {}
    ~BorrowingDataSet() override {
        try {
            Disconnect();
        } catch (...) {
        }
    }

    void Borrow(TQVNSession& session, const std::string& databaseName) {
        FSession = &session;
        FDatabase = session.OpenDatabase(databaseName);
        FDatabase->AddDataSet(this);
    }
    void Disconnect() override {
        if (FDatabase == nullptr) return;
        ++disconnects;
        FSession->LockSession();
        TQVNDatabase* database = FDatabase;
        FDatabase = nullptr;
        database->RemoveDataSet(this);
        try {
            FSession->CloseDatabase(database);
        } catch (...) {
            FSession->UnlockSession();
            throw;
        }
        FSession->UnlockSession();
    }
    TQVNDatabase* Database() const { return FDatabase; }
    bool GetFieldData(const platform::Field&, void*) override { return false; }
    void SetFieldData(platform::Field&, const void*) override {}

    int disconnects = 0;

protected:
    void InternalOpen() override {}
    void InternalClose() override {}
    bool IsCursorOpen() const override { return false; }
    void InternalInitFieldDefs() override {}
    platform::TRecordBuffer AllocRecordBuffer() override { return nullptr; }
    void FreeRecordBuffer(platform::TRecordBuffer&) override {}
    int RecordSize() const override { return 0; }
    void InternalInitRecord(platform::TRecordBuffer) override {}
    platform::TGetResult GetRecord(platform::TRecordBuffer, platform::TGetMode, bool) override {
        return platform::grEOF;
    }
    void InternalFirst() override {}
    void InternalLast() override {}
    void InternalGotoBookmark(const uint8_t*) override {}
    void InternalSetToRecord(platform::TRecordBuffer) override {}
    void GetBookmarkData(platform::TRecordBuffer, uint8_t*) override {}
    void SetBookmarkData(platform::TRecordBuffer, const uint8_t*) override {}
    platform::TBookmarkFlag GetBookmarkFlag(platform::TRecordBuffer) override { return platform::bfCurrent; }
    void SetBookmarkFlag(platform::TRecordBuffer, platform::TBookmarkFlag) override {}
    void InternalDelete() override {}
    void InternalAddRecord(platform::TRecordBuffer, bool) override {}

private:
    TQVNSession* FSession = nullptr;
    TQVNDatabase* FDatabase = nullptr;
};

}  // namespace comptest
