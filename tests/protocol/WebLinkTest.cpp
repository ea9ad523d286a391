// Which download links the program hands to the desktop.
#include "CodePage.h"
#include "Unitdatafunc.h"

#include <gtest/gtest.h>
#include <string>

TEST(IsWebLink, TakesOnlyHttpAndHttpsLinksWithAHost) {
    struct Case {
        std::string link;
        bool web;
    };
    const Case cases[] = {
        {"http://pan.example.com/s/1tarvo", true},
        {"https://pan.example.com/s/1tarvo?pwd=k3x9#top", true},
        {"  HTTPS://x/y  ", true},
        {"\thttp://x\r\n", true},
        {"HtTp://x", true},
        {"https://example.com", true},
        {"http://user:secret@example.com/x", true},
        {"http://example.com:8041/x", true},
        {"http://example.com:/x", true},
        {"http://[::1]:8041/x", true},
        {"http://127.0.0.1/x", true},
        {"http://pan.example.com/" + Gbk(u8"下载"), true},
        // other schemes
        {"file:///etc/passwd", false},
        {"FILE://host/etc/passwd", false},
        {"smb://host/share/x.exe", false},
        {"ftp://host/x.exe", false},
        {"javascript:alert(1)", false},
        {"javascript://example.com/%0Aalert(1)", false},
        {"data:text/html,<b>x</b>", false},
        {"httpx://example.com/", false},
        {"xhttp://example.com/", false},
        // no scheme, or no host
        {"example.com/x", false},
        {"//example.com/x", false},
        {"", false},
        {"   ", false},
        {"http://", false},
        {"https:///x", false},
        {"http:/example.com/x", false},
        {"http:example.com", false},
        {"http://@/x", false},
        {"http://user@", false},
        {"http://:8041/x", false},
        {"http://[]/x", false},
        {"http://[::1/x", false},
        {"http://[::1]x/", false},
        {"http://example.com:80a/x", false},
        // blanks and control characters inside
        {"http ://example.com/", false},
        {"http://exa mple.com/", false},
        {"http://example.com/a b", false},
        {"http://example.com/a\x01"
         "b",
         false},
        {"http://example.com/\x01", true}, // trimmed off the end
        {"http://example.com/\x7F", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsWebLink(c.link), c.web) << '"' << c.link << '"';
    }
}
