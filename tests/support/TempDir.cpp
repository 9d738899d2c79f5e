/*
 * Creates a uniquely named folder and deletes it recursively at the end.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace sitelark::test {

TempDir::TempDir()
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / "sitelark-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place, hence the writable string.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for " + pattern);
    _path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(_path, ignored);
}

}  // namespace sitelark::test
