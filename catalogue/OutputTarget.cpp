#include "catalogue/OutputTarget.h"

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <optional>
#include <system_error>

namespace sitelark {
namespace {

namespace fs = std::filesystem;

// The catalogue's files, by the suffix added to its name: the database, SQLite's files beside it
// and the crawl lock's file.
constexpr std::array<const char*, 5> CATALOGUE_SUFFIXES = {"", "-wal", "-shm", "-journal", "-lock"};

// How many symbolic links are followed before a path counts as a loop.
constexpr int MAX_LINKS = 40;

struct Identity {
    dev_t dev;
    ino_t ino;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(const fs::path& path, struct stat* st = nullptr)
{
    struct stat own {};
    struct stat& info = st ? *st : own;
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return Identity{info.st_dev, info.st_ino};
}

// The folder of `path`, "." for a bare name.
fs::path folder_of(const fs::path& path)
{
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// Where a write to `target` would create a file when nothing is there yet: the end of its chain
// of symbolic links (a link whose target is missing points there), or nothing for a loop.
std::optional<fs::path> creation_point(fs::path target)
{
    for (int i = 0; i < MAX_LINKS; ++i) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(target, error)))
            return target;
        const fs::path next = fs::read_symlink(target, error);
        if (error)
            return std::nullopt;
        target = next.is_absolute() ? next : folder_of(target) / next;
    }
    return std::nullopt;
}

}  // namespace

OutputTarget classify_output_target(const std::string& target, const std::string& db_path)
{
    struct stat st {};
    if (const std::optional<Identity> existing = identity_of(target, &st)) {
        for (const char* suffix : CATALOGUE_SUFFIXES) {
            if (identity_of(db_path + suffix) == existing)
                return OutputTarget::catalogue;
        }
        return S_ISREG(st.st_mode) ? OutputTarget::writable : OutputTarget::not_regular;
    }
    // Nothing there yet: the file would be made under its name in its folder.
    const std::optional<fs::path> made = creation_point(target);
    if (!made)
        return OutputTarget::writable;  // a loop of links: the writer reports it
    const fs::path catalogue(db_path);
    const std::optional<Identity> folder = identity_of(folder_of(*made));
    if (!folder || folder != identity_of(folder_of(catalogue)))
        return OutputTarget::writable;  // elsewhere, or a missing folder the writer reports
    for (const char* suffix : CATALOGUE_SUFFIXES) {
        if (made->filename() == catalogue.filename().string() + suffix)
            return OutputTarget::catalogue;
    }
    return OutputTarget::writable;
}

}  // namespace sitelark
