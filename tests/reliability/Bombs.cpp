/*
 * Builds highly compressible streams of zero bytes for decoders to expand. The gzip and deflate
 * forms share one zlib loop and differ only in its wrapper, brotli runs its own encoder loop, and
 * the zstd frame is assembled byte by byte. Input is produced in pieces, so the decoded size is
 * never held in memory at once; only the compressed result grows.
 */
#include "Bombs.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace sitelark::test {
namespace {

constexpr std::size_t CHUNK = std::size_t{1} << 20;

std::string zlib_bomb(std::size_t decoded_bytes, int window_bits)
{
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // One zero-filled buffer serves as input for every round, since deflate only reads it.
    const std::vector<unsigned char> zeros(CHUNK, 0);
    std::vector<unsigned char> out(CHUNK);
    std::string result;
    std::size_t left = decoded_bytes;
    int rc = Z_OK;
    do {
        const std::size_t n = std::min(left, CHUNK);
        left -= n;
        z.next_in = const_cast<unsigned char*>(zeros.data());
        z.avail_in = static_cast<uInt>(n);
        // Z_FINISH goes with the last piece only, as it ends the stream. With decoded_bytes 0 the
        // outer loop still runs once, giving a complete stream of no data.
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer may mean more is pending, so deflate is called again until it
        // leaves room. Only then may next_in be pointed back at the zeros for the next piece.
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            rc = deflate(&z, flush);
            result.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    } while (left > 0);
    // The encoder state is released before the result is checked, so the throw below does not leak
    // it.
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return result;
}

}  // namespace

std::string gzip_bomb(std::size_t decoded_bytes)
{
    // Adding 16 to the window bits asks zlib for a gzip header and trailer; 15 alone gives the
    // zlib wrapper.
    return zlib_bomb(decoded_bytes, 15 + 16);
}

std::string deflate_bomb(std::size_t decoded_bytes)
{
    return zlib_bomb(decoded_bytes, 15);
}

std::string brotli_bomb(std::size_t decoded_bytes)
{
    std::unique_ptr<BrotliEncoderState, void (*)(BrotliEncoderState*)> state(
        BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), BrotliEncoderDestroyInstance);
    if (!state)
        throw std::runtime_error("BrotliEncoderCreateInstance failed");
    BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_QUALITY, 5);
    BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_LGWIN, 24);
    const std::vector<std::uint8_t> zeros(CHUNK, 0);
    std::vector<std::uint8_t> out(CHUNK);
    std::string result;
    std::size_t left = decoded_bytes;
    for (;;) {
        const std::size_t n = std::min(left, CHUNK);
        left -= n;
        std::size_t avail_in = n;
        const std::uint8_t* next_in = zeros.data();
        const auto op = left == 0 ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
        // Consumed input is not enough to stop: the encoder may still hold output, and after
        // FINISH it must also report the stream as finished, or the tail would be missing.
        do {
            std::size_t avail_out = out.size();
            std::uint8_t* next_out = out.data();
            if (!BrotliEncoderCompressStream(state.get(), op, &avail_in, &next_in, &avail_out,
                                             &next_out, nullptr))
                throw std::runtime_error("BrotliEncoderCompressStream failed");
            result.append(reinterpret_cast<const char*>(out.data()), out.size() - avail_out);
        } while (avail_in > 0 || BrotliEncoderHasMoreOutput(state.get()) ||
                 (op == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(state.get())));
        if (left == 0)
            return result;
    }
}

std::string zstd_bomb(std::size_t decoded_bytes)
{
    // Frame: magic number, a frame header descriptor with no content size, a
    // window of 128 KiB (exponent 7), then RLE blocks of at most 128 KiB each,
    // the last one flagged.
    constexpr std::size_t BLOCK = std::size_t{128} << 10;
    std::string frame("\x28\xB5\x2F\xFD", 4);
    frame.push_back('\x00');
    frame.push_back(static_cast<char>(7 << 3));
    std::size_t left = decoded_bytes;
    while (left > 0) {
        const std::size_t n = std::min(left, BLOCK);
        left -= n;
        // Bit 0 flags the last block, bits 1 and 2 hold the type (1 for run-length) and the size
        // starts at bit 3. For 300000 bytes the blocks are 131072, 131072 and 37856; the first
        // header is 0x100002, stored low byte first as 02 00 10, and the last is 0x49F03. With
        // four bytes per block the frame takes 6 + 12 = 18 bytes.
        const std::uint32_t header =
            static_cast<std::uint32_t>(n << 3) | (1u << 1) | (left == 0 ? 1u : 0u);
        frame.push_back(static_cast<char>(header & 0xFF));
        frame.push_back(static_cast<char>((header >> 8) & 0xFF));
        frame.push_back(static_cast<char>((header >> 16) & 0xFF));
        frame.push_back('\0');  // the byte repeated
    }
    return frame;
}

}  // namespace sitelark::test
