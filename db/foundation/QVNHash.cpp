#include "QVNHash.h"

#include <algorithm>
#include <vector>

#include "platform/os/FileHandle.h"
#include "platform/os/FileStream.h"

// The digest is the chaining words' memory read as bytes, which is the
// little-endian word order the stored keys were made with.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "digest bytes assume a little-endian machine");

namespace {

template <class H>
TRef<THash> CreateHash(TProtection* AProtection) {
    return MakeProtection<H>(AProtection);
}

}  // namespace

const THashClass THash::Class{"THash", &THash::DigestKeySize, &CreateHash<THash>};
const THashClass THash_MD4::Class{"THash_MD4", &THash_MD4::DigestKeySize, &CreateHash<THash_MD4>};
const THashClass THash_RipeMD128::Class{"THash_RipeMD128", &THash_RipeMD128::DigestKeySize,
                                        &CreateHash<THash_RipeMD128>};
const THashClass THash_RipeMD256::Class{"THash_RipeMD256", &THash_RipeMD256::DigestKeySize,
                                        &CreateHash<THash_RipeMD256>};

// ---------------------------------------------------------------------------
// THash

void THash::TestVector() { throw platform::Exception("Not implemented 14"); }
uint8_t* THash::DigestKey() { throw platform::Exception("Not implemented 14"); }
void THash::SelfTest() { throw platform::Exception("Not implemented 14"); }

std::string THash::DigestStr(int Format) const {
    auto* self = const_cast<THash*>(this);
    return BytesToFormatText(self->DigestKey(), GetDigestKeySize(), Format);
}

void THash::CodeBegin(TPAction Action) {
    Init();
    if (Action == paWipe) throw platform::Exception("Not implemented 12");
    TProtection::CodeBegin(Action);
}

void THash::CodeEnd(TPAction Action) {
    TProtection::CodeEnd(Action);
    if (Action == paCalc)
        Done();
    else
        Init();
}

void THash::CodeChunk(void* Buffer, int Size, TPAction Action) {
    if (Action != paDecode) TProtection::CodeChunk(Buffer, Size, Action);
    if (Actions().Contains(Action) && Buffer && Size > 0) {
        auto* b = static_cast<uint8_t*>(Buffer);
        const int d = GetDigestKeySize();
        switch (Action) {
            case paScramble:
            case paWipe:
                for (int i = 0; i < Size && d > 0; i += d) {
                    const int n = std::min(d, Size - i);
                    Calc(b + i, n);
                    Done();
                    std::memcpy(b + i, DigestKey(), static_cast<size_t>(n));
                }
                break;
            case paCalc:
                Calc(b, Size);
                break;
            case paEncode:
            case paDecode:
                // A key stream from hashing the digest over and over.
                for (int i = 0; i < Size && d > 0; i += d) {
                    const int n = std::min(d, Size - i);
                    uint8_t digest[64];
                    std::memcpy(digest, DigestKey(), static_cast<size_t>(d));
                    Calc(digest, d);
                    Done();
                    ProtectFill(digest, 0, sizeof digest);
                    XorBytes(b + i, DigestKey(), n, b + i);
                }
                break;
        }
    }
    if (Action == paDecode) TProtection::CodeChunk(Buffer, Size, Action);
}

namespace {

std::string HashWith(const THashClass& Class, TProtection* Protection, int Format,
                     const std::function<void(THash&)>& Feed) {
    TRef<THash> h = Class.Create(Protection);
    h->Init();
    Feed(*h);
    h->Done();
    return h->DigestStr(Format);
}

}  // namespace

std::string THash::CalcBuffer(const THashClass& Class, const void* Buffer, int BufferSize, TProtection* Protection,
                              int Format) {
    return HashWith(Class, Protection, Format, [&](THash& h) { h.Calc(Buffer, BufferSize); });
}

std::string THash::CalcString(const THashClass& Class, const std::string& Data, TProtection* Protection,
                              int Format) {
    return CalcBuffer(Class, Data.data(), static_cast<int>(Data.size()), Protection, Format);
}

std::string THash::CalcStream(const THashClass& Class, platform::TStream& Stream, int64_t StreamSize,
                              TProtection* Protection, int Format) {
    return HashWith(Class, Protection, Format, [&](THash& h) {
        if (StreamSize < 0) {
            StreamSize = Stream.Size();
            Stream.SetPosition(0);
        }
        const TProtectionProgress progress = GetProtectionProgress();
        if (progress) progress(&h, 0, StreamSize);
        std::vector<uint8_t> buffer(4096);
        int64_t done = 0;
        while (done < StreamSize) {
            const auto want = static_cast<int32_t>(std::min<int64_t>(4096, StreamSize - done));
            const int32_t got = Stream.Read(buffer.data(), want);
            if (got <= 0) break;
            h.Calc(buffer.data(), got);
            done += got;
            if (progress) progress(&h, done, StreamSize);
        }
        if (progress) progress(&h, 0, 0);
    });
}

