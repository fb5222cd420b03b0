#pragma once
// HTTP GET over libcurl for the member list: one easy handle reused for the
// client's whole run (cookies kept in memory across requests, connections
// reused), the fixed request headers of the platform's HTTP component, no
// proxy (whatever http_proxy says), no authentication, no redirects. The body
// is received into memory. A transfer that fails closes its connection, so
// the GET after a malformed answer starts on a fresh one.
#include "platform/os/Exception.h"

#include <cstddef>
#include <memory>
#include <string>

namespace platform {

inline constexpr const char* kHttpUserAgent = "Mozilla/3.0 (compatible; Indy Library)";
inline constexpr const char* kHttpAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

// Limits of one GET, read at every request.
struct HttpLimits {
    long connectTimeoutMs = 10'000;   // to open the connection
    long stallTimeoutMs = 30'000;     // without a byte received
    size_t maxBodyBytes = 64u << 20;  // a larger body is a failure
};

// The one place the limits are kept; tests shorten or lower them here.
HttpLimits& HttpDefaultLimits();

// A failed GET. StatusCode is the HTTP status for an answer outside 2xx,
// else 0 (no connection, a stall, a short or too large body).
class EHttpError : public Exception {
public:
    EHttpError(int statusCode, std::string message) : Exception(std::move(message)), statusCode_(statusCode) {}
    int StatusCode() const noexcept { return statusCode_; }

private:
    int statusCode_;
};

class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The body of a 2xx answer to one GET of url (http or https). Throws
    // EHttpError with the status line for another status, or with the
    // reason of a transfer failure.
    std::string Get(const std::string& url);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
