#pragma once
// The template library's database made by the real make_teikei program in a
// temporary base folder, and a second connection that reads it back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMainSession.h"
#include "db/query/QVNEngineStartUp.h"
#include "db/query/QVNMainQuery.h"
#include "platform/text/Cp932.h"
#include "support/BuildPaths.h"

namespace teikeitest {

inline std::string Sjis(const char* utf8) { return platform::Utf8ToCp932(utf8); }

// Runs make_teikei with args in a process of its own; its exit code.
inline int RunMakeTeikei(const std::vector<std::string>& args) {
    const std::string program = qvn::test::BinaryDir() + "/tools/make_teikei";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class BaseFolder {
public:
    BaseFolder() {
        char pattern[] = "/tmp/teikei-test-XXXXXX";
        path_ = mkdtemp(pattern);
        std::filesystem::create_directories(path_ + "/DATA");
    }
    ~BaseFolder() {
        std::error_code ec;
        std::filesystem::permissions(Library(), std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    BaseFolder(const BaseFolder&) = delete;
    BaseFolder& operator=(const BaseFolder&) = delete;
    // With a trailing '/', as the client's base folder.
    std::string Base() const { return path_ + "/"; }
    std::string Library() const { return path_ + "/DATA/TEIKEI.QVN"; }
    std::string Path(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

using Rows = std::vector<std::vector<std::string>>;

// A connection of the test's own to a library file.
class Reader {
public:
    explicit Reader(const std::string& file, const std::string& password = "pelican") {
        database_.SetDatabaseName("TEIKEI_CHECK");
        database_.SetDatabaseFileName(file);
        database_.SetPassword(password);
        database_.SetSilentMode(true);
    }
    ~Reader() {
        query_.Close();
        query_.Disconnect();
        database_.Close();
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    TQVNDatabase& Database() { return database_; }

    // The fields' texts of every row of sql (parameters none).
    Rows Select(const std::string& sql, const std::vector<std::string>& fields) {
        Rows rows;
        query_.Close();
        query_.SetDatabaseName("TEIKEI_CHECK");
        query_.SetSQL({sql});
        query_.Open();
        for (query_.First(); !query_.Eof(); query_.Next()) {
            std::vector<std::string> row;
            for (const std::string& f : fields) row.push_back(query_.FieldByName(f).AsString());
            rows.push_back(row);
        }
        query_.Close();
        database_.Close();
        return rows;
    }
    void Exec(const std::string& sql) {
        query_.Close();
        query_.SetDatabaseName("TEIKEI_CHECK");
        query_.SetSQL({sql});
        query_.ExecSQL();
        database_.Close();
    }

private:
    // The engine's sessions exist before the components are made.
    struct StartUp {
        StartUp() { QVNEngineStartUp(); }
    } startUp_;
    TQVNDatabase database_{nullptr};
    TQVNQuery query_{nullptr};
};

}  // namespace teikeitest
