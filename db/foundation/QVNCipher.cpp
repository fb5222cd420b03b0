/*
 * Keys a block cipher from raw bytes or a hashed password, codes buffers of any length with it in
 * the selected chaining mode, and keeps a locked list of cipher classes. Setup allocates the
 * buffers, a derived Init builds the key schedule between PrepareInit and SetupVector, and only
 * then do EncodeBuffer and DecodeBuffer accept data. Both run the derived block functions and
 * carry the chaining state in the feedback buffer from call to call, until Done copies the start
 * vector back. The CodeBegin, CodeChunk and CodeEnd overrides drive the same path for a
 * TProtection.
 */
#include "QVNCipher.h"

#include <algorithm>
#include <mutex>

namespace {

// Largest block of the family (the 24-byte triple DES block), for stack copies.
constexpr int kMaxBlock = 32;

}  // namespace

// An override of Protect can no longer run once the base destructor has started, so the call names
// this class's own version. The buffers still exist here, because members are destroyed after the
// body.
TCipher::~TCipher() { TCipher::Protect(); }

// Runs from Create once the object is complete: GetSizes and Init are virtual and would not reach
// the derived class from the base constructor.
void TCipher::Setup(const std::string& Password) {
    GetSizes(FBufSize, FKeySize, FUserSize);
    const size_t block = static_cast<size_t>(std::max(FBufSize, 1));
    FBuffer = std::make_unique<uint8_t[]>(block);
    FVector = std::make_unique<uint8_t[]>(block);
    FFeedback = std::make_unique<uint8_t[]>(block);
    // Rounds the byte count up to whole 32-bit words, with at least one word: 4168 bytes give 1042
    // words.
    FUser = std::make_unique<uint32_t[]>(static_cast<size_t>(std::max(FUserSize, 4) + 3) / 4);
    Protect();
    if (!Password.empty()) InitKey(Password, nullptr);
}

// Index is a bit position, not a mask: index 1 is the bit Initialized() tests as 2, and index 0 is
// the one HasHashKey() tests as 1.
void TCipher::SetFlagBit(int Index, bool Value) {
    if (Value)
        FFlags |= 1 << Index;
    else
        FFlags &= ~(1 << Index);
}

void TCipher::SetHashClass(const THashClass* Value) {
    if (!Value) Value = &THash_RipeMD256::Class;
    if (Value == FHashClass) return;
    // The old hash object belongs to the previous class. Dropping it makes the next Hash() call
    // create one of the new class, while choosing the same class again keeps the existing object.
    FHash.reset();
    FHashClass = Value;
}

THash& TCipher::Hash() {
    if (!FHash) FHash = FHashClass->Create(nullptr);
    return *FHash;
}

void TCipher::PrepareInit(int& Size) {
    SetFlagBit(1, false);
    Protect();
    // Runs after the wipe and changes the caller's variable, so the key schedule must use the
    // clamped Size. With a 32-byte key size, 40 becomes 32 and -1 becomes 0.
    Size = std::clamp(Size, 0, FKeySize);
}

// Needs the finished key schedule, because without an IVector it encrypts a block with it.
void TCipher::SetupVector(const void* IVector) {
    if (IVector) {
        // memcpy must not get overlapping ranges, so passing the cipher's own Vector() skips the
        // copy.
        if (IVector != FVector.get()) std::memcpy(FVector.get(), IVector, static_cast<size_t>(FBufSize));
    } else {
        // Protect left FF..FF in the vector, so it becomes E(FF..FF) here. Vector and feedback
        // then start equal, which lets Done restore this same start.
        EncodeBlock(FVector.get());
    }
    std::memcpy(FFeedback.get(), FVector.get(), static_cast<size_t>(FBufSize));
    SetFlagBit(1, true);
}

void TCipher::InitKey(const std::string& Key, const void* IVector) {
    THash& h = Hash();
    h.Init();
    h.Calc(Key.data(), static_cast<int>(Key.size()));
    h.Done();
    const int digestSize = h.GetDigestKeySize();
    // The shorter of digest and key size wins: a 32-byte digest gives an 8-byte key cipher its
    // first 8 bytes, and a 56-byte key cipher just 32.
    Init(h.DigestKey(), std::min(digestSize, FKeySize), IVector);
    // The digest must not stay readable in the hash object.
    EncodeBuffer(h.DigestKey(), h.DigestKey(), digestSize);
    // Encoding the digest moved the feedback, so it has to return to the start vector before real
    // data is coded.
    Done();
    // Set last, because Init goes through PrepareInit, whose Protect clears this flag.
    SetFlagBit(0, true);
}

