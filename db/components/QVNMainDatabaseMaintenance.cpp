// Database component: making a new database file.
#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMainSession.h"

void TQVNDatabase::CreateDatabase() {
    CheckDatabaseName();
    CheckSessionName(true);
    CheckClosed();
    FSession->LockSession();
    try {
        CreateSessionHandle();
        try {
            static_cast<TQVNLocalSession*>(FHandle)->CreateDatabase();
        } catch (...) {
            DropHandleQuietly();
            throw;
        }
        FreeSessionHandle();
    } catch (...) {
        FSession->UnlockSession();
        throw;
    }
    FSession->UnlockSession();
}
