/*
 * Runs the helper programs and servers that tests talk to, and reads back what they saw. A service
 * is a script started and stopped through RunProcess; it works in a temporary folder of its own
 * and reports its settings as KEY=value lines. After the start, tests steer some services and read
 * their results through plain files in that folder. The silent listener and the relay are
 * different: they live inside the test process, each with a background thread that its destructor
 * stops and joins. Failures are thrown as std::runtime_error, except where a destructor must keep
 * them in.
 */
#include "support/Services.h"
#include "support/BuildPaths.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qvn::test {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// Reads errno when called, so it belongs right after the call that failed.
std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Owns one descriptor, with -1 for none. Close may be called again without harm, which lets
// RunProcess close ends early and leave the rest to the destructor.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

void Pipe(Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    // O_CLOEXEC keeps these ends out of programs that another thread starts at the same moment.
    if (::pipe2(fds, O_CLOEXEC) != 0) Fail(ErrnoText("pipe2"));
    readEnd.fd = fds[0];
    writeEnd.fd = fds[1];
}

// The child gets this process's environment with extra laid over it by name: an extra entry "A=1"
// drops an inherited "A=0", so the child never sees both.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
            return x.substr(0, x.find('=')) == name;
        });
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The pointers lead into the given strings, which must stay alive and unchanged until the spawn is
// done. The closing null marks the end of the array for exec.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

bool IEquals(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: tolower is undefined for a negative char.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Splits at line feeds and drops a carriage return before them. "a\r\n\nb\n" gives "a", an empty
// line and "b"; the last line feed adds no further line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The mariadb client's batch mode escapes these in its output.
std::string UnescapeBatch(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // A backslash followed by t, n or 0 becomes a tab, a line feed or a null byte; before
        // another character it is just dropped, so a doubled one gives one. A lone backslash at
        // the end stays.
        if (field[i] == '\\' && i + 1 < field.size()) {
            char c = field[++i];
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c == '0' ? '\0' : c;
        } else {
            out += field[i];
        }
    }
    return out;
}

}  // namespace

// Starts the program, feeds its input and collects both outputs in one poll loop, so that neither
// side can block the other on a full pipe. A nonzero exit code is returned to the caller; only a
// failed start, a failed poll or a timeout throws.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input,
                         const std::vector<std::string>& extraEnv, std::chrono::seconds timeout) {
    if (argv.empty()) Fail("RunProcess: no program");
    static std::once_flag sigpipe;
    // A child may exit without reading all its input. With SIGPIPE ignored, the write then fails
    // with EPIPE instead of ending the test process.
    std::call_once(sigpipe, [] { std::signal(SIGPIPE, SIG_IGN); });

    Fd inRead, inWrite, outRead, outWrite, errRead, errWrite;
    Pipe(inRead, inWrite);
    Pipe(outRead, outWrite);
    Pipe(errRead, errWrite);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose the close-on-exec flag, so the child keeps 0, 1 and 2 while the
    // original ends close.
    posix_spawn_file_actions_adddup2(&actions, inRead.fd, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.fd, 2);
    // Services the child starts must not keep any other descriptor of ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::vector<std::string> args = argv;
    std::vector<std::string> env = Environment(extraEnv);
    auto cargs = CStrings(args);
    auto cenv = CStrings(env);
    pid_t pid = 0;
    // A bare name is looked up in PATH; a name with a slash is taken as a path.
    int rc = argv[0].find('/') == std::string::npos
                 ? posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), cenv.data())
                 : posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number and does not report it through errno.
    if (rc != 0) Fail("cannot start " + argv[0] + ": " + std::strerror(rc));
    // The parent must drop its copies of the child's ends. While it held the write ends, the reads
    // below would never see the end of the output.
    inRead.Close();
    outWrite.Close();
    errWrite.Close();

    ProcessResult result;
    size_t written = 0;
    // With nothing to send, the child sees the end of its input at once.
    if (input.empty()) inWrite.Close();
    // A blocking write of a large input could wait for a child that itself waits for its output to
    // be read.
    if (inWrite.fd >= 0) ::fcntl(inWrite.fd, F_SETFL, O_NONBLOCK);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timedOut = false;
    // The loop ends when both outputs reach their end, not when the child exits. A background
    // process that still holds one of them keeps the loop going until the deadline.
    while (outRead.fd >= 0 || errRead.fd >= 0) {
        pollfd fds[3];
        int n = 0;
        for (Fd* f : {&outRead, &errRead}) {
            if (f->fd >= 0) fds[n++] = {f->fd, POLLIN, 0};
        }
        if (inWrite.fd >= 0) fds[n++] = {inWrite.fd, POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        // Waits at most a second at a time, then works out the time left again. An interrupted
        // poll leaves ready negative, which skips the loop over the descriptors.
        int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) Fail(ErrnoText("poll"));
        for (int i = 0; i < n && ready > 0; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == inWrite.fd) {
                ssize_t w = ::write(inWrite.fd, input.data() + written, input.size() - written);
                // The pipe may take only a part, so written remembers where the next write goes
                // on.
                if (w > 0) written += static_cast<size_t>(w);
                // A child that closed its input is no error: the rest of the input is dropped and
                // its output is still collected.
                if (w < 0 && errno != EAGAIN && errno != EINTR) inWrite.Close();
                if (written == input.size()) inWrite.Close();
                continue;
            }
            Fd& f = fds[i].fd == outRead.fd ? outRead : errRead;
            char buf[65536];
            ssize_t r = ::read(f.fd, buf, sizeof buf);
            if (r > 0) {
                (&f == &outRead ? result.out : result.err).append(buf, static_cast<size_t>(r));
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                f.Close();
            }
        }
    }
    inWrite.Close();
    // Killed before the wait, so waitpid returns soon and reaps the child before the timeout is
    // thrown.
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) Fail(argv[0] + " did not finish within " + std::to_string(timeout.count()) + " s");
    // A death by signal is reported as shells do it: signal 9 gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