void TCipher::Done() {
    const auto n = static_cast<size_t>(FBufSize);
    // The last feedback is kept in FBuffer before the reset. A second Done finds feedback and
    // vector equal and so leaves that saved copy alone.
    if (CompareBytes(FFeedback.get(), FVector.get(), FBufSize) != 0) {
        std::memcpy(FBuffer.get(), FFeedback.get(), n);
        std::memcpy(FFeedback.get(), FVector.get(), n);
    }
}

void TCipher::Protect() {
    SetFlagBit(0, false);
    SetFlagBit(1, false);
    const auto n = static_cast<size_t>(FBufSize);
    const auto u = static_cast<size_t>(FUserSize);
    // Overwrites with two complementary patterns before the final values. The closing FF fill of
    // the vector matters beyond wiping, since SetupVector encrypts it when no IVector is given.
    for (int fill : {0xAA, 0x55}) {
        ProtectFill(FVector.get(), fill, n);
        ProtectFill(FFeedback.get(), fill, n);
        ProtectFill(FBuffer.get(), fill, n);
        ProtectFill(FUser.get(), fill, u);
    }
    ProtectFill(FVector.get(), 0xFF, n);
    ProtectFill(FFeedback.get(), 0xFF, n);
    ProtectFill(FBuffer.get(), 0x00, n);
    ProtectFill(FUser.get(), 0x00, u);
}

void TCipher::CheckInitialized() const {
    if (!Initialized())
        throw ECipherException(3, std::string(ClassName()) + " is not initialized call Init() or InitKey() before.");
}

// Neither the mask E(F) nor the next feedback, E(F) xor F, depends on the data. The same call
// therefore encodes and decodes, provided F is equal on both sides. In and Out may be the same,
// and R may be 0 to step the feedback without output.
void TCipher::CodeTail(const uint8_t* In, uint8_t* Out, int R) {
    uint8_t* B = FBuffer.get();
    uint8_t* F = FFeedback.get();
    std::memcpy(B, F, static_cast<size_t>(FBufSize));
    EncodeBlock(B);
    XorBytes(In, B, R, Out);
    XorBytes(B, F, FBufSize, F);
}

// Whole blocks first, then the remaining r bytes. The tail of ECB is coded as
// the feedback modes' tail so that every length comes back by decoding; the
// MAC modes fold the tail bytes into the feedback before the last encryption,
// so the result depends on them.
void TCipher::EncodeBuffer(const void* Source, void* Dest, int DataSize) {
    CheckInitialized();
    if (DataSize <= 0) return;
    const auto* in = static_cast<const uint8_t*>(Source);
    auto* out = static_cast<uint8_t*>(Dest);
    const int n = FBufSize;
    const auto nz = static_cast<size_t>(n);
    uint8_t* F = FFeedback.get();
    uint8_t* B = FBuffer.get();
    // With 8-byte blocks, 20 bytes give whole = 16 and r = 4. In the block modes a tail ends each
    // call, so coding 20 and then 12 bytes differs from coding 32 at once; a stream must be split
    // on block boundaries or split alike on both sides.
    const int whole = DataSize / n * n;
    const int r = DataSize - whole;
    uint8_t tmp[kMaxBlock];
    switch (FMode) {
        case cmCTS:
        case cmCBC:
            for (int i = 0; i < whole; i += n) {
                // Working in tmp lets Source and Dest be the same buffer. CBC feeds back the
                // ciphertext block alone, while CTS feeds back that block xor the previous
                // feedback.
                XorBytes(in + i, F, n, tmp);
                EncodeBlock(tmp);
                if (FMode == cmCTS)
                    XorBytes(tmp, F, n, F);
                else
                    std::memcpy(F, tmp, nz);
                std::memcpy(out + i, tmp, nz);
            }
            if (r > 0) CodeTail(in + whole, out + whole, r);
            break;
        case cmCFB:
        case cmOFB:
        case cmCFBMAC:
            // Works a byte at a time: each byte costs a full block encryption, of which just B[0]
            // is used, and F shifts left by one byte to take the new one. CFB feeds back the
            // ciphertext byte and OFB the mask byte, so splitting the data between calls does not
            // change the result.
            for (int i = 0; i < DataSize; ++i) {
                std::memcpy(B, F, nz);
                EncodeBlock(B);
                const auto o = static_cast<uint8_t>(in[i] ^ B[0]);
                std::memmove(F, F + 1, nz - 1);
                F[n - 1] = FMode == cmOFB ? B[0] : o;
                if (FMode != cmCFBMAC) out[i] = o;
            }
            break;
        case cmECB:
            if (out != in) std::memmove(out, in, static_cast<size_t>(DataSize));
            // Whole blocks leave F untouched here, so the tail is masked from the feedback that
            // Done or an earlier tail left.
            for (int i = 0; i < whole; i += n) EncodeBlock(out + i);
            if (r > 0) CodeTail(out + whole, out + whole, r);
            break;
        case cmCTSMAC:
        case cmCBCMAC:
            // Dest is not written in these modes. The result stays in Feedback() and has to be
            // read before Done resets it.
            for (int i = 0; i < whole; i += n) {
                XorBytes(in + i, F, n, B);
                EncodeBlock(B);
                if (FMode == cmCTSMAC)
                    XorBytes(B, F, n, F);
                else
                    std::memcpy(F, B, nz);
            }
            if (r > 0) {
                XorBytes(F, in + whole, r, F);
                CodeTail(F, tmp, 0);  // B := E(F), F := B xor F
            }
            break;
    }
    ProtectFill(tmp, 0, sizeof tmp);
}

