// Checksums of the storage's page-sized buffers.
//
// A buffer's CRC is its bit string, first bit of the first byte highest,
// times x^32 modulo the polynomial. Sixteen bytes loaded little-endian hold
// that string's next 128 coefficients, bit i standing for x^(127 - i) of the
// block. Four such blocks are kept side by side and each carried 512 bits
// further with every 64 bytes: its upper half times x^575 and its lower half
// times x^511, modulo the polynomial, make a value the same modulo it (the
// carry-less product of two halves stands one degree lower than the block's
// frame, hence the 1 less). The four end as one block, whose 16 bytes and
// the tail then take the plain byte-wise route.
#include "db/storage/QVNStorageCRC.h"

#include <cstring>

#include "db/foundation/QVNCompression.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// CalculateCRC32 in pieces its Int32 length takes.
uint32_t PlainCRC(uint32_t Value, const uint8_t* Bytes, size_t Length) {
    constexpr size_t kMostAtOnce = size_t{1} << 30;
    while (Length > 0) {
        const size_t step = Length < kMostAtOnce ? Length : kMostAtOnce;
        Value = CalculateCRC32(Value, Bytes, static_cast<int32_t>(step));
        Bytes += step;
        Length -= step;
    }
    return Value;
}

#if defined(__x86_64__)

// x^Power modulo the polynomial (x^32 + 0x04C11DB7), in the usual bit
// order: bit k is x^k.
constexpr uint32_t PowerOfX(int Power) {
    uint64_t value = 1;
    for (int i = 0; i < Power; ++i) {
        value <<= 1;
        if (value & (uint64_t{1} << 32)) value ^= 0x104C11DB7ull;
    }
    return static_cast<uint32_t>(value);
}

// A factor of degree below 32 as a half of the 128-bit frame takes it: bit
// i of the 64 stands for x^(63 - i).
constexpr uint64_t AsHalf(uint32_t Poly) {
    uint64_t half = 0;
    for (int k = 0; k < 32; ++k)
        if (Poly & (uint32_t{1} << k)) half |= uint64_t{1} << (63 - k);
    return half;
}

// The factors that carry a block 512 and 128 bits on: its low half (the
// higher coefficients) first, then its high half.
constexpr uint64_t kBy512Low = AsHalf(PowerOfX(512 + 64 - 1));
constexpr uint64_t kBy512High = AsHalf(PowerOfX(512 - 1));
constexpr uint64_t kBy128Low = AsHalf(PowerOfX(128 + 64 - 1));
constexpr uint64_t kBy128High = AsHalf(PowerOfX(128 - 1));

__attribute__((target("sse2,pclmul"))) inline __m128i Carry(__m128i Block, __m128i Factors) {
    return _mm_xor_si128(_mm_clmulepi64_si128(Block, Factors, 0x00), _mm_clmulepi64_si128(Block, Factors, 0x11));
}

__attribute__((target("sse2,pclmul"))) uint32_t CarrylessCRC(uint32_t Value, const uint8_t* Bytes,
                                                               size_t Length) {
    // Called with 64 bytes or more. The start value stands for the first
    // 32 bits of the string.
    const __m128i by512 = _mm_set_epi64x(static_cast<long long>(kBy512High), static_cast<long long>(kBy512Low));
    const __m128i by128 = _mm_set_epi64x(static_cast<long long>(kBy128High), static_cast<long long>(kBy128Low));
    const auto load = [](const uint8_t* At) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(At)); };
    __m128i a = _mm_xor_si128(load(Bytes), _mm_cvtsi32_si128(static_cast<int>(Value)));
    __m128i b = load(Bytes + 16);
    __m128i c = load(Bytes + 32);
    __m128i d = load(Bytes + 48);
    Bytes += 64;
    Length -= 64;
    for (; Length >= 64; Bytes += 64, Length -= 64) {
        a = _mm_xor_si128(Carry(a, by512), load(Bytes));
        b = _mm_xor_si128(Carry(b, by512), load(Bytes + 16));
        c = _mm_xor_si128(Carry(c, by512), load(Bytes + 32));
        d = _mm_xor_si128(Carry(d, by512), load(Bytes + 48));
    }
    __m128i x = _mm_xor_si128(Carry(a, by128), b);
    x = _mm_xor_si128(Carry(x, by128), c);
    x = _mm_xor_si128(Carry(x, by128), d);
    for (; Length >= 16; Bytes += 16, Length -= 16) x = _mm_xor_si128(Carry(x, by128), load(Bytes));
    uint8_t last[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x);
    return PlainCRC(PlainCRC(0, last, sizeof last), Bytes, Length);
}

bool HasCarryless() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return has;
}

#endif

}  // namespace

uint32_t StorageCRC32Plain(uint32_t StartValue, const void* Buffer, size_t Length) {
    return PlainCRC(StartValue, static_cast<const uint8_t*>(Buffer), Length);
}

uint32_t StorageCRC32(uint32_t StartValue, const void* Buffer, size_t Length) {
#if defined(__x86_64__)
    if (Length >= 64 && HasCarryless()) return CarrylessCRC(StartValue, static_cast<const uint8_t*>(Buffer), Length);
#endif
    return PlainCRC(StartValue, static_cast<const uint8_t*>(Buffer), Length);
}
