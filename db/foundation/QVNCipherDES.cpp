// DES and the two triple DES classes. The permutations are applied through
// tables built once from the published bit lists.
#include <cstring>

#include "QVNCipher.h"
#include "QVNCipherBlocks.h"

namespace {

// Entries are 1-based positions counted from the most significant bit. The first entry, 58, makes
// the top output bit take bit 64 - 58 = 6 of the input word.
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// No multiple of 8 is listed, so the lowest bit of each key byte never reaches the round keys: two
// keys that differ only there give the same cipher.
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// Positions here count within the 56-bit value formed by the two key halves, not within the
// original key.
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, the width of each key half, so after sixteen rounds both halves are
// back where they started.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box is four rows of sixteen stored one after another, so an entry is found at row * 16 +
// column.
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7, 0, 15, 7,  4,  14, 2,  13, 1,  10, 6, 12, 11,
     9,  5,  3,  8, 4,  1,  14, 8,  13, 6,  2,  11, 15, 12, 9, 7, 3, 10, 5,  0,  15, 12, 8,  2,  4,  9, 1,  7,
     5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0,  5, 10, 3, 13, 4,  7,  15, 2,  8,  14, 12, 0, 1, 10,
     6,  9,  11, 5,  0,  14, 7,  11, 10, 4, 13, 1,  5,  8,  12, 6, 9, 3,  2,  15, 13, 8,  10, 1,  3,  15, 4, 2,
     11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2, 8, 13, 7, 0,  9,  3,  4,  6,  10, 2,  8, 5,  14,
     12, 11, 15, 1, 13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2, 12, 5, 10, 14, 7,  1,  10, 13, 0,  6,  9, 8,  7,
     4,  15, 14, 3, 11, 5,  2,  12},
    {7,  13, 14, 3,  0, 6,  9,  10, 1,  2,  8, 5,  11, 12, 4,  15, 13, 8,  11, 5, 6, 15, 0,  3,  4,  7, 2,  12,
     1,  10, 14, 9,  10, 6, 9,  0,  12, 11, 7, 13, 15, 1,  3,  14, 5,  2,  8,  4, 3, 15, 0,  6,  10, 1, 13, 8,
     9,  4,  5,  11, 12, 7, 2,  14},
    {2,  12, 4,  1,  7, 10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9, 14, 11, 2,  12, 4,  7,  13, 1, 5,  0, 15, 10,
     3,  9,  8,  6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9, 12, 5, 6,  3,  0,  14, 11, 8,  12, 7, 1,  14, 2, 13,
     6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4, 2, 7,  12, 9,  5,  6,  1, 13, 14,
     0,  11, 3,  8,  9, 14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6, 4,  3,  2,  12, 9, 5,  15, 10,
     11, 14, 1,  7,  6, 0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9, 7,  5,  10, 6,  1, 13, 0, 11, 7, 4,  9,  1,  10, 14, 3, 5, 12,
     2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7, 14, 10, 15, 6,  8, 0,  5, 9,  2, 6,  11, 13, 8,  1,  4, 10, 7,
     9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7, 1, 15, 13, 8,  10, 3,  7,  4,  12, 5, 6,  11,
     0,  14, 9,  2, 7,  11, 4,  1,  9,  12, 14, 2, 0,  6,  10, 13, 15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13,
     15, 12, 9,  0, 3,  5,  6,  11}};

// SP joins each S-box with the permutation kP that follows it, so a round needs only eight
// lookups. IP and FP hold the initial permutation and its inverse.
struct DesTables {
    uint32_t SP[8][64];
    uint64_t IP[8][256];
    uint64_t FP[8][256];

    DesTables() {
        uint8_t fp[64];
        // Inverts kIP by swapping index and value: kIP[0] is 58, so fp[57] becomes 1 and the bit
        // that IP moved from place 58 to place 1 goes back.
        for (int j = 0; j < 64; ++j) fp[kIP[j] - 1] = static_cast<uint8_t>(j + 1);
        Permutation(kIP, IP);
        Permutation(fp, FP);
        for (int i = 0; i < 8; ++i)
            for (int v = 0; v < 64; ++v) {
                // The outer two bits of v choose the row and the inner four the column. For v = 37
                // (100101) that is row 3, column 2, which in the first box holds 8.
                const int row = ((v >> 4) & 2) | (v & 1);
                const int col = (v >> 1) & 15;
                // Box i fills the i-th nibble from the top. The 8 from the first box becomes
                // 0x80000000, and since kP lists position 1 at index 8, the loop below turns it
                // into 0x00800000.
                const uint32_t pre = uint32_t{kS[i][row * 16 + col]} << (28 - 4 * i);
                uint32_t out = 0;
                for (int j = 0; j < 32; ++j)
                    if (pre & (0x80000000u >> (kP[j] - 1))) out |= 0x80000000u >> j;
                SP[i][v] = out;
            }
    }