TempDir::TempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X characters inside pattern itself, so afterwards pattern holds the
    // real folder name.
    if (!::mkdtemp(pattern.data())) Fail(ErrnoText("mkdtemp " + pattern));
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code form does not throw for file system errors, which a destructor must not let
    // out.
    fs::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& relative) const { return path_ + "/" + relative; }

void WriteFile(const std::string& path, const std::string& bytes) {
    fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    // Written beside and renamed over: a service still sending the old file
    // keeps reading the old bytes, so what it announced and what it sends
    // never disagree.
    const fs::path temp = p.parent_path() / ("." + p.filename().string() + ".writing");
    {
        // The inner block closes the stream before the rename. The temporary file is in the same
        // folder, so the rename does not cross file systems: "a/b.txt" is first written as
        // "a/.b.txt.writing".
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) Fail("cannot write " + temp.string());
    }
    std::error_code ec;
    fs::rename(temp, p, ec);
    if (ec) Fail("cannot rename " + temp.string() + " to " + path + ": " + ec.message());
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string ServicesDir() {
    // A variable that is set but empty counts as not set.
    if (const char* dir = std::getenv("QVN_SERVICES_DIR"); dir && *dir) return dir;
    return SourceDir() + "/scripts/services";
}

// Sets the variable, or removes it when value is null, until the object goes away. The environment
// belongs to the whole process, so no other thread should read or change it meanwhile.
ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
        had_ = true;
        // Copied as a string, because the setenv below may make the pointer from getenv invalid.
        // had_ tells an empty old value from none.
        old_ = old;
    }
    if (value)
        ::setenv(name_.c_str(), value, 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

namespace {

// Binds to port 0, the zero in addr, so that the system picks a free port, and reads the number
// back into port. The socket does not listen yet, and the caller must close it.
int BoundLoopbackSocket(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) Fail(ErrnoText("socket"));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        Fail(ErrnoText("bind 127.0.0.1"));
    }
    port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

// The port was free a moment ago but is not reserved: once the socket is closed, another program
// may take it.
int UnusedPort() {
    int port = 0;
    ::close(BoundLoopbackSocket(port));
    return port;
}

// Shared by the test's thread and the accepting thread: the mutex guards accepted, and stop is
// atomic.
struct SilentListener::Impl {
    Fd listener;
    std::vector<int> accepted;
    mutable std::mutex mutex;
    std::atomic<bool> stop{false};
    std::thread thread;
};

SilentListener::SilentListener() : impl_(new Impl) {
    impl_->listener.fd = BoundLoopbackSocket(port_);
    if (::listen(impl_->listener.fd, 16) != 0) {
        delete impl_;
        Fail(ErrnoText("listen"));
    }
    // The thread holds the Impl pointer and not the listener object; the destructor joins it
    // before Impl is deleted.
    impl_->thread = std::thread([impl = impl_] {
        while (!impl->stop) {
            pollfd p{impl->listener.fd, POLLIN, 0};
            // The wait of 100 ms bounds how long the destructor waits for the thread to see stop.
            if (::poll(&p, 1, 100) > 0) {
                int c = ::accept4(impl->listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    std::lock_guard<std::mutex> lock(impl->mutex);
                    // The connection is kept open and never read or answered, so a client that
                    // connected waits for a reply that does not come.
                    impl->accepted.push_back(c);
                }
            }
        }
    });
}

SilentListener::~SilentListener() {
    impl_->stop = true;
    impl_->thread.join();
    // After the join no other thread uses the list, so no lock is needed.
    for (int c : impl_->accepted) ::close(c);
    delete impl_;
}

int SilentListener::Accepted() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return static_cast<int>(impl_->accepted.size());
}

