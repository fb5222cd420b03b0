// Worker process of the storage tests. Reads one command per line from stdin
// and answers one line on stdout:
//   open <path> <r|w|rw> <deny: - | r | w | rw>   -> ok | err <errno>
//   lock|unlock <offset> <count>                 -> done | refused | failed <errno>
//   query <offset> <count>                       -> locked | free | failed <errno>
//   close                                        -> ok
//   dbopen <path> <multi-user 0|1>               -> ok | err <native code>
//   alloc <n>      adds n pages and commits them  -> their numbers
//   add <n>        adds n pages, no commit        -> ok
//   commit <n>     adds n pages and commits; answers "writing" at the first
//                  page write and waits there for one more input line
//   crashcommit <n> <k>  adds n pages, commits, and dies (SIGKILL) at the
//                  first disk change after k writes of the commit; a commit
//                  of fewer writes survives                -> ok <writes>
//   dbclose                                      -> ok
// Sessions of database objects (one object per database path). Sessions form
// a stack: the commands below act on the last connected one, and
// "disconnect" takes it off. A failed connect stays on top, not connected,
// until "disconnect" drops it, as a session layer would disconnect it.
// Without any session they answer "err none". The last session of a database
// frees its object; "ro" applies when the object is made.
//   connect <path> <multi 0|1> [ro]   -> the session id | err <code>
//   disconnect                       -> ok | err <code> (then still on top)
//   count                            -> connections of all processes
//   readonly                         -> 1 when the database object is read-only
//   begin                            -> ok (the session is in a transaction)
//   dbcommit | dbrollback            -> ok | err <code>
//   addpages <n>                     -> numbers of n pages added, not applied
//   pending                          -> 0 when the session has nothing to apply
//   locksfile                        -> the first page of a new locks file
//   locktable <page> <type> <tries> <delay> [xirw]  -> true | false | err <code>
//   unlocktable <page> <type>        -> true | false | err <code>
//   lockrecord <page> <pageno> <item> [<tries> <delay>]  -> true | false | err
//   unlockrecord <page> <pageno> <item>                  -> true | false | err
//   locktables | unlocktables        -> ok | err <code> (the tables lock)
//   addtable <name>                  -> ok | err <code> (under the tables lock)
//   opentable <name>                 -> ok <table id> | err <code>
//   renametable <name> <new name>    -> ok | err <code>
//   removetable <name>               -> ok | err <code>
//   tables                           -> the listed names, space-separated
// Lock types are IS S SIRW XIRW RW U X or their numbers 0-6; <page> names a
// locks file by its first page.
// Side files for mutual exclusion checks (the test creates them):
//   incr <path>        reads a decimal counter, writes it + 1 -> the new value
//   writepair <path> <v>  writes v twice, in two separate writes -> ok
//   readpair <path>    -> ok <v> | torn <a> <b>
// Table commands (t...): see TableCommands.h.
// Cursor commands (cur...): see CursorCommands.h.
// End of input ends the process. Lock waits are short: 1 ms pauses.
// Start option --as-nobody: runs as the user nobody (from root), so that
// files without write permission cannot be opened for writing.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <csignal>
#include <map>
#include <vector>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <iostream>
#include <sstream>
#include <string>

#include "db/foundation/QVNException.h"
#include "db/storage/QVNDiskDatabase.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNDiskSystemFiles.h"
#include "db/storage/QVNWaits.h"
#include "platform/os/File.h"
#include "support/FaultFileSystem.h"
#include "CursorCommands.h"
#include "TableCommands.h"

