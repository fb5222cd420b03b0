#pragma once
// The block functions and key schedules under the cipher classes. The stored
// format departs from the published Rijndael-256 key expansion and from one
// Twofish subkey formula; each schedule takes the choice as a parameter so the
// published form can be built and checked against its published examples.
#include <cstdint>

// Product of a and b in GF(2^8) modulo the polynomial poly (with its x^8 bit).
constexpr uint8_t GfMul(uint8_t A, uint8_t B, unsigned Poly) {
    unsigned r = 0, x = A;
    for (; B; B >>= 1) {
        if (B & 1) r ^= x;
        x <<= 1;
        if (x & 0x100) x ^= Poly;
    }
    return static_cast<uint8_t>(r);
}

// Rijndael with a 128-bit block. Nk key words (4, 6 or 8) from Key; Nk + 6
// rounds; Enc and Dec receive 4 * (Nk + 7) words each, written as big-endian
// column words. PublishedNk8 selects the AES-256 expansion for Nk = 8.
void RijndaelExpandKey(const uint8_t* Key, int Nk, bool PublishedNk8, uint32_t* Enc, uint32_t* Dec);
void RijndaelEncryptBlock(const uint32_t* Enc, int Rounds, uint8_t* Block);
void RijndaelDecryptBlock(const uint32_t* Dec, int Rounds, uint8_t* Block);

// DES: a 16-round schedule of 8 six-bit subkey pieces per round (128 bytes),
// for encryption or decryption.
void DesKeySchedule(const uint8_t* Key8, bool Decrypt, uint8_t* Schedule128);
void DesCryptBlock(const uint8_t* Schedule128, uint8_t* Block8);

// Twofish: Context receives 40 subkeys and 4 key-dependent tables of 256
// words (1064 words). KeyLen is 16, 24 or 32 bytes of Key.
// PublishedOddSubkey selects K(2i+1) = ROL(A + 2B, 9) instead of the stored
// format's ROL(A + (B shr 1), 9).
void TwofishKeySchedule(const uint8_t* Key, int KeyLen, bool PublishedOddSubkey, uint32_t* Context);
void TwofishEncryptBlock(const uint32_t* Context, uint8_t* Block);
void TwofishDecryptBlock(const uint32_t* Context, uint8_t* Block);
