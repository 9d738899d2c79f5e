#include "crawler/HostName.h"

#include "crawler/HttpClient.h"

#include <curl/curl.h>
#include <gmock/gmock.h>

#include <string>

namespace sitelark {
namespace {

using ::testing::HasSubstr;

TEST(HostNameTest, NamesOutsideAsciiBecomeTheirAsciiForm)
{
    struct Case {
        std::string host;
        std::string expected;
    };
    const Case cases[] = {
        {"example.com", "example.com"},
        {"Example.COM", "Example.COM"},  // ASCII names are left to libcurl as they are
        {"", ""},
        {"b\xC3\xBC"
         "cher.example",
         "xn--bcher-kva.example"},
        {"B\xC3\x9C"
         "CHER.Example",
         "xn--bcher-kva.example"},
        {"b\xC3\xBC"
         "cher.example.",
         "xn--bcher-kva.example."},
        // Nontransitional: the sharp s keeps its own name instead of becoming "ss".
        {"fa\xC3\x9F.de", "xn--fa-hia.de"},
        {"\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", "xn--r8jz45g.xn--zckzah"},
        {"\xEF\xBD\x85xample.com", "example.com"},  // full-width letter
        {"xn--bcher-kva.\xC3\xBC", "xn--bcher-kva.xn--tda"},
        // Hyphens anywhere and empty labels pass, as in browsers.
        {"-b\xC3\xBC"
         "cher-.example",
         "xn---bcher--o2a.example"},
        {"b\xC3\xBC"
         "cher..example",
         "xn--bcher-kva..example"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host_for_network(c.host), c.expected) << c.host;
}

TEST(HostNameTest, NamesThatCannotBeConvertedFailWithTheReason)
{
    struct Case {
        std::string host;
        std::string reason;
    };
    const Case cases[] = {
        {"xn--zz.b\xC3\xBC"
         "cher",
         "label is not valid Punycode"},
        {"\xC3\xBC.xn--a.de", "ASCII-compatible label does not decode to a valid label"},
        {"a\xE2\x80\x8D"
         "b.example",
         "zero-width joiner or non-joiner out of place"},
        {"a\xD7\x90.example", "right-to-left label breaks the bidi rules"},
        {"\xCC\x81"
         "a.example",
         "label begins with a combining mark"},
        {"\xE2\x80\xA8.example", "disallowed character"},
        // A full-width solidus would become "/" and send the request elsewhere.
        {"\xC3\xBC\xEF\xBC\x8F"
         "evil.com",
         "maps to a character not allowed in a host name"},
    };
    for (const Case& c : cases) {
        try {
            host_for_network(c.host);
            ADD_FAILURE() << "converted: " << c.host;
        } catch (const HttpError& e) {
            EXPECT_EQ(e.what(), "Host name \"" + c.host +
                                    "\" cannot be converted for the network: " + c.reason);
            EXPECT_EQ(e.code(), static_cast<int>(CURLE_URL_MALFORMAT));
        }
    }
    // Bytes that are not UTF-8 are refused, and the message stays valid UTF-8.
    try {
        host_for_network(
            "b\xFC"
            "cher.example");
        ADD_FAILURE() << "converted Latin-1 bytes";
    } catch (const HttpError& e) {
        EXPECT_THAT(e.what(), HasSubstr("\"b\xEF\xBF\xBD"
                                        "cher.example\" cannot be converted for "
                                        "the network: disallowed character"));
    }
}

TEST(HostNameTest, OnlyTheHostOfAUrlIsConverted)
{
    struct Case {
        std::string url;
        std::string expected;
    };
    const Case cases[] = {
        {"http://b\xC3\xBC"
         "cher.example/p\xC3\xA4th?q=\xC3\xBC#\xC3\xBC",
         "http://xn--bcher-kva.example/p\xC3\xA4th?q=\xC3\xBC#\xC3\xBC"},
        {"http://b\xC3\xBC"
         "cher.example:8080",
         "http://xn--bcher-kva.example:8080"},
        {"https://b\xC3\xBC:p\xC3\xA4@b\xC3\xBC"
         "cher.example/",
         "https://b\xC3\xBC:p\xC3\xA4@xn--bcher-kva.example/"},
        {"http://b\xC3\xBC"
         "cher.example?x",
         "http://xn--bcher-kva.example?x"},
        {"http://example.com/\xC3\xBC", "http://example.com/\xC3\xBC"},
        {"http://[::1]:80/\xC3\xBC", "http://[::1]:80/\xC3\xBC"},
        {"b\xC3\xBC"
         "cher.example/",
         "b\xC3\xBC"
         "cher.example/"},
        {"http://", "http://"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(url_for_network(c.url), c.expected) << c.url;
    EXPECT_THROW(url_for_network("http://a\xE2\x80\x8D"
                                 "b.example/"),
                 HttpError);
}

}  // namespace
}  // namespace sitelark
