// Crawls that meet an HTTPS server with a certificate no client may trust: self-signed, expired,
// or made out to another host. The request must fail with the TLS library's reason, recorded on
// the row, and the crawl must go on. The certificates are made by the test with OpenSSL.

#include "catalogue/LinkDB.h"
#include "crawler/SpiderEngine.h"
#include "support/LocalSite.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace sitelark {
namespace {

// One parameter of the suite. The two offsets are added to the current time when the certificate
// is made, so a negative value lies in the past.
struct Certificate {
    const char* name;
    const char* host;  // the certificate's common name and DNS or IP subject name
    long valid_from;   // seconds from now
    long valid_until;  // seconds from now
};

// GoogleTest finds this operator by argument-dependent lookup and uses it to print the parameter;
// without it a failure would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Certificate& c)
{
    return out << c.name;
}

/// Writes a self-signed certificate and its key as PEM files.
void make_certificate(const Certificate& c, const std::string& cert_path,
                      const std::string& key_path)
{
    // Both objects carry their OpenSSL free function as deleter, so the throws below release them.
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    std::unique_ptr<X509, void (*)(X509*)> cert(X509_new(), X509_free);
    if (!key || !cert)
        throw std::runtime_error("OpenSSL: cannot make a key or certificate");
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions
    // such as the subject alternative name.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // X509_gmtime_adj sets a time relative to now. For the Expired case, -30 * DAY and -DAY give a
    // validity period that closed a day ago.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), c.valid_from);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), c.valid_until);
    X509_set_pubkey(cert.get(), key.get());
    // This pointer belongs to the certificate and must not be freed. Entries added through it
    // change the subject in place.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(c.host), -1, -1, 0);
    // Issuer equal to subject, together with signing by the certificate's own key, is what makes
    // it self-signed.
    X509_set_issuer_name(cert.get(), name);
    const std::string san =
        (std::string(c.host).find_first_not_of("0123456789.") == std::string::npos ? "IP:"
                                                                                   : "DNS:") +
        std::string(c.host);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
    // Signing comes last because the signature covers every field and extension set before it.
    if (!ext || !X509_add_ext(cert.get(), ext, -1) ||
        !X509_sign(cert.get(), key.get(), EVP_sha256()))
        throw std::runtime_error("OpenSSL: cannot sign the certificate");
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);

    FILE* out = std::fopen(cert_path.c_str(), "w");
    const bool cert_written = out && PEM_write_X509(out, cert.get());
    if (out)
        std::fclose(out);
    // The null cipher and passphrase arguments below leave the key unencrypted, so the server can
    // load it without a prompt.
    out = std::fopen(key_path.c_str(), "w");
    const bool key_written =
        out && PEM_write_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    if (out)
        std::fclose(out);
    if (!cert_written || !key_written)
        throw std::runtime_error("cannot write the certificate files");
}

class TlsServerTest : public ::testing::TestWithParam<Certificate> {};

TEST_P(TlsServerTest, AnUntrustedCertificateFailsTheVisitAndTheCrawlGoesOn)
{
    test::TempDir dir;
    const std::string cert_path = dir.file("cert.pem");
    const std::string key_path = dir.file("key.pem");
    make_certificate(GetParam(), cert_path, key_path);

    httplib::SSLServer tls(cert_path.c_str(), key_path.c_str());
    ASSERT_TRUE(tls.is_valid());
    tls.Get("/secret", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<a href=\"/leak\">never followed</a>", "text/html");
    });
    // Binding before the thread starts makes the port known in time to build the link to it.
    const int tls_port = tls.bind_to_any_port("127.0.0.1");
    ASSERT_GT(tls_port, 0);
    std::thread tls_thread([&] { tls.listen_after_bind(); });
    const std::string secret = "https://127.0.0.1:" + std::to_string(tls_port) + "/secret";

    test::LocalSite site;
    // The failing link stands before the healthy one, so a visit to /after shows that the crawl
    // outlived the failure.
    site.page("/", "<a href=\"" + secret + "\">s</a><a href=\"/after\">a</a>")
        .page("/after", "<p>after</p>");
    site.start();

    LinkDB db(dir.file("sitelark.db"));
    {
        // One worker, following the other host: the TLS request, then the page after it.
        SpiderEngine engine(db, site.url("/"),
                            {.workers = 1, .max_depth = 2, .external = ExternalLinks::follow});
        const auto began = std::chrono::steady_clock::now();
        engine.start();
        engine.join();
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    }
    // Stopping makes listen_after_bind return; the join would otherwise wait forever.
    tls.stop();
    tls_thread.join();

    bool saw_secret = false;
    bool saw_after = false;
    for (const LinkRow& row : db.fetch_all()) {
        const std::string url(row[Column::url].as_text());
        // Only the body of /secret names /leak, so a row for it would mean that body was read and
        // parsed.
        EXPECT_EQ(url.find("/leak"), std::string::npos) << "a link behind the certificate";
        if (url == secret) {
            saw_secret = true;
            EXPECT_EQ(row[Column::was_visited].as_int(), 1);
            EXPECT_EQ(row[Column::visit_ok].as_int(), 0);
            // The handshake fails before any HTTP response, so there is no status to record.
            EXPECT_TRUE(row[Column::status_code].is_null());
            // Only the general part of the message is matched, so one check serves every
            // certificate in the suite.
            EXPECT_NE(row[Column::error_text].as_text().find("SSL certificate problem"),
                      std::string::npos)
                << row[Column::error_text].as_text();
        } else if (url == site.url("/after")) {
            saw_after = true;
            EXPECT_EQ(row[Column::status_code].as_int(), 200);
        }
    }
    // Without these flags the loop would pass even if either row were absent.
    EXPECT_TRUE(saw_secret);
    EXPECT_TRUE(saw_after);
}

constexpr long DAY = 24 * 60 * 60;

// The last argument turns each name into the test's suffix, so names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Certificates, TlsServerTest,
                         ::testing::Values(Certificate{"SelfSigned", "127.0.0.1", -DAY, 30 * DAY},
                                           Certificate{"Expired", "127.0.0.1", -30 * DAY, -DAY},
                                           Certificate{"WrongHost", "wrong.example", -DAY,
                                                       30 * DAY}),
                         [](const auto& one) { return std::string(one.param.name); });

}  // namespace
}  // namespace sitelark
