#pragma once
// Removing a file, with a seam: root ignores permissions, so tests that need
// a removal to fail replace the routine instead.
#include <functional>
#include <string>

namespace platform {

// False when the file could not be removed (errno tells why).
bool RemoveFile(const std::string& path);

// Set it before the code under test runs; it is not guarded against
// concurrent calls.
using RemoveFileRoutine = std::function<bool(const std::string& path)>;
void SetRemoveFileRoutine(RemoveFileRoutine routine);  // empty: unlink

}  // namespace platform
