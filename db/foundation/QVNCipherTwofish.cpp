// Twofish. The fixed permutations q0 and q1 are built from their published
// nibble tables; the key-dependent S-boxes are folded with the MDS matrix
// into four tables of words at keying time.
#include <cstring>

#include "QVNCipher.h"
#include "QVNCipherBlocks.h"

namespace {

// Indexed by permutation, then by nibble table, then by input nibble.
constexpr uint8_t kQT[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}}};

// Indexed by row, then column. The constructor below reads it by columns, so that one input byte
// yields a whole output word.
constexpr uint8_t kMDS[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};
// Condenses eight key bytes into four. Its products are reduced by 0x14D, while those with kMDS
// use 0x169; the two must not be mixed up.
constexpr uint8_t kRS[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                               {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                               {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                               {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

struct TwofishTables {
    uint8_t Q[2][256];
    uint32_t MDS[4][256];  // column j of the MDS matrix times a byte

    TwofishTables() {
        for (int q = 0; q < 2; ++q)
            for (int x = 0; x < 256; ++x) {
                auto ror4 = [](int v) { return ((v >> 1) | (v << 3)) & 15; };
                int a = x >> 4, b = x & 15;
                // Masking 8 * a to four bits keeps only the lowest bit of a, moved to the top of
                // the nibble.
                int a1 = a ^ b, b1 = (a ^ ror4(b) ^ (8 * a)) & 15;
                int a2 = kQT[q][0][a1], b2 = kQT[q][1][b1];
                int a3 = a2 ^ b2, b3 = (a2 ^ ror4(b2) ^ (8 * a2)) & 15;
                int a4 = kQT[q][2][a3], b4 = kQT[q][3][b3];
                // The nibbles change places on output. For q = 0 and x = 0, a4 is 9 and b4 is 0xA,
                // so the entry is 0xA9.
                Q[q][x] = static_cast<uint8_t>(16 * b4 + a4);
            }
        for (int j = 0; j < 4; ++j)
            for (int x = 0; x < 256; ++x) {
                uint32_t w = 0;
                for (int i = 0; i < 4; ++i) w |= uint32_t{GfMul(kMDS[i][j], static_cast<uint8_t>(x), 0x169)} << (8 * i);
                MDS[j][x] = w;
            }
    }
};

const TwofishTables& Tables() {
    static const TwofishTables t;
    return t;
}

uint8_t ByteOf(uint32_t W, int I) { return static_cast<uint8_t>(W >> (8 * I)); }

// The byte chain of h through q0/q1 and the key words L[0..k-1], for byte
// position i (before the MDS matrix).
uint8_t HByte(const TwofishTables& T, int I, uint8_t Y, const uint32_t* L, int K) {
    // Which permutation each stage uses, per byte position, from the outside in.
    static constexpr int kStage4[4] = {1, 0, 0, 1};
    static constexpr int kStage3[4] = {1, 1, 0, 0};
    static constexpr int kStage2[4] = {0, 1, 0, 1};
    static constexpr int kStage1[4] = {0, 0, 1, 1};
    static constexpr int kStage0[4] = {1, 0, 1, 0};
    // Longer keys add stages in front: K = 4 runs all of them, K = 3 skips this one, and K = 2
    // uses just L[1] and L[0].
    if (K == 4) Y = T.Q[kStage4[I]][Y] ^ ByteOf(L[3], I);
    if (K >= 3) Y = T.Q[kStage3[I]][Y] ^ ByteOf(L[2], I);
    Y = T.Q[kStage2[I]][Y] ^ ByteOf(L[1], I);
    Y = T.Q[kStage1[I]][Y] ^ ByteOf(L[0], I);
    return T.Q[kStage0[I]][Y];
}

// Each byte of X passes through its own chain and then its matrix column; XORing the four columns
// completes the matrix product.
uint32_t H(const TwofishTables& T, uint32_t X, const uint32_t* L, int K) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) out ^= T.MDS[i][HByte(T, i, ByteOf(X, i), L, K)];
    return out;
}

}  // namespace

// Context: K[0..39], then the four key-dependent tables.
void TwofishKeySchedule(const uint8_t* Key, int KeyLen, bool PublishedOddSubkey, uint32_t* Context) {
    const TwofishTables& t = Tables();
    // Counts 8-byte key groups. KeyLen has to be 16, 24 or 32: HByte reads at least two words, and
    // the arrays below hold four.
    const int k = KeyLen / 8;
    uint32_t Me[4], Mo[4], S[4];
    for (int i = 0; i < k; ++i) {
        // Even key words feed the A values and odd ones the B values of the subkeys.
        Me[i] = LoadLE32(Key + 8 * i);
        Mo[i] = LoadLE32(Key + 8 * i + 4);
        uint32_t s = 0;
        for (int r = 0; r < 4; ++r) {
            uint8_t v = 0;
            for (int c = 0; c < 8; ++c) v ^= GfMul(kRS[r][c], Key[8 * i + c], 0x14D);
            s |= uint32_t{v} << (8 * r);
        }
        S[k - 1 - i] = s;  // the S words are used in reverse order
    }
    uint32_t* K = Context;
    for (int i = 0; i < 20; ++i) {
        // The multiplication repeats the counter in all four bytes: for i = 19, A uses 0x26262626
        // and B uses 0x27272727.
        const uint32_t A = H(t, 2u * i * 0x01010101u, Me, k);
        const uint32_t B = ROLN32(H(t, (2u * i + 1) * 0x01010101u, Mo, k), 8);
        K[2 * i] = A + B;
        // The two formats differ only in the odd subkeys. With A = 0 and B = 4, the published one
        // rotates 8 and the stored one rotates 2.
        K[2 * i + 1] = ROLN32(A + (PublishedOddSubkey ? 2 * B : B >> 1), 9);
    }
    // The four tables take 1024 words after the 40 subkeys, so Context must hold 1064 words.
    uint32_t* SB = Context + 40;
    for (int i = 0; i < 4; ++i)
        for (int x = 0; x < 256; ++x) SB[256 * i + x] = t.MDS[i][HByte(t, i, static_cast<uint8_t>(x), S, k)];
    ProtectFill(Me, 0, sizeof Me);
    ProtectFill(Mo, 0, sizeof Mo);
    ProtectFill(S, 0, sizeof S);
}

namespace {

// Gives the same result as H would with the S words, but from tables filled at keying time, so a
// block needs no chain of permutations.
inline uint32_t G(const uint32_t* SB, uint32_t X) {
    return SB[X & 0xFF] ^ SB[256 + ((X >> 8) & 0xFF)] ^ SB[512 + ((X >> 16) & 0xFF)] ^ SB[768 + (X >> 24)];
}

}  // namespace

void TwofishEncryptBlock(const uint32_t* Context, uint8_t* Block) {
    const uint32_t* K = Context;
    const uint32_t* SB = Context + 40;
    uint32_t r0 = LoadLE32(Block) ^ K[0], r1 = LoadLE32(Block + 4) ^ K[1];
    uint32_t r2 = LoadLE32(Block + 8) ^ K[2], r3 = LoadLE32(Block + 12) ^ K[3];
    // Each pass does two rounds with the halves in exchanged roles, which saves swapping them. The
    // subkey index runs from 8 to 39.
    for (int round = 0; round < 16; round += 2) {
        uint32_t t0 = G(SB, r0), t1 = G(SB, ROLN32(r1, 8));
        // One word is rotated after the XOR and its partner before it. Decryption has to mirror
        // both orders exactly.
        r2 = RORN32(r2 ^ (t0 + t1 + K[2 * round + 8]), 1);
        r3 = ROLN32(r3, 1) ^ (t0 + 2 * t1 + K[2 * round + 9]);
        t0 = G(SB, r2);
        t1 = G(SB, ROLN32(r3, 8));
        r0 = RORN32(r0 ^ (t0 + t1 + K[2 * round + 10]), 1);
        r1 = ROLN32(r1, 1) ^ (t0 + 2 * t1 + K[2 * round + 11]);
    }
    // The output begins with r2 and r3 because the last round's exchange of halves is undone; K[4]
    // to K[7] are kept for this step.
    StoreLE32(Block, r2 ^ K[4]);
    StoreLE32(Block + 4, r3 ^ K[5]);
    StoreLE32(Block + 8, r0 ^ K[6]);
    StoreLE32(Block + 12, r1 ^ K[7]);
}

void TwofishDecryptBlock(const uint32_t* Context, uint8_t* Block) {
    const uint32_t* K = Context;
    const uint32_t* SB = Context + 40;
    uint32_t r2 = LoadLE32(Block) ^ K[4], r3 = LoadLE32(Block + 4) ^ K[5];
    uint32_t r0 = LoadLE32(Block + 8) ^ K[6], r1 = LoadLE32(Block + 12) ^ K[7];
    for (int round = 14; round >= 0; round -= 2) {
        uint32_t t0 = G(SB, r2), t1 = G(SB, ROLN32(r3, 8));
        // Reverses the encryption step by rotating the other way before the XOR. r2 and r3 still
        // hold the values encryption used here, so t0 and t1 come out the same.
        r0 = ROLN32(r0, 1) ^ (t0 + t1 + K[2 * round + 10]);
        r1 = RORN32(r1 ^ (t0 + 2 * t1 + K[2 * round + 11]), 1);
        // r0 and r1 must be restored first, as their earlier values were the input when r2 and r3
        // were changed.
        t0 = G(SB, r0);
        t1 = G(SB, ROLN32(r1, 8));
        r2 = ROLN32(r2, 1) ^ (t0 + t1 + K[2 * round + 8]);
        r3 = RORN32(r3 ^ (t0 + 2 * t1 + K[2 * round + 9]), 1);
    }
    StoreLE32(Block, r0 ^ K[0]);
    StoreLE32(Block + 4, r1 ^ K[1]);
    StoreLE32(Block + 8, r2 ^ K[2]);
    StoreLE32(Block + 12, r3 ^ K[3]);
}

void TCipher_Twofish::Init(const void* Key, int Size, const void* IVector) {
    PrepareInit(Size);
    uint8_t key[32] = {};
    if (Size > 0) std::memcpy(key, Key, static_cast<size_t>(Size));
    // Rounds the key up to the next accepted length, with zero bytes filling the gap: 20 bytes
    // become 24, and an empty key becomes 16 zeros.
    const int length = Size <= 16 ? 16 : Size <= 24 ? 24 : 32;
    // Passing false selects the stored form of the odd subkeys, so data from this class does not
    // match published Twofish.
    TwofishKeySchedule(key, length, false, Context());
    ProtectFill(key, 0, sizeof key);
    SetupVector(IVector);
}

void TCipher_Twofish::EncodeBlock(uint8_t* Block) { TwofishEncryptBlock(Context(), Block); }
void TCipher_Twofish::DecodeBlock(uint8_t* Block) { TwofishDecryptBlock(Context(), Block); }
