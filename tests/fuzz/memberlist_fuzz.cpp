// The member-file parser on arbitrary bytes: it must never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/Memberlist_zt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ParseMemberFile(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