namespace {

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // send may take only a part, so the loop goes on from there. MSG_NOSIGNAL turns a closed
        // peer into a false answer instead of SIGPIPE.
        ssize_t w = ::send(fd, data, size, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

// Forwards bytes between clients and a port on this machine. One thread runs the whole loop and is
// alone in touching pairs; the callbacks run on it too, so they must guard what they share with
// the test, and a slow callback holds up every connection.
struct TcpRelay::Impl {
    struct Pair {
        int client = -1;
        int server = -1;
    };
    Fd listener;
    int targetPort = 0;
    std::function<void()> onAccept;
    std::function<void(const std::string&)> onClientBytes;
    std::vector<Pair> pairs;
    std::atomic<bool> stop{false};
    std::thread thread;

    int ConnectTarget() const {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(targetPort));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    static void Close(Pair& p) {
        ::close(p.client);
        ::close(p.server);
        // Marks the pair as dead. It stays in the list until the pass over all pairs is done.
        p.client = p.server = -1;
    }

    void Run() {
        while (!stop) {
            // Slot 0 is the listener; pair i has its client at 1 + 2i and its server at 2 + 2i, so
            // pair 1 uses slots 3 and 4.
            std::vector<pollfd> fds{{listener.fd, POLLIN, 0}};
            for (const Pair& p : pairs) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
            for (size_t i = 0; i < pairs.size(); ++i) {
                for (int side = 0; side < 2; ++side) {
                    Pair& p = pairs[i];
                    // The client's side may just have closed the pair, so its server side is
                    // skipped; its descriptor is already gone.
                    if (p.client < 0 || !fds[1 + 2 * i + static_cast<size_t>(side)].revents) continue;
                    const bool fromClient = side == 0;
                    char buf[65536];
                    ssize_t r = ::recv(fromClient ? p.client : p.server, buf, sizeof buf, 0);
                    if (r < 0 && errno == EINTR) continue;
                    // The end of either side closes both, so a client that shuts down only its
                    // sending half gets no more of the answer.
                    if (r <= 0) {
                        Close(p);
                        continue;
                    }
                    // Runs before the bytes are sent on, so the callback sees them before the
                    // server can. It gets them as they arrive, and one message may be split over
                    // several calls.
                    if (fromClient && onClientBytes) onClientBytes(std::string(buf, static_cast<size_t>(r)));
                    if (!WriteAll(fromClient ? p.server : p.client, buf, static_cast<size_t>(r))) Close(p);
                }
            }
            // Dead pairs are removed and new ones added only after the pass, because the slots of
            // fds match the positions in pairs.
            pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [](const Pair& p) { return p.client < 0; }),
                        pairs.end());
            if (fds[0].revents & POLLIN) {
                int c = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                // Called before the target is tried, so it also counts a connection that the
                // target then refuses.
                if (onAccept) onAccept();
                int s = ConnectTarget();
                // When the target cannot be reached, the client's connection is accepted and
                // closed at once.
                if (s < 0) {
                    ::close(c);
                    continue;
                }
                pairs.push_back({c, s});
            }
        }
        for (Pair& p : pairs) Close(p);
    }
};

