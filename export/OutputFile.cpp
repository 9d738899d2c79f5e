#include "export/OutputFile.h"

#include "export/Exporters.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sitelark {

namespace {

constexpr std::size_t FLUSH_AT = std::size_t{256} * 1024;

}  // namespace

OutputFile::OutputFile(std::string path) : _path(std::move(path))
{
    // Opened without blocking and without truncating: a named pipe would otherwise hold open()
    // until something reads it, and must not be written at all. Only a regular file is truncated
    // (a device such as /dev/full takes the writes as it is).
    int fd = -1;
    do {
        fd = ::open(_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error_number = errno;
        struct stat st {};
        if (error_number == ENXIO && ::stat(_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            _refuse_not_regular();  // a pipe that nothing reads
        }
        _fail("Cannot open {} for writing", error_number);
    }
    _fd.reset(fd);
    struct stat st {};
    if (::fstat(_fd.get(), &st) != 0) {
        _fail("Cannot open {} for writing", errno);
    }
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        _refuse_not_regular();
    }
    const int flags = ::fcntl(_fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(_fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        _fail("Cannot open {} for writing", errno);
    }
    if (S_ISREG(st.st_mode) && ::ftruncate(_fd.get(), 0) != 0) {
        _fail("Cannot open {} for writing", errno);
    }
    _buffer.reserve(FLUSH_AT + FLUSH_AT / 4);
}

// A file still open here is left after a failure: the error that got us here is already on
// its way, so the descriptor closes unchecked.
OutputFile::~OutputFile() = default;

void OutputFile::Descriptor::reset(int fd) noexcept
{
    if (_fd >= 0) {
        ::close(_fd);
    }
    _fd = fd;
}

void OutputFile::write(std::string_view bytes)
{
    if (bytes.size() < FLUSH_AT) {
        _buffer.append(bytes);
        maybe_flush();
        return;
    }
    _flush();  // a large piece goes out as it is, without a copy into the buffer
    _write_all(bytes);
}

void OutputFile::maybe_flush()
{
    if (_buffer.size() >= FLUSH_AT) {
        _flush();
    }
}

void OutputFile::close()
{
    _flush();
    const int fd = _fd.release();
    // close() is not retried on EINTR: on Linux the descriptor is gone either way.
    if (::close(fd) != 0 && errno != EINTR) {
        _fail("Cannot write {}", errno);
    }
}

void OutputFile::_flush()
{
    _write_all(_buffer);
    _buffer.clear();
}

void OutputFile::_write_all(std::string_view bytes)
{
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(_fd.get(), data, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            _fail("Cannot write {}", errno);
        }
        if (n == 0) {
            _fail("Cannot write {}", ENOSPC);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

void OutputFile::_refuse_not_regular()
{
    _fd.reset();
    throw ExportError("Cannot open " + _path + " for writing: not a regular file");
}

void OutputFile::_fail(const char* what, int error_number)
{
    // Given up at once: nothing more is written to a file that failed.
    _fd.reset();
    std::string message(what);
    message.replace(message.find("{}"), 2, _path);
    message += ": ";
    message += std::system_category().message(error_number);
    throw ExportError(message);
}

}  // namespace sitelark
