#pragma once
// A thin binding of zlib's deflate and inflate (zlib format) for whole
// buffers, raising its own exceptions; the dispatch turns them into False.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/Exception.h"

class EZlibError : public platform::Exception {
public:
    using Exception::Exception;
};
class ECompressionError : public EZlibError {
public:
    using EZlibError::EZlibError;
};
class EDecompressionError : public EZlibError {
public:
    using EZlibError::EZlibError;
};

// level 0..9.
std::vector<uint8_t> ZlibCompressBuf(const void* InBuf, int32_t InSize, int Level);
// ExpectedSize > 0 caps the output: a stream producing more fails. Without
// it the output stops at the 32-bit limit.
std::vector<uint8_t> ZlibDecompressBuf(const void* InBuf, int32_t InSize, int32_t ExpectedSize);
// The calling thread's last inflate-initialisation failure, or empty.
const std::string& ZlibErrorText();
// Test seam: the version string this thread hands to inflateInit_ (nullptr:
// the library's own), so a test can make initialisation fail for real.
void SetZlibInflateVersionForThread(const char* Version);