TcpRelay::TcpRelay(int targetPort, std::function<void()> onAccept,
                   std::function<void(const std::string&)> onClientBytes)
    : impl_(new Impl) {
    impl_->targetPort = targetPort;
    impl_->onAccept = std::move(onAccept);
    impl_->onClientBytes = std::move(onClientBytes);
    // The target, the callbacks and the listener are all in place before the thread starts, as Run
    // reads them without a lock.
    impl_->listener.fd = BoundLoopbackSocket(port_);
    if (::listen(impl_->listener.fd, 16) != 0) {
        delete impl_;
        Fail(ErrnoText("listen"));
    }
    impl_->thread = std::thread([impl = impl_] { impl->Run(); });
}

TcpRelay::~TcpRelay() {
    impl_->stop = true;
    impl_->thread.join();
    delete impl_;
}

// The folder's name comes from the member kind_, because the parameter has been moved from; kind_
// must therefore be initialised before dir_.
Service::Service(std::string kind) : kind_(std::move(kind)), dir_("qvn-" + kind_) {}

Service::~Service() {
    try {
        Stop();
    } catch (const std::exception& e) {
        std::cerr << "stopping the " << kind_ << " service failed: " << e.what() << "\n";
    }
}

// Answers an empty string for a key the script did not print.
std::string Service::Value(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
}

// Runs the kind's script with "start" and the folder, then takes over the settings it prints. A
// second call while the service runs does nothing.
void Service::Start() {
    if (running_) return;
    ProcessResult r = RunProcess({ServicesDir() + "/" + kind_, "start", dir_.Path()}, {},
                                 {"QVN_SERVICES_OWNER=" + std::to_string(::getpid())});
    if (r.exitCode != 0)
        Fail("scripts/services/" + kind_ + " start failed (" + std::to_string(r.exitCode) + "): " + r.err);
    // Settings from an earlier start are dropped, as a new one may print another port.
    values_.clear();
    for (const std::string& line : Lines(r.out)) {
        auto eq = line.find('=');
        // Only the first equals sign splits the line: "A=b=c" gives the key A and the value "b=c".
        // Lines without one are ignored.
        if (eq != std::string::npos) values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    try {
        // A missing value is an empty string, which stoi and stol refuse by throwing, so missing
        // and malformed numbers end in the same message.
        port_ = std::stoi(Value("PORT"));
        pid_ = static_cast<pid_t>(std::stol(Value("PID")));
    } catch (const std::exception&) {
        Fail("scripts/services/" + kind_ + " start printed no PORT/PID: " + r.out);
    }
    running_ = true;
}

void Service::Stop() {
    if (!running_) return;
    // Cleared before the script runs, so a stop that failed is not tried again by the destructor.
    running_ = false;
    ProcessResult r = RunProcess({ServicesDir() + "/" + kind_, "stop", dir_.Path()});
    if (r.exitCode != 0)
        Fail("scripts/services/" + kind_ + " stop failed (" + std::to_string(r.exitCode) + "): " + r.err);
}

MariaDbServer::MariaDbServer() : Service("mariadb") {
    Start();
    socket_ = Value("SOCKET");
    if (socket_.empty()) Fail("scripts/services/mariadb printed no SOCKET");
}

std::string MariaDbServer::Sql(const std::string& sql, const std::string& database) const {
    // The client accepts --no-defaults only as its first option; it keeps the machine's own option
    // files from changing the result. Batch mode without column names prints one line of
    // tab-separated fields per row, which Query relies on.
    std::vector<std::string> argv = {"mariadb",          "--no-defaults",    "--protocol=SOCKET",
                                     "--socket=" + socket_, "--user=root",   "--batch",
                                     "--skip-column-names", "--default-character-set=utf8mb4"};
    if (!database.empty()) argv.push_back("--database=" + database);
    // The statements go in through standard input, so their length is not bound by the limit on
    // arguments.
    ProcessResult r = RunProcess(argv, sql);
    if (r.exitCode != 0) Fail("SQL failed: " + r.err + "SQL: " + sql);
    return r.out;
}

// Splits each line at its tabs first and unescapes the fields after that. A tab inside a value is
// printed as a backslash and a t, so it cannot be mistaken for a separator. SQL NULL arrives as
// the text NULL.
std::vector<std::vector<std::string>> MariaDbServer::Query(const std::string& sql,
                                                           const std::string& database) const {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : Lines(Sql(sql, database))) {
        std::vector<std::string> row;
        size_t start = 0;
        for (;;) {
            size_t tab = line.find('\t', start);
            // For the last field tab is npos; the count is then larger than what is left, and
            // substr stops at the end of the line.
            row.push_back(UnescapeBatch(line.substr(start, tab - start)));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

// Makes a string literal: it's becomes 'it\'s'. The backslash form needs an SQL mode without
// NO_BACKSLASH_ESCAPES.
std::string SqlQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// Inside a quoted name a backtick is doubled: a`b becomes `a``b`.
std::string SqlName(const std::string& name) {
    std::string out = "`";
    for (char c : name) {
        if (c == '`') out += '`';
        out += c;
    }
    return out + "`";
}

}  // namespace

void MariaDbServer::CreateDatabaseAndUser(const std::string& db, const std::string& user,
                                          const std::string& password) const {
    std::string sql = "CREATE DATABASE IF NOT EXISTS " + SqlName(db) +
                      " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;\n";
    // MariaDB tries the more exact host first, so an anonymous account for localhost would win
    // over the one for "%". The second account prevents that. An account that already exists keeps
    // its old password.
    for (const char* host : {"%", "localhost"}) {
        std::string account = SqlQuoted(user) + "@" + SqlQuoted(host);
        sql += "CREATE USER IF NOT EXISTS " + account + " IDENTIFIED BY " + SqlQuoted(password) + ";\n";
        sql += "GRANT ALL ON " + SqlName(db) + ".* TO " + account + ";\n";
    }
    Sql(sql);
}

MariaDbServer& MariaDbServer::Shared() {
    // Started by the first call and stopped when the process exits; tests that use it share its
    // databases.
    static MariaDbServer server;
    return server;
}

// Names compare without regard to case and the first match wins. An absent header and an empty one
// both give an empty string; HasHeader tells them apart.
std::string HttpServer::Request::Header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
        if (IEquals(n, name)) return v;
    }
    return {};
}

