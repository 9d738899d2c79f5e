#pragma once

#include <cstddef>
#include <string>

namespace sitelark::test {

/// Compression bombs: `decoded_bytes` zero bytes, compressed in one of the
/// content encodings libcurl decodes. Each is a valid stream that a decoder
/// expands in full.

/// A gzip member (Content-Encoding: gzip).
std::string gzip_bomb(std::size_t decoded_bytes);
/// A zlib stream (Content-Encoding: deflate).
std::string deflate_bomb(std::size_t decoded_bytes);
/// A brotli stream (Content-Encoding: br).
std::string brotli_bomb(std::size_t decoded_bytes);
/// A zstd frame of run-length blocks (Content-Encoding: zstd), written by hand:
/// no encoder library is needed for runs of one byte.
std::string zstd_bomb(std::size_t decoded_bytes);

}  // namespace sitelark::test
