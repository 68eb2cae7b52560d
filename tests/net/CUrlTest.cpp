#include "net/CUrl.h"

#include "os/inet/WinInetUrl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace {

struct CrackCase {
    const char* name;
    std::string url;
    // Expected fields on success; ignored when ok is false.
    bool ok;
    const char* scheme = "";
    const char* host = "";
    uint16_t port = 0;
    const char* user = "";
    const char* password = "";
    const char* path = "";
    const char* extra = "";
};

const std::string kLongHost(CUrl::kComponentBufferSize - 1, 'h');
const std::string kTooLongHost(CUrl::kComponentBufferSize, 'h');
const std::string kLongQuery = "?" + std::string(CUrl::kComponentBufferSize - 2, 'q');
const std::string kTooLongQuery = "?" + std::string(CUrl::kComponentBufferSize - 1, 'q');
// Decoding shrinks the text: 1023 characters after decoding still fit although
// the written form is longer than the buffer.
const std::string kLongEscapedPath = "/%41" + std::string(CUrl::kComponentBufferSize - 3, 'p');
const std::string kLongDecodedPath = "/A" + std::string(CUrl::kComponentBufferSize - 3, 'p');
const std::string kTooLongHostUrl = "http://" + kTooLongHost + "/";

const CrackCase kCrackCases[] = {
    {"NoPortGetsHttpDefault", "http://10.0.0.5/vb.htm?getmachinecode", true, "http", "10.0.0.5", 80, "", "",
     "/vb.htm", "?getmachinecode"},
    {"ExplicitPort", "http://10.0.0.5:8080/x", true, "http", "10.0.0.5", 8080, "", "", "/x", ""},
    {"NoPathGetsSlash", "http://cam.local", true, "http", "cam.local", 80, "", "", "/", ""},
    {"PortWithoutPath", "http://cam:81", true, "http", "cam", 81, "", "", "/", ""},
    {"QueryWithoutPath", "http://cam?a=1", true, "http", "cam", 80, "", "", "/", "?a=1"},
    {"HttpsDefault", "https://cam/", true, "https", "cam", 443, "", "", "/", ""},
    {"FtpDefault", "ftp://cam/", true, "ftp", "cam", 21, "", "", "/", ""},
    {"UnknownSchemeHasNoDefaultPort", "rtsp://cam/live", true, "rtsp", "cam", 0, "", "", "/live", ""},
    {"UnknownSchemeKeepsItsPort", "rtsp://cam:554/live", true, "rtsp", "cam", 554, "", "", "/live", ""},
    {"SchemeIsLowerCased", "HTTP://Cam/", true, "http", "Cam", 80, "", "", "/", ""},
    {"EscapedQueryIsDecoded", "http://cam/cgi?name=a%20b%3Dc%25", true, "http", "cam", 80, "", "", "/cgi",
     "?name=a b=c%"},
    {"EscapedPathIsDecoded", "http://cam/a%2Fb%41", true, "http", "cam", 80, "", "", "/a/bA", ""},
    {"BrokenEscapesStay", "http://cam/%zz%4?x=%", true, "http", "cam", 80, "", "", "/%zz%4", "?x=%"},
    {"PlusIsNotASpace", "http://cam/?a=b+c", true, "http", "cam", 80, "", "", "/", "?a=b+c"},
    {"Credentials", "http://admin:se%3Acret@cam:88/", true, "http", "cam", 88, "admin", "se:cret", "/", ""},
    {"UserWithoutPassword", "http://admin@cam/", true, "http", "cam", 80, "admin", "", "/", ""},
    {"FragmentJoinsExtraInfo", "http://cam/p?q=1#top", true, "http", "cam", 80, "", "", "/p", "?q=1#top"},
    {"EmptyQueryKeepsQuestionMark", "http://cam/p?", true, "http", "cam", 80, "", "", "/p", "?"},
    {"DotSegmentsAreKept", "http://cam/a/../b", true, "http", "cam", 80, "", "", "/a/../b", ""},
    {"SpacesAreAccepted", "http://cam/a b?c d", true, "http", "cam", 80, "", "", "/a b", "?c d"},
    {"EmptyPortIsNoPort", "http://cam:/p", true, "http", "cam", 80, "", "", "/p", ""},
    {"HighestPort", "http://cam:65535/", true, "http", "cam", 65535, "", "", "/", ""},
    {"LeadingZeroPort", "http://cam:0080/", true, "http", "cam", 80, "", "", "/", ""},
    {"Ipv6Literal", "http://[::1]:8081/x", true, "http", "[::1]", 8081, "", "", "/x", ""},
    {"QuestionMarkInQuery", "http://cam/?a=b?c", true, "http", "cam", 80, "", "", "/", "?a=b?c"},
    {"LongestHost", "http://" + kLongHost + "/", true, "http", kLongHost.c_str(), 80, "", "", "/", ""},
    {"LongestQuery", "http://cam/" + kLongQuery, true, "http", "cam", 80, "", "", "/", kLongQuery.c_str()},
    {"LongestAfterDecoding", "http://cam" + kLongEscapedPath, true, "http", "cam", 80, "", "",
     kLongDecodedPath.c_str(), ""},

    {"BareAddress", "10.0.0.5", false},
    {"BareAddressWithPort", "10.0.0.5:80", false},
    {"HostWithPortButNoSlashes", "cam:80", false},
    {"PathOnly", "/x", false},
    {"NoHost", "http:///x", false},
    {"OneSlash", "http:/cam/x", false},
    {"PortOnly", "http://:80/", false},
    {"CredentialsOnly", "http://user@/", false},
    {"PortZero", "http://cam:0/", false},
    {"PortTooHigh", "http://cam:65536/", false},
    {"PortHuge", "http://cam:99999999999999999999/", false},
    {"PortNotANumber", "http://cam:http/", false},
    {"PortNegative", "http://cam:-1/", false},
    {"TwoPorts", "http://cam:80:81/", false},
    {"UnclosedIpv6", "http://[::1/", false},
    {"ControlCharacter", "http://cam/a\tb", false},
    {"SchemeStartsWithDigit", "1http://cam/", false},
    {"HostTooLong", kTooLongHostUrl, false},
    {"QueryTooLong", "http://cam/" + kTooLongQuery, false},
    {"Garbage", "\x01\xff:://", false},
};

