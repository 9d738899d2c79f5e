#pragma once

#include <filesystem>
#include <string>

namespace sitelark::test {

/// A fresh folder under the system's temporary folder, removed with everything in it on
/// destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const noexcept { return _path; }
    /// The path of a file `name` inside the folder, as text.
    std::string file(const std::string& name) const { return (_path / name).string(); }

private:
    std::filesystem::path _path;
};

}  // namespace sitelark::test
