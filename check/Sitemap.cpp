/*
 * Turns a sitemap into the list of page URLs it names. read_sitemap builds one function that loads
 * a file or a URL, and hands it to sitemap_urls along with the first text. There a gzip text is
 * decompressed, then parsed with libxml2 and reduced to its loc values; the children of an index
 * are loaded through the same function and treated alike, one level deep. The URLs found go as
 * lines through read_url_list. A failure on the way throws, so no partial list is returned.
 */
#include "check/Sitemap.h"

#include "crawler/HttpClient.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zlib.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace sitelark {

namespace {

// Goes by gzip's two magic bytes, whatever the name says. The casts matter where char is signed:
// there 0x8b would be negative and never compare equal.
bool is_gzip(std::string_view text)
{
    return text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0x1f &&
           static_cast<unsigned char>(text[1]) == 0x8b;
}

/// `text` with gzip undone, at most MAX_SITEMAP_BYTES.
std::string gunzip(const std::string& text, const std::string& name)
{
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format; the zeroed z selects the default allocator.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        throw SeedsError(name + ": cannot start gzip decompression");
    }
    std::string out;
    std::vector<unsigned char> in(text.begin(), text.end());
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(in.size());
    char buffer[64 * 1024];
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
        // Checked after each block of at most 64 KiB, so a small input that expands hugely stops
        // within one block of the limit. Nothing frees z by itself, hence the inflateEnd before
        // the throw.
        if (out.size() > MAX_SITEMAP_BYTES) {
            inflateEnd(&z);
            throw SeedsError(name + ": more than " + std::to_string(MAX_SITEMAP_BYTES >> 20) +
                             " MiB once decompressed");
        }
        if (result == Z_BUF_ERROR && z.avail_in == 0) {
            break;  // cut short
        }
    }
    inflateEnd(&z);
    // Z_STREAM_END comes only once the gzip trailer's checksum and length have matched; a text cut
    // short ends in Z_BUF_ERROR and is refused here.
    if (result != Z_STREAM_END) {
        throw SeedsError(name + ": not valid gzip");
    }
    return out;
}

struct DocFree {
    void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
};

// Compares the element's name and leaves its namespace unchecked. The type test passes over the
// text nodes that blanks between elements become.
bool named(const xmlNode* node, std::string_view name)
{
    return node->type == XML_ELEMENT_NODE &&
           std::string_view(reinterpret_cast<const char*>(node->name)) == name;
}

/// The trimmed text of the <loc> child of `entry`, "" when it has none.
std::string loc_of(const xmlNode* entry)
{
    // Looks at direct children only and returns at the first match, so a loc nested deeper in an
    // extension's element is not taken for the entry's own.
    for (const xmlNode* child = entry->children; child != nullptr; child = child->next) {
        if (!named(child, "loc")) {
            continue;
        }
        xmlChar* content = xmlNodeGetContent(child);
        std::string text = content ? reinterpret_cast<const char*>(content) : "";
        xmlFree(content);
        const std::size_t begin = text.find_first_not_of(" \t\r\n");
        // For "  ab " begin is 2 and the last kept character is at 3, so 3 + 1 - 2 = 2 characters
        // remain. Blank text gives "", which locs() drops.
        return begin == std::string::npos
                   ? std::string()
                   : text.substr(begin, text.find_last_not_of(" \t\r\n") + 1 - begin);
    }
    return {};
}

