// The file system engine files are opened through, and the operating
// system's own.
#include <atomic>

#include "platform/os/File.h"

namespace platform {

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