class CUrlCrackTest : public testing::TestWithParam<CrackCase> {};

TEST_P(CUrlCrackTest, CracksAsDocumented) {
    const CrackCase& c = GetParam();
    CUrl url;
    int result = url.Crack(c.url);
    EXPECT_EQ(url.mParseResult, result);
    if (!c.ok) {
        EXPECT_EQ(0, result);
        EXPECT_TRUE(url.mHostName.empty());
        EXPECT_EQ(0, url.mPort);
        return;
    }
    ASSERT_NE(0, result);
    EXPECT_EQ(c.scheme, url.mScheme);
    EXPECT_EQ(c.host, url.mHostName);
    EXPECT_EQ(c.port, url.mPort);
    EXPECT_EQ(c.user, url.mUserName);
    EXPECT_EQ(c.password, url.mPassword);
    EXPECT_EQ(c.path, url.mUrlPath);
    EXPECT_EQ(c.extra, url.mExtraInfo);
    EXPECT_EQ(std::string(c.path) + c.extra, url.mRequestPath);
}

INSTANTIATE_TEST_SUITE_P(Table, CUrlCrackTest, testing::ValuesIn(kCrackCases),
                         [](const testing::TestParamInfo<CrackCase>& info) { return info.param.name; });

TEST(CUrlTest, FailedCrackKeepsTheOldFields) {
    const char* const kBad[] = {"",          nullptr,         "10.0.0.5",
                                "http:///x", "http://cam:0/", kTooLongHostUrl.c_str()};
    for (const char* bad : kBad) {
        SCOPED_TRACE(bad == nullptr ? "(null)" : bad);
        CUrl url;
        ASSERT_NE(0, url.Crack("http://u:p@cam:81/a?b#c"));
        EXPECT_EQ(0, url.Crack(bad));
        EXPECT_EQ(0, url.mParseResult);
        EXPECT_EQ("cam", url.mHostName);
        EXPECT_EQ(81, url.mPort);
        EXPECT_EQ("u", url.mUserName);
        EXPECT_EQ("p", url.mPassword);
        EXPECT_EQ("/a", url.mUrlPath);
        EXPECT_EQ("?b#c", url.mExtraInfo);
        EXPECT_EQ("http", url.mScheme);
        EXPECT_EQ("/a?b#c", url.mRequestPath);
    }
}

TEST(CUrlTest, SecondCrackReplacesEveryField) {
    CUrl url;
    ASSERT_NE(0, url.Crack("http://u:p@cam:81/a?b"));
    ASSERT_NE(0, url.Crack("https://other/"));
    EXPECT_EQ("other", url.mHostName);
    EXPECT_EQ(443, url.mPort);
    EXPECT_EQ("", url.mUserName);
    EXPECT_EQ("", url.mPassword);
    EXPECT_EQ("/", url.mRequestPath);
    EXPECT_EQ("", url.mExtraInfo);
}

TEST(CUrlTest, EscapedNulEndsTheComponent) {
    CUrl url;
    ASSERT_NE(0, url.Crack("http://cam/ab%00cd?x"));
    EXPECT_EQ("/ab", url.mUrlPath);
    EXPECT_EQ("/ab?x", url.mRequestPath);
}

