#pragma once
// A file's whole content at once: read it, create a new file with it, or
// replace a file's content so that a reader sees the old or the new bytes and
// never a part. Paths are UTF-8.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Permission bits given exactly (the umask does not apply); none: 0666 less
// the umask.
using FilePermissions = std::optional<unsigned>;

// The bytes of the file at path. False when it cannot be read, a missing file
// included (errno tells why).
bool ReadFileContent(const std::string& path, std::string& bytes);

// Creates the file at path, which must not exist yet, with bytes as its whole
// content, flushed to disk. False when the name is taken (errno EEXIST; that
// file is not touched) or when creating, writing or flushing fails (errno
// tells why; the partial file is removed).
bool CreateNewFile(const std::string& path, std::string_view bytes, FilePermissions permissions = std::nullopt);

// Writes bytes to a new file beside path and renames it over path. Without
// permissions given, a file that existed keeps its permission bits. False
// (errno tells why) leaves path as it was.
bool ReplaceFileContent(const std::string& path, std::string_view bytes, FilePermissions permissions = std::nullopt);

}  // namespace platform
