#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace sitelark {

/// A file opened for writing (created or truncated), with its own buffer and checked writes.
/// Every failure throws ExportError naming the path and the system's cause. The destructor closes
/// a file that close() did not, and reports nothing. Used by one thread at a time.
class OutputFile {
public:
    /// Creates or truncates `path`; throws ExportError when it cannot be opened, or when it is a
    /// named pipe or a socket (refused without waiting for a reader, and left unwritten).
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// The pending bytes: append to it freely, then call maybe_flush() now and then.
    std::string& buffer() noexcept { return _buffer; }

    /// Appends `bytes`, writing the buffer out when it grows large; throws ExportError.
    void write(std::string_view bytes);

    /// Writes the buffer out when it holds more than a chunk's worth; throws ExportError.
    void maybe_flush();

    /// Writes what is pending and closes the file; throws ExportError on any failure, including
    /// one that the system reports only at close (a full disk on some file systems).
    void close();

private:
    /// A file descriptor, closed when it goes; -1 for none.
    class Descriptor {
    public:
        Descriptor() noexcept = default;
        ~Descriptor() { reset(); }
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;

        int get() const noexcept { return _fd; }
        /// Takes `fd` over, closing the one held (any error of that close is ignored).
        void reset(int fd = -1) noexcept;
        /// Gives the descriptor up without closing it.
        int release() noexcept { return std::exchange(_fd, -1); }

    private:
        int _fd = -1;
    };

    void _flush();
    void _write_all(std::string_view bytes);
    [[noreturn]] void _fail(const char* what, int error_number);
    [[noreturn]] void _refuse_not_regular();

    std::string _path;
    std::string _buffer;
    Descriptor _fd;
};

}  // namespace sitelark
