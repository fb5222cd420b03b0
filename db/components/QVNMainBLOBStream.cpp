// The dataset's BLOB stream: a front over the cursor's stream of one field.
#include "db/components/QVNMain.h"
#include "db/components/QVNLocalEngine.h"
#include "db/foundation/QVNException.h"

TQVNBLOBStream::TQVNBLOBStream(platform::Field& field, platform::TBlobStreamMode mode) {
    auto* dataSet = dynamic_cast<TQVNDataSet*>(field.DataSet());
    if (dataSet == nullptr) throw platform::EInvalidCast();
    if (mode != platform::bmRead && dataSet->ReadOnly()) throw EQVNException(10106, "Dataset is in read only mode");
    platform::Field& own = dataSet->FieldByName(field.FieldName());
    TQVNStream* engine = dataSet->CreateEngineBlobStream(own, mode);
    if (engine == nullptr) return;
    FBLOBStream = engine;
    SetBlockSize(engine->BlockSize());
    if (auto* local = dynamic_cast<TQVNLocalBLOBStream*>(engine)) local->SetUserBLOBStream(this);
    FField = &own;
    FDataSet = dataSet;
    // A stream for writing replaces the whole content and counts as changed
    // from the start.
    if (mode == platform::bmWrite) Truncate();
}

TQVNBLOBStream::~TQVNBLOBStream() {
    try {
        Close();
    } catch (...) {
        QVNHandleApplicationException(std::current_exception());
    }
}

void TQVNBLOBStream::Close() {
    if (FBLOBStream == nullptr) return;
    TQVNStream* engine = FBLOBStream;
    FBLOBStream = nullptr;
    SetModified(engine->Modified());
    if (auto* local = dynamic_cast<TQVNLocalBLOBStream*>(engine)) local->SetUserBLOBStream(nullptr);
    std::exception_ptr closeError;
    try {
        FDataSet->CloseBlob(*FField);
    } catch (...) {
        closeError = std::current_exception();
    }
    if (Modified()) {
        try {
            FDataSet->FieldChanged(FField);
        } catch (...) {
            QVNHandleApplicationException(std::current_exception());
        }
    }
    if (closeError) std::rethrow_exception(closeError);
}

int32_t TQVNBLOBStream::Read(void* buffer, int32_t count) {
    return FBLOBStream != nullptr ? FBLOBStream->Read(buffer, count) : 0;
}

int32_t TQVNBLOBStream::Write(const void* buffer, int32_t count) {
    if (FBLOBStream == nullptr) return 0;
    const int32_t written = FBLOBStream->Write(buffer, count);
    if (written > 0) FBLOBStream->SetModified(true);
    return written;
}

int64_t TQVNBLOBStream::Seek(int64_t offset, platform::SeekOrigin origin) {
    return FBLOBStream != nullptr ? FBLOBStream->Seek(offset, origin) : 0;
}

int64_t TQVNBLOBStream::GetSize() { return FBLOBStream != nullptr ? FBLOBStream->GetSize() : 0; }

void TQVNBLOBStream::SetSize(int64_t newSize) {
    if (FBLOBStream == nullptr) return;
    FBLOBStream->SetSize(newSize);
    if (FBLOBStream->GetSize() == newSize) FBLOBStream->SetModified(true);
}

void TQVNBLOBStream::Truncate() { SetSize(Position()); }

int64_t TQVNBLOBStream::CompressedSize() {
    auto* engine = dynamic_cast<TQVNBaseBLOBStream*>(FBLOBStream);
    if (engine == nullptr || engine->TemporaryStream() == nullptr) return 0;
    return engine->TemporaryStream()->CompressedSize();
}
