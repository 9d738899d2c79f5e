#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sitelark {

/// The links a crawl has met, by normalized URL, each with the id of its catalogue row once
/// known (0 while its row is still being written, or when the row holding it has another
/// normalized URL). The crawl asks the catalogue about a link only when it is not found here
/// and may have been met, and a link is claimed by one worker only: the one that adds it first.
///
/// Memory: the links kept cost at most about `limit` bytes (SEEN_LINKS_MEMORY by default) once
/// the claims still being written are counted out. Beyond it, the links whose rows are known
/// are forgotten, since the catalogue holds them, and complete() turns false for good. Every
/// link added also leaves its mark in a filter of fixed size (`filter_bytes`), which is never
/// forgotten: met() is false only for a link never added, so a link that is neither found nor
/// met() was never met, however many were forgotten, and needs no look-up in the catalogue. The
/// filter answers "maybe" more often as a crawl grows (about one link in a thousand never met at
/// a million links met with the default size), which costs a look-up, never a link. Every
/// operation but lock() needs the lock held.
class SeenLinks {
public:
    /// What the links kept may cost by default: the links of a site of about 30,000 URLs.
    static constexpr std::size_t SEEN_LINKS_MEMORY = std::size_t{4} << 20;
    /// The size of the filter of links met, by default.
    static constexpr std::size_t MET_FILTER_BYTES = std::size_t{2} << 20;

    explicit SeenLinks(std::size_t limit = SEEN_LINKS_MEMORY,
                       std::size_t filter_bytes = MET_FILTER_BYTES)
        : _limit(limit),
          _threshold(limit),
          _filter(std::max<std::size_t>(filter_bytes / 8, 1))
    {
    }

    std::unique_lock<std::mutex> lock() { return std::unique_lock(_mutex); }

    /// Whether every link met is still kept: a link not found was never met.
    bool complete() const noexcept { return _complete; }

    /// False when `normalized_url` was never added; true when it was, and now and then for a
    /// link that was not.
    bool met(std::string_view normalized_url) const noexcept
    {
        if (_complete)
            return _ids.contains(normalized_url);
        const Probe probe(normalized_url, _filter.size());
        for (int k = 0; k < PROBES; ++k)
            if ((_filter[probe.word(k)] & probe.bit(k)) == 0)
                return false;
        return true;
    }

    /// The id kept for `normalized_url`, or nullptr when it is not kept. Valid until the next
    /// add or forget.
    std::int64_t* find(std::string_view normalized_url)
    {
        const auto found = _ids.find(normalized_url);
        return found == _ids.end() ? nullptr : &found->second;
    }
    /// Adds `normalized_url` with `id`; false (and no change) when it is kept already.
    bool add(std::string&& normalized_url, std::int64_t id)
    {
        const std::size_t cost = cost_of(normalized_url);
        const auto [entry, added] = _ids.try_emplace(std::move(normalized_url), id);
        if (!added)
            return false;
        _mark(entry->first);
        _bytes += cost;
        if (_bytes > _threshold)
            _forget_stored();
        return true;
    }
    /// Forgets `normalized_url`: a claim whose row could not be written. The filter keeps its
    /// mark, so met() may still say so.
    void forget(std::string_view normalized_url)
    {
        if (const auto found = _ids.find(normalized_url); found != _ids.end()) {
            _bytes -= std::min(_bytes, cost_of(found->first));
            _ids.erase(found);
        }
    }

    /// Links kept, and what they cost (an estimate of the heap they take; the filter apart).
    std::size_t size() const noexcept { return _ids.size(); }
    std::size_t bytes() const noexcept { return _bytes; }

    /// What keeping `key` costs: the map's node and bucket, and the text when it is not held
    /// inside the string.
    static std::size_t cost_of(const std::string& key) noexcept
    {
        constexpr std::size_t NODE = 80;
        constexpr std::size_t INLINE = 15;
        return NODE + (key.capacity() > INLINE ? key.capacity() + 17 : 0);
    }

private:
    // The filter's bits of a link: PROBES bits spread by two hashes of its text (h1 + k * h2),
    // so that one hash of the text serves them all.
    static constexpr int PROBES = 6;
    struct Probe {
        Probe(std::string_view key, std::size_t words) noexcept
            : h1(std::hash<std::string_view>{}(key)),
              h2(mix(h1) | 1),
              bits(words * 64)
        {
        }
        std::size_t word(int k) const noexcept { return position(k) / 64; }
        std::uint64_t bit(int k) const noexcept { return std::uint64_t{1} << (position(k) % 64); }

    private:
        std::uint64_t position(int k) const noexcept
        {
            return (h1 + static_cast<std::uint64_t>(k) * h2) % bits;
        }
        // A second hash from the first: splitmix64's finalizer.
        static std::uint64_t mix(std::uint64_t x) noexcept
        {
            x ^= x >> 30;
            x *= 0xbf58476d1ce4e5b9ULL;
            x ^= x >> 27;
            x *= 0x94d049bb133111ebULL;
            return x ^ (x >> 31);
        }
        std::uint64_t h1;
        std::uint64_t h2;
        std::uint64_t bits;
    };

    void _mark(std::string_view key) noexcept
    {
        const Probe probe(key, _filter.size());
        for (int k = 0; k < PROBES; ++k)
            _filter[probe.word(k)] |= probe.bit(k);
    }

    // Forgets the links whose rows are known. The claims still being written stay, and the next
    // forgetting waits for half the limit more, so that a crawl holding many claims at once
    // does not look through the links at every add.
    void _forget_stored()
    {
        for (auto it = _ids.begin(); it != _ids.end();) {
            if (it->second > 0) {
                _bytes -= std::min(_bytes, cost_of(it->first));
                it = _ids.erase(it);
            } else {
                ++it;
            }
        }
        _complete = false;
        _threshold = std::max(_limit, _bytes + _limit / 2);
    }

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept
        {
            return std::hash<std::string_view>{}(s);
        }
    };
    const std::size_t _limit;
    std::size_t _threshold;
    std::size_t _bytes = 0;
    bool _complete = true;
    std::mutex _mutex;
    std::unordered_map<std::string, std::int64_t, Hash, std::equal_to<>> _ids;
    std::vector<std::uint64_t> _filter;  // the marks of every link added
};

}  // namespace sitelark