bool HttpServer::Request::HasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return IEquals(h.first, name); });
}

HttpServer::HttpServer() : Service("http") { Start(); }

std::string HttpServer::Url(const std::string& path) const { return "http://" + HostPort() + path; }

std::string HttpServer::HostPort() const { return "127.0.0.1:" + std::to_string(Port()); }

void HttpServer::PutFile(const std::string& relativePath, const std::string& bytes) const {
    WriteFile(Root() + "/" + relativePath, bytes);
}

// Reads the log as blocks: a request line, its headers, then an empty line. A last block without
// its empty line is left out, as the request may still be being written.
std::vector<HttpServer::Request> HttpServer::Requests() const {
    std::vector<Request> requests;
    Request current;
    bool inRequest = false;
    for (const std::string& line : Lines(ReadFile(Dir() + "/requests.log"))) {
        if (line.empty()) {
            if (inRequest) requests.push_back(std::move(current));
            // The moved-from request is replaced by a fresh one, so no header carries over to the
            // next.
            current = Request();
            inRequest = false;
        } else if (!inRequest) {
            std::istringstream words(line);
            words >> current.method >> current.target >> current.version;
            inRequest = true;
        } else {
            auto colon = line.find(':');
            std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
            // Only one space after the colon is removed; more would be part of the value.
            if (!value.empty() && value.front() == ' ') value.erase(0, 1);
            current.headers.emplace_back(line.substr(0, colon), value);
        }
    }
    return requests;
}

void HttpServer::ClearRequests() const { WriteFile(Dir() + "/requests.log", {}); }

void HttpServer::AnswerAs(const std::string& path, const std::string& special) const {
    // Appended, so answers set earlier stay in the file until ClearAnswers empties it.
    std::ofstream out(Dir() + "/answers", std::ios::binary | std::ios::app);
    out << path << " " << special << "\n";
    if (!out.flush()) Fail("cannot write " + Dir() + "/answers");
}

void HttpServer::ClearAnswers() const { WriteFile(Dir() + "/answers", {}); }

SmtpSink::SmtpSink() : Service("smtp") { Start(); }

SmtpSink::SmtpSink(const Users& users) : Service("smtp") {
    std::string text;
    for (const auto& [user, password] : users) text += user + ":" + password + "\n";
    // Written before Start, so that the file is there when the script runs. Each line is
    // "user:password".
    WriteFile(Dir() + "/users", text);
    Start();
}

void SmtpSink::RejectRecipient(const std::string& address) const {
    std::ofstream out(Dir() + "/reject-rcpt", std::ios::binary | std::ios::app);
    out << address << "\n";
    if (!out.flush()) Fail("cannot write " + Dir() + "/reject-rcpt");
}

