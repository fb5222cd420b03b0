#pragma once
// The platform's read-only attribute of a file: no write permission for
// anybody.
#include <optional>
#include <string>

namespace platform {

// Whether the file at path is read-only; nothing when it cannot be asked
// (a missing file among others).
std::optional<bool> FileIsReadOnly(const std::string& path);

}  // namespace platform
