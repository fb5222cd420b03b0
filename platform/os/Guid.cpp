#include "platform/os/Guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/os/Exception.h"

namespace platform {

Guid NewGuid() {
    uint8_t b[16];
    size_t got = 0;
    while (got < sizeof b) {
        const ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EOSError(errno, std::string("getrandom: ") + std::strerror(errno));
        }
        got += static_cast<size_t>(n);
    }
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    Guid g;
    g.D1 = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    g.D2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
    g.D3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
    std::memcpy(g.D4.data(), b + 8, 8);
    return g;
}

std::string GuidToString(const Guid& g) {
    // Written digit by digit: names of temporary tables are made at every
    // statement run, and formatting through printf cost more than the rest.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    size_t at = 1;
    const auto put = [&](uint64_t value, int digits) {
        for (int i = digits - 1; i >= 0; --i) text[at++] = kDigits[(value >> (4 * i)) & 0xF];
    };
    put(g.D1, 8);
    ++at;
    put(g.D2, 4);
    ++at;
    put(g.D3, 4);
    ++at;
    put(g.D4[0], 2);
    put(g.D4[1], 2);
    ++at;
    for (size_t i = 2; i < g.D4.size(); ++i) put(g.D4[i], 2);
    return text;
}

}  // namespace platform
