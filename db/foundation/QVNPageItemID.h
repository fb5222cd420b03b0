#pragma once
// A record's or BLOB's place in a table: page number and item number on that
// page. Stored as 6 bytes (Integer, Word) in page headers and keys.
#include <cstdint>

struct TQVNPageItemID {
    int32_t PageNo = -1;
    uint16_t ItemNo = 0;
};
inline constexpr int kPageItemIDSize = 4 + 2;
static_assert(kPageItemIDSize == 6);
