// HTTP GET against the real test server of scripts/services/http.
#include "platform/net/HttpClient.h"
#include "platform/net/Url.h"
#include "support/Services.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

using platform::EHttpError;
using platform::HttpClient;
using qvn::test::HttpServer;

namespace {

// Shortened or lowered limits for one test, restored afterwards.
class ScopedLimits {
public:
    explicit ScopedLimits(platform::HttpLimits limits) : saved_(platform::HttpDefaultLimits()) {
        platform::HttpDefaultLimits() = limits;
    }
    ~ScopedLimits() { platform::HttpDefaultLimits() = saved_; }

private:
    platform::HttpLimits saved_;
};

// The failure of one GET, which must be an EHttpError.
EHttpError FailureOf(HttpClient& client, const std::string& url) {
    try {
        client.Get(url);
    } catch (const EHttpError& e) {
        return e;
    }
    ADD_FAILURE() << "GET " << url << " succeeded";
    return EHttpError(-1, "");
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class HttpClientTest : public ::testing::Test {
protected:
    HttpServer server_;
    HttpClient client_;
};

TEST_F(HttpClientTest, SendsExactlyTheFixedHeadersAndReturnsTheBodyUnchanged) {
    const std::string body("line 1\r\nline 2\n\0\x81\x40\xff end", 22);
    server_.PutFile("shop/data/kaiin.dat", body);

    EXPECT_EQ(client_.Get(server_.Url("/shop/data/kaiin.dat")), body);

    auto log = server_.Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].target, "/shop/data/kaiin.dat");
    EXPECT_EQ(log[0].Header("Host"), server_.HostPort());
    EXPECT_EQ(log[0].Header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
    EXPECT_EQ(log[0].Header("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    std::set<std::string> names;
    for (const auto& [name, value] : log[0].headers) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"Host", "User-Agent", "Accept"}));
}

TEST_F(HttpClientTest, KeepsCookiesForTheRunOfOneClientOnly) {
    server_.PutFile("f.txt", "x");
    client_.Get(server_.Url("/__/cookie?sid=abc123"));
    client_.Get(server_.Url("/f.txt"));
    HttpClient other;
    other.Get(server_.Url("/f.txt"));

    auto log = server_.Requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_FALSE(log[0].HasHeader("Cookie"));
    EXPECT_EQ(log[1].Header("Cookie"), "sid=abc123");
    EXPECT_FALSE(log[2].HasHeader("Cookie"));
}

