#include "OutputFile.h"

#include "Exporters.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace sitelark {

namespace {

constexpr std::size_t FLUSH_AT = std::size_t{256} * 1024;

}  // namespace

OutputFile::OutputFile(std::string path) : _path(std::move(path)) {
    do {
        _fd = ::open(_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (_fd < 0 && errno == EINTR);
    if (_fd < 0) {
        _fail("Cannot open {} for writing", errno);
    }
    _buffer.reserve(FLUSH_AT + FLUSH_AT / 4);
}

OutputFile::~OutputFile() {
    if (_fd >= 0) {
        ::close(_fd);  // after a failure: the error that got us here is already on its way
    }
}

void OutputFile::write(std::string_view bytes) {
    if (bytes.size() < FLUSH_AT) {
        _buffer.append(bytes);
        maybe_flush();
        return;
    }
    _flush();  // a large piece goes out as it is, without a copy into the buffer
    _write_all(bytes);
}

void OutputFile::maybe_flush() {
    if (_buffer.size() >= FLUSH_AT) {
        _flush();
    }
}

void OutputFile::close() {
    _flush();
    const int fd = std::exchange(_fd, -1);
    // close() is not retried on EINTR: on Linux the descriptor is gone either way.
    if (::close(fd) != 0 && errno != EINTR) {
        _fail("Cannot write {}", errno);
    }
}

void OutputFile::_flush() {
    _write_all(_buffer);
    _buffer.clear();
}

void OutputFile::_write_all(std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(_fd, data, left);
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

void OutputFile::_fail(const char* what, int error_number) {
    std::string message(what);
    message.replace(message.find("{}"), 2, _path);
    message += ": ";
    message += std::system_category().message(error_number);
    throw ExportError(message);
}

}  // namespace sitelark