/// The <loc>s of the entries `entry` of a sitemap's text, and whether it is an index.
std::vector<std::string> locs(const std::string& text, const std::string& name, bool& index)
{
    if (text.size() > MAX_SITEMAP_BYTES || text.size() > static_cast<std::size_t>(INT32_MAX)) {
        throw SeedsError(name + ": larger than " + std::to_string(MAX_SITEMAP_BYTES >> 20) +
                         " MiB");
    }
    // Without XML_PARSE_RECOVER malformed XML gives a null document, so it is refused whole rather
    // than read in part. The last two flags keep libxml2 from printing its own messages.
    const std::unique_ptr<xmlDoc, DocFree> doc(
        xmlReadMemory(text.data(), static_cast<int>(text.size()), name.c_str(), nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (root == nullptr) {
        throw SeedsError(name + ": not XML");
    }
    index = named(root, "sitemapindex");
    if (!index && !named(root, "urlset")) {
        throw SeedsError(name + ": not a sitemap (no <urlset> or <sitemapindex>)");
    }
    std::vector<std::string> found;
    for (const xmlNode* entry = root->children; entry != nullptr; entry = entry->next) {
        if (named(entry, index ? "sitemap" : "url")) {
            if (std::string loc = loc_of(entry); !loc.empty()) {
                found.push_back(std::move(loc));
            }
        }
    }
    return found;
}

}  // namespace

std::vector<std::string> sitemap_urls(std::string text, const std::string& name,
                                      const std::function<std::string(const std::string&)>& fetch)
{
    if (is_gzip(text)) {
        text = gunzip(text, name);
    }
    bool index = false;
    std::vector<std::string> found = locs(text, name, index);
    if (index) {
        // Checked before the first child is loaded, so an oversized index costs no requests.
        if (found.size() > MAX_CHILD_SITEMAPS) {
            throw SeedsError(name + ": names more than " + std::to_string(MAX_CHILD_SITEMAPS) +
                             " sitemaps");
        }
        std::vector<std::string> pages;
        for (const std::string& child : found) {
            std::string child_text = fetch(child);
            if (is_gzip(child_text)) {
                child_text = gunzip(child_text, child);
            }
            bool nested = false;
            std::vector<std::string> more = locs(child_text, child, nested);
            // Refusing a nested index bounds the depth, and an index that names itself cannot
            // loop.
            if (nested) {
                throw SeedsError(child + ": a sitemap index within the index " + name);
            }
            pages.insert(pages.end(), more.begin(), more.end());
            if (pages.size() > MAX_LISTED_URLS) {
                throw SeedsError(name + ": more than " + std::to_string(MAX_LISTED_URLS) + " URLs");
            }
        }
        found = std::move(pages);
    }
    // The same checks as a list's lines.
    std::string lines;
    for (const std::string& url : found) {
        // loc_of() trims only the ends; a break left inside would turn one URL into two lines
        // below.
        if (url.find_first_of("\r\n") != std::string::npos) {
            throw SeedsError(name + ": a <loc> with a line break");
        }
        lines += url + "\n";
    }
    std::istringstream in(lines);
    return read_url_list(in, name);
}

std::vector<std::string> read_sitemap(const std::string& where, const CrawlOptions& crawl)
{
    // Declared before the lambda that captures them by reference, so that one client serves the
    // sitemap and its children. The handle comes after the client and is therefore destroyed
    // first.
    std::shared_ptr<HttpClient> client;
    std::unique_ptr<HttpClient::Handle> handle;
    const auto fetch = [&](const std::string& url) -> std::string {
        if (url.find("://") == std::string::npos) {
            std::ifstream in(url, std::ios::binary);
            if (!in) {
                throw SeedsError(url + ": cannot be opened");
            }
            // One byte more than allowed: a file of exactly 52428800 bytes passes, while a longer
            // one yields 52428801 and is caught by the size check in locs().
            std::string text(MAX_SITEMAP_BYTES + 1, '\0');
            in.read(text.data(), static_cast<std::streamsize>(text.size()));
            text.resize(static_cast<std::size_t>(in.gcount()));
            return text;
        }
        try {
            // Made at the first URL, so reading only local files sets up no client.
            if (!handle) {
                HttpSettings settings;
                settings.user_agent = crawl.user_agent;
                settings.request = crawl.request;
                settings.max_body_bytes = MAX_SITEMAP_BYTES;
                client = std::make_shared<HttpClient>(std::move(settings));
                handle = client->open_handle();
            }
            const double timeout = std::chrono::duration<double>(crawl.stall_limit).count();
            HttpResponse response =
                handle->get(url, timeout, [](std::string_view, std::string_view) { return true; });
            if (response.status < 200 || response.status > 299) {
                throw SeedsError(url + ": answered " + std::to_string(response.status));
            }
            // A member is not moved implicitly on return; without std::move the whole body would
            // be copied.
            return std::move(response.body);
        } catch (const HttpError& e) {
            throw SeedsError(url + ": " + e.what());
        }
    };
    return sitemap_urls(fetch(where), where, fetch);
}

}  // namespace sitelark
