/*
 * Forks a child, changes what it may write by moving it into new Linux namespaces, runs the check
 * there and turns its end into an exit code. The parent's own view stays as it was, since the
 * child alone calls unshare.
 */
#include "support/ReadOnlyFolder.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

namespace sitelark::test {
namespace {

bool write_text(const char* file, const std::string& text)
{
    const int fd = ::open(file, O_WRONLY);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// In the child: a namespace of its own in which `folder` is mounted read-only.
bool enter_read_only_view(const std::string& folder)
{
    // Both ids are read before unshare; in a new user namespace without a mapping they would read
    // as the overflow id.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWNS | CLONE_NEWUSER) != 0)
        return false;
    // The order matters: without privileges, the kernel accepts a gid_map only after setgroups is
    // denied.
    if (uid != 0 && (!write_text("/proc/self/setgroups", "deny") ||
                     !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                     !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")))
        return false;
    // Private propagation comes first so that later mounts stay in this namespace. The bind makes
    // the folder a mount point, which the remount can then turn read-only.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) ==
               0;
}

// Runs `check` in a child that first enters its view with `enter`.
int run_in_child(const std::function<bool()>& enter, const std::function<int()>& check)
{
    // Empties the buffers before the fork, or the child would print its copy of pending output
    // again.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return NO_READ_ONLY_MOUNT;
    if (child == 0) {
        if (!enter())
            ::_exit(NO_READ_ONLY_MOUNT);
        int code = 1;
        try {
            code = check();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "read-only check: %s\n", e.what());
        }
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return 1;
    // A child killed by signal 9 gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int run_on_read_only_folder(const std::string& folder, const std::function<int()>& check)
{
    return run_in_child([&] { return enter_read_only_view(folder); }, check);
}

int run_as_stranger(const std::function<int()>& check)
{
    return run_in_child([] { return ::unshare(CLONE_NEWUSER) == 0; }, check);
}

}  // namespace sitelark::test