TEST_F(HttpClientTest, AStatusOutside2xxFailsWithTheStatusLine) {
    struct Case {
        std::string path;
        int status;
    };
    for (const Case& c : std::vector<Case>{{"/nobody/data/kaiin.dat", 404},
                                           {"/__/status/500", 500},
                                           {"/__/status/403", 403},
                                           {"/__/redirect?/f.txt", 302}}) {
        EHttpError e = FailureOf(client_, server_.Url(c.path));
        EXPECT_EQ(e.StatusCode(), c.status) << c.path;
        EXPECT_EQ(std::string(e.what()).rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << e.what();
    }
    // The redirect was not followed: one request for each GET.
    EXPECT_EQ(server_.Requests().size(), 4u);
}

TEST_F(HttpClientTest, ABodyShorterThanItsLengthFails) {
    EHttpError e = FailureOf(client_, server_.Url("/__/short"));
    EXPECT_EQ(e.StatusCode(), 0);
    EXPECT_TRUE(Contains(e.what(), "/__/short")) << e.what();
    EXPECT_TRUE(Contains(e.what(), "remaining")) << e.what();
}

TEST_F(HttpClientTest, AServerThatStopsSendingFailsAfterTheStallTimeOut) {
    platform::HttpLimits limits;
    limits.stallTimeoutMs = 1000;
    ScopedLimits scoped(limits);
    for (const char* path : {"/__/stall", "/__/stall-body"}) {
        EHttpError e = FailureOf(client_, server_.Url(path));
        EXPECT_EQ(e.StatusCode(), 0);
        EXPECT_TRUE(Contains(e.what(), "no data received for 1000 ms")) << e.what();
    }
    // The one handle is still good after failures.
    server_.PutFile("f.txt", "after");
    EXPECT_EQ(client_.Get(server_.Url("/f.txt")), "after");
}

// A shop whose server answers badly once must still download the next time:
// a connection that carried a malformed answer is never used again.
TEST_F(HttpClientTest, AMalformedAnswerFailsOnceAndTheNextGetSucceeds) {
    server_.PutFile("f.txt", "after");
    EHttpError e = FailureOf(client_, server_.Url("/__/garbage"));
    EXPECT_EQ(e.StatusCode(), 0);
    EXPECT_TRUE(Contains(e.what(), "/__/garbage")) << e.what();
    EXPECT_EQ(client_.Get(server_.Url("/f.txt")), "after");

    // Bytes beyond the announced length stay on the kept connection and
    // begin the next answer, which is malformed; the one after is whole.
    EXPECT_EQ(client_.Get(server_.Url("/__/overlong")), "01234");
    e = FailureOf(client_, server_.Url("/f.txt"));
    EXPECT_TRUE(Contains(e.what(), "HTTP/0.9")) << e.what();
    EXPECT_EQ(client_.Get(server_.Url("/f.txt")), "after");
}

TEST_F(HttpClientTest, NothingListeningFailsWithTheConnectError) {
    EHttpError e = FailureOf(client_, "http://127.0.0.1:" + std::to_string(qvn::test::UnusedPort()) + "/x");
    EXPECT_EQ(e.StatusCode(), 0);
    EXPECT_TRUE(Contains(e.what(), "onnect")) << e.what();
}

TEST_F(HttpClientTest, IgnoresProxyVariables) {
    std::string deadProxy = "http://127.0.0.1:" + std::to_string(qvn::test::UnusedPort());
    qvn::test::ScopedEnv a("http_proxy", deadProxy.c_str());
    qvn::test::ScopedEnv b("HTTP_PROXY", deadProxy.c_str());
    qvn::test::ScopedEnv c("ALL_PROXY", deadProxy.c_str());
    qvn::test::ScopedEnv d("all_proxy", deadProxy.c_str());
    server_.PutFile("f.txt", "direct");
    HttpClient client;
    EXPECT_EQ(client.Get(server_.Url("/f.txt")), "direct");
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(server_.Requests()[0].target, "/f.txt");
}

TEST_F(HttpClientTest, ABodyAboveTheCapFailsWithOrWithoutItsLength) {
    platform::HttpLimits limits;
    limits.maxBodyBytes = 100000;
    ScopedLimits scoped(limits);
    EXPECT_EQ(client_.Get(server_.Url("/__/big/100000")).size(), 100000u);
    EXPECT_EQ(client_.Get(server_.Url("/__/big/100000?chunked")).size(), 100000u);
    for (const char* path : {"/__/big/100001", "/__/big/300000?chunked"}) {
        EHttpError e = FailureOf(client_, server_.Url(path));
        EXPECT_TRUE(Contains(e.what(), "larger than 100000 bytes")) << e.what();
    }
}

TEST(PercentEncodePathSegment, KeepsUnreservedBytesAndEncodesEveryOther) {
    struct Case {
        std::string in, out;
    };
    for (const Case& c : std::vector<Case>{
             {"shop01", "shop01"},
             {"A-Z.a_z~09", "A-Z.a_z~09"},
             {"", ""},
             {"a b", "a%20b"},
             {"100%", "100%25"},
             {"a/b?c#d", "a%2Fb%3Fc%23d"},
             {"x\r\nHost: y", "x%0D%0AHost%3A%20y"},
             {std::string("n\0l", 3), "n%00l"},
             {"\x83\x65\x83\x58\x83\x67", "%83e%83X%83g"},
             {"+&=@:;,'\"", "%2B%26%3D%40%3A%3B%2C%27%22"},
             {".", "%2E"},
             {"..", "%2E%2E"},
             {"...", "..."},
             {".a.", ".a."},
         }) {
        EXPECT_EQ(platform::PercentEncodePathSegment(c.in), c.out) << c.in;
    }
}

}  // namespace
