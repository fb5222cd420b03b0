// Rijndael with a 128-bit block, table driven. The tables are derived once
// from the field arithmetic that defines the cipher.
#include <cstring>

#include "QVNCipher.h"
#include "QVNCipherBlocks.h"

namespace {

// Te and Td join the byte substitution with the column mixing, so a full round costs four lookups
// and four XORs per column.
struct RijndaelTables {
    uint8_t S[256];
    uint8_t InvS[256];
    uint32_t Te[4][256];
    uint32_t Td[4][256];

    RijndaelTables() {
        uint8_t exp[256], log[256] = {};
        uint8_t x = 1;
        // Powers of 3 run through all 255 nonzero bytes before repeating, so this fills exp and
        // log for every value except 0, which has no logarithm.
        for (int i = 0; i < 255; ++i) {
            exp[i] = x;
            log[x] = static_cast<uint8_t>(i);
            x = static_cast<uint8_t>(x ^ Mul2(x));  // times the generator 3
        }
        exp[255] = exp[0];
        for (int a = 0; a < 256; ++a) {
            // The inverse of a has the logarithm 255 - log[a]. The modulo matters for a = 1, where
            // log is 0 and the index must wrap from 255 to 0.
            const uint8_t inv = a == 0 ? 0 : exp[(255 - log[a]) % 255];
            uint8_t s = inv;
            // XORs the inverse with its rotations by 1 to 4 bits. For a = 1 that gives 0x1F, and
            // adding 0x63 makes S[1] = 0x7C.
            for (int k = 1; k <= 4; ++k) s ^= static_cast<uint8_t>((inv << k) | (inv >> (8 - k)));
            s ^= 0x63;
            S[a] = s;
            InvS[s] = static_cast<uint8_t>(a);
        }
        // Multiplies by adding logarithms. Zero needs its own case because log[0] is only a
        // filler.
        auto mul = [&](uint8_t a, uint8_t b) -> uint32_t {
            return (a == 0 || b == 0) ? 0u : exp[(log[a] + log[b]) % 255];
        };
        for (int a = 0; a < 256; ++a) {
            const uint8_t s = S[a];
            // One substituted byte times the matrix column 2, 1, 1, 3, top byte first. For a = 0,
            // S is 0x63 and the word is 0xC66363A5.
            const uint32_t e = (mul(s, 2) << 24) | (uint32_t{s} << 16) | (uint32_t{s} << 8) | mul(s, 3);
            const uint8_t si = InvS[a];
            const uint32_t d = (mul(si, 14) << 24) | (mul(si, 9) << 16) | (mul(si, 13) << 8) | mul(si, 11);
            for (int t = 0; t < 4; ++t) {
                // The other matrix columns are byte rotations of the first, so table t serves the
                // byte that stands t places from the top of a word.
                Te[t][a] = RORN32(e, 8 * t);
                Td[t][a] = RORN32(d, 8 * t);
            }
        }
    }

    // Doubling in the field: a bit shifted out at the top is folded back as 0x1B, so 0x80 becomes
    // 0x1B.
    static uint8_t Mul2(uint8_t V) { return static_cast<uint8_t>((V << 1) ^ ((V & 0x80) ? 0x1B : 0)); }

    uint32_t SubWord(uint32_t W) const {
        return (uint32_t{S[W >> 24]} << 24) | (uint32_t{S[(W >> 16) & 0xFF]} << 16) |
               (uint32_t{S[(W >> 8) & 0xFF]} << 8) | S[W & 0xFF];
    }
    // Td applies the inverse substitution before its multiplication. Looking up S first cancels
    // that and leaves the inverse column mixing alone.
    uint32_t InvMixColumn(uint32_t W) const {
        return Td[0][S[W >> 24]] ^ Td[1][S[(W >> 16) & 0xFF]] ^ Td[2][S[(W >> 8) & 0xFF]] ^ Td[3][S[W & 0xFF]];
    }
};

const RijndaelTables& Tables() {
    static const RijndaelTables t;
    return t;
}

}  // namespace

