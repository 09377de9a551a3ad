#include "googleurl/gurl.h"

#include <gtest/gtest.h>

namespace {

TEST(GurlTest, HostOfCommonUrls) {
  struct Case {
    const char* url;
    const char* host;
    bool valid;
  } cases[] = {
      {"http://www.example.com/index.html", "www.example.com", true},
      {"https://Mail.Example.COM:8443/a?b#c", "mail.example.com", true},
      {"  http://spaces.example/  ", "spaces.example", true},
      {"http://user:pw@login.example/x", "login.example", true},
      {"http://[::1]:8080/", "[::1]", true},
      {"ftp://files.example", "files.example", true},
      {"http:no-slashes.example/p", "no-slashes.example", true},
      {"HTTP://UPPER.example", "upper.example", true},
      {"http://host.example?query", "host.example", true},
      {"about:blank", "", true},
      {"javascript:alert(1)", "", true},
      {"www.example.com", "", false},
      {"", "", false},
      {"http://", "", false},
      {"http:///path", "path", true},  // extra slashes are separators
      {"1http://x", "", false},
  };
  for (const Case& c : cases) {
    GURL url(c.url);
    EXPECT_EQ(c.host, url.host()) << c.url;
    EXPECT_EQ(c.valid, url.is_valid()) << c.url;
    const url_parse::Component& host = url.parsed_for_possibly_invalid_spec().host;
    if (host.len > 0) {
      EXPECT_EQ(c.host, url.possibly_invalid_spec().substr(host.begin, host.len)) << c.url;
    }
  }
}

TEST(GurlTest, ComponentsSplitTheUrlText) {
  GURL url("https://www.example.com:99/p/q?x=1#frag");
  EXPECT_EQ("https", url.scheme());
  EXPECT_EQ("99", url.port());
  EXPECT_EQ("/p/q", url.path());
  EXPECT_EQ("https://www.example.com:99/p/q?x=1#frag", url.spec());
}

}  // namespace