std::string THash::CalcFile(const THashClass& Class, const std::string& FileName, TProtection* Protection,
                            int Format) {
    int error = 0;
    const auto file = platform::Files().Open(FileName, platform::ShareMode{}, false, error);
    if (!file) throw platform::EOSError(error, "Cannot open file \"" + FileName + "\".");
    platform::FileHandleStream stream(*file);
    return CalcStream(Class, stream, stream.Size(), Protection, Format);
}

// ---------------------------------------------------------------------------
// THash_MD4: the family's buffering and padding, and MD4's compression

THash_MD4::~THash_MD4() {
    ProtectFill(FDigest, 0, sizeof FDigest);
    ProtectFill(FBuffer, 0, sizeof FBuffer);
}

void THash_MD4::TestVector() { throw platform::Exception("THash_MD4.TestVector not implemented 28"); }

void THash_MD4::Init() {
    ProtectFill(FBuffer, 0, sizeof FBuffer);
    static constexpr uint32_t kStart[10] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0,
                                            0x76543210, 0xFEDCBA98, 0x89ABCDEF, 0x01234567, 0x3C2D1E0F};
    std::memcpy(FDigest, kStart, sizeof FDigest);
    FCount = 0;
}

void THash_MD4::Calc(const void* Data, int DataSize) {
    if (DataSize <= 0) return;
    const auto* p = static_cast<const uint8_t*>(Data);
    size_t left = static_cast<size_t>(DataSize);
    const size_t pending = static_cast<size_t>(FCount % 64);
    FCount += left;
    if (pending > 0) {
        const size_t take = std::min(left, 64 - pending);
        std::memcpy(FBuffer + pending, p, take);
        p += take;
        left -= take;
        if (pending + take < 64) return;
        HashBlock(FBuffer);
    }
    for (; left >= 64; left -= 64, p += 64) HashBlock(p);
    if (left > 0) std::memcpy(FBuffer, p, left);
}

void THash_MD4::Done() {
    const size_t i = static_cast<size_t>(FCount % 64);
    FBuffer[i] = 0x80;
    std::memset(FBuffer + i + 1, 0, 63 - i);
    if (i + 1 > 56) {
        HashBlock(FBuffer);
        std::memset(FBuffer, 0, 64);
    }
    // The full 64-bit bit length, so long messages hash as the published functions.
    const uint64_t bits = FCount * 8;
    StoreLE32(FBuffer + 56, static_cast<uint32_t>(bits));
    StoreLE32(FBuffer + 60, static_cast<uint32_t>(bits >> 32));
    HashBlock(FBuffer);
    ProtectFill(FBuffer, 0, sizeof FBuffer);
}

uint8_t* THash_MD4::DigestKey() { return reinterpret_cast<uint8_t*>(FDigest); }

namespace {

inline uint32_t Rol(uint32_t X, unsigned S) { return (X << S) | (X >> (32 - S)); }

void LoadWords(const uint8_t* Block, uint32_t X[16]) {
    for (int i = 0; i < 16; ++i) X[i] = LoadLE32(Block + 4 * i);
}

}  // namespace

void THash_MD4::HashBlock(const uint8_t* Block) {
    uint32_t X[16];
    LoadWords(Block, X);
    uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
    auto F = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
    auto G = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
    auto H = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
    static constexpr unsigned kS1[4] = {3, 7, 11, 19}, kS2[4] = {3, 5, 9, 13}, kS3[4] = {3, 9, 11, 15};
    static constexpr int kR2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static constexpr int kR3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    auto step = [](uint32_t& w, uint32_t f, uint32_t x, uint32_t k, unsigned s) { w = Rol(w + f + x + k, s); };
    for (int i = 0; i < 16; i += 4) {
        step(a, F(b, c, d), X[i], 0, kS1[0]);
        step(d, F(a, b, c), X[i + 1], 0, kS1[1]);
        step(c, F(d, a, b), X[i + 2], 0, kS1[2]);
        step(b, F(c, d, a), X[i + 3], 0, kS1[3]);
    }
    for (int i = 0; i < 16; i += 4) {
        step(a, G(b, c, d), X[kR2[i]], 0x5A827999, kS2[0]);
        step(d, G(a, b, c), X[kR2[i + 1]], 0x5A827999, kS2[1]);
        step(c, G(d, a, b), X[kR2[i + 2]], 0x5A827999, kS2[2]);
        step(b, G(c, d, a), X[kR2[i + 3]], 0x5A827999, kS2[3]);
    }
    for (int i = 0; i < 16; i += 4) {
        step(a, H(b, c, d), X[kR3[i]], 0x6ED9EBA1, kS3[0]);
        step(d, H(a, b, c), X[kR3[i + 1]], 0x6ED9EBA1, kS3[1]);
        step(c, H(d, a, b), X[kR3[i + 2]], 0x6ED9EBA1, kS3[2]);
        step(b, H(c, d, a), X[kR3[i + 3]], 0x6ED9EBA1, kS3[3]);
    }
    FDigest[0] += a;
    FDigest[1] += b;
    FDigest[2] += c;
    FDigest[3] += d;
    ProtectFill(X, 0, sizeof X);
}

