#pragma once

#include "report/ReportData.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace sitelark {

class LinkDB;

/// What load_report reads.
struct LoadOptions {
    /// The crawl to report; the newest when absent. The report covers the crawls it continues
    /// (resumed or re-checked) as well, each page as the newest of them found it; the header
    /// describes the crawl and the crawls it resumes, and a re-check's report says what it
    /// changed (`ReportData::changes`).
    std::optional<std::int64_t> crawl_id;
    /// How many of the slowest pages to list.
    std::size_t slowest = 10;
    /// Whether missing anchors are looked for.
    bool anchors = true;
    /// Whether each broken link's linking pages are read (else `BrokenLink::pages` stays
    /// empty): for a caller that only needs to know what is broken.
    bool linking_pages = true;
};

/// Reads the report of one crawl from the catalogue through the calling thread's reading
/// connection. Works on a catalogue with only the `links` table too: then each broken link is
/// listed with the page it was first found on, and no crawl details, anchors or timings are
/// known. Every address and failure text comes with its passwords masked (mask_passwords_in_text),
/// also those that a catalogue written by an older version kept. Throws DatabaseError; a crawl
/// id that does not exist throws ReportError. Any thread.
ReportData load_report(const LinkDB& db, const LoadOptions& options = {});

}  // namespace sitelark
