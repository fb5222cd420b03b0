#pragma once
// The protection base under the engine's ciphers and hashes (chained coding of
// buffers, streams, files and texts), the byte-to-text formats with their
// registry by id, and the small bit and byte helpers the algorithms share.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "platform/os/Exception.h"
#include "platform/os/Stream.h"

// ---------------------------------------------------------------------------
// Small helpers

// Fills memory in a way the optimiser cannot drop, for wiping keys and state
// before the memory is reused or freed.
inline void ProtectFill(void* P, int Value, size_t Size) {
    if (Size == 0) return;
    std::memset(P, Value, Size);
    __asm__ __volatile__("" : : "r"(P) : "memory");
}

// Dest := I1 xor I2, byte by byte; any of the three may be the same buffer.
void XorBytes(const void* I1, const void* I2, int Size, void* Dest);

inline uint32_t ROL32(uint32_t Value) { return (Value << 1) | (Value >> 31); }
inline uint32_t ROR32(uint32_t Value) { return (Value >> 1) | (Value << 31); }
inline uint32_t ROLN32(uint32_t Value, unsigned Shift) {
    Shift &= 31;
    return Shift == 0 ? Value : (Value << Shift) | (Value >> (32 - Shift));
}
inline uint32_t RORN32(uint32_t Value, unsigned Shift) {
    Shift &= 31;
    return Shift == 0 ? Value : (Value >> Shift) | (Value << (32 - Shift));
}
inline uint32_t ByteSwap32(uint32_t Value) { return __builtin_bswap32(Value); }

// The difference of the first differing bytes, 0 when the Size bytes are equal.
int CompareBytes(const void* P1, const void* P2, int Size);

inline uint32_t LoadLE32(const uint8_t* P) {
    uint32_t v;
    std::memcpy(&v, P, 4);
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) v = ByteSwap32(v);
    return v;
}
inline void StoreLE32(uint8_t* P, uint32_t V) {
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) V = ByteSwap32(V);
    std::memcpy(P, &V, 4);
}
inline uint32_t LoadBE32(const uint8_t* P) {
    return (uint32_t{P[0]} << 24) | (uint32_t{P[1]} << 16) | (uint32_t{P[2]} << 8) | P[3];
}
inline void StoreBE32(uint8_t* P, uint32_t V) {
    P[0] = static_cast<uint8_t>(V >> 24);
    P[1] = static_cast<uint8_t>(V >> 16);
    P[2] = static_cast<uint8_t>(V >> 8);
    P[3] = static_cast<uint8_t>(V);
}

// ---------------------------------------------------------------------------
// Protection base

enum TPAction : uint8_t { paEncode = 0, paDecode = 1, paScramble = 2, paCalc = 3, paWipe = 4 };

// A set of actions, one bit each.
class TPActions {
public:
    constexpr TPActions() = default;
    constexpr TPActions(std::initializer_list<TPAction> Actions) {
        for (TPAction a : Actions) bits_ |= Bit(a);
    }
    static constexpr TPActions All() { return {paEncode, paDecode, paScramble, paCalc, paWipe}; }
    constexpr bool Contains(TPAction A) const { return (bits_ & Bit(A)) != 0; }
    constexpr bool operator==(const TPActions&) const = default;

private:
    static constexpr uint8_t Bit(TPAction A) { return static_cast<uint8_t>(1u << A); }
    uint8_t bits_ = 0;
};

class EProtection : public platform::Exception {
public:
    using Exception::Exception;
};

class EStringFormat : public platform::Exception {
public:
    using Exception::Exception;
};

class TProtection;

