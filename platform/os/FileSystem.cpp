// The file system engine files are opened through, and the operating
// system's own.
#include <cerrno>
#include <cstdio>
#include <atomic>

#include "platform/os/File.h"
#include "platform/os/FileReplace.h"

namespace platform {

int64_t FileHandle::WriteSlicesAt(const WriteSlice* slices, int64_t count, int64_t offset) {
    for (int64_t i = 0; i < count; offset += slices[i].count, ++i)
        if (WriteAt(slices[i].buffer, slices[i].count, offset) != slices[i].count) return i;
    return count;
}

namespace {

class OsFileSystem final : public FileSystem {
public:
    std::unique_ptr<FileHandle> Open(const std::string& path, const ShareMode& share, bool create,
                                     int& error) override {
        auto file = std::make_unique<OsFile>();
        if (file->OpenShared(path, share, create)) return file;
        error = file->LastError();
        return nullptr;
    }
    std::unique_ptr<FileHandle> OpenTemporary(const std::string& folder, int& error) override {
        auto file = std::make_unique<OsFile>();
        if (file->OpenTemporary(folder)) return file;
        error = file->LastError();
        return nullptr;
    }
    bool Remove(const std::string& path, int& error) override { return Answer(std::remove(path.c_str()) == 0, error); }
    bool Rename(const std::string& from, const std::string& to, int& error) override {
        return Answer(std::rename(from.c_str(), to.c_str()) == 0, error);
    }
    bool FlushFolder(const std::string& folder, int& error) override {
        return Answer(platform::FlushFolder(folder), error);
    }

private:
    static bool Answer(bool done, int& error) {
        if (!done) error = errno;
        return done;
    }
};

std::atomic<FileSystem*>& Current() {
    static std::atomic<FileSystem*> current{&OsFiles()};
    return current;
}

}  // namespace

FileSystem& OsFiles() {
    static OsFileSystem files;
    return files;
}

FileSystem& Files() { return *Current().load(std::memory_order_acquire); }

ScopedFileSystem::ScopedFileSystem(FileSystem& files) : saved_(Current().exchange(&files)) {}

ScopedFileSystem::~ScopedFileSystem() { Current().store(saved_); }

}  // namespace platform
