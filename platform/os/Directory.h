#pragma once
// The entries of a folder (paths UTF-8).
#include <string>
#include <vector>

namespace platform {

struct DirectoryEntry {
    std::string name;
    bool isFolder = false;
};

// The files and folders directly in folder, in no particular order; "." and
// ".." are left out, and so are links (a link back to a parent would make a
// walk endless) and other kinds of entry. False when the folder cannot be
// read, a missing one included (errno tells why).
bool ListDirectory(const std::string& folder, std::vector<DirectoryEntry>& entries);

}  // namespace platform