// An owning link to a reference-counted protection. Protections live on the
// heap and go away when the last link to them is dropped.
template <class T>
class TRef {
public:
    TRef() = default;
    TRef(std::nullptr_t) {}
    explicit TRef(T* P) : p_(P) {
        if (p_) p_->AddRef();
    }
    TRef(const TRef& O) : TRef(O.p_) {}
    TRef(TRef&& O) noexcept : p_(std::exchange(O.p_, nullptr)) {}
    template <class U>
    TRef(const TRef<U>& O) : TRef(static_cast<T*>(O.get())) {}
    template <class U>
    TRef(TRef<U>&& O) noexcept : p_(O.release()) {}
    ~TRef() { reset(); }
    TRef& operator=(TRef O) noexcept {
        std::swap(p_, O.p_);
        return *this;
    }
    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    // Hands the reference over to the caller.
    T* release() { return std::exchange(p_, nullptr); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

template <class T, class... Args>
TRef<T> MakeProtection(Args&&... AArgs) {
    return TRef<T>(new T(std::forward<Args>(AArgs)...));
}

// The process-wide progress report of the stream operations: (Sender, done,
// total), ending with (0, 0). The engine itself never sets it.
using TProtectionProgress = std::function<void(TProtection* Sender, int64_t Current, int64_t Maximal)>;
void SetProtectionProgress(TProtectionProgress Progress);
TProtectionProgress GetProtectionProgress();

class TProtection {
public:
    explicit TProtection(TProtection* AProtection = nullptr);
    TProtection(const TProtection&) = delete;
    TProtection& operator=(const TProtection&) = delete;

    int AddRef();
    // Frees the object when the count drops to 0.
    int Release();
    int RefCount() const { return FRefCount; }

    TProtection* Protection() const { return FProtection.get(); }
    // Raises EProtection when the chain from AProtection leads back here.
    void SetProtection(TProtection* AProtection);

    TPActions Actions() const { return FActions; }
    void SetActions(TPActions AActions) { FActions = AActions; }

    virtual void CodeBegin(TPAction Action);
    virtual void CodeEnd(TPAction Action);
    virtual void CodeChunk(void* Buffer, int Size, TPAction Action);
    // Dest nullptr or Source itself codes in place; DataSize < 0 means all of
    // Source from its start. paCalc reads only.
    virtual void CodeStream(platform::TStream* Source, platform::TStream* Dest, int64_t DataSize,
                            TPAction Action);
    // In place when the names are equal (ignoring case) or Dest is blank.
    virtual void CodeFile(const std::string& Source, const std::string& Dest, TPAction Action);
    virtual std::string CodeString(const std::string& Source, TPAction Action, int Format);
    virtual int CodeBuffer(void* Buffer, int BufferSize, TPAction Action);

    [[noreturn]] static void Identity();

protected:
    virtual ~TProtection();

private:
    int FRefCount = 0;
    TRef<TProtection> FProtection;
    TPActions FActions = TPActions::All();
};

// ---------------------------------------------------------------------------
// Text formats of bytes

constexpr int DefaultTextFormatId = 4196;

// One kind of text form of bytes. The kinds are stateless singletons.
class TStringFormat {
public:
    virtual ~TStringFormat() = default;
    // Text in the format to bytes.
    virtual std::string ToStr(const char* Value, int Len) const;
    // Bytes to text in the format.
    virtual std::string StrTo(const char* Value, int Len) const;
    virtual std::string Name() const;
    virtual int Format() const;
    virtual bool IsValid(const char* Value, int Len, bool ToStr) const;

    static const TStringFormat& Instance();
};

class TStringFormat_HEX : public TStringFormat {
public:
    std::string ToStr(const char* Value, int Len) const override;
    std::string StrTo(const char* Value, int Len) const override;
    std::string Name() const override;
    int Format() const override;
    bool IsValid(const char* Value, int Len, bool ToStr) const override;
    // The 16 digits (64 and the pad for Base64); kinds without one raise.
    virtual const char* CharTable() const;

    static const TStringFormat_HEX& Instance();
};

class TStringFormat_HEXL : public TStringFormat_HEX {
public:
    std::string Name() const override;
    int Format() const override;
    const char* CharTable() const override;

    static const TStringFormat_HEXL& Instance();
};

class TStringFormat_MIME64 : public TStringFormat_HEX {
public:
    std::string ToStr(const char* Value, int Len) const override;
    std::string StrTo(const char* Value, int Len) const override;
    std::string Name() const override;
    int Format() const override;
    const char* CharTable() const override;

    static const TStringFormat_MIME64& Instance();
};

class TStringFormat_UU : public TStringFormat {
public:
    std::string ToStr(const char* Value, int Len) const override;
    std::string StrTo(const char* Value, int Len) const override;
    std::string Name() const override;
    int Format() const override;
    bool IsValid(const char* Value, int Len, bool ToStr) const override;
    virtual const char* CharTable() const;

    static const TStringFormat_UU& Instance();
};

class TStringFormat_XX : public TStringFormat_UU {
public:
    std::string Name() const override;
    int Format() const override;
    const char* CharTable() const override;

    static const TStringFormat_XX& Instance();
};

// The registered kind of that id (-1: the default), or nullptr.
const TStringFormat* FindTextFormat(int Format);
// Registers each kind: one whose id is already registered replaces it, the
// others are appended. Meant for start-up.
void RegisterTextFormats(std::initializer_list<const TStringFormat*> Formats);

// Len < 0 means up to the first zero byte. Format 0 or a nil Value give "".
std::string BytesToFormatText(const void* Value, int Len, int Format);
std::string FormatTextToBytes(const void* Value, int Len, int Format);
inline std::string BytesToFormatText(const std::string& Value, int Format) {
    return BytesToFormatText(Value.data(), static_cast<int>(Value.size()), Format);
}
inline std::string FormatTextToBytes(const std::string& Value, int Format) {
    return FormatTextToBytes(Value.data(), static_cast<int>(Value.size()), Format);
}
