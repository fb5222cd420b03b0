/*
 * Opens a database file in a given share mode and turns an access refusal into the "in use" error,
 * so that callers get a held handle, nullptr or a raise.
 */
#include "db/storage/QVNDiskFileHolders.h"

#include <cerrno>

#include "db/foundation/QVNException.h"

void QVNRaiseDatabaseFileInUse(const std::string& FileName) {
    throw EQVNException(10465, "Error - database file %s is in use.", {FileName});
}

std::unique_ptr<platform::FileHandle> QVNHoldDatabaseFile(const std::string& FileName,
                                                          const platform::ShareMode& Share) {
    int error = 0;
    std::unique_ptr<platform::FileHandle> handle = platform::Files().Open(FileName, Share, false, error);
    // EACCES alone means in use; a missing file, for example, falls through and answers nullptr.
    if (!handle && error == EACCES) QVNRaiseDatabaseFileInUse(FileName);
    return handle;
}

std::unique_ptr<platform::FileHandle> QVNHoldDatabaseFileAlone(const std::string& FileName) {
    return QVNHoldDatabaseFile(FileName, platform::ShareMode{true, false, true, true});
}