TEST(CUrlTest, CopyToCopiesEverythingAndStaysIndependent) {
    CUrl source;
    ASSERT_NE(0, source.Crack("http://u:p@cam:81/a?b"));
    CUrl target;
    ASSERT_NE(0, target.Crack("http://old/"));
    source.CopyTo(&target);
    EXPECT_EQ("cam", target.mHostName);
    EXPECT_EQ("u", target.mUserName);
    EXPECT_EQ("p", target.mPassword);
    EXPECT_EQ("/a", target.mUrlPath);
    EXPECT_EQ("?b", target.mExtraInfo);
    EXPECT_EQ("http", target.mScheme);
    EXPECT_EQ("/a?b", target.mRequestPath);
    EXPECT_EQ(81, target.mPort);
    EXPECT_NE(0, target.mParseResult);

    source.mRequestPath = "/";
    source.mHostName = "elsewhere";
    ASSERT_NE(0, source.Crack("http://third:99/"));
    EXPECT_EQ("/a?b", target.mRequestPath);
    EXPECT_EQ("cam", target.mHostName);
    EXPECT_EQ(81, target.mPort);

    target.mRequestPath = "/changed";
    EXPECT_EQ("/", source.mRequestPath);
}

TEST(CUrlTest, CopyToCarriesAFailedParseResult) {
    CUrl source;
    EXPECT_EQ(0, source.Crack("nonsense"));
    CUrl target;
    ASSERT_NE(0, target.Crack("http://cam/"));
    source.CopyTo(&target);
    EXPECT_EQ(0, target.mParseResult);
    EXPECT_EQ("", target.mHostName);
    EXPECT_EQ(0, target.mPort);
}

TEST(CUrlTest, CopyToNullOrSelfChangesNothing) {
    CUrl url;
    ASSERT_NE(0, url.Crack("http://cam:81/a"));
    url.CopyTo(nullptr);
    url.CopyTo(&url);
    EXPECT_EQ("cam", url.mHostName);
    EXPECT_EQ("/a", url.mRequestPath);
}

// One thread re-cracks between two URLs while another copies: every copy must
// be one URL or the other, never a mix of both.
TEST(CUrlTest, CopyToSeesWholeCracks) {
    CUrl url;
    ASSERT_NE(0, url.Crack("http://alpha:1111/a"));
    std::atomic<bool> done{false};
    std::thread cracker([&] {
        for (int i = 0; i < 2000; ++i)
            url.Crack(i % 2 ? "http://alpha:1111/a" : "http://beta:2222/b?q");
        done = true;
    });
    int mixed = 0;
    int copies = 0;
    while (!done || copies == 0) {
        CUrl copy;
        url.CopyTo(&copy);
        ++copies;
        bool alpha = copy.mHostName == "alpha" && copy.mPort == 1111 && copy.mRequestPath == "/a";
        bool beta = copy.mHostName == "beta" && copy.mPort == 2222 && copy.mRequestPath == "/b?q";
        if (!alpha && !beta)
            ++mixed;
    }
    cracker.join();
    EXPECT_EQ(0, mixed);
}

// Random bytes and random cuts of real URLs: whatever happens, no crash, no
// read outside the input (the sanitizer build checks), and a success always
// leaves a non-empty host.
TEST(CUrlTest, HostileInputIsRefusedOrCrackedSafely) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::string kAlphabet = "hHtTpP:/@[]?#%0123456789aAfF.-+ \x01\x7f\xff";
    const std::string kReal = "http://user:pa%20ss@[::1]:8080/vb.htm?getmachinecode&x=%41#frag";
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        if (i % 2 == 0) {
            size_t length = random() % 80;
            for (size_t k = 0; k < length; ++k)
                text.push_back(kAlphabet[random() % kAlphabet.size()]);
        } else {
            text = kReal.substr(0, random() % (kReal.size() + 1));
            if (!text.empty())
                text[random() % text.size()] = kAlphabet[random() % kAlphabet.size()];
        }
        CUrl url;
        if (url.Crack(text) != 0) {
            EXPECT_FALSE(url.mHostName.empty()) << text;
            EXPECT_EQ(url.mUrlPath + url.mExtraInfo, url.mRequestPath) << text;
        }
    }
}

// The cracking layer beneath CUrl: the buffer and argument rules its callers
// rely on.

struct Buffers {
    char scheme[16], host[16], user[16], password[16], path[16], extra[16];
    URL_COMPONENTSA parts;