    // A 64-bit permutation (output bit j takes input bit list[j], 1 = most
    // significant) as eight byte-indexed tables.
    static void Permutation(const uint8_t* List, uint64_t (&Table)[8][256]) {
        for (int b = 0; b < 8; ++b)
            for (int v = 0; v < 256; ++v) {
                // Places v as byte b of an otherwise zero word, with byte 0 the most significant;
                // Apply must split its input the same way.
                const uint64_t in = uint64_t(v) << (56 - 8 * b);
                uint64_t out = 0;
                for (int j = 0; j < 64; ++j)
                    if (in & (uint64_t{1} << (64 - List[j]))) out |= uint64_t{1} << (63 - j);
                Table[b][v] = out;
            }
    }

    // A permutation sends different input bytes to different output bits, so the eight partial
    // results never overlap and can simply be ORed together.
    static uint64_t Apply(const uint64_t (&Table)[8][256], uint64_t X) {
        uint64_t out = 0;
        for (int b = 0; b < 8; ++b) out |= Table[b][(X >> (56 - 8 * b)) & 0xFF];
        return out;
    }
};

const DesTables& Tables() {
    // Built on the first call and shared afterwards; the language makes concurrent first callers
    // wait until the one construction is finished.
    static const DesTables t;
    return t;
}

uint64_t LoadBE64(const uint8_t* P) { return (uint64_t{LoadBE32(P)} << 32) | LoadBE32(P + 4); }
void StoreBE64(uint8_t* P, uint64_t V) {
    StoreBE32(P, static_cast<uint32_t>(V >> 32));
    StoreBE32(P + 4, static_cast<uint32_t>(V));
}

}  // namespace

