/*
 * Forks a child that takes the lock and reports one byte through a pipe, 'L' for locked or 'F' for
 * failed, before it sleeps for good. The parent's constructor waits for that byte.
 */
#include "support/LockHolderChild.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace sitelark::test {

LockHolderChild::LockHolderChild(const std::string& lock_file)
{
    int ready[2];
    if (::pipe(ready) != 0)
        throw std::runtime_error("pipe failed");
    const char* path = lock_file.c_str();
    _pid = ::fork();
    if (_pid < 0)
        throw std::runtime_error("fork failed");
    if (_pid == 0) {
        ::close(ready[0]);
        const int fd = ::open(path, O_RDWR | O_CREAT, 0666);
        struct flock lock {};
        // l_start and l_len stay zero, which covers the file to its end however long it grows.
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // F_SETLK does not wait: a lock held elsewhere gives 'F' at once.
        const char answer = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'L' : 'F';
        if (::write(ready[1], &answer, 1) != 1 || answer != 'L')
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    char answer = 0;
    const bool held =
        ::poll(&p, 1, 20'000) == 1 && ::read(ready[0], &answer, 1) == 1 && answer == 'L';
    ::close(ready[0]);
    if (!held) {
        // A throwing constructor runs no destructor, so the child is reaped here.
        kill();
        throw std::runtime_error("the child could not lock " + lock_file);
    }
}

LockHolderChild::~LockHolderChild()
{
    kill();
}

void LockHolderChild::kill()
{
    if (_pid <= 0)
        return;
    ::kill(_pid, SIGKILL);
    ::waitpid(_pid, nullptr, 0);
    _pid = -1;
}

}  // namespace sitelark::test
