#include "catalogue/CrawlLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace sitelark {
namespace {

// A lock file this process holds the lock of. POSIX locks belong to the process and end when
// any of its descriptors of the file is closed, so each lock file is opened once and kept open
// while anyone in the process holds its lock.
struct Held {
    int fd = -1;
    int holders = 0;
    pid_t owner = 0;         // a child made by fork() inherits the table, never the lock
    std::vector<int> spare;  // descriptors of the same file opened meanwhile, closed with `fd`
};

std::mutex held_mutex;
std::unordered_map<std::string, Held>& held_locks()
{
    static std::unordered_map<std::string, Held> held;
    return held;
}

std::string identity(const struct stat& st)
{
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

[[noreturn]] void fail(const std::string& db_path, const std::string& what, int error_number)
{
    throw Error("cannot lock the catalogue " + db_path + " for a crawl: " + what + ": " +
                std::strerror(error_number));
}

struct flock whole_file(short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end, however long the file grows
    return lock;
}

std::string program_of(long pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace

std::string CrawlLockHolder::describe() const
{
    if (pid <= 0)
        return "another process";
    return (program.empty() ? std::string("a process") : program) + " (pid " + std::to_string(pid) +
           ")";
}

CrawlLockHeld::CrawlLockHeld(const std::string& db_path, CrawlLockHolder holder)
    : Error("the catalogue " + db_path + " is in use: " + holder.describe() +
            " is crawling into it or clearing it"),
      _holder(std::move(holder))
{
}

std::string CrawlLock::lock_path(const std::string& db_path)
{
    std::error_code error;
    const std::filesystem::path real = std::filesystem::weakly_canonical(db_path, error);
    return (error ? db_path : real.string()) + "-lock";
}

CrawlLock::CrawlLock(const std::string& db_path)
{
    const std::string path = lock_path(db_path);
    const std::lock_guard guard(held_mutex);
    auto& held = held_locks();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        const auto mine = held.find(identity(st));
        if (mine != held.end() && mine->second.owner == ::getpid()) {
            ++mine->second.holders;
            _key = mine->first;
            return;
        }
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        fail(db_path, "cannot open " + path, errno);
    if (::fstat(fd, &st) != 0) {
        const int error_number = errno;
        ::close(fd);
        fail(db_path, "cannot read " + path, error_number);
    }
    const std::string key = identity(st);
    if (const auto mine = held.find(key); mine != held.end() && mine->second.owner == ::getpid()) {
        // Made under another name meanwhile: closing this descriptor would end the lock.
        mine->second.spare.push_back(fd);
        ++mine->second.holders;
        _key = key;
        return;
    }
    // A lock given back between the refusal and the question is tried again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        struct flock lock = whole_file(F_WRLCK);
        if (::fcntl(fd, F_SETLK, &lock) == 0) {
            held[key] = Held{fd, 1, ::getpid(), {}};
            _key = key;
            return;
        }
        if (errno != EACCES && errno != EAGAIN) {
            const int error_number = errno;
            ::close(fd);
            fail(db_path, "cannot lock " + path, error_number);
        }
        struct flock holder = whole_file(F_WRLCK);
        if (::fcntl(fd, F_GETLK, &holder) != 0) {
            const int error_number = errno;
            ::close(fd);
            fail(db_path, "cannot ask who holds " + path, error_number);
        }
        if (holder.l_type == F_UNLCK)
            continue;
        ::close(fd);  // this process holds no lock on the file, so none ends here
        CrawlLockHolder who;
        who.pid = holder.l_pid;
        if (who.pid > 0)
            who.program = program_of(who.pid);
        throw CrawlLockHeld(db_path, std::move(who));
    }
    ::close(fd);
    throw CrawlLockHeld(db_path, {});
}

CrawlLock::~CrawlLock()
{
    _release();
}

CrawlLock::CrawlLock(CrawlLock&& other) noexcept : _key(std::move(other._key))
{
    other._key.clear();
}

CrawlLock& CrawlLock::operator=(CrawlLock&& other) noexcept
{
    if (this != &other) {
        _release();
        _key = std::move(other._key);
        other._key.clear();
    }
    return *this;
}

void CrawlLock::_release() noexcept
{
    if (_key.empty())
        return;
    const std::lock_guard guard(held_mutex);
    auto& held = held_locks();
    const auto mine = held.find(_key);
    _key.clear();
    if (mine == held.end() || --mine->second.holders > 0)
        return;
    // Closing the file gives the lock back.
    ::close(mine->second.fd);
    for (const int fd : mine->second.spare)
        ::close(fd);
    held.erase(mine);
}

}  // namespace sitelark
