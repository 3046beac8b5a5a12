#include "link/proxy_url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zam_service {
namespace {

TEST(ProxyWithoutCredentials, KeepsSchemeHostAndPortOnly) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"", ""},
        {"http://proxy.example:8080", "http://proxy.example:8080"},
        {"http://user:secret@proxy.example:8080", "http://proxy.example:8080"},
        {"http://user@proxy.example:8080", "http://proxy.example:8080"},
        {"HTTP://user:secret@Proxy.Example:8080/", "http://Proxy.Example:8080"},
        {"socks5h://u:secret@10.0.0.1:1080", "socks5h://10.0.0.1:1080"},
        {"http://user:secret@[2001:db8::1]:3128/x", "http://[2001:db8::1]:3128"},
        {"http://user:secret@[2001:db8::1]", "http://[2001:db8::1]"},
        {"http://proxy.example:8080/path?key=secret#secret", "http://proxy.example:8080"},
        {"http://:secret@proxy.example", "http://proxy.example"},
        {"http://@proxy.example", "http://proxy.example"},
        {"user:secret@proxy.example:8080", "proxy.example:8080"},
        {"proxy.example:8080", "proxy.example:8080"},
        {"proxy.example", "proxy.example"},
        {"//user:secret@proxy.example:80", "proxy.example:80"},
        {"http:/user:secret@proxy.example:80", "proxy.example:80"},
        {"http:\\\\user:secret@proxy.example:80", "proxy.example:80"},
        {"http://user:sec@ret@proxy.example:80", "http://proxy.example:80"},
        {"http://user:sec/ret@proxy.example:80", "http://proxy.example:80"},
        {"http://user:sec#ret@proxy.example:80", "http://proxy.example:80"},
        {"http://user:sec?ret@proxy.example:80", "http://proxy.example:80"},
        {"http://user:secret%40proxy.example:80", "http://proxy.example:80"},
        {"http://us%40er:secret@proxy.example:80", "http://proxy.example:80"},
        {"user:secret@http://proxy.example:80", "http://proxy.example:80"},
        {"secret://user@proxy.example:80", "proxy.example:80"},
        {"http://user:secret@прокси.example:80", "http://прокси.example:80"},
    };
    for (const auto& [url, kept] : rows) {
        EXPECT_EQ(ProxyWithoutCredentials(url), kept) << url;
    }
}

TEST(ProxyWithoutCredentials, ShowsNothingOfWhatIsNoHostWithAPort) {
    for (const char* const url :
         {"http://user:secret", "http://user:secret@", "http://secret user@", "://secret",
          "http://", "http://:8080", "http://host:123456", "http://host:", "http://host:8o",
          "http://ho st", "http://[::1", "http://[]:80", "http://[secret]:80", "secret://x",
          "http://[::1]secret", "http://a\nb", "%40", "@", "http://user:secret@host:80:90"}) {
        EXPECT_EQ(ProxyWithoutCredentials(url), kUnreadableProxy) << url;
    }
}

}  // namespace
}  // namespace zam_service
