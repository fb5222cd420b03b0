#pragma once
// Shared pieces of the storage tests: a temporary folder per test, the
// worker process commanded through pipes, and the engine error of a call.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/NativeError.h"
#include "support/BuildPaths.h"

namespace storagetest {

using Bytes = std::vector<uint8_t>;

// A whole file's bytes, and a file made of exactly these bytes.
inline Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Values at a byte offset of an image, in the machine's (little-endian) order.
template <class T>
void Put(Bytes& b, size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

template <class T>
T Get(const Bytes& b, size_t at) {
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

using qvn::test::NativeErrorOf;

// Rounds of a randomised test: few in the normal run, many when a soak run
// is asked for by hand with QVN_STORAGE_SOAK=1.
inline int SoakRounds(int normal, int soak) {
    const char* value = std::getenv("QVN_STORAGE_SOAK");
    return value && std::string(value) == "1" ? soak : normal;
}

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvn-storage-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A helper program as a child process, fed lines through its stdin and heard
// line by line through its stdout.
class ChildProcess {
public:
    ChildProcess(const char* program, std::vector<std::string> args) {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        // Made before the fork: a child of a process with other threads may
        // not allocate (another thread may have held the allocator's lock at
        // the fork, and the child would wait for it for ever).
        std::vector<char*> argv{const_cast<char*>(program)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            ::execv(program, argv.data());
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in_ = toChild[1];
        out_ = ::fdopen(fromChild[0], "r");
    }
    ~ChildProcess() {
        if (in_ >= 0) ::close(in_);
        if (out_) std::fclose(out_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False when the child no longer reads (SIGPIPE must be ignored then).
    bool TrySend(const std::string& command) {
        const std::string line = command + "\n";
        return ::write(in_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    void Send(const std::string& command) {
        if (!TrySend(command)) throw std::runtime_error("write to worker failed");
    }
    std::string Receive() {
        std::string s;
        for (int c = std::fgetc(out_); c != '\n'; c = std::fgetc(out_)) {
            if (c == EOF) return s.empty() ? "<eof>" : s;
            s.push_back(static_cast<char>(c));
        }
        return s;
    }
    std::string Ask(const std::string& command) {
        Send(command);
        return Receive();
    }
    void Kill() {
        ::kill(pid_, SIGKILL);
        Wait();
    }
    // Waits for the end of a child left to run.
    void Wait() {
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool Running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    FILE* out_ = nullptr;
};

// The storage worker program: one command line in, one answer line out.
class Worker : public ChildProcess {
public:
    explicit Worker(std::vector<std::string> extraArgs = {})
        : ChildProcess(qvn::test::StorageWorkerPath(), std::move(extraArgs)) {}
};

// The system's temporary folder ($TMPDIR) is a folder of the test's own while
// it lives, so the engine's temporary files can be seen and counted.
class TempDirScope {
public:
    TempDirScope() {
        const char* saved = std::getenv("TMPDIR");
        FHadSaved = saved != nullptr;
        if (saved) FSaved = saved;
        FPath = FFolder.File("");
        FPath.pop_back();
        ::setenv("TMPDIR", FPath.c_str(), 1);
    }
    ~TempDirScope() {
        if (FHadSaved)
            ::setenv("TMPDIR", FSaved.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    // The engine's temporary files in the folder.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(FPath))
            if (e.path().filename().string().rfind("QVN", 0) == 0) names.push_back(e.path().string());
        return names;
    }
    const std::string& Path() const { return FPath; }

private:
    TempFolder FFolder;
    std::string FPath;
    std::string FSaved;
    bool FHadSaved = false;
};

}  // namespace storagetest

#include "db/storage/QVNWaits.h"
#include "platform/os/Sleep.h"

namespace storagetest {

// Replaces real pauses by a record of them for the life of the object.
class SleepRecorder {
public:
    SleepRecorder() {
        platform::SetSleepHook([this](int ms) { pauses.push_back(ms); });
    }
    ~SleepRecorder() { platform::SetSleepHook({}); }
    SleepRecorder(const SleepRecorder&) = delete;
    SleepRecorder& operator=(const SleepRecorder&) = delete;
    std::vector<int> pauses;
};

// Shortens the engine's waits for the life of the object.
class ShortWaits {
public:
    explicit ShortWaits(int32_t tries = 5, int32_t delayMS = 1) : saved_(QVNWaitSettings()) {
        TQVNWaitSettings& w = QVNWaitSettings();
        w.HeaderLockTryCount = w.TablesLockTryCount = w.ReopenTryCount = tries;
        w.HeaderLockDelayMS = w.TablesLockDelayMS = w.ReopenDelayMS = delayMS;
    }
    ~ShortWaits() { QVNWaitSettings() = saved_; }
    ShortWaits(const ShortWaits&) = delete;
    ShortWaits& operator=(const ShortWaits&) = delete;

private:
    TQVNWaitSettings saved_;
};

}  // namespace storagetest
