/*
 * Turns a text list into seed URLs, stopping with SeedsError at the first line it cannot accept.
 * The path overload only picks the stream; the stream overload does all the checking. URLs come
 * back in list order, trimmed but not normalized, and duplicates stay.
 */
#include "check/Seeds.h"

#include "urls/UrlRules.h"

#include <fstream>
#include <iostream>

namespace sitelark {

std::vector<std::string> read_url_list(std::istream& in, const std::string& name)
{
    std::vector<std::string> urls;
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        // Skipped lines count too, so an error gives the line's true place in the file.
        ++number;
        if (line.size() > MAX_LIST_LINE) {
            throw SeedsError(name + ":" + std::to_string(number) + ": a line longer than " +
                             std::to_string(MAX_LIST_LINE) + " bytes");
        }
        // '\r' is among the blanks so that lists with CRLF line ends work.
        const std::size_t begin = line.find_first_not_of(" \t\r");
        if (begin == std::string::npos || line[begin] == '#') {
            continue;
        }
        const std::string url = line.substr(begin, line.find_last_not_of(" \t\r") + 1 - begin);
        const auto parts = split_url(url);
        if (!parts || (parts->scheme != "http" && parts->scheme != "https") ||
            !normalize_url(url, url)) {
            throw SeedsError(name + ":" + std::to_string(number) +
                             ": not an http:// or https:// URL");
        }
        // Tested before adding, so exactly MAX_LISTED_URLS pass and the next one throws.
        if (urls.size() == MAX_LISTED_URLS) {
            throw SeedsError(name + ": more than " + std::to_string(MAX_LISTED_URLS) + " URLs");
        }
        urls.push_back(url);
    }
    // getline also ends the loop on a read error; without this test a partly read list would pass
    // as complete.
    if (in.bad()) {
        throw SeedsError(name + ": cannot be read");
    }
    if (urls.empty()) {
        throw SeedsError(name + ": no URL in it");
    }
    return urls;
}

std::vector<std::string> read_url_list(const std::string& path)
{
    if (path == "-") {
        return read_url_list(std::cin, "standard input");
    }
    std::ifstream in(path);
    if (!in) {
        throw SeedsError(path + ": cannot be opened");
    }
    return read_url_list(in, path);
}

}  // namespace sitelark