// Nk is the key length in words: 4, 6 or 8. Enc and Dec each receive 4 * (Nk + 7) words, which is
// 44, 52 or 60. PublishedNk8 matters only when Nk is 8.
void RijndaelExpandKey(const uint8_t* Key, int Nk, bool PublishedNk8, uint32_t* Enc, uint32_t* Dec) {
    const RijndaelTables& t = Tables();
    const int rounds = Nk + 6;
    const int total = 4 * (rounds + 1);
    for (int i = 0; i < Nk; ++i) Enc[i] = LoadBE32(Key + 4 * i);
    uint8_t rcon = 1;
    if (Nk < 8) {
        for (int i = Nk; i < total; ++i) {
            uint32_t temp = Enc[i - 1];
            if (i % Nk == 0) {
                temp = t.SubWord(ROLN32(temp, 8)) ^ (uint32_t{rcon} << 24);
                // Doubling in the field keeps the constant within a byte: with Nk = 4 it goes from
                // 0x80 to 0x1B and then 0x36.
                rcon = RijndaelTables::Mul2(rcon);
            }
            Enc[i] = Enc[i - Nk] ^ temp;
        }
    } else {
        // Groups of eight words, each from the one before. The stored format
        // chains all of w1..w7 in the first pass; the published one w1..w3.
        const int firstPassEnd = PublishedNk8 ? 3 : 7;
        uint32_t w[8];
        std::memcpy(w, Enc, sizeof w);
        for (int base = 8; base < total; base += 8) {
            w[0] ^= t.SubWord(ROLN32(w[7], 8)) ^ (uint32_t{rcon} << 24);
            rcon = RijndaelTables::Mul2(rcon);
            // With an end of 7, w[4] to w[7] are chained here and changed again below. The two
            // formats therefore agree up to Enc[11] and can first differ at Enc[12].
            for (int i = 1; i <= firstPassEnd; ++i) w[i] ^= w[i - 1];
            w[4] ^= t.SubWord(w[3]);
            for (int i = 5; i < 8; ++i) w[i] ^= w[i - 1];
            // The last group is cut short: 60 words are needed, so the group at base 56 stores
            // only four of its eight.
            for (int i = 0; i < 8 && base + i < total; ++i) Enc[base + i] = w[i];
        }
        ProtectFill(w, 0, sizeof w);
    }
    // Decryption keys: the rounds in reverse order, inner ones through InvMixColumns.
    for (int r = 0; r <= rounds; ++r)
        for (int c = 0; c < 4; ++c) {
            const uint32_t k = Enc[4 * (rounds - r) + c];
            // The first and last keys stay as they are because no column mixing lies between them
            // and the block. The inner ones need the inverse mixing since decryption adds them
            // after its Td lookups.
            Dec[4 * r + c] = (r == 0 || r == rounds) ? k : t.InvMixColumn(k);
        }
}

