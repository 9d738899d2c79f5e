#pragma once

#include "catalogue/LinkDB.h"
#include "catalogue/LinkGraph.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitelark {

/// A page that links to a target, and how.
struct Referrer {
    std::string page_url;
    std::string kind;
    std::string fragment;

    bool operator==(const Referrer&) const = default;
};

/// The pages that link to the row whose url (or normalized_url) is `url`, as the crawl history
/// of the newest crawl records them: its references and those of the crawls it resumes or
/// re-checks, each page as the newest of them that visited it found it. Each (page, kind,
/// fragment) once, a page's references together, pages in id order. With `fragment` given, only
/// the references naming that fragment. A catalogue without crawl history gives the page the
/// row was first found on (none for the seed). No row: nothing. Reads through the calling
/// thread's reading connection in one read transaction; throws DatabaseError. Any thread.
std::vector<Referrer> pages_linking_here(const LinkDB& db, std::string_view url,
                                         std::optional<std::string_view> fragment = {});

/// The normalized URLs of the rows whose url (or normalized_url) is one of `urls`, in the order
/// of `urls`; a URL without a row is left out. Throws DatabaseError. Any thread.
std::vector<std::string> normalized_urls_of(const LinkDB& db, const std::vector<std::string>& urls);

/// A broken row (catalogue/Broken.h), as a list of broken targets shows it.
struct BrokenRow {
    std::string url;
    std::optional<std::int64_t> status;
    bool visit_ok = false;  ///< false: the visit failed, `error` says why
    std::string error;
    bool internal = true;
};

/// The broken rows of the catalogue, internal ones first, then by URL: one query of `links`
/// alone, for a first look before the linking pages are read. Throws DatabaseError. Any thread.
std::vector<BrokenRow> broken_rows(const LinkDB& db);

/// A URL whose newest visit was answered with a redirect, or went through redirects.
struct Redirect {
    std::string url;
    std::optional<std::int64_t> first_status;  ///< the first answer's status
    std::string final_url;                     ///< where the redirects ended, "" when not followed
    std::optional<std::int64_t> status;        ///< the last answer's status
    std::int64_t redirects = 0;
};

/// The redirected URLs of the newest crawl and the crawls it continues, each as the newest of
/// them that visited it found it, id order. Empty without crawl history. Throws DatabaseError.
/// Any thread.
std::vector<Redirect> redirected_urls(const LinkDB& db);

/// A crawl that ended before its queue did, as a new start can continue it.
struct StoppedCrawl {
    std::int64_t id = 0;
    std::string seed;      ///< as stored, its password masked
    std::string settings;  ///< the stored settings (a JSON object)
    /// Rows left queued and unvisited, and rows a stopped re-check has not fetched again yet.
    std::int64_t waiting = 0;
};

/// The newest crawl, when it was stopped or its process died (it has no outcome) with rows
/// still waiting to be fetched; nothing otherwise, and for a catalogue without crawl history.
/// Throws DatabaseError. Any thread.
std::optional<StoppedCrawl> stopped_crawl(LinkDB& db);

}  // namespace sitelark