    Buffers() {
        std::memset(this, 'X', sizeof(*this));
        parts = URL_COMPONENTSA{};
        parts.dwStructSize = sizeof(parts);
        parts.lpszScheme = scheme;
        parts.dwSchemeLength = sizeof(scheme);
        parts.lpszHostName = host;
        parts.dwHostNameLength = sizeof(host);
        parts.lpszUserName = user;
        parts.dwUserNameLength = sizeof(user);
        parts.lpszPassword = password;
        parts.dwPasswordLength = sizeof(password);
        parts.lpszUrlPath = path;
        parts.dwUrlPathLength = sizeof(path);
        parts.lpszExtraInfo = extra;
        parts.dwExtraInfoLength = sizeof(extra);
    }
};

TEST(InternetCrackUrlTest, FailureReasons) {
    struct Case {
        const char* url;
        DWORD length;
        DWORD error;
    };
    const Case kCases[] = {
        {"", 0, ERROR_INTERNET_INVALID_URL},
        {"http://a\0b/", 11, ERROR_INTERNET_INVALID_URL},
        {"10.0.0.5", 0, ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"/x", 0, ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"http:///x", 0, ERROR_INTERNET_INVALID_URL},
        {"http://cam:0/", 0, ERROR_INTERNET_INVALID_URL},
        {"http://cam/123456789012345", 0, ERROR_INSUFFICIENT_BUFFER}, // path of 16 + NUL in 16 bytes
        {"http://cam:80/", 0, 0},
        {"http://cam/123456789012345", 10, 0}, // only "http://cam" is read
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        Buffers b;
        BOOL ok = InternetCrackUrlA(c.url, c.length, ICU_DECODE, &b.parts);
        EXPECT_EQ(c.error == 0, ok != FALSE);
        EXPECT_EQ(c.error, os::LastCrackUrlError());
    }
}

TEST(InternetCrackUrlTest, RefusedCallTouchesNoBuffer) {
    Buffers b;
    ASSERT_FALSE(InternetCrackUrlA("http://cam/123456789012345", 0, ICU_DECODE, &b.parts));
    Buffers untouched;
    EXPECT_EQ(0, std::memcmp(b.scheme, untouched.scheme, sizeof(b.scheme)));
    EXPECT_EQ(0, std::memcmp(b.host, untouched.host, sizeof(b.host)));
    EXPECT_EQ(0, std::memcmp(b.path, untouched.path, sizeof(b.path)));
    EXPECT_EQ(sizeof(b.path), b.parts.dwUrlPathLength);
    EXPECT_EQ(sizeof(b.host), b.parts.dwHostNameLength);
}

TEST(InternetCrackUrlTest, LengthsExcludeTheTerminatorAndUnwantedPartsStayAlone) {
    Buffers b;
    b.parts.lpszUserName = nullptr;
    b.parts.dwUserNameLength = 0;
    b.parts.dwPasswordLength = 0; // pointer set, length 0: not wanted either
    ASSERT_TRUE(InternetCrackUrlA("http://u:p@cam:81/ab%41?q", 0, ICU_ESCAPE, &b.parts));
    EXPECT_STREQ("http", b.scheme);
    EXPECT_EQ(4u, b.parts.dwSchemeLength);
    EXPECT_STREQ("cam", b.host);
    EXPECT_EQ(3u, b.parts.dwHostNameLength);
    EXPECT_STREQ("/abA", b.path);
    EXPECT_EQ(4u, b.parts.dwUrlPathLength);
    EXPECT_STREQ("?q", b.extra);
    EXPECT_EQ(2u, b.parts.dwExtraInfoLength);
    EXPECT_EQ(INTERNET_SCHEME_HTTP, b.parts.nScheme);
    EXPECT_EQ(81, b.parts.nPort);
    EXPECT_EQ('X', b.password[0]);
    EXPECT_EQ(0u, b.parts.dwPasswordLength);
}

TEST(InternetCrackUrlTest, WithoutDecodeFlagsEscapesStay) {
    Buffers b;
    ASSERT_TRUE(InternetCrackUrlA("http://cam/a%41", 0, 0, &b.parts));
    EXPECT_STREQ("/a%41", b.path);
}

TEST(InternetCrackUrlTest, BadArgumentsAreRefused) {
    Buffers wrongSize;
    wrongSize.parts.dwStructSize = 60;
    Buffers pointIntoUrl;
    pointIntoUrl.parts.lpszHostName = nullptr;
    struct Case {
        const char* name;
        const char* url;
        URL_COMPONENTSA* parts;
    };
    Buffers fine;
    const Case kCases[] = {
        {"null url", nullptr, &fine.parts},
        {"null components", "http://cam/", nullptr},
        {"struct size of another layout", "http://cam/", &wrongSize.parts},
        {"null buffer with a length", "http://cam/", &pointIntoUrl.parts},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(InternetCrackUrlA(c.url, 0, ICU_DECODE, c.parts));
        EXPECT_EQ(ERROR_INVALID_PARAMETER, os::LastCrackUrlError());
    }
}

} // namespace
