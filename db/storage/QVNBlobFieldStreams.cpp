// BLOB field helpers of the in-process table kinds.
#include "db/storage/QVNBlobFieldStreams.h"

#include <stdexcept>
#include <utility>

#include "db/foundation/QVNException.h"
#include "db/storage/QVNBaseEngine.h"

namespace qvn_storage {

bool IsBlobFieldType(TQVNBaseFieldType Type) { return Type == bftBlob || Type == bftClob || Type == bftWideClob; }

bool HasBlobFields(const TQVNBaseFieldManager* FieldManager) {
    if (!FieldManager) return false;
    // Asked on every record change: the manager keeps the answer with its
    // list. Its refusal of a BLOB field without a block size still means a
    // BLOB field is there.
    try {
        return FieldManager->BlobFieldsPresent();
    } catch (const EQVNException& e) {
        if (e.NativeError == 10421) return true;
        throw;
    }
}

// The field stream is tried first and asked for the compressed stream it works on. If that gives
// none, the stream falls into the same refusal as one of an unrelated type. The reference returned
// stays owned by the stream passed in and must not outlive it.
TQVNCompressedBLOBStream& CompressedBLOBStreamOf(TQVNStream& BLOBStream) {
    TQVNCompressedBLOBStream* Compressed = nullptr;
    if (auto* FieldStream = dynamic_cast<TQVNBaseBLOBStream*>(&BLOBStream))
        Compressed = FieldStream->TemporaryStream();
    else
        Compressed = dynamic_cast<TQVNCompressedBLOBStream*>(&BLOBStream);
    if (!Compressed) throw std::invalid_argument("WriteBLOBFieldToRecordBuffer: not a BLOB stream");
    return *Compressed;
}

TQVNBLOBDescriptor FieldBLOBDescriptor(const TQVNFieldDef& Field) {
    TQVNBLOBDescriptor Descriptor;
    Descriptor.BlockSize = Field.BLOBBlockSize;
    // Refused here, while the field definition is at hand, before any stream is built on the
    // descriptor.
    if (Descriptor.BlockSize == 0) throw EQVNException(10420, "Stream block size = 0 is not allowed");
    Descriptor.CompressionAlgorithm = Field.BLOBCompressionAlgorithm;
    Descriptor.CompressionMode = Field.BLOBCompressionMode;
    Descriptor.StartPosition = 0;
    return Descriptor;
}

// Ownership passes down a chain: the compressed stream takes Container, and the engine services
// take the compressed stream, so the caller keeps just the returned stream. Container is taken by
// value, so it is released even when a step throws.
std::unique_ptr<TQVNStream> MakeFieldBLOBStream(std::unique_ptr<platform::TStream> Container,
                                                const TQVNBLOBDescriptor& Descriptor, bool ToCreate,
                                                TQVNCursor& Cursor, TQVNBLOBOpenMode OpenMode, int32_t FieldNo) {
    // Looked up before Container is moved on, since without services nothing could wrap the
    // compressed stream.
    TQVNLocalEngineServices* Services = QVNLocalEngineServices();
    if (!Services) throw std::logic_error("No engine services to make a field BLOB stream");
    auto Compressed = std::make_unique<TQVNOwningCompressedBLOBStream>(std::move(Container), Descriptor, ToCreate);
    return Services->CreateBLOBStream(std::move(Compressed), Cursor, OpenMode, FieldNo);
}

}  // namespace qvn_storage