void TCipher::DecodeBuffer(const void* Source, void* Dest, int DataSize) {
    CheckInitialized();
    if (DataSize <= 0) return;
    const auto* in = static_cast<const uint8_t*>(Source);
    auto* out = static_cast<uint8_t*>(Dest);
    const int n = FBufSize;
    const auto nz = static_cast<size_t>(n);
    uint8_t* F = FFeedback.get();
    uint8_t* B = FBuffer.get();
    const int whole = DataSize / n * n;
    const int r = DataSize - whole;
    uint8_t c[kMaxBlock];
    uint8_t tmp[kMaxBlock];
    switch (FMode) {
        case cmCTS:
        case cmCBC:
            for (int i = 0; i < whole; i += n) {
                // The ciphertext is the next feedback, and writing out + i may overwrite it when
                // decoding in place, so a copy is kept.
                std::memcpy(c, in + i, nz);
                std::memcpy(tmp, c, nz);
                DecodeBlock(tmp);
                XorBytes(tmp, F, n, out + i);
                if (FMode == cmCTS)
                    XorBytes(c, F, n, F);
                else
                    std::memcpy(F, c, nz);
            }
            if (r > 0) CodeTail(in + whole, out + whole, r);
            break;
        case cmCFB:
        case cmOFB:
            for (int i = 0; i < DataSize; ++i) {
                std::memcpy(B, F, nz);
                // Decoding also uses EncodeBlock, since both directions xor the data with the same
                // mask. CFB must feed back the incoming ciphertext byte, not the decoded one.
                EncodeBlock(B);
                const uint8_t ci = in[i];
                std::memmove(F, F + 1, nz - 1);
                F[n - 1] = FMode == cmOFB ? B[0] : ci;
                out[i] = static_cast<uint8_t>(ci ^ B[0]);
            }
            break;
        case cmECB:
            if (out != in) std::memmove(out, in, static_cast<size_t>(DataSize));
            for (int i = 0; i < whole; i += n) DecodeBlock(out + i);
            if (r > 0) CodeTail(out + whole, out + whole, r);
            break;
        case cmCTSMAC:
        case cmCBCMAC:
        case cmCFBMAC:
            // A MAC is computed the same way in both directions.
            EncodeBuffer(Source, Dest, DataSize);
            break;
    }
    ProtectFill(c, 0, sizeof c);
    ProtectFill(tmp, 0, sizeof tmp);
}

void TCipher::TestVector() { throw platform::Exception("Not implemented 14"); }

void TCipher::CodeBegin(TPAction Action) {
    CheckInitialized();
    if (Action != paCalc) {
        if (Action == paWipe) throw platform::Exception("Not implemented 12");
        // Starts the chaining from the vector for every action but paCalc, which continues from
        // the current feedback.
        Done();
    }
    TProtection::CodeBegin(Action);
}

void TCipher::CodeEnd(TPAction Action) {
    TProtection::CodeEnd(Action);
    if (Action != paCalc) {
        if (Action == paWipe) throw platform::Exception("Not implemented 12");
        Done();
    }
}

void TCipher::CodeChunk(void* Buffer, int Size, TPAction Action) {
    // Decoding runs this cipher before the inherited step and the other actions run it after, so
    // layers are undone in the reverse of the order they were applied.
    if (Action == paDecode) {
        if (Actions().Contains(paDecode)) DecodeBuffer(Buffer, Buffer, Size);
        TProtection::CodeChunk(Buffer, Size, Action);
        return;
    }
    TProtection::CodeChunk(Buffer, Size, Action);
    if (Actions().Contains(Action)) EncodeBuffer(Buffer, Buffer, Size);
}

