#pragma once
// What the in-process table kinds (memory and temporary) share for BLOB
// fields: which fields hold BLOBs, the compressed stream a field BLOB stream
// wraps, the descriptor a field's definition gives, the field BLOB stream
// handed to a cursor, and the little-endian packing of stored headers.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNCompression.h"
#include "db/foundation/QVNStreams.h"
#include "db/foundation/QVNTypesDefs.h"

class TQVNBaseFieldManager;

namespace qvn_storage {
// Holds the stream a compressed BLOB stream reads, ahead of that stream.
struct TBLOBContainerHolder {
    std::unique_ptr<platform::TStream> Container;
};
}  // namespace qvn_storage

// A compressed BLOB stream that owns the stream of compressed blocks under
// it, so that the field BLOB stream handed to a cursor carries everything it
// reads from.
class TQVNOwningCompressedBLOBStream : private qvn_storage::TBLOBContainerHolder, public TQVNCompressedBLOBStream {
public:
    TQVNOwningCompressedBLOBStream(std::unique_ptr<platform::TStream> Stream, const TQVNBLOBDescriptor& Descriptor,
                                   bool ToCreate)
        : qvn_storage::TBLOBContainerHolder{std::move(Stream)},
          TQVNCompressedBLOBStream(*Container, Descriptor, ToCreate, false) {}
};

namespace qvn_storage {

bool IsBlobFieldType(TQVNBaseFieldType Type);
// False without a field manager.
bool HasBlobFields(const TQVNBaseFieldManager* FieldManager);

// The compressed stream behind a field BLOB stream, or the stream itself
// when it is one; std::invalid_argument for any other stream.
TQVNCompressedBLOBStream& CompressedBLOBStreamOf(TQVNStream& BLOBStream);

// Block size, compression and start 0 from the field's definition; 10420 for
// a block size of 0.
TQVNBLOBDescriptor FieldBLOBDescriptor(const TQVNFieldDef& Field);

// The field BLOB stream the engine services make over a compressed BLOB
// stream of Container (a new empty value when ToCreate).
std::unique_ptr<TQVNStream> MakeFieldBLOBStream(std::unique_ptr<platform::TStream> Container,
                                                const TQVNBLOBDescriptor& Descriptor, bool ToCreate,
                                                TQVNCursor& Cursor, TQVNBLOBOpenMode OpenMode, int32_t FieldNo);

template <typename T>
void PutLE(uint8_t* P, T Value) {
    for (size_t i = 0; i < sizeof(T); ++i) P[i] = static_cast<uint8_t>(static_cast<uint64_t>(Value) >> (8 * i));
}

template <typename T>
T GetLE(const uint8_t* P) {
    uint64_t Value = 0;
    for (size_t i = sizeof(T); i-- > 0;) Value = (Value << 8) | P[i];
    return static_cast<T>(Value);
}

}  // namespace qvn_storage
