#pragma once
// A thin binding of libbz2 for whole buffers, raising its own exceptions;
// the dispatch turns them into False.
#include <cstdint>
#include <vector>

#include "platform/os/Exception.h"

class EBZip2Error : public platform::Exception {
public:
    using Exception::Exception;
};
class EBZCompressionError : public EBZip2Error {
public:
    using EBZip2Error::EBZip2Error;
};
class EBZDecompressionError : public EBZip2Error {
public:
    using EBZip2Error::EBZip2Error;
};

// BlockSize100k 1..9; 0 fails as the library refuses it.
std::vector<uint8_t> BZ2CompressBuf(const void* InBuf, int32_t InSize, int BlockSize100k);
// ExpectedSize > 0 caps the output: a stream producing more fails. Without
// it the output stops at the 32-bit limit.
std::vector<uint8_t> BZ2DecompressBuf(const void* InBuf, int32_t InSize, int32_t ExpectedSize);
