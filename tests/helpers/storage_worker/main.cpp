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
// End of input ends the process. Lock waits are short: 1 ms pauses.
// Start option --as-nobody: runs as the user nobody (from root), so that
// files without write permission cannot be opened for writing.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <iostream>
#include <sstream>
#include <string>

#include "db/foundation/QVNException.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNWaits.h"
#include "platform/os/File.h"
#include "support/FaultFileSystem.h"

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
    platform::OsFile file;
    // Changes nothing until a command sets a rule.
    testsupport::FaultFileSystem files;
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
        } else if (cmd.rfind("db", 0) == 0 || cmd == "alloc" || cmd == "add" || cmd == "commit" || cmd == "crashcommit") {
            reply = DatabaseCommand(pm, files, cmd, in);
        }
        std::cout << reply << std::endl;
    }
    return 0;
}