namespace {

std::string Answer(platform::LockAnswer a, int error) {
    switch (a) {
        case platform::LockAnswer::Done: return "done";
        case platform::LockAnswer::Refused: return "refused";
        case platform::LockAnswer::Failed: break;
    }
    return "failed " + std::to_string(error);
}

// Stops at the first page write of a commit until the test says go on (or
// kills the process there).
class TPausingPageManager : public TQVNDiskPageManager {
public:
    bool pauseAtFirstWrite = false;
    void InternalWritePage(TQVNPage* aPage) override {
        if (pauseAtFirstWrite) {
            pauseAtFirstWrite = false;
            std::cout << "writing" << std::endl;
            std::string line;
            std::getline(std::cin, line);
        }
        TQVNDiskPageManager::InternalWritePage(aPage);
    }
};

std::string AddPages(TQVNDiskPageManager& pm, int count) {
    std::string numbers;
    for (int i = 0; i < count; ++i) {
        TQVNPage* p = pm.AddPage(0, ptTableRecord);
        std::memset(p->PageData(), 0x40 + (p->PageNo() % 26), static_cast<size_t>(p->PageDataSize()));
        numbers += (numbers.empty() ? "" : " ") + std::to_string(p->PageNo());
        pm.PutPage(p);
    }
    return numbers;
}

std::string DatabaseCommand(std::unique_ptr<TPausingPageManager>& pm, testsupport::FaultFileSystem& files,
                            const std::string& cmd, std::istream& in) {
    try {
        if (cmd == "dbopen") {
            std::string path;
            int multi = 0;
            in >> path >> multi;
            pm = std::make_unique<TPausingPageManager>();
            bool readOnly = false, repair = false, multiUser = multi != 0;
            pm->OpenDatabase(path, TQVNPassword{}, readOnly, repair, false, multiUser);
            return "ok";
        }
        if (cmd == "dbclose") {
            pm.reset();
            return "ok";
        }
        int count = 0;
        in >> count;
        if (cmd == "crashcommit") {
            int64_t k = 0;
            in >> k;
            AddPages(*pm, count);
            const int64_t before = files.Calls(testsupport::FileOp::Write);
            files.CrashAfterWrites(k, [] { ::raise(SIGKILL); });
            pm->ApplyChanges(0);
            files.ClearRules();
            return "ok " + std::to_string(files.Calls(testsupport::FileOp::Write) - before);
        }
        if (cmd == "add") {
            AddPages(*pm, count);
            return "ok";
        }
        const std::string numbers = AddPages(*pm, count);
        pm->pauseAtFirstWrite = cmd == "commit";
        pm->ApplyChanges(0);
        return cmd == "commit" ? "ok" : numbers;
    } catch (const EQVNException& e) {
        return "err " + std::to_string(e.NativeError);
    }
}

// A session of the session layer, reduced to what the database object calls.
class TWorkerSession : public TQVNBaseSession {
public:
    explicit TWorkerSession(TQVNDiskDatabaseData* Database) : LDatabase(Database) {}
    void StartTransaction() override { FInTransaction = true; }
    void Commit(bool DoFlushBuffers) override {
        LDatabase->Commit(FSessionID, DoFlushBuffers);
        FInTransaction = false;
    }
    void Rollback() override {
        LDatabase->Rollback(FSessionID);
        FInTransaction = false;
    }
    TQVNDiskDatabaseData* LDatabase;
    std::string FPath;
    bool FConnected = false;
};

struct TWorkerDatabase {
    std::unique_ptr<TQVNDatabaseData> Data;
    // Locks files by first page, opened over the object's page manager.
    std::map<int32_t, std::unique_ptr<TQVNTableLocksFile>> LocksFiles;
    TQVNDiskDatabaseData& Disk() { return static_cast<TQVNDiskDatabaseData&>(*Data); }
};

class TSessionCommands {
public:
    bool Handles(const std::string& cmd) const {
        static const char* const names[] = {"connect", "disconnect", "count", "readonly", "begin", "dbcommit", "dbrollback",
                                            "pending", "addpages", "locksfile", "locktable", "unlocktable", "lockrecord",
                                            "unlockrecord", "locktables", "unlocktables", "addtable", "opentable",
                                            "renametable", "removetable", "tables", "incr", "writepair", "readpair"};
        return std::find(std::begin(names), std::end(names), cmd) != std::end(names);
    }

