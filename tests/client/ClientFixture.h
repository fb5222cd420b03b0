#pragma once
// A temporary base folder with the client's folders, and the frame built on it.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QString>
#include <QTest>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/Frame_zt.h"
#include "ui/ExceptionGuard.h"
#include "ui/PlainMessage.h"

// Lets the event loop run until cond holds or timeoutMs passed.
inline bool WaitUntil(const std::function<bool()>& cond, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!cond()) {
        if (timer.elapsed() > timeoutMs) return false;
        QTest::qWait(10);
    }
    return true;
}

class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/mailer-test-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // With a trailing '/', as the client's base folder.
    std::string Base() const { return path_ + "/"; }
    std::string Path(const std::string& rel) const { return path_ + "/" + rel; }
    void MakeDir(const std::string& rel) const { std::filesystem::create_directories(Path(rel)); }
    void Write(const std::string& rel, const std::string& bytes) const {
        std::ofstream(Path(rel), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& rel) const {
        std::ifstream in(Path(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string path_;
};

// Collects what the exception guard and the plain message box would show.
class ShownMessages {
public:
    ShownMessages() {
        ui::SetExceptionPresenter([this](const QString& text) { errors.push_back(text); });
        SetPlainMessagePresenter([this](const std::string& text) { plain.push_back(text); });
    }
    ~ShownMessages() {
        ui::SetExceptionPresenter({});
        SetPlainMessagePresenter({});
    }
    std::vector<QString> errors;
    std::vector<std::string> plain;
};

class ClientTest : public ::testing::Test {
protected:
    void MakeClientFolders() {
        folder.MakeDir("SETTING");
        folder.MakeDir("LOG");
        folder.MakeDir("DATA");
    }
    void StartFrame() { frame = std::make_unique<TMailerFrame>(folder.Base()); }

    TempFolder folder;
    ShownMessages shown;
    std::unique_ptr<TMailerFrame> frame;
};
