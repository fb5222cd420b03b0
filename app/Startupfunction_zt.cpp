#include "Startupfunction_zt.h"

#include <QCoreApplication>
#include <pwd.h>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "platform/os/FileContent.h"
#include "platform/os/FileRemoval.h"
#include "platform/text/Cp932.h"
#include "ui/PlainMessage.h"

namespace {

bool UsableFolder(const char* value) { return value != nullptr && value[0] == '/'; }

// The string-type escapes of a desktop entry value.
std::string EscapeValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// The file name without its folder and its last extension.
std::string Stem(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The entry is written beside its place and renamed into it, so a failed
// write never leaves half an entry.
bool SaveWhole(const std::string& path, const std::string& bytes) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    return platform::ReplaceFileContent(path, bytes, 0644);
}

}  // namespace

std::string StartupFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (UsableFolder(config)) return std::string(config) + "/autostart";
    // Without HOME (a service or a bare environment) the account's own home
    // folder stands in, never the root of the file system.
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        const passwd* account = ::getpwuid(::getuid());
        home = account != nullptr ? account->pw_dir : nullptr;
    }
    return std::string(home != nullptr ? home : ".") + "/.config/autostart";
}

std::string StartupEntryPath(const std::string& fileName) {
    return StartupFolder() + "/" + Stem(platform::Cp932ToUtf8(fileName)) + ".desktop";
}

bool StartupShortcutExists(const std::string& fileName) {
    std::error_code ec;
    return std::filesystem::exists(StartupEntryPath(fileName), ec);
}

bool CreateStartupShortcut(const std::string& fileName) {
    const std::string path = StartupEntryPath(fileName);
    if (StartupShortcutExists(fileName)) return true;
    const std::u16string target = QCoreApplication::applicationFilePath().toStdU16String();
    if (!CreateShellLink(platform::Utf8ToUtf16(path), u"", target)) return false;
    return StartupShortcutExists(fileName);
}

bool DeleteStartupShortcut(const std::string& fileName) {
    const std::string path = StartupEntryPath(fileName);
    if (StartupShortcutExists(fileName)) platform::RemoveFile(path);
    return !StartupShortcutExists(fileName);
}

std::string DesktopExecValue(const std::string& utf8Path) {
    std::string quoted = "\"";
    for (char c : utf8Path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return EscapeValue(quoted);
}

bool CreateShellLink(const std::u16string& linkPath, const std::u16string& description,
                     const std::u16string& targetPath) {
    if (targetPath.empty()) {
        ShowPlainMessage("SetPath failed!");
        return false;
    }
    const std::string path = platform::Utf16ToUtf8(linkPath);
    std::string entry = "[Desktop Entry]\nType=Application\nName=" + EscapeValue(Stem(path)) + "\n";
    entry += "Exec=" + DesktopExecValue(platform::Utf16ToUtf8(targetPath)) + "\n";
    if (!description.empty()) entry += "Comment=" + EscapeValue(platform::Utf16ToUtf8(description)) + "\n";
    if (!SaveWhole(path, entry)) {
        ShowPlainMessage("Save failed!");
        return false;
    }
    return true;
}
