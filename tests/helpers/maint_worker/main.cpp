// A second process for the maintenance tests: rebuilds a database file
// through the database component and reports each step on stdout.
//   maint_worker compact|repair|password <file> <password> <new password> step|run
//   maint_worker copy <file> <password> <target file> step|run
// (copy: table ORDERS copied with its indexes as COPIED into the target,
// a database file without password made before)
// Lines written: "progress <percent>" at each progress step, "after" when the
// copy has ended (before the new file takes the old one's place), and
// "done" or "error <native code or message>" at the end. With "step" the
// worker waits after "progress" and "after" until a line arrives on stdin,
// so that the test can kill it exactly there.
#include <unistd.h>

#include <iostream>
#include <string>

#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMain.h"
#include "db/foundation/QVNException.h"
#include "db/query/QVNEngineStartUp.h"

namespace {

bool gStep = false;

void Tell(const std::string& line) {
    std::cout << line << std::endl;
    if (!gStep) return;
    std::string answer;
    if (!std::getline(std::cin, answer)) ::_exit(3);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    const std::string operation = argv[1];
    gStep = std::string(argv[5]) == "step";
    QVNEngineStartUp();
    int rc = 0;
    {
        platform::Component owner(nullptr);
        auto* database = new TQVNDatabase(&owner);
        database->SetDatabaseName("W");
        database->SetDatabaseFileName(argv[2]);
        database->SetPassword(argv[3]);
        const auto progress = [](platform::Component*, int32_t percent, bool&) {
            Tell("progress " + std::to_string(percent));
        };
        const auto after = [](platform::Component*) { Tell("after"); };
        const auto before = [](platform::Component*) {};
        try {
            if (operation == "compact") {
                database->BeforeCompact = before;
                database->OnCompactProgress = progress;
                database->AfterCompact = after;
                database->CompactDatabase();
            } else if (operation == "repair") {
                database->BeforeRepair = before;
                database->OnRepairProgress = progress;
                database->AfterRepair = after;
                database->RepairDatabase();
            } else if (operation == "password") {
                database->BeforeChangePassword = before;
                database->OnChangePasswordProgress = progress;
                database->AfterChangePassword = after;
                database->ChangePassword(argv[4]);
            } else if (operation == "copy") {
                TQVNTable table(nullptr);
                table.SetDatabaseName("W");
                table.SetTableName("ORDERS");
                table.BeforeCopy = before;
                table.OnCopyProgress = progress;
                table.AfterCopy = after;
                std::string log;
                bool go = true;
                if (!table.CopyTable("COPIED", log, go, argv[4], "", false, false, true, 0, 100)) rc = 1;
                if (!log.empty()) std::cout << "error " << log << std::endl;
            } else {
                rc = 2;
            }
            if (rc == 0) std::cout << "done" << std::endl;
        } catch (const EQVNException& e) {
            std::cout << "error " << e.NativeError << std::endl;
        } catch (const std::exception& e) {
            std::cout << "error " << e.what() << std::endl;
        }
    }
    QVNEngineEnd();
    return rc;
}
