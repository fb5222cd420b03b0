// Blowfish. Its start tables are the fractional hexadecimal digits of pi,
// computed once here (pi = 16 atan(1/5) - 4 atan(1/239) in fixed point)
// rather than carried as a thousand-word constant.
#include <cstring>
#include <vector>

#include "QVNCipher.h"

namespace {

constexpr int kPWords = 18;
constexpr int kSWords = 4 * 256;
// 18 + 1024 = 1042 words, or 4168 bytes, which must match the context size GetSizes reports for
// Blowfish.
constexpr int kPiWords = kPWords + kSWords;

// Fixed point: limb 0 the integer part, then 32-bit fraction limbs.
class Fixed {
public:
    explicit Fixed(size_t Limbs) : v_(Limbs, 0) {}
    static Fixed One(size_t Limbs) {
        Fixed f(Limbs);
        f.v_[0] = 1;
        return f;
    }
    // Long division from the top limb down. The remainder stays below D, so each quotient fits 32
    // bits. D must not be 0, and the result is truncated.
    void Divide(uint32_t D) {
        uint64_t rem = 0;
        for (uint32_t& limb : v_) {
            const uint64_t cur = (rem << 32) | limb;
            limb = static_cast<uint32_t>(cur / D);
            rem = cur % D;
        }
    }
    // Carries run upward from the lowest limb, and one out of limb 0 is lost, so the integer part
    // must stay below 2^32.
    void Multiply(uint32_t M) {
        uint64_t carry = 0;
        for (size_t i = v_.size(); i-- > 0;) {
            const uint64_t cur = uint64_t{v_[i]} * M + carry;
            v_[i] = static_cast<uint32_t>(cur);
            carry = cur >> 32;
        }
    }
    // Both numbers need the same limb count, since O is indexed by this one's size.
    void Add(const Fixed& O) {
        uint64_t carry = 0;
        for (size_t i = v_.size(); i-- > 0;) {
            const uint64_t cur = uint64_t{v_[i]} + O.v_[i] + carry;
            v_[i] = static_cast<uint32_t>(cur);
            carry = cur >> 32;
        }
    }
    // Expects O to be no larger than this value, as there is no sign. A limb of 0 minus 1 becomes
    // FFFFFFFF with a borrow of 1.
    void Subtract(const Fixed& O) {
        int64_t borrow = 0;
        for (size_t i = v_.size(); i-- > 0;) {
            int64_t cur = int64_t{v_[i]} - O.v_[i] - borrow;
            borrow = cur < 0 ? 1 : 0;
            if (cur < 0) cur += int64_t{1} << 32;
            v_[i] = static_cast<uint32_t>(cur);
        }
    }
    bool IsZero() const {
        for (uint32_t limb : v_)
            if (limb) return false;
        return true;
    }
    uint32_t Limb(size_t I) const { return v_[I]; }

private:
    std::vector<uint32_t> v_;
};

// Sums 1/X - 1/(3X^3) + 1/(5X^5) and so on, with term holding 1/X^(2k+1). It ends when truncation
// brings term to zero, so X must be at least 2, and X * X must fit 32 bits (239 gives 57121).
Fixed ArcTanInverse(uint32_t X, size_t Limbs) {
    Fixed sum(Limbs);
    Fixed term = Fixed::One(Limbs);
    term.Divide(X);
    for (uint32_t k = 0; !term.IsZero(); ++k) {
        Fixed part = term;
        part.Divide(2 * k + 1);
        if (k % 2 == 0)
            sum.Add(part);
        else
            sum.Subtract(part);
        term.Divide(X * X);
    }
    return sum;
}

struct PiDigits {
    uint32_t Words[kPiWords];