// Writes sixteen groups of eight bytes, each byte holding six key bits for one S-box. Key8 must
// supply 8 bytes and Schedule128 must have room for 128.
void DesKeySchedule(const uint8_t* Key8, bool Decrypt, uint8_t* Schedule128) {
    const uint64_t key = LoadBE64(Key8);
    uint64_t cd = 0;
    for (int j = 0; j < 56; ++j)
        if (key & (uint64_t{1} << (64 - kPC1[j]))) cd |= uint64_t{1} << (55 - j);
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF;
    uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
    for (int r = 0; r < 16; ++r) {
        for (int s = 0; s < kShifts[r]; ++s) {
            // A rotation within 28 bits: the shift by 27 brings the top bit round to the bottom,
            // and the mask drops the bit pushed out above.
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        const uint64_t both = (uint64_t{c} << 28) | d;
        uint64_t k = 0;
        for (int j = 0; j < 48; ++j)
            if (both & (uint64_t{1} << (56 - kPC2[j]))) k |= uint64_t{1} << (47 - j);
        // Decryption is the same network with the round keys reversed, so only the slot changes:
        // round 0 is stored in group 15.
        uint8_t* out = Schedule128 + 8 * (Decrypt ? 15 - r : r);
        // Splits the 48-bit round key from the top, so out[0] takes bits 47 to 42 and lines up
        // with the first S-box.
        for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>((k >> (42 - 6 * i)) & 63);
    }
    ProtectFill(&cd, 0, sizeof cd);
}

// Works in place, and the schedule alone decides whether it encrypts or decrypts.
void DesCryptBlock(const uint8_t* Schedule128, uint8_t* Block8) {
    const DesTables& t = Tables();
    const uint64_t x = DesTables::Apply(t.IP, LoadBE64(Block8));
    uint32_t l = static_cast<uint32_t>(x >> 32), r = static_cast<uint32_t>(x);
    for (int round = 0; round < 16; ++round) {
        const uint8_t* k = Schedule128 + 8 * round;
        // For box 0 the rotation by 31 brings the last bit of r in front of its first five. The
        // counts run up to 59, so ROLN32 has to take them modulo 32.
        uint32_t f = 0;
        // Six input bits per S-box, the expansion's overlap taken by rotation.
        for (int i = 0; i < 8; ++i) f |= t.SP[i][((ROLN32(r, 4 * i + 31) >> 26) & 63) ^ k[i]];
        const uint32_t next = l ^ f;
        l = r;
        r = next;
    }
    // The halves go out with r first, undoing the swap of the last round. Without this, running
    // the reversed schedule would not restore the block.
    StoreBE64(Block8, DesTables::Apply(t.FP, (uint64_t{r} << 32) | l));
}

// Context: the encryption schedule, then the decryption schedule.
void TCipher_1DES::Init(const void* Key, int Size, const void* IVector) {
    PrepareInit(Size);
    // Starts as zeros, so a short key is padded: five key bytes are followed by three zero bytes.
    // Size must not exceed 8 when the copy runs.
    uint8_t key[8] = {};
    if (Size > 0) std::memcpy(key, Key, static_cast<size_t>(Size));
    DesKeySchedule(key, false, User());
    DesKeySchedule(key, true, User() + 128);
    ProtectFill(key, 0, sizeof key);
    SetupVector(IVector);
}

void TCipher_1DES::EncodeBlock(uint8_t* Block) { DesCryptBlock(User(), Block); }
void TCipher_1DES::DecodeBlock(uint8_t* Block) { DesCryptBlock(User() + 128, Block); }

// Six schedules: E K1, D K2, E K3 for encryption, D K3, E K2, D K1 for
// decryption. A 16-byte key leaves K3 as zero bytes, as stored files expect.
void TCipher_3DES::Init(const void* Key, int Size, const void* IVector) {
    PrepareInit(Size);
    uint8_t key[24] = {};
    if (Size > 0) std::memcpy(key, Key, static_cast<size_t>(Size));
    // Six slots of 128 bytes, 768 in all. The block methods find their schedules by these offsets,
    // so the order of the slots must not change.
    uint8_t* s = User();
    DesKeySchedule(key, false, s);
    DesKeySchedule(key + 8, true, s + 128);
    DesKeySchedule(key + 16, false, s + 256);
    DesKeySchedule(key + 16, true, s + 384);
    DesKeySchedule(key + 8, false, s + 512);
    DesKeySchedule(key, true, s + 640);
    ProtectFill(key, 0, sizeof key);
    SetupVector(IVector);
}

// With three equal keys the middle decryption cancels the first encryption, and the result is that
// of single DES.
void TCipher_3DES::EncodeBlock(uint8_t* Block) {
    for (int i = 0; i < 3; ++i) DesCryptBlock(User() + 128 * i, Block);
}

void TCipher_3DES::DecodeBlock(uint8_t* Block) {
    // Slots 3 to 5 already hold the inverse steps in the order they must run, so the loop counts
    // upwards here too.
    for (int i = 3; i < 6; ++i) DesCryptBlock(User() + 128 * i, Block);
}

namespace {

// Trades the second half of the first DES block with the first half of the
// second; the third block stays out of the exchange.
void ExchangeWords12(uint8_t* Block) {
    // Doing the exchange twice restores the block, so encryption and decryption can share it.
    uint8_t t[4];
    std::memcpy(t, Block + 4, 4);
    std::memcpy(Block + 4, Block + 8, 4);
    std::memcpy(Block + 8, t, 4);
}

// Handles 24 bytes as three separate DES blocks under one schedule; only ExchangeWords12 carries
// data from one block to another.
void ThreeBlocks(const uint8_t* Schedule, uint8_t* Block) {
    for (int b = 0; b < 24; b += 8) DesCryptBlock(Schedule, Block + b);
}

}  // namespace

void TCipher_3TDES::EncodeBlock(uint8_t* Block) {
    ThreeBlocks(User(), Block);
    ExchangeWords12(Block);
    ThreeBlocks(User() + 128, Block);
    ExchangeWords12(Block);
    ThreeBlocks(User() + 256, Block);
}

// Undoes the layers last to first, using the slots that hold D K3, E K2 and D K1, with the same
// exchange between them.
void TCipher_3TDES::DecodeBlock(uint8_t* Block) {
    ThreeBlocks(User() + 384, Block);
    ExchangeWords12(Block);
    ThreeBlocks(User() + 512, Block);
    ExchangeWords12(Block);
    ThreeBlocks(User() + 640, Block);
}
