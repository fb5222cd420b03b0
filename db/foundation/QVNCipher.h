#pragma once
// The engine's block ciphers: a framework that keys a cipher from raw bytes or
// from a password through a hash and codes buffers of any length in one of
// eight chaining modes, and the cipher classes database files use.
//
// A keyed cipher returns to its fresh keyed state with Done alone, so callers
// may keep one per key. A cipher object holds chaining state and is used by one
// thread at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QVNDecUtil.h"
#include "QVNHash.h"

enum TCipherMode : uint8_t {
    cmCTS = 0,
    cmCBC = 1,
    cmCFB = 2,
    cmOFB = 3,
    cmECB = 4,
    cmCTSMAC = 5,
    cmCBCMAC = 6,
    cmCFBMAC = 7
};

class ECipherException : public platform::Exception {
public:
    ECipherException(int AErrorCode, std::string AMessage) : Exception(std::move(AMessage)), ErrorCode(AErrorCode) {}
    int ErrorCode;
};

class TCipher;

// What a class reference of the cipher family carries.
struct TCipherClass {
    const char* ClassName;
    int (*MaxKeySize)();
    // A new cipher, keyed from Password through the default hash unless it is empty.
    TRef<TCipher> (*Create)(const std::string& Password, TProtection* AProtection);
};

class TCipher : public TProtection {
public:
    // Creates, sizes, wipes and (for a non-empty password) keys a cipher of a class.
    template <class T>
    static TRef<T> Create(const std::string& Password = {}, TProtection* AProtection = nullptr) {
        TRef<T> c(new T(AProtection));
        c->Setup(Password);
        return c;
    }

    TCipherMode Mode() const { return FMode; }
    void SetMode(TCipherMode AMode) { FMode = AMode; }
    int KeySize() const { return FKeySize; }
    int BufSize() const { return FBufSize; }
    int UserSize() const { return FUserSize; }
    uint8_t* Vector() { return FVector.get(); }
    uint8_t* Feedback() { return FFeedback.get(); }
    // The key schedule ("context"), UserSize bytes.
    uint8_t* User() { return reinterpret_cast<uint8_t*>(FUser.get()); }
    bool Initialized() const { return (FFlags & 2) != 0; }
    bool HasHashKey() const { return (FFlags & 1) != 0; }

    const THashClass& HashClass() const { return *FHashClass; }
    // nullptr selects the default, RIPEMD-256.
    void SetHashClass(const THashClass* Value);
    THash& Hash();

    // Key from a password: its hash, cut to the key size. IVector nullptr
    // starts the chaining from E(FF..FF); Vector() keeps FF..FF.
    void InitKey(const std::string& Key, const void* IVector);
    // Key from raw bytes; Size is clamped to 0..KeySize.
    virtual void Init(const void* Key, int Size, const void* IVector) = 0;
    // Back to the keyed start: feedback := vector.
    virtual void Done();
    // Wipes key schedule and chaining state.
    virtual void Protect();

    void EncodeBuffer(const void* Source, void* Dest, int DataSize);
    void DecodeBuffer(const void* Source, void* Dest, int DataSize);

    virtual void EncodeBlock(uint8_t* Block) = 0;
    virtual void DecodeBlock(uint8_t* Block) = 0;
    [[noreturn]] virtual void TestVector();
    virtual const char* ClassName() const = 0;

    void CodeBegin(TPAction Action) override;
    void CodeEnd(TPAction Action) override;
    void CodeChunk(void* Buffer, int Size, TPAction Action) override;

    static int MaxKeySize() { return 0; }
    [[noreturn]] static void SelfTest(const TCipherClass& Class);

protected:
    explicit TCipher(TProtection* AProtection) : TProtection(AProtection) {}
    ~TCipher() override;

    virtual void GetSizes(int& ABufSize, int& AKeySize, int& AUserSize) const = 0;
    void SetFlagBit(int Index, bool Value);
    // Start of every Init: wipe, clamp Size.
    void PrepareInit(int& Size);
    // End of every Init: set the start vector and mark the cipher keyed.
    void SetupVector(const void* IVector);
    uint32_t* Context() { return FUser.get(); }

private:
    void Setup(const std::string& Password);
    void CheckInitialized() const;
    // The partial last block of the feedback modes: out := in xor E(F).
    void CodeTail(const uint8_t* In, uint8_t* Out, int R);

    TCipherMode FMode = cmCTS;
    TRef<THash> FHash;
    const THashClass* FHashClass = &THash_RipeMD256::Class;
    int FKeySize = 0;
    int FBufSize = 0;
    int FUserSize = 0;
    std::unique_ptr<uint8_t[]> FBuffer, FVector, FFeedback;
    std::unique_ptr<uint32_t[]> FUser;
    int FFlags = 0;
};