    std::string Run(const std::string& cmd, std::istream& in) {
        try {
            if (cmd == "incr" || cmd == "writepair" || cmd == "readpair") return SideFile(cmd, in);
            if (cmd == "connect") return Connect(in);
            if (FSessions.empty()) return "err none";
            TWorkerSession& s = *FSessions.back();
            TWorkerDatabase& db = FDatabases.at(s.FPath);
            TQVNDiskDatabaseData& data = db.Disk();
            if (cmd == "disconnect") return Disconnect();
            if (cmd == "count") return std::to_string(data.GetDBFileConnectionsCount());
            if (cmd == "readonly") return data.ReadOnly() ? "1" : "0";
            if (cmd == "begin") {
                s.StartTransaction();
                return "ok";
            }
            if (cmd == "dbcommit") {
                s.Commit(false);
                return "ok";
            }
            if (cmd == "dbrollback") {
                s.Rollback();
                return "ok";
            }
            if (cmd == "addpages") {
                int count = 0;
                in >> count;
                std::string numbers;
                for (int i = 0; i < count; ++i) {
                    TQVNPage* p = data.DiskPageManager()->AddPage(s.FSessionID, ptTableRecord);
                    std::memset(p->PageData(), 0x50, static_cast<size_t>(p->PageDataSize()));
                    numbers += (numbers.empty() ? "" : " ") + std::to_string(p->PageNo());
                    data.DiskPageManager()->PutPage(p);
                }
                return numbers;
            }
            if (cmd == "pending") {
                const TQVNSessionPageInfo* info = data.DiskPageManager()->FindSession(s.FSessionID);
                const int32_t n = !info ? 0
                                  : (info->AddedPageNumbers ? info->AddedPageNumbers->ItemCount() : 0) +
                                        (info->DirtyPages ? info->DirtyPages->Count() : 0);
                return std::to_string(n);
            }
            if (cmd == "locksfile") {
                auto file = std::make_unique<TQVNTableLocksFile>(data.DiskPageManager());
                const int32_t page = file->CreateFile(data.MaxSessionCount());
                data.DiskPageManager()->ApplyChanges(-2);
                db.LocksFiles[page] = std::move(file);
                return std::to_string(page);
            }
            if (cmd == "locktable" || cmd == "unlocktable") {
                int32_t page = 0;
                std::string type;
                in >> page >> type;
                TQVNTableLocksFile& file = LocksFile(db, page);
                TQVNDatabaseTableLockManager& manager = *data.TableLockManager();
                if (cmd == "unlocktable")
                    return Bool(manager.UnlockTable(s.FSessionID, LockType(type), file, false, false));
                int32_t tries = 1, delay = 1;
                std::string flag;
                in >> tries >> delay >> flag;
                return Bool(manager.LockTable(s.FSessionID, LockType(type), file, tries, delay, false, flag == "xirw"));
            }
            if (cmd == "lockrecord" || cmd == "unlockrecord") {
                int32_t page = 0, pageNo = 0, item = 0;
                in >> page >> pageNo >> item;
                TQVNTableLocksFile& file = LocksFile(db, page);
                TQVNDatabaseTableLockManager& manager = *data.TableLockManager();
                TQVNPageItemID id;
                id.PageNo = pageNo;
                id.ItemNo = static_cast<uint16_t>(item);
                if (cmd == "unlockrecord") return Bool(manager.UnlockRecord(s.FSessionID, file, id));
                int32_t tries = 1, delay = 1;
                in >> tries >> delay;
                return Bool(manager.LockRecord(s.FSessionID, file, id, tries, delay));
            }
            if (cmd == "locktables") {
                data.LockTables();
                return "ok";
            }
            if (cmd == "unlocktables") {
                data.UnlockTables();
                return "ok";
            }
            if (cmd == "tables") {
                TQVNStringList names;
                data.GetTablesList(names);
                std::string line;
                for (const auto& n : names) line += (line.empty() ? "" : " ") + n;
                return line;
            }
            std::string name;
            in >> name;
            if (cmd == "addtable") return AddTable(data, name);
            if (cmd == "opentable") {
                int32_t id = 0, metadata = 0, mostUpdated = 0, locks = 0;
                data.OpenTable(name, id, metadata, mostUpdated, locks);
                return "ok " + std::to_string(id);
            }
            if (cmd == "removetable") {
                data.LockTables();
                TablesUnlocker unlock{data};
                data.RemoveTable(name);
                data.DiskPageManager()->ApplyChanges(-2);
                return "ok";
            }
            std::string newName;
            in >> newName;
            data.LockTables();
            TablesUnlocker unlock{data};
            data.RenameTable(name, newName);
            data.DiskPageManager()->ApplyChanges(-2);
            return "ok";
        } catch (const EQVNException& e) {
            return "err " + std::to_string(e.NativeError);
        }
    }

private:
    struct TablesUnlocker {
        TQVNDiskDatabaseData& Data;
        ~TablesUnlocker() {
            try {
                Data.UnlockTables();
            } catch (...) {
            }
        }
    };