// Rounds must match the key expansion, since it decides which words of Enc serve as the last round
// key.
void RijndaelEncryptBlock(const uint32_t* Enc, int Rounds, uint8_t* Block) {
    const RijndaelTables& t = Tables();
    uint32_t s0 = LoadBE32(Block) ^ Enc[0], s1 = LoadBE32(Block + 4) ^ Enc[1];
    uint32_t s2 = LoadBE32(Block + 8) ^ Enc[2], s3 = LoadBE32(Block + 12) ^ Enc[3];
    for (int r = 1; r < Rounds; ++r) {
        Enc += 4;
        // Taking successive bytes from s0, s1, s2 and s3 performs the row shift. All four results
        // go to temporaries because each one reads the whole old state.
        const uint32_t t0 = t.Te[0][s0 >> 24] ^ t.Te[1][(s1 >> 16) & 0xFF] ^ t.Te[2][(s2 >> 8) & 0xFF] ^
                            t.Te[3][s3 & 0xFF] ^ Enc[0];
        const uint32_t t1 = t.Te[0][s1 >> 24] ^ t.Te[1][(s2 >> 16) & 0xFF] ^ t.Te[2][(s3 >> 8) & 0xFF] ^
                            t.Te[3][s0 & 0xFF] ^ Enc[1];
        const uint32_t t2 = t.Te[0][s2 >> 24] ^ t.Te[1][(s3 >> 16) & 0xFF] ^ t.Te[2][(s0 >> 8) & 0xFF] ^
                            t.Te[3][s1 & 0xFF] ^ Enc[2];
        const uint32_t t3 = t.Te[0][s3 >> 24] ^ t.Te[1][(s0 >> 16) & 0xFF] ^ t.Te[2][(s1 >> 8) & 0xFF] ^
                            t.Te[3][s2 & 0xFF] ^ Enc[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    Enc += 4;
    // The last round has no column mixing, so it uses plain S bytes in the same shifted order
    // instead of Te.
    auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
        return ((uint32_t{t.S[a >> 24]} << 24) | (uint32_t{t.S[(b >> 16) & 0xFF]} << 16) |
                (uint32_t{t.S[(c >> 8) & 0xFF]} << 8) | t.S[d & 0xFF]) ^
               k;
    };
    StoreBE32(Block, last(s0, s1, s2, s3, Enc[0]));
    StoreBE32(Block + 4, last(s1, s2, s3, s0, Enc[1]));
    StoreBE32(Block + 8, last(s2, s3, s0, s1, Enc[2]));
    StoreBE32(Block + 12, last(s3, s0, s1, s2, Enc[3]));
}

void RijndaelDecryptBlock(const uint32_t* Dec, int Rounds, uint8_t* Block) {
    const RijndaelTables& t = Tables();
    uint32_t s0 = LoadBE32(Block) ^ Dec[0], s1 = LoadBE32(Block + 4) ^ Dec[1];
    uint32_t s2 = LoadBE32(Block + 8) ^ Dec[2], s3 = LoadBE32(Block + 12) ^ Dec[3];
    for (int r = 1; r < Rounds; ++r) {
        Dec += 4;
        // The columns are taken in the order s0, s3, s2, s1, which shifts the rows back the
        // opposite way from encryption.
        const uint32_t t0 = t.Td[0][s0 >> 24] ^ t.Td[1][(s3 >> 16) & 0xFF] ^ t.Td[2][(s2 >> 8) & 0xFF] ^
                            t.Td[3][s1 & 0xFF] ^ Dec[0];
        const uint32_t t1 = t.Td[0][s1 >> 24] ^ t.Td[1][(s0 >> 16) & 0xFF] ^ t.Td[2][(s3 >> 8) & 0xFF] ^
                            t.Td[3][s2 & 0xFF] ^ Dec[1];
        const uint32_t t2 = t.Td[0][s2 >> 24] ^ t.Td[1][(s1 >> 16) & 0xFF] ^ t.Td[2][(s0 >> 8) & 0xFF] ^
                            t.Td[3][s3 & 0xFF] ^ Dec[2];
        const uint32_t t3 = t.Td[0][s3 >> 24] ^ t.Td[1][(s2 >> 16) & 0xFF] ^ t.Td[2][(s1 >> 8) & 0xFF] ^
                            t.Td[3][s0 & 0xFF] ^ Dec[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    Dec += 4;
    auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
        return ((uint32_t{t.InvS[a >> 24]} << 24) | (uint32_t{t.InvS[(b >> 16) & 0xFF]} << 16) |
                (uint32_t{t.InvS[(c >> 8) & 0xFF]} << 8) | t.InvS[d & 0xFF]) ^
               k;
    };
    StoreBE32(Block, last(s0, s3, s2, s1, Dec[0]));
    StoreBE32(Block + 4, last(s1, s0, s3, s2, Dec[1]));
    StoreBE32(Block + 8, last(s2, s1, s0, s3, Dec[2]));
    StoreBE32(Block + 12, last(s3, s2, s1, s0, Dec[3]));
}

// Context: 60 encryption words, then 60 decryption words.
void TCipher_Rijndael::Init(const void* Key, int Size, const void* IVector) {
    PrepareInit(Size);
    // The unused tail stays zero and counts as key: a 20-byte key is expanded as 24 bytes with
    // four zeros at the end. Size must not exceed 32 at the copy.
    uint8_t key[32] = {};
    if (Size > 0) std::memcpy(key, Key, static_cast<size_t>(Size));
    FRounds = Size <= 16 ? 10 : Size <= 24 ? 12 : 14;
    // Passing false selects the stored key format, which changes results only for keys over 24
    // bytes. Offset 60 is fixed by the longest schedule, so shorter ones leave a gap before the
    // decryption words.
    RijndaelExpandKey(key, FRounds - 6, false, Context(), Context() + 60);
    ProtectFill(key, 0, sizeof key);
    SetupVector(IVector);
}

void TCipher_Rijndael::EncodeBlock(uint8_t* Block) { RijndaelEncryptBlock(Context(), FRounds, Block); }

void TCipher_Rijndael::DecodeBlock(uint8_t* Block) { RijndaelDecryptBlock(Context() + 60, FRounds, Block); }