template <class T>
TRef<TCipher> CreateCipherOf(const std::string& Password, TProtection* AProtection) {
    return TCipher::Create<T>(Password, AProtection);
}

// The cipher list: "Name=Description" lines with their classes. An empty
// name stands for the class name after its first "_".
struct TCipherRegistryEntry {
    std::string Name;
    std::string Description;
    const TCipherClass* Class;
};
void AddCipherToRegistry(const TCipherClass& CipherClass, const std::string& Name, const std::string& Description);
std::vector<TCipherRegistryEntry> CipherRegistry();

// ---------------------------------------------------------------------------
// The cipher classes

#define QVN_CIPHER_CLASS_MEMBERS(Name)                                          \
public:                                                                         \
    [[noreturn]] void TestVector() override;                                    \
    const char* ClassName() const override { return #Name; }                    \
    static const TCipherClass Class;                                            \
                                                                                \
protected:                                                                      \
    template <class T>                                                          \
    friend TRef<T> TCipher::Create(const std::string&, TProtection*);           \
    void GetSizes(int& ABufSize, int& AKeySize, int& AUserSize) const override;

class TCipher_Rijndael : public TCipher {
    QVN_CIPHER_CLASS_MEMBERS(TCipher_Rijndael)

public:
    static int MaxKeySize() { return 32; }
    void Init(const void* Key, int Size, const void* IVector) override;
    void EncodeBlock(uint8_t* Block) override;
    void DecodeBlock(uint8_t* Block) override;
    int Rounds() const { return FRounds; }

protected:
    explicit TCipher_Rijndael(TProtection* AProtection) : TCipher(AProtection) {}
    int FRounds = 0;
};

class TCipher_Blowfish : public TCipher {
    QVN_CIPHER_CLASS_MEMBERS(TCipher_Blowfish)

public:
    static int MaxKeySize() { return 56; }
    void Init(const void* Key, int Size, const void* IVector) override;
    void EncodeBlock(uint8_t* Block) override;
    void DecodeBlock(uint8_t* Block) override;

protected:
    explicit TCipher_Blowfish(TProtection* AProtection) : TCipher(AProtection) {}
};

class TCipher_1DES : public TCipher {
    QVN_CIPHER_CLASS_MEMBERS(TCipher_1DES)

public:
    static int MaxKeySize() { return 8; }
    void Init(const void* Key, int Size, const void* IVector) override;
    void EncodeBlock(uint8_t* Block) override;
    void DecodeBlock(uint8_t* Block) override;

protected:
    explicit TCipher_1DES(TProtection* AProtection) : TCipher(AProtection) {}
};

class TCipher_3DES : public TCipher_1DES {
    QVN_CIPHER_CLASS_MEMBERS(TCipher_3DES)

public:
    static int MaxKeySize() { return 24; }
    void Init(const void* Key, int Size, const void* IVector) override;
    void EncodeBlock(uint8_t* Block) override;
    void DecodeBlock(uint8_t* Block) override;

protected:
    explicit TCipher_3DES(TProtection* AProtection) : TCipher_1DES(AProtection) {}
};

class TCipher_3TDES : public TCipher_3DES {
    QVN_CIPHER_CLASS_MEMBERS(TCipher_3TDES)

public:
    static int MaxKeySize() { return 24; }
    void EncodeBlock(uint8_t* Block) override;
    void DecodeBlock(uint8_t* Block) override;

protected:
    explicit TCipher_3TDES(TProtection* AProtection) : TCipher_3DES(AProtection) {}
};

class TCipher_Twofish : public TCipher {
    QVN_CIPHER_CLASS_MEMBERS(TCipher_Twofish)

public:
    static int MaxKeySize() { return 32; }
    void Init(const void* Key, int Size, const void* IVector) override;
    void EncodeBlock(uint8_t* Block) override;
    void DecodeBlock(uint8_t* Block) override;

protected:
    explicit TCipher_Twofish(TProtection* AProtection) : TCipher(AProtection) {}
};

class TCipher_Square : public TCipher {
    QVN_CIPHER_CLASS_MEMBERS(TCipher_Square)

public:
    static int MaxKeySize() { return 16; }
    void Init(const void* Key, int Size, const void* IVector) override;
    void EncodeBlock(uint8_t* Block) override;
    void DecodeBlock(uint8_t* Block) override;

protected:
    explicit TCipher_Square(TProtection* AProtection) : TCipher(AProtection) {}
};

#undef QVN_CIPHER_CLASS_MEMBERS
