// Square: 16-byte block, 16-byte key, eight rounds. The state is four rows of
// four bytes, each row held as a little-endian word (byte j of the row in bits
// 8j..8j+7). A round is sigma(k) . pi . gamma . theta: theta mixes the bytes of
// each row, gamma substitutes every byte, pi transposes the state and sigma
// adds the round key; the cipher runs theta^-1 and sigma(k0) before its rounds.
//
// Moving theta over the key additions gives the table form used here:
//   x := in ^ theta(k0); x := theta(pi(gamma(x))) ^ theta(kt) for t = 1..7;
//   out := pi(gamma(x)) ^ k8.
// The inverse has the same shape with gamma^-1 and theta^-1 and the round keys
// k8, k7..k1, theta(k0), so one routine runs both directions.
#include <cstring>

#include "QVNCipher.h"
#include "QVNCipherBlocks.h"

namespace {

constexpr unsigned kPoly = 0x1F5;  // x^8 + x^7 + x^6 + x^5 + x^4 + x^2 + 1
constexpr int kRounds = 8;
constexpr int kRoundKeyWords = 4 * (kRounds + 1);

// theta multiplies each row by c(x) = 2 + x + x^2 + 3x^3 modulo x^4 + 1;
// coefficient k at index k.
constexpr uint8_t kTheta[4] = {0x02, 0x01, 0x01, 0x03};
constexpr uint8_t kInvTheta[4] = {0x0E, 0x09, 0x0D, 0x0B};

constexpr bool IsInverseOfTheta() {
    for (int m = 0; m < 4; ++m) {
        uint8_t v = 0;
        for (int k = 0; k < 4; ++k) v ^= GfMul(kTheta[k], kInvTheta[(m - k + 4) % 4], kPoly);
        if (v != (m == 0 ? 1 : 0)) return false;
    }
    return true;
}
static_assert(IsInverseOfTheta());

// gamma: inversion in GF(2^8), then the affine map of the cipher's
// definition: the image of each bit of the inverse, then the constant added.
constexpr uint8_t kAffineColumns[8] = {0x7F, 0xDA, 0xBC, 0x78, 0xF0, 0x60, 0xC0, 0x80};
constexpr uint8_t kAffineConstant = 0xB1;

uint8_t ByteOf(uint32_t W, int I) { return static_cast<uint8_t>(W >> (8 * I)); }

// One row times a polynomial modulo x^4 + 1: byte m is the sum over k of
// coef[k] * row[m - k].
uint32_t MixRow(uint32_t Row, const uint8_t (&Coef)[4]) {
    uint32_t out = 0;
    for (int m = 0; m < 4; ++m) {
        uint8_t v = 0;
        for (int k = 0; k < 4; ++k) v ^= GfMul(Coef[k], ByteOf(Row, (m - k + 4) % 4), kPoly);
        out |= uint32_t{v} << (8 * m);
    }
    return out;
}

// One direction: its substitution, and theta (or theta^-1) of a substituted
// byte standing at position j of a row.
struct Direction {
    uint8_t S[256];
    uint32_t T[4][256];
};

struct SquareTables {
    Direction Enc, Dec;

