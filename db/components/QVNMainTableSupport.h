#pragma once
// Small pieces the table component's units share: the key buffer trailer
// and a database-use flag held for the length of one step.
#include <cstdint>
#include <functional>

#include "db/components/QVNMainDataSet.h"

namespace qvn_table {

// The trailer at the cursor's key offset: Modified (1 byte), Exclusive
// (1 byte), FieldCount (32-bit, 0 for every field of the index).
uint8_t* KeyTrailer(TQVNCursor& Cursor, uint8_t* KeyBuffer);
int32_t KeyTrailerFieldCount(const uint8_t* Trailer);
void SetKeyTrailerFieldCount(uint8_t* Trailer, int32_t Count);

}  // namespace qvn_table