    static std::string Bool(bool b) { return b ? "true" : "false"; }

    static TQVNLockType LockType(const std::string& text) {
        static const char* const names[] = {"IS", "S", "SIRW", "XIRW", "RW", "U", "X"};
        for (int t = 0; t < kQVNLockTypeCount; ++t)
            if (text == names[t] || text == std::to_string(t)) return static_cast<TQVNLockType>(t);
        throw EQVNException(1, "unknown lock type");
    }

    static TQVNTableLocksFile& LocksFile(TWorkerDatabase& db, int32_t page) {
        auto& file = db.LocksFiles[page];
        if (!file) {
            file = std::make_unique<TQVNTableLocksFile>(db.Disk().DiskPageManager());
            file->OpenFile(page);
        }
        return *file;
    }

    std::string Connect(std::istream& in) {
        std::string path, flag;
        int multi = 0;
        in >> path >> multi >> flag;
        TWorkerDatabase& db = FDatabases[path];
        if (!db.Data) {
            auto data = std::make_unique<TQVNDiskDatabaseData>();
            data->SetDatabaseName(path);
            data->SetReadOnly(flag == "ro");
            db.Data = std::move(data);
        }
        FSessions.push_back(std::make_unique<TWorkerSession>(&db.Disk()));
        TWorkerSession& s = *FSessions.back();
        s.FPath = path;
        s.FMultiUser = multi != 0;
        db.Disk().ConnectSession(s);
        s.FConnected = true;
        return std::to_string(s.FSessionID);
    }

    std::string Disconnect() {
        TWorkerSession& s = *FSessions.back();
        TWorkerDatabase& db = FDatabases.at(s.FPath);
        // Locks files stand on the page manager, which goes with the last
        // session.
        const auto& list = db.Data->SessionList();
        if (list.size() == 1 && list.front() == &s) db.LocksFiles.clear();
        db.Data->DisconnectSession(s);
        const std::string path = s.FPath;
        FSessions.pop_back();
        if (db.Data->FreeIfNoSessionsConnected(db.Data)) FDatabases.erase(path);
        return "ok";
    }

    static std::string AddTable(TQVNDiskDatabaseData& data, const std::string& name) {
        data.LockTables();
        TablesUnlocker unlock{data};
        data.AddTable(data.GetNewObjectId(), name, -1, -1, -1);
        data.DiskPageManager()->ApplyChanges(-2);
        return "ok";
    }