// ---------------------------------------------------------------------------
// RIPEMD-128 and RIPEMD-256: two parallel lines of four rounds

namespace {

constexpr int kRipeR[64] = {0, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                            7, 4, 13, 1,  10, 6,  15, 3,  12, 0,  9,  5,  2,  14, 11, 8,
                            3, 10, 14, 4, 9,  15, 8,  1,  2,  7,  0,  6,  13, 11, 5,  12,
                            1, 9, 11, 10, 0,  8,  12, 4,  13, 3,  7,  15, 14, 5,  6,  2};
constexpr int kRipeR2[64] = {5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                             6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                             15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                             8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
constexpr unsigned kRipeS[64] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9, 8,
                                 7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                                 11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                                 11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr unsigned kRipeS2[64] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                                  9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                                  9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                                  15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
constexpr uint32_t kRipeK[4] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
constexpr uint32_t kRipeK2[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

inline uint32_t RipeF(int Round, uint32_t X, uint32_t Y, uint32_t Z) {
    switch (Round) {
        case 0: return X ^ Y ^ Z;
        case 1: return (X & Y) | (~X & Z);
        case 2: return (X | ~Y) ^ Z;
        default: return (X & Z) | (Y & ~Z);
    }
}

struct RipeLine {
    uint32_t a, b, c, d;
};

// One step of the left (right: mirrored function order) line.
inline void RipeStep(RipeLine& L, int J, bool Right, const uint32_t X[16]) {
    const int round = J / 16;
    const uint32_t f = Right ? RipeF(3 - round, L.b, L.c, L.d) : RipeF(round, L.b, L.c, L.d);
    const uint32_t k = Right ? kRipeK2[round] : kRipeK[round];
    const uint32_t x = X[Right ? kRipeR2[J] : kRipeR[J]];
    const uint32_t t = Rol(L.a + f + x + k, Right ? kRipeS2[J] : kRipeS[J]);
    L.a = L.d;
    L.d = L.c;
    L.c = L.b;
    L.b = t;
}

}  // namespace

void THash_RipeMD128::TestVector() { throw platform::Exception("THash_RipeMD128.TestVector not implemented 30"); }

void THash_RipeMD128::HashBlock(const uint8_t* Block) {
    uint32_t X[16];
    LoadWords(Block, X);
    RipeLine l{FDigest[0], FDigest[1], FDigest[2], FDigest[3]};
    RipeLine r = l;
    for (int j = 0; j < 64; ++j) {
        RipeStep(l, j, false, X);
        RipeStep(r, j, true, X);
    }
    const uint32_t t = FDigest[1] + l.c + r.d;
    FDigest[1] = FDigest[2] + l.d + r.a;
    FDigest[2] = FDigest[3] + l.a + r.b;
    FDigest[3] = FDigest[0] + l.b + r.c;
    FDigest[0] = t;
    ProtectFill(X, 0, sizeof X);
}

void THash_RipeMD256::TestVector() { throw platform::Exception("THash_RipeMD256.TestVector not implemented 31"); }

void THash_RipeMD256::Init() {
    THash_MD4::Init();
    static constexpr uint32_t kStart[10] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0x76543210,
                                            0xFEDCBA98, 0x89ABCDEF, 0x01234567, 0x01234567, 0x3C2D1E0F};
    std::memcpy(FDigest, kStart, sizeof FDigest);
}

void THash_RipeMD256::HashBlock(const uint8_t* Block) {
    uint32_t X[16];
    LoadWords(Block, X);
    RipeLine l{FDigest[0], FDigest[1], FDigest[2], FDigest[3]};
    RipeLine r{FDigest[4], FDigest[5], FDigest[6], FDigest[7]};
    for (int j = 0; j < 64; ++j) {
        RipeStep(l, j, false, X);
        RipeStep(r, j, true, X);
        // After each round the two lines trade one word.
        switch (j) {
            case 15: std::swap(l.a, r.a); break;
            case 31: std::swap(l.b, r.b); break;
            case 47: std::swap(l.c, r.c); break;
            case 63: std::swap(l.d, r.d); break;
            default: break;
        }
    }
    FDigest[0] += l.a;
    FDigest[1] += l.b;
    FDigest[2] += l.c;
    FDigest[3] += l.d;
    FDigest[4] += r.a;
    FDigest[5] += r.b;
    FDigest[6] += r.c;
    FDigest[7] += r.d;
    ProtectFill(X, 0, sizeof X);
}
