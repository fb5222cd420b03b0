/*
 * Compresses and decompresses whole buffers with libbz2, turning its negative results into
 * exceptions that carry the number as text. Compression sizes its output once for the worst case,
 * while decompression loops, letting TQVNOutputGrowth enlarge the output until the stream ends.
 */
#include "db/foundation/QVNBZip2.h"

#include <bzlib.h>

#include <string>

#include "db/foundation/QVNCompression.h"

namespace {

std::string ErrorText(int Result) { return "error " + std::to_string(Result); }

// Frees the library's state on each way out of BZ2DecompressBuf, throws included. It is made only
// after the init call has succeeded.
class TBZDecompressGuard {
public:
    explicit TBZDecompressGuard(bz_stream& S) : FStream(S) {}
    TBZDecompressGuard(const TBZDecompressGuard&) = delete;
    TBZDecompressGuard& operator=(const TBZDecompressGuard&) = delete;
    ~TBZDecompressGuard() { BZ2_bzDecompressEnd(&FStream); }

private:
    bz_stream& FStream;
};

}  // namespace

std::vector<uint8_t> BZ2CompressBuf(const void* InBuf, int32_t InSize, int BlockSize100k) {
    // InSize * 1.01 rounded, plus 600: the library's documented worst case.
    std::vector<uint8_t> out(static_cast<size_t>(CheckedOutputSize((int64_t(InSize) * 101 + 50) / 100 + 600)));
    // Goes in as the room available and comes back as the bytes written, to which the vector is
    // then cut.
    unsigned int outLen = static_cast<unsigned int>(out.size());
    const int r = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &outLen,
                                           static_cast<char*>(const_cast<void*>(InBuf)),
                                           static_cast<unsigned int>(InSize), BlockSize100k, 0, 0);
    if (r < 0) throw EBZCompressionError(ErrorText(r));
    out.resize(outLen);
    return out;
}

std::vector<uint8_t> BZ2DecompressBuf(const void* InBuf, int32_t InSize, int32_t ExpectedSize) {
    bz_stream s{};
    const int init = BZ2_bzDecompressInit(&s, 0, 0);
    if (init < 0) throw EBZDecompressionError(ErrorText(init));
    TBZDecompressGuard guard(s);
    TQVNOutputGrowth growth(InSize, ExpectedSize);
    std::vector<uint8_t> out(static_cast<size_t>(growth.InitialSize()));
    s.next_in = static_cast<char*>(const_cast<void*>(InBuf));
    s.avail_in = static_cast<unsigned int>(InSize);
    size_t produced = 0;
    for (;;) {
        // Set anew on each pass, because growing the vector may have moved its storage.
        s.next_out = reinterpret_cast<char*>(out.data() + produced);
        s.avail_out = static_cast<unsigned int>(out.size() - produced);
        const int r = BZ2_bzDecompress(&s);
        produced = out.size() - s.avail_out;
        if (r == BZ_STREAM_END) break;
        if (r < 0) throw EBZDecompressionError(ErrorText(r));
        if (s.avail_out == 0) {
            if (!growth.Grow(out)) throw EBZDecompressionError(ErrorText(BZ_OUTBUFF_FULL));
        } else if (s.avail_in == 0) {
            // Output room left and no input: the stream was cut short.
            throw EBZDecompressionError(ErrorText(BZ_UNEXPECTED_EOF));
        }
    }
    // A stream can end inside the room already given without passing through Grow, so the size
    // limit is checked once more.
    if (!growth.Fits(int64_t(produced))) throw EBZDecompressionError(ErrorText(BZ_OUTBUFF_FULL));
    out.resize(produced);
    return out;
}