    PiDigits() {
        const size_t limbs = 1 + kPiWords + 4;  // a few guard limbs absorb the rounding of each term
        Fixed pi = ArcTanInverse(5, limbs);
        pi.Multiply(16);
        Fixed b = ArcTanInverse(239, limbs);
        b.Multiply(4);
        pi.Subtract(b);
        // Skips limb 0, the integer 3, so Words[0] is 243F6A88.
        for (int i = 0; i < kPiWords; ++i) Words[i] = pi.Limb(static_cast<size_t>(i) + 1);
    }
};

const PiDigits& Pi() {
    // Computed on first use and then shared by later key setups.
    static const PiDigits p;
    return p;
}

// A view that owns nothing: both pointers lead into the cipher's context, and Init rewrites the
// tables through them.
struct BlowfishContext {
    uint32_t* S;  // 4 x 256
    uint32_t* P;  // 18

    uint32_t F(uint32_t X) const {
        return ((S[X >> 24] + S[256 + ((X >> 16) & 0xFF)]) ^ S[512 + ((X >> 8) & 0xFF)]) + S[768 + (X & 0xFF)];
    }
    void Encrypt(uint32_t& L, uint32_t& R) const {
        // Two rounds per turn with L and R trading roles save a swap in each round. The closing
        // swap leaves the halves as Decrypt takes them, which walks P from 17 down to 0.
        for (int i = 0; i < 16; i += 2) {
            L ^= P[i];
            R ^= F(L);
            R ^= P[i + 1];
            L ^= F(R);
        }
        L ^= P[16];
        R ^= P[17];
        std::swap(L, R);
    }
    void Decrypt(uint32_t& L, uint32_t& R) const {
        for (int i = 17; i > 1; i -= 2) {
            L ^= P[i];
            R ^= F(L);
            R ^= P[i - 1];
            L ^= F(R);
        }
        L ^= P[1];
        R ^= P[0];
        std::swap(L, R);
    }
};

}  // namespace

// Context: the four S-boxes, then the P-array.
void TCipher_Blowfish::Init(const void* Key, int Size, const void* IVector) {
    PrepareInit(Size);
    uint32_t* ctx = Context();
    const PiDigits& pi = Pi();
    // The context stores S before P, whereas the pi digits fill P first.
    BlowfishContext c{ctx, ctx + kSWords};
    std::memcpy(c.P, pi.Words, kPWords * 4);
    std::memcpy(c.S, pi.Words + kPWords, kSWords * 4);
    // An empty key leaves the P-array as it is instead of cycling over nothing.
    if (Size > 0) {
        const auto* key = static_cast<const uint8_t*>(Key);
        int j = 0;
        for (int i = 0; i < kPWords; ++i) {
            uint32_t w = 0;
            for (int k = 0; k < 4; ++k) {
                // The key repeats over the 72 bytes of P: a 3-byte key abc gives the words abca,
                // bcab, cabc.
                w = (w << 8) | key[j];
                j = (j + 1) % Size;
            }
            c.P[i] ^= w;
        }
    }
    // l and r carry over through both loops, and each encryption already uses the entries replaced
    // before it, so neither the order of the loops nor their steps may change. They make 9 + 512
    // encryptions.
    uint32_t l = 0, r = 0;
    for (int i = 0; i < kPWords; i += 2) {
        c.Encrypt(l, r);
        c.P[i] = l;
        c.P[i + 1] = r;
    }
    for (int i = 0; i < kSWords; i += 2) {
        c.Encrypt(l, r);
        c.S[i] = l;
        c.S[i + 1] = r;
    }
    // Has to come last, since a null IVector makes it call EncodeBlock with these tables.
    SetupVector(IVector);
}

void TCipher_Blowfish::EncodeBlock(uint8_t* Block) {
    uint32_t* ctx = Context();
    const BlowfishContext c{ctx, ctx + kSWords};
    uint32_t l = LoadBE32(Block), r = LoadBE32(Block + 4);
    c.Encrypt(l, r);
    StoreBE32(Block, l);
    StoreBE32(Block + 4, r);
}

void TCipher_Blowfish::DecodeBlock(uint8_t* Block) {
    uint32_t* ctx = Context();
    const BlowfishContext c{ctx, ctx + kSWords};
    uint32_t l = LoadBE32(Block), r = LoadBE32(Block + 4);
    c.Decrypt(l, r);
    StoreBE32(Block, l);
    StoreBE32(Block + 4, r);
}