    static std::string SideFile(const std::string& cmd, std::istream& in) {
        std::string path;
        in >> path;
        platform::OsFile file;
        if (!file.OpenShared(path, platform::ShareMode{true, true, false, false}))
            return "err open " + std::to_string(file.LastError());
        if (cmd == "incr") {
            char text[32] = {};
            const int64_t n = file.ReadAt(text, sizeof text - 1, 0);
            const long value = (n > 0 ? std::atol(text) : 0) + 1;
            const std::string out = std::to_string(value) + "\n";
            if (!file.Truncate(0) || file.WriteAt(out.data(), int64_t(out.size()), 0) != int64_t(out.size()))
                return "err write";
            return std::to_string(value);
        }
        int64_t pair[2] = {0, 0};
        if (cmd == "writepair") {
            int64_t v = 0;
            in >> v;
            // Two writes with a pause between them: a reader not kept out
            // sees them differ.
            if (file.WriteAt(&v, sizeof v, 0) != int64_t(sizeof v)) return "err write";
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (file.WriteAt(&v, sizeof v, sizeof v) != int64_t(sizeof v)) return "err write";
            return "ok";
        }
        const int64_t n = file.ReadAt(pair, sizeof pair, 0);
        if (n != 0 && n != int64_t(sizeof pair)) return "torn short " + std::to_string(n);
        if (pair[0] != pair[1]) return "torn " + std::to_string(pair[0]) + " " + std::to_string(pair[1]);
        return "ok " + std::to_string(pair[0]);
    }

    std::map<std::string, TWorkerDatabase> FDatabases;
    std::vector<std::unique_ptr<TWorkerSession>> FSessions;
};
// Drops to the unprivileged user before anything is opened; a failure ends
// the process, so a test never runs with more rights than it asked for.
void DropPrivilegesIfAsked(int argc, char** argv) {
    bool asNobody = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--as-nobody") asNobody = true;
    if (!asNobody) return;
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
        std::cerr << "cannot run as nobody: " << std::strerror(errno) << std::endl;
        std::exit(2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    DropPrivilegesIfAsked(argc, argv);
    TQVNWaitSettings& waits = QVNWaitSettings();
    waits.HeaderLockTryCount = 100000;
    waits.HeaderLockDelayMS = 1;
    waits.TablesLockDelayMS = 1;
    waits.LockReleaseDelayMS = 1;
    waits.CommitLockDelayMS = 1;
    waits.ObjectIDDelayMS = 1;
    // Changes nothing until a command sets a rule. Made first, so that it
    // outlives every file opened through it.
    testsupport::FaultFileSystem files;
    TSessionCommands sessions;
    platform::OsFile file;
    TTableCommands tables(files);
    TCursorCommands cursors;
    std::unique_ptr<TPausingPageManager> pm;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        std::string reply = "unknown";
        if (cmd == "open") {
            std::string path, access, deny;
            in >> path >> access >> deny;
            platform::ShareMode m;
            m.read = access.find('r') != std::string::npos;
            m.write = access.find('w') != std::string::npos;
            m.denyRead = deny.find('r') != std::string::npos;
            m.denyWrite = deny.find('w') != std::string::npos;
            reply = file.OpenShared(path, m) ? "ok" : "err " + std::to_string(file.LastError());
        } else if (cmd == "lock" || cmd == "unlock" || cmd == "query") {
            int64_t offset = 0, count = 0;
            in >> offset >> count;
            if (cmd == "lock") {
                reply = Answer(file.LockRange(offset, count), file.LastError());
            } else if (cmd == "unlock") {
                reply = Answer(file.UnlockRange(offset, count), file.LastError());
            } else {
                bool locked = false;
                reply = !file.QueryRange(offset, count, locked) ? "failed " + std::to_string(file.LastError())
                        : locked                                 ? "locked"
                                                                 : "free";
            }
        } else if (cmd == "close") {
            file.Close();
            reply = "ok";
        } else if (sessions.Handles(cmd)) {
            reply = sessions.Run(cmd, in);
        } else if (TCursorCommands::Handles(cmd)) {
            reply = cursors.Run(cmd, in);
        } else if (TTableCommands::Handles(cmd)) {
            reply = tables.Run(cmd, in);
        } else if (cmd.rfind("db", 0) == 0 || cmd == "alloc" || cmd == "add" || cmd == "commit" || cmd == "crashcommit") {
            reply = DatabaseCommand(pm, files, cmd, in);
        }
        std::cout << reply << std::endl;
    }
    return 0;
}
