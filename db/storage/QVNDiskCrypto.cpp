// Page encryption: the algorithm ids of database files, their ciphers and
// key hashes, and the keyed ciphers kept between calls.
#include <map>
#include <mutex>
#include <utility>

#include "db/foundation/QVNCipher.h"
#include "db/storage/QVNDiskEngine.h"

const char* const QVNCryptoAlgorithmNames[kLastCryptoAlgorithm + 1] = {
    "Rijndael_128", "Rijndael_256", "DES_Single", "DES_Triple", "Blowfish", "Twofish_128", "Twofish_256", "Square"};

namespace {

struct TAlgorithm {
    const TCipherClass* Cipher;
    const THashClass* Hash;
};

const TAlgorithm kAlgorithms[kLastCryptoAlgorithm + 1] = {
    {&TCipher_Rijndael::Class, &THash_RipeMD128::Class}, {&TCipher_Rijndael::Class, &THash_RipeMD256::Class},
    {&TCipher_1DES::Class, &THash_RipeMD128::Class},     {&TCipher_3TDES::Class, &THash_RipeMD128::Class},
    {&TCipher_Blowfish::Class, &THash_RipeMD256::Class}, {&TCipher_Twofish::Class, &THash_RipeMD128::Class},
    {&TCipher_Twofish::Class, &THash_RipeMD256::Class},  {&TCipher_Square::Class, &THash_RipeMD128::Class}};

// Keying costs far more than coding a page, and every page of a database
// uses the same key: keyed ciphers are kept per (algorithm, password) and
// returned to their keyed state before each use.
class TKeyedCiphers {
public:
    template <class F>
    void Use(uint8_t ID, const std::string& Password, F&& Code) {
        std::lock_guard<std::mutex> guard(FLock);
        auto it = FCiphers.find({ID, Password});
        if (it == FCiphers.end()) {
            if (FCiphers.size() >= kMaxKept) FCiphers.clear();
            const TAlgorithm& a = kAlgorithms[ID];
            TRef<TCipher> c = a.Cipher->Create(Password, nullptr);
            c->SetHashClass(a.Hash);
            c->InitKey(Password, c->Vector());
            it = FCiphers.emplace(std::make_pair(ID, Password), c).first;
        }
        TCipher& c = *it->second;
        c.Done();
        Code(c);
        c.Done();
    }

private:
    static constexpr size_t kMaxKept = 16;
    std::mutex FLock;
    std::map<std::pair<uint8_t, std::string>, TRef<TCipher>> FCiphers;
};

TKeyedCiphers& KeyedCiphers() {
    static TKeyedCiphers* ciphers = new TKeyedCiphers();
    return *ciphers;
}

bool CodeBuffer(uint8_t ID, void* Buffer, int32_t DataSize, const std::string& Password, bool Encode) {
    if (ID > kLastCryptoAlgorithm) return true;
    try {
        KeyedCiphers().Use(ID, Password, [&](TCipher& c) {
            if (Encode)
                c.EncodeBuffer(Buffer, Buffer, DataSize);
            else
                c.DecodeBuffer(Buffer, Buffer, DataSize);
        });
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool EncryptBuffer(uint8_t CryptoAlgorithm, void* Buffer, int32_t DataSize, const std::string& Password) {
    return CodeBuffer(CryptoAlgorithm, Buffer, DataSize, Password, true);
}

bool DecryptBuffer(uint8_t CryptoAlgorithm, void* Buffer, int32_t DataSize, const std::string& Password) {
    return CodeBuffer(CryptoAlgorithm, Buffer, DataSize, Password, false);
}
