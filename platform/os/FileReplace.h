#pragma once
// Moving and replacing whole files so that a crash at any moment leaves
// either the old file or the complete new one under its name, telling
// whether two names reach one file, and asking a folder's file system for
// its free space. Paths are UTF-8.
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// The folder part of path ("." when it names none).
std::string FolderOfPath(const std::string& path);

// What tells a file apart from every other while it exists.
struct FileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file path reaches (links followed). False with errno.
bool IdentifyFile(const std::string& path, FileIdentity& identity);

// The size of the file in bytes. False with errno.
bool SizeOfFile(const std::string& path, uint64_t& bytes);

// Bytes the caller may still write on the file system of folder (blocks
// available to unprivileged users times the fragment size). False when the
// file system cannot be asked (errno tells why).
bool FolderFreeSpace(const std::string& folder, uint64_t& bytes);

// Tests of a full disk replace the routine; empty: statvfs. Set it before the
// code under test runs; it is not guarded against concurrent calls.
using FreeSpaceRoutine = std::function<bool(const std::string& folder, uint64_t& bytes)>;
void SetFreeSpaceRoutine(FreeSpaceRoutine routine);

// Moves from to the name to, never replacing a file of that name: an
// existing to fails with EEXIST and both stay as they were. False with errno
// on every failure.
bool RenameNoReplace(const std::string& from, const std::string& to);

// Writes the folder's entries (names made, moved or removed) to disk.
// False with errno.
bool FlushFolder(const std::string& folder);

// Puts source in the place of target in one step: source's bytes are flushed
// to disk, source is renamed over target, and the folder of target is
// flushed. Both must be in one folder (one file system). A failure raises
// EOSError and leaves both files as they were, except for a failing flush of
// the folder after the rename, which is raised with the new file in place.
void ReplaceFileAtomically(const std::string& source, const std::string& target);

// Tests of a rename that fails replace the rename step (root ignores folder
// permissions); empty: rename(2). Answers False with errno set.
using RenameRoutine = std::function<bool(const std::string& from, const std::string& to)>;
void SetReplaceRenameRoutine(RenameRoutine routine);

}  // namespace platform
