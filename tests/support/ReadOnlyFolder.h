#pragma once

#include <functional>
#include <string>

namespace sitelark::test {

/// Exit code of run_on_read_only_folder when no read-only mount could be made here.
inline constexpr int NO_READ_ONLY_MOUNT = 77;

/// Runs `check` in a child process that sees `folder` as a read-only mount (a private mount
/// namespace, inside a user namespace when not root), as a folder on a read-only disk: neither
/// root nor anyone else may write there. Returns the child's exit code (`check`'s result, 1 when
/// it threw, 128 + the signal when it died), or NO_READ_ONLY_MOUNT. Call it while the process
/// runs no other thread of its own.
int run_on_read_only_folder(const std::string& folder, const std::function<int()>& check);

/// Runs `check` in a child process that is a stranger to every file: a user namespace of its
/// own with no user mapped, where it is "nobody" and, even for root, the files' permissions
/// bind (a folder of mode 555 cannot be written). Returns as run_on_read_only_folder does,
/// NO_READ_ONLY_MOUNT when no such namespace can be made here.
int run_as_stranger(const std::function<int()>& check);

}  // namespace sitelark::test
