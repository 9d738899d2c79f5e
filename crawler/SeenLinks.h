#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sitelark {

/// The links a crawl has met, by normalized URL, each with the id of its catalogue row once
/// known (0 while its row is still being written, or when the row holding it has another
/// normalized URL). The crawl asks the catalogue about a link only the first time it meets it,
/// and a link is claimed by one worker only: the one that adds it first. Every operation but
/// lock() needs the lock held.
class SeenLinks {
public:
    std::unique_lock<std::mutex> lock() { return std::unique_lock(_mutex); }

    /// The id kept for `normalized_url`, or nullptr when it was not met.
    std::int64_t* find(std::string_view normalized_url)
    {
        const auto found = _ids.find(normalized_url);
        return found == _ids.end() ? nullptr : &found->second;
    }
    /// Adds `normalized_url` with `id`; false (and no change) when it was met already.
    bool add(std::string&& normalized_url, std::int64_t id)
    {
        return _ids.try_emplace(std::move(normalized_url), id).second;
    }
    /// Forgets `normalized_url`: a claim whose row could not be written.
    void forget(std::string_view normalized_url)
    {
        if (const auto found = _ids.find(normalized_url); found != _ids.end())
            _ids.erase(found);
    }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept
        {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::mutex _mutex;
    std::unordered_map<std::string, std::int64_t, Hash, std::equal_to<>> _ids;
};

}  // namespace sitelark