    SquareTables() {
        for (int a = 0; a < 256; ++a) {
            // a^254 is the inverse of a (and 0 for 0).
            uint8_t inv = 1, sq = static_cast<uint8_t>(a);
            for (int e = 254; e; e >>= 1) {
                if (e & 1) inv = GfMul(inv, sq, kPoly);
                sq = GfMul(sq, sq, kPoly);
            }
            uint8_t s = kAffineConstant;
            for (int bit = 0; bit < 8; ++bit)
                if (inv & (1 << bit)) s ^= kAffineColumns[bit];
            Enc.S[a] = s;
            Dec.S[s] = static_cast<uint8_t>(a);
        }
        for (int j = 0; j < 4; ++j)
            for (int a = 0; a < 256; ++a) {
                Enc.T[j][a] = MixRow(uint32_t{Enc.S[a]} << (8 * j), kTheta);
                Dec.T[j][a] = MixRow(uint32_t{Dec.S[a]} << (8 * j), kInvTheta);
            }
    }
};

const SquareTables& Tables() {
    static const SquareTables t;
    return t;
}

// Round key rows through theta, for the key additions theta was moved over.
// The encryption tables give theta of a byte once it is substituted, so the
// inverse substitution first leaves theta alone.
void StoreThetaKey(const uint32_t* K, uint32_t* Dest) {
    const SquareTables& t = Tables();
    for (int i = 0; i < 4; ++i) {
        uint32_t row = 0;
        for (int j = 0; j < 4; ++j) row ^= t.Enc.T[j][t.Dec.S[ByteOf(K[i], j)]];
        Dest[i] = row;
    }
}

// Enc and Dec receive 9 round keys of 4 rows each.
void SquareKeySchedule(const uint8_t* Key16, uint32_t* Enc, uint32_t* Dec) {
    uint32_t k[4];
    for (int i = 0; i < 4; ++i) k[i] = LoadLE32(Key16 + 4 * i);
    StoreThetaKey(k, Enc);
    StoreThetaKey(k, Dec + 4 * kRounds);
    uint32_t constant = 1;
    for (int t = 1; t <= kRounds; ++t) {
        // Row 0 takes row 3 rotated one byte towards its start, and the round constant.
        k[0] ^= RORN32(k[3], 8) ^ constant;
        k[1] ^= k[0];
        k[2] ^= k[1];
        k[3] ^= k[2];
        constant <<= 1;
        if (t < kRounds) {
            StoreThetaKey(k, Enc + 4 * t);
            std::memcpy(Dec + 4 * (kRounds - t), k, sizeof k);
        } else {
            std::memcpy(Enc + 4 * kRounds, k, sizeof k);
            std::memcpy(Dec, k, sizeof k);
        }
    }
    ProtectFill(k, 0, sizeof k);
}

void SquareCryptBlock(const Direction& D, const uint32_t* Rk, uint8_t* Block) {
    uint32_t x[4];
    for (int i = 0; i < 4; ++i) x[i] = LoadLE32(Block + 4 * i) ^ Rk[i];
    // Row i of pi(gamma(x)) holds at byte j the substituted byte i of row j.
    auto row = [&](int i) {
        return D.T[0][ByteOf(x[0], i)] ^ D.T[1][ByteOf(x[1], i)] ^ D.T[2][ByteOf(x[2], i)] ^
               D.T[3][ByteOf(x[3], i)] ^ Rk[i];
    };
    for (int r = 1; r < kRounds; ++r) {
        Rk += 4;
        const uint32_t y0 = row(0), y1 = row(1), y2 = row(2), y3 = row(3);
        x[0] = y0, x[1] = y1, x[2] = y2, x[3] = y3;
    }
    Rk += 4;
    for (int i = 0; i < 4; ++i) {
        const uint32_t row = uint32_t{D.S[ByteOf(x[0], i)]} | (uint32_t{D.S[ByteOf(x[1], i)]} << 8) |
                             (uint32_t{D.S[ByteOf(x[2], i)]} << 16) | (uint32_t{D.S[ByteOf(x[3], i)]} << 24);
        StoreLE32(Block + 4 * i, row ^ Rk[i]);
    }
}

}  // namespace

// Context: 36 encryption words, then 36 decryption words. A short key is
// padded with zero bytes to 16.
void TCipher_Square::Init(const void* Key, int Size, const void* IVector) {
    PrepareInit(Size);
    uint8_t key[16] = {};
    if (Size > 0) std::memcpy(key, Key, static_cast<size_t>(Size));
    SquareKeySchedule(key, Context(), Context() + kRoundKeyWords);
    ProtectFill(key, 0, sizeof key);
    SetupVector(IVector);
}

void TCipher_Square::EncodeBlock(uint8_t* Block) { SquareCryptBlock(Tables().Enc, Context(), Block); }

void TCipher_Square::DecodeBlock(uint8_t* Block) {
    SquareCryptBlock(Tables().Dec, Context() + kRoundKeyWords, Block);
}
