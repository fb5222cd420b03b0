#pragma once
// A database's password with the cipher that encrypts its pages, and the
// cipher ids stored in the file's crypto header and in every page header.
#include <cstdint>
#include <string>

enum TQVNCryptoAlgorithm : uint8_t {
    craRijndael_128 = 0,
    craRijndael_256 = 1,
    craDES_Single = 2,
    craDES_Triple = 3,
    craBlowfish = 4,
    craTwofish_128 = 5,
    craTwofish_256 = 6,
    craSquare = 7
};
inline constexpr uint8_t kLastCryptoAlgorithm = craSquare;

struct TQVNPassword {
    std::string Password;
    uint8_t CryptoAlgorithm = craRijndael_128;
};
