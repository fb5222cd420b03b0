#pragma once
// Test fixtures for the local services of scripts/services/: each object
// starts its service in a fresh temporary folder, knows its port and pid, and
// stops it and removes the folder when it goes. Failures throw
// std::runtime_error with the starter's own message. No GoogleTest here, so
// any test program (GoogleTest or Qt Test) can use it.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace qvn::test {

struct ProcessResult {
    int exitCode = -1;  // the exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs argv[0] (looked up in PATH when it has no '/') with input on its
// standard input; extraEnv adds or replaces "NAME=value" entries of this
// process's environment. Throws when the program cannot be started or does
// not end within the time-out (then it is killed).
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = {},
                         const std::vector<std::string>& extraEnv = {},
                         std::chrono::seconds timeout = std::chrono::seconds(120));

// A folder made with mkdtemp under $TMPDIR (else /tmp), removed with all it
// holds at destruction.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "qvn");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path() + "/" + relative.
    std::string File(const std::string& relative) const;

private:
    std::string path_;
};

// Writes bytes to a file, creating its folders first. The file is replaced
// whole, so a service that reads it meanwhile sees the old or the new bytes.
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// The folder of the starters: $QVN_SERVICES_DIR, else scripts/services of the
// source tree this library was built from.
std::string ServicesDir();

// Sets an environment variable (or unsets it for nullptr) for the lifetime
// of the object, then restores what was there.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// A loopback port on which nothing listens (bound once, then released).
int UnusedPort();

// A listener on 127.0.0.1 that accepts every connection and never sends a
// byte (a server that hangs). Connections are held until destruction.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int Port() const { return port_; }
    int Accepted() const;

private:
    struct Impl;
    Impl* impl_;
    int port_ = 0;
};

// A relay on 127.0.0.1 that forwards every connection to targetPort on
// 127.0.0.1, so a test sees the moment a client contacts a server and what
// it sends. The callbacks run on the relay's own thread: onAccept when a
// client has connected, before any byte passes; onClientBytes with each
// piece the client sent, before it is passed on (so the server has not
// answered it yet). Either may be empty.
class TcpRelay {
public:
    TcpRelay(int targetPort, std::function<void()> onAccept,
             std::function<void(const std::string&)> onClientBytes);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    int Port() const { return port_; }

private:
    struct Impl;
    Impl* impl_;
    int port_ = 0;
};

// One service started by scripts/services/<kind> in a temporary folder of
// its own. The starter is told our pid (QVN_SERVICES_OWNER) so the service
// also ends when this process dies without running destructors.
class Service {
public:
    virtual ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    int Port() const { return port_; }
    pid_t Pid() const { return pid_; }
    const std::string& Dir() const { return dir_.Path(); }
    bool Running() const { return running_; }
    // Any KEY=value line the starter printed ("" when it printed none).
    std::string Value(const std::string& key) const;

    // Stops the service, keeping its folder (idempotent); Start brings it up
    // again on the same data, possibly on another port.
    void Stop();
    void Start();

protected:
    // Makes the folder only: a derived class prepares it, then calls Start.
    explicit Service(std::string kind);

private:
    std::string kind_;
    TempDir dir_;
    std::map<std::string, std::string> values_;
    int port_ = 0;
    pid_t pid_ = 0;
    bool running_ = false;
};

class MariaDbServer : public Service {
public:
    MariaDbServer();

    const std::string& Socket() const { return socket_; }

    // Runs SQL text (several statements allowed) as root through the socket
    // with the mariadb client, in database (none when empty), utf8mb4. Returns
    // what the client printed (tab-separated rows, no column names, escapes
    // as in its batch mode). Throws with the client's error text.
    std::string Sql(const std::string& sql, const std::string& database = {}) const;

    // Like Sql, split into rows and unescaped; NULL reads as "NULL".
    std::vector<std::vector<std::string>> Query(const std::string& sql,
                                                const std::string& database = {}) const;

    // Creates database db (utf8mb4) if missing, and user@'%' (TCP from
    // 127.0.0.1) and user@'localhost' with password and every right on db.
    void CreateDatabaseAndUser(const std::string& db, const std::string& user,
                               const std::string& password) const;

    // One server for the whole test program, started on first use and
    // stopped when the program exits.
    static MariaDbServer& Shared();

private:
    std::string socket_;
};

class HttpServer : public Service {
public:
    struct Request {
        std::string method;
        std::string target;  // as sent: percent-encoding kept
        std::string version;
        std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
        // The first header of that name (ignoring case), "" when absent.
        std::string Header(const std::string& name) const;
        bool HasHeader(const std::string& name) const;
    };

    HttpServer();

    // The served folder: a file at Root()/a/b is GET /a/b.
    std::string Root() const { return Value("ROOT"); }
    // "http://127.0.0.1:<port>" + path.
    std::string Url(const std::string& path) const;
    // "127.0.0.1:<port>".
    std::string HostPort() const;
    // Writes bytes to Root()/relativePath, creating its folders.
    void PutFile(const std::string& relativePath, const std::string& bytes) const;

    // From now on a GET of path (as sent, percent-encoding kept) gets the
    // answer of the special path /__/<special> instead, e.g. "status/500".
    void AnswerAs(const std::string& path, const std::string& special) const;
    void ClearAnswers() const;

    // Every request received so far, oldest first (see scripts/services/http).
    std::vector<Request> Requests() const;
    void ClearRequests() const;
};

class SmtpSink : public Service {
public:
    struct Message {
        std::string data;  // as received (after the SMTP dot-unstuffing)
        std::string from;
        std::vector<std::string> to;
        std::string authUser;      // "" without AUTH
        std::string authPassword;  // "" without AUTH
        // Python's email package's reading of data (UTF-8): the oracle that
        // does not share the client's encoder.
        std::string subject;
        std::string fromName;
        std::string body;
        std::string contentType;  // "text/plain", ...
        std::string decodeError;  // "" when Python read the mail
    };

    using Users = std::vector<std::pair<std::string, std::string>>;  // user, password

    // Accepts any credentials, AUTH optional.
    SmtpSink();
    // Accepts only these pairs, AUTH required.
    explicit SmtpSink(const Users& users);

    // Later RCPT TO of this address is answered 550.
    void RejectRecipient(const std::string& address) const;
    // While held, the answer to DATA waits; Release lets it go on.
    void Hold() const;
    void Release() const;
    // How many QUIT commands the sink has received.
    int QuitCount() const;

    std::vector<Message> Messages() const;
    // The same, by recipient (several joined with ","): mails sent side by
    // side arrive in any order. Two mails to the same recipients fail.
    std::map<std::string, Message> MessagesByRecipient() const;
    // Waits until at least count messages are stored; returns them (fewer on
    // time-out).
    std::vector<Message> WaitForMessages(size_t count,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
};

// A private X display on a free number with a window manager managing it
// (scripts/services/xdisplay), for tests of how real windows stack.
class XDisplay : public Service {
public:
    XDisplay();

    // ":<number>", the value for DISPLAY.
    std::string Name() const { return Value("DISPLAY"); }
    // Whether the X server (Xvfb) and the window manager (openbox) are
    // installed, so a display can be started at all.
    static bool ProgramsPresent();
};

}  // namespace qvn::test
