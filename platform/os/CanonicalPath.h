#pragma once
// The one name of a file: absolute, with symbolic links and "." and ".."
// resolved, so that two spellings of one file compare equal (paths UTF-8).
#include <string>

namespace platform {

// For a file that does not exist yet, its folder's canonical path followed
// by its name; for a missing folder the absolute path with "." and ".."
// worked out by the text alone. An empty path gives an empty result.
std::string CanonicalFilePath(const std::string& path);

}  // namespace platform
