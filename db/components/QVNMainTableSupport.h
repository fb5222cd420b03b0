#pragma once
// Small pieces the table component's units share: the key buffer trailer
// and a database-use flag held for the length of one step.
#include <cstdint>
#include <functional>
#include <string>

#include "db/components/QVNMainDataSet.h"
#include "db/foundation/QVNVariant.h"

namespace qvn_table {

// The trailer at the cursor's key offset: Modified (1 byte), Exclusive
// (1 byte), FieldCount (32-bit, 0 for every field of the index).
uint8_t* KeyTrailer(TQVNCursor& Cursor, uint8_t* KeyBuffer);
int32_t KeyTrailerFieldCount(const uint8_t* Trailer);
void SetKeyTrailerFieldCount(uint8_t* Trailer, int32_t Count);

// A value as 8-bit text; a BLOB value gives its bytes (without the zero that
// ends its buffer), which the typed value's own text conversion refuses.
std::string ValueAsAnsiText(const TQVNVariant& Value);

// Whether an integer variant given for a key field is written straight into
// the key buffer where the field and its column hold it as its own low
// bytes, as an integer key is. On by default; tests turn it off to compare
// with the field's own conversion.
bool& IntegerVariantKeys();

}  // namespace qvn_table