// The file is a flag: that it exists is what counts, not its content.
void SmtpSink::Hold() const { WriteFile(Dir() + "/hold", {}); }

void SmtpSink::Release() const {
    std::error_code ec;
    // Releasing without a hold before it is no error, because the result in ec is ignored.
    fs::remove(Dir() + "/hold", ec);
}

int SmtpSink::QuitCount() const {
    std::error_code ec;
    // Without the file there is nothing to count; ReadFile would throw for it.
    if (!fs::exists(Dir() + "/quit.log", ec)) return 0;
    return static_cast<int>(Lines(ReadFile(Dir() + "/quit.log")).size());
}

namespace {

std::string FromHex(const std::string& hex) {
    std::string bytes;
    // Two digits make one byte: "4869" gives "Hi". An odd last digit is ignored, and a pair that
    // does not start with a hex digit makes stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

}  // namespace

// Puts each mail together from three files with the same stem. The .env file is what makes a mail
// count, and its .eml and .dec files must be there by then, because ReadFile throws for a missing
// one.
std::vector<SmtpSink::Message> SmtpSink::Messages() const {
    std::vector<std::string> stems;
    std::error_code ec;
    // With ec a folder that does not exist yet gives no entries instead of an exception.
    for (const auto& entry : fs::directory_iterator(Dir() + "/mail", ec)) {
        if (entry.path().extension() == ".env") stems.push_back(entry.path().parent_path() / entry.path().stem());
    }
    // A folder lists its files in no fixed order. The names compare as text, so "10" comes before
    // "9".
    std::sort(stems.begin(), stems.end());
    std::vector<Message> messages;
    for (const std::string& stem : stems) {
        Message m;
        m.data = ReadFile(stem + ".eml");
        for (const std::string& line : Lines(ReadFile(stem + ".env"))) {
            auto eq = line.find('=');
            std::string key = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 1);
            if (key == "FROM")
                m.from = value;
            else if (key == "TO")
                m.to.push_back(value);
            else if (key == "AUTH")
                m.authUser = value;
            else if (key == "PASS")
                m.authPassword = value;
        }
        for (const std::string& line : Lines(ReadFile(stem + ".dec"))) {
            auto eq = line.find('=');
            // These values are in hex, so a body with line breaks still fits on one line of the
            // file.
            std::string key = line.substr(0, eq), value = eq == std::string::npos ? "" : FromHex(line.substr(eq + 1));
            if (key == "SUBJECT")
                m.subject = value;
            else if (key == "FROMNAME")
                m.fromName = value;
            else if (key == "BODY")
                m.body = value;
            else if (key == "TYPE")
                m.contentType = value;
            else if (key == "ERROR")
                m.decodeError = value;
        }
        messages.push_back(std::move(m));
    }
    return messages;
}

std::map<std::string, SmtpSink::Message> SmtpSink::MessagesByRecipient() const {
    std::map<std::string, Message> byRecipient;
    for (Message& m : Messages()) {
        std::string key;
        // A mail to several recipients has them all in its key, in the order of the envelope:
        // "a,b" is another key than "b,a".
        for (const std::string& to : m.to) key += (key.empty() ? "" : ",") + to;
        // A second mail with the same key is an error, so it cannot hide behind the first.
        if (!byRecipient.emplace(key, std::move(m)).second) Fail("two mails to " + key);
    }
    return byRecipient;
}

// Looks again every 50 ms until at least count mails are there. When time runs out it returns what
// there is and does not throw, so the caller must check the size. Even a timeout of zero looks
// once.
std::vector<SmtpSink::Message> SmtpSink::WaitForMessages(size_t count, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto messages = Messages();
        if (messages.size() >= count || std::chrono::steady_clock::now() >= deadline) return messages;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

XDisplay::XDisplay() : Service("xdisplay") { Start(); }

// Looks for both programs in PATH without starting them, so it can be asked before an XDisplay is
// made.
bool XDisplay::ProgramsPresent() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    const auto found = [dirs = std::string(path)](const char* program) {
        std::stringstream list(dirs);
        std::string dir;
        while (std::getline(list, dir, ':'))
            if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        return false;
    };
    return found("Xvfb") && found("openbox");
}

}  // namespace qvn::test
