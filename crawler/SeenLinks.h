#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sitelark {

/// The links a crawl has met, by normalized URL, each with the id of its catalogue row once
/// known (0 while its row is still being written, or when the row holding it has another
/// normalized URL). The crawl asks the catalogue about a link only when it is not found here,
/// and a link is claimed by one worker only: the one that adds it first.
///
/// Memory: the links kept cost at most about `limit` bytes (SEEN_LINKS_MEMORY by default) once
/// the claims still being written are counted out. Beyond it, the links whose rows are known
/// are forgotten, since the catalogue holds them, and complete() turns false for good: a link
/// not found may then have been met, and only the catalogue can tell. Every operation but
/// lock() needs the lock held.
class SeenLinks {
public:
    /// What the links kept may cost by default.
    static constexpr std::size_t SEEN_LINKS_MEMORY = std::size_t{32} << 20;

    explicit SeenLinks(std::size_t limit = SEEN_LINKS_MEMORY) : _limit(limit), _threshold(limit) {}

    std::unique_lock<std::mutex> lock() { return std::unique_lock(_mutex); }

    /// Whether every link met is still kept: a link not found was never met.
    bool complete() const noexcept { return _complete; }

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
        if (!_ids.try_emplace(std::move(normalized_url), id).second)
            return false;
        _bytes += cost;
        if (_bytes > _threshold)
            _forget_stored();
        return true;
    }
    /// Forgets `normalized_url`: a claim whose row could not be written.
    void forget(std::string_view normalized_url)
    {
        if (const auto found = _ids.find(normalized_url); found != _ids.end()) {
            _bytes -= std::min(_bytes, cost_of(found->first));
            _ids.erase(found);
        }
    }

    /// Links kept, and what they cost (an estimate of the heap they take).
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
};

}  // namespace sitelark
