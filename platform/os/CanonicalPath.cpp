#include "platform/os/CanonicalPath.h"

#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

namespace platform {

namespace {

bool Resolve(const std::string& path, std::string& resolved) {
    std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    if (!real) return false;
    resolved = real.get();
    return true;
}

}  // namespace

std::string CanonicalFilePath(const std::string& path) {
    if (path.empty()) return std::string();
    std::string resolved;
    if (Resolve(path, resolved)) return resolved;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec).lexically_normal();
    if (ec) return path;
    std::string folder;
    if (absolute.has_filename() && Resolve(absolute.parent_path().string(), folder))
        return (std::filesystem::path(folder) / absolute.filename()).string();
    return absolute.string();
}

}  // namespace platform
