/*
 * Compresses and expands whole buffers in one call each, looping over zlib until the stream ends
 * and throwing on a negative result. Both directions initialise a stream, hand it to a guard that
 * ends it on every exit, then trim the output to the bytes written. The inflate version override
 * and the text of a failed inflate initialisation are kept per thread, so threads do not see each
 * other's.
 */
#include "db/foundation/QVNZlib.h"

#include <zlib.h>

#include "db/foundation/QVNCompression.h"

namespace {

thread_local std::string tlsErrorText;
// Only the pointer is kept, so the string must outlive its use by this thread.
thread_local const char* tlsInflateVersion = nullptr;

// Ends the stream on every path; Finish answers the end's own result once.
template <int (*End)(z_streamp)>
class TZStreamGuard {
public:
    explicit TZStreamGuard(z_stream& S) : FStream(S) {}
    TZStreamGuard(const TZStreamGuard&) = delete;
    TZStreamGuard& operator=(const TZStreamGuard&) = delete;
    ~TZStreamGuard() {
        if (FActive) End(&FStream);
    }
    int Finish() {
        // Cleared before End runs, so the destructor cannot end the stream a second time.
        FActive = false;
        return End(&FStream);
    }

private:
    z_stream& FStream;
    bool FActive = true;
};

std::string ErrorText(int Result) { return "error " + std::to_string(Result); }

}  // namespace

// The first buffer is rounded in 64-bit arithmetic, so a large InSize cannot overflow: 1000 bytes
// give 1367 / 256 * 256 = 1280.
std::vector<uint8_t> ZlibCompressBuf(const void* InBuf, int32_t InSize, int Level) {
    z_stream s{};
    const int init = deflateInit_(&s, Level, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
    if (init < 0) throw ECompressionError(ErrorText(init));
    TZStreamGuard<deflateEnd> guard(s);
    // Deflate's worst case fits this first size; the 256-byte steps are
    // there for a library that does not keep to it.
    std::vector<uint8_t> out(static_cast<size_t>(
        CheckedOutputSize((int64_t(InSize) + InSize / 10 + 12 + 255) / 256 * 256)));
    s.next_in = static_cast<Bytef*>(const_cast<void*>(InBuf));
    s.avail_in = static_cast<uInt>(InSize);
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    for (;;) {
        const int r = deflate(&s, Z_FINISH);
        if (r == Z_STREAM_END) break;
        if (r < 0) throw ECompressionError(ErrorText(r));
        if (s.avail_out == 0) {
            const size_t used = out.size();
            out.resize(static_cast<size_t>(CheckedOutputSize(int64_t(used) + 256)));
            // The resize may have moved the buffer, so the write position is taken afresh from its
            // start.
            s.next_out = out.data() + used;
            s.avail_out = 256;
        }
    }
    out.resize(out.size() - s.avail_out);
    const int end = guard.Finish();
    if (end < 0) throw ECompressionError(ErrorText(end));
    return out;
}

std::vector<uint8_t> ZlibDecompressBuf(const void* InBuf, int32_t InSize, int32_t ExpectedSize) {
    z_stream s{};
    const int init = inflateInit_(&s, tlsInflateVersion ? tlsInflateVersion : ZLIB_VERSION,
                                  static_cast<int>(sizeof(z_stream)));
    if (init < 0) {
        // Stored before the throw and not cleared by a later success.
        tlsErrorText = "InflateInit_ error: " + std::to_string(init);
        throw EDecompressionError(tlsErrorText);
    }
    TZStreamGuard<inflateEnd> guard(s);
    TQVNOutputGrowth growth(InSize, ExpectedSize);
    std::vector<uint8_t> out(static_cast<size_t>(growth.InitialSize()));
    s.next_in = static_cast<Bytef*>(const_cast<void*>(InBuf));
    s.avail_in = static_cast<uInt>(InSize);
    size_t produced = 0;
    for (;;) {
        s.next_out = out.data() + produced;
        s.avail_out = static_cast<uInt>(out.size() - produced);
        const int r = inflate(&s, Z_NO_FLUSH);
        produced = out.size() - s.avail_out;
        if (r == Z_STREAM_END) break;
        // Truncated input ends here: once inflate can make no progress it returns Z_BUF_ERROR,
        // which is negative.
        if (r < 0) throw EDecompressionError(ErrorText(r));
        // A preset dictionary is never written by the engine.
        if (r == Z_NEED_DICT) throw EDecompressionError(ErrorText(Z_DATA_ERROR));
        if (s.avail_out == 0 && !growth.Grow(out)) throw EDecompressionError(ErrorText(Z_BUF_ERROR));
    }
    out.resize(produced);
    // Called explicitly because the guard's destructor would drop the result.
    const int end = guard.Finish();
    if (end < 0) throw EDecompressionError(ErrorText(end));
    if (!growth.Fits(int64_t(produced))) throw EDecompressionError(ErrorText(Z_BUF_ERROR));
    return out;
}

const std::string& ZlibErrorText() { return tlsErrorText; }

void SetZlibInflateVersionForThread(const char* Version) { tlsInflateVersion = Version; }
