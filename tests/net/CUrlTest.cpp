// URL cracking as the viewer's links use it. The cracking call beneath it
// reports a component that does not fit and leaves the caller's buffers alone
// when it refuses; the rows on the 1023-character room and on refusals after
// a good crack reach those rules through CUrl.
#include "net/CUrl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// The fields as one text: "scheme|host|port|user|password|path|extra".
std::string Fields(const CUrl& url) {
    EXPECT_EQ(url.mUrlPath + url.mExtraInfo, url.mRequestPath);
    return url.mScheme + "|" + url.mHostName + "|" + std::to_string(url.mPort) + "|" + url.mUserName + "|" +
           url.mPassword + "|" + url.mUrlPath + "|" + url.mExtraInfo;
}

TEST(CUrlTest, CracksAsDocumented) {
    const size_t kRoom = CUrl::kComponentBufferSize - 1; // the terminating NUL takes a byte
    const std::string longHost(kRoom, 'h');
    // Decoding shrinks the text: what fits after decoding is accepted.
    const std::string longEscaped = "/%41" + std::string(kRoom - 2, 'p');
    const std::pair<std::string, std::string> cases[] = {
        {"http://10.0.0.5/vb.htm?getmachinecode", "http|10.0.0.5|80|||/vb.htm|?getmachinecode"},
        {"http://10.0.0.5:8080/x", "http|10.0.0.5|8080|||/x|"},
        {"http://cam.local", "http|cam.local|80|||/|"},
        {"http://cam?a=1", "http|cam|80|||/|?a=1"},
        {"https://cam/", "https|cam|443|||/|"},
        {"rtsp://cam/live", "rtsp|cam|0|||/live|"}, // no default port for other schemes
        {"HTTP://Cam/", "http|Cam|80|||/|"},
        {"http://cam/cgi?name=a%20b%3Dc%25", "http|cam|80|||/cgi|?name=a b=c%"},
        {"http://cam/a%2Fb%41", "http|cam|80|||/a/bA|"},
        {"http://cam/%zz%4?x=%", "http|cam|80|||/%zz%4|?x=%"},
        {"http://cam/ab%00cd?x", "http|cam|80|||/ab|?x"}, // an escaped NUL ends the component
        {"http://cam/?a=b+c", "http|cam|80|||/|?a=b+c"},
        {"http://admin:se%3Acret@cam:88/", "http|cam|88|admin|se:cret|/|"},
        {"http://cam/p?q=1#top", "http|cam|80|||/p|?q=1#top"},
        {"http://cam/a/../b c", "http|cam|80|||/a/../b c|"},
        {"http://cam:/p", "http|cam|80|||/p|"},
        {"http://cam:0080/", "http|cam|80|||/|"},
        // An IPv6 literal keeps its brackets: the HTTP clients put the host
        // in a Host line and a URL as it is.
        {"http://[::1]:8081/x", "http|[::1]|8081|||/x|"},
        {"http://admin:pw@[::1]:81/a", "http|[::1]|81|admin|pw|/a|"},
        {"http://[::1]", "http|[::1]|80|||/|"},
        {"http://[::1]:/p", "http|[::1]|80|||/p|"},
        {"http://[::ffff:10.0.0.5]:8080/x", "http|[::ffff:10.0.0.5]|8080|||/x|"},
        {"http://" + longHost + "/", "http|" + longHost + "|80|||/|"},
        {"http://cam" + longEscaped, "http|cam|80|||/A" + std::string(kRoom - 2, 'p') + "|"},
        {"10.0.0.5:80", ""},
        {"/x", ""},
        {"http:///x", ""},
        {"http:/cam/x", ""},
        {"http://user@/", ""},
        {"http://cam:0/", ""},
        {"http://cam:65536/", ""},
        {"http://cam:99999999999999999999/", ""},
        {"http://cam:-1/", ""},
        {"http://cam:80:81/", ""},
        {"http://[::1/", ""},
        {"http://::1/", ""}, // a bare IPv6 literal cannot stand in a URL
        {"http://[::1]x/", ""},
        {"http://cam/a\tb", ""},
        {"http://" + longHost + "h/", ""},
        {"http://cam/?" + std::string(kRoom, 'q'), ""},
        {"\x01\xff:://", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.substr(0, 60));
        CUrl url;
        int result = url.Crack(c.first);
        EXPECT_EQ(url.mParseResult, result);
        EXPECT_EQ(c.second.empty(), result == 0);
        EXPECT_EQ(c.second.empty() ? "||0||||" : c.second, Fields(url));
        // A failed crack leaves what an earlier one found; a good one replaces all.
        ASSERT_NE(0, url.Crack("http://u:p@old:81/a?b"));
        url.Crack(c.first);
        EXPECT_EQ(c.second.empty() ? "http|old|81|u|p|/a|?b" : c.second, Fields(url));
        CUrl copy;
        url.CopyTo(&copy);
        EXPECT_EQ(Fields(url), Fields(copy));
        EXPECT_EQ(url.mParseResult, copy.mParseResult);
    }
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
    for (int copies = 0; !done || copies == 0; ++copies) {
        CUrl copy;
        url.CopyTo(&copy);
        std::string fields = Fields(copy);
        mixed += fields != "http|alpha|1111|||/a|" && fields != "http|beta|2222|||/b|?q";
    }
    cracker.join();
    EXPECT_EQ(0, mixed);
}

} // namespace
