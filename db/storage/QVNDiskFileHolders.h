#pragma once
// Whether other opens hold a database file: work that replaces, moves or
// rewrites the whole file (a rebuild, a deletion, a rename, an exclusive
// session) must be the file's only user, or another process would go on
// writing to a file nobody reads again.
#include <memory>
#include <string>

#include "platform/os/FileHandle.h"

// Raises 10465 "Error - database file %s is in use." with the file name.
[[noreturn]] void QVNRaiseDatabaseFileInUse(const std::string& FileName);

// Opens the file with Share and answers the handle, which keeps every
// conflicting open out while it is held. An open whose access or denials
// conflict with Share raises 10465; any other failure answers nullptr and
// is left to the operation that follows. A file this process may not read
// counts as held: share modes and permissions refuse alike.
std::unique_ptr<platform::FileHandle> QVNHoldDatabaseFile(const std::string& FileName,
                                                          const platform::ShareMode& Share);

// The file held against every other open.
std::unique_ptr<platform::FileHandle> QVNHoldDatabaseFileAlone(const std::string& FileName);