void TCipher::SelfTest(const TCipherClass& Class) {
    TRef<TCipher> c = Class.Create({}, nullptr);
    c->SetMode(cmCTS);
    c->Init(Class.ClassName, static_cast<int>(std::strlen(Class.ClassName)), nullptr);
    throw platform::Exception("Not implemented 14");
}

// ---------------------------------------------------------------------------
// Registry

namespace {

// The lock guards entries, which hold bare pointers: a registered class object must outlive the
// list.
struct TCipherList {
    std::mutex lock;
    std::vector<TCipherRegistryEntry> entries;
};

void AddLocked(TCipherList& List, const TCipherClass& CipherClass, const std::string& Name,
               const std::string& Description) {
    std::string name = Name;
    if (name.empty()) {
        const std::string cls = CipherClass.ClassName;
        const size_t us = cls.find('_');
        // TCipher_Rijndael becomes Rijndael. Without an underscore only a leading T is dropped, so
        // TFoo gives Foo and Foo stays as it is.
        name = us == std::string::npos ? cls.substr(cls.empty() || cls[0] != 'T' ? 0 : 1) : cls.substr(us + 1);
    }
    for (TCipherRegistryEntry& e : List.entries) {
        // Identity is the address of the class object. Registering a class again replaces its name
        // and description in place, while two classes may carry equal names.
        if (e.Class == &CipherClass) {
            e = {name, Description, &CipherClass};
            return;
        }
    }
    List.entries.push_back({name, Description, &CipherClass});
}

TCipherList& Ciphers() {
    static TCipherList* list = [] {
        auto* l = new TCipherList;  // lives to process end, like the format registry
        // Needs no lock, because other threads wait until the static's initializer has finished.
        AddLocked(*l, TCipher_Rijndael::Class, {}, {});
        return l;
    }();
    return *list;
}

}  // namespace

void AddCipherToRegistry(const TCipherClass& CipherClass, const std::string& Name, const std::string& Description) {
    TCipherList& l = Ciphers();
    std::lock_guard<std::mutex> lock(l.lock);
    AddLocked(l, CipherClass, Name, Description);
}

std::vector<TCipherRegistryEntry> CipherRegistry() {
    TCipherList& l = Ciphers();
    std::lock_guard<std::mutex> lock(l.lock);
    // Returns a copy made under the lock, so callers can walk it freely but do not see later
    // registrations.
    return l.entries;
}

#define QVN_DEFINE_CIPHER_CLASS(Name) \
    const TCipherClass Name::Class{#Name, &Name::MaxKeySize, &CreateCipherOf<Name>};

// These definitions register nothing: Ciphers() adds Rijndael itself, and other classes enter
// through AddCipherToRegistry.
QVN_DEFINE_CIPHER_CLASS(TCipher_Rijndael)
QVN_DEFINE_CIPHER_CLASS(TCipher_Blowfish)
QVN_DEFINE_CIPHER_CLASS(TCipher_1DES)
QVN_DEFINE_CIPHER_CLASS(TCipher_3DES)
QVN_DEFINE_CIPHER_CLASS(TCipher_3TDES)
QVN_DEFINE_CIPHER_CLASS(TCipher_Twofish)
QVN_DEFINE_CIPHER_CLASS(TCipher_Square)

#undef QVN_DEFINE_CIPHER_CLASS

// Sizes (block, key, context bytes) and the test-vector stubs of each class.
#define QVN_CIPHER_SIZES(Name, Block, Key, User, Text)                           \
    void Name::GetSizes(int& ABufSize, int& AKeySize, int& AUserSize) const {    \
        ABufSize = Block;                                                        \
        AKeySize = Key;                                                          \
        AUserSize = User;                                                        \
    }                                                                            \
    void Name::TestVector() { throw platform::Exception(Text); }

QVN_CIPHER_SIZES(TCipher_Rijndael, 16, 32, 480, "TCipher_Rijndael.TestVector not implemented 20")
QVN_CIPHER_SIZES(TCipher_Blowfish, 8, 56, 4168, "TCipher_Blowfish.TestVector not implemented 21")
QVN_CIPHER_SIZES(TCipher_1DES, 8, 8, 256, "TCipher_1DES.TestVector not implemented")
QVN_CIPHER_SIZES(TCipher_3DES, 8, 24, 768, "TCipher_3DES.TestVector not implemented 24")
QVN_CIPHER_SIZES(TCipher_3TDES, 24, 24, 768, "TCipher_3TDES.TestVector not implemented 25")
QVN_CIPHER_SIZES(TCipher_Twofish, 16, 32, 4256, "TCipher_Twofish.TestVector not implemented 26")
QVN_CIPHER_SIZES(TCipher_Square, 16, 16, 288, "TCipher_Square.TestVector not implemented 27")

#undef QVN_CIPHER_SIZES
