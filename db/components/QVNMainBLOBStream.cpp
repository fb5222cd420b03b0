// The dataset's BLOB stream: a front over the cursor's stream of one field.
#include "db/components/QVNMain.h"
#include "db/components/QVNLocalEngine.h"
#include "db/foundation/QVNException.h"

// The cursor's handle on a dataset BLOB stream; empty itself.
class TQVNBLOBStreamLink : public TQVNStream {
public:
    explicit TQVNBLOBStreamLink(TQVNBLOBStream* owner) : FOwner(owner) {}
    ~TQVNBLOBStreamLink() override {
        if (FOwner == nullptr) return;
        FOwner->FBLOBStream = nullptr;
        FOwner->FLink = nullptr;
    }
    void Forget() { FOwner = nullptr; }
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t, platform::SeekOrigin) override { return 0; }
    void SetSize(int64_t) override {}

private:
    TQVNBLOBStream* FOwner;
};

TQVNBLOBStream::TQVNBLOBStream(platform::Field& field, platform::TBlobStreamMode mode) {
    auto* dataSet = dynamic_cast<TQVNDataSet*>(field.DataSet());
    if (dataSet == nullptr) throw platform::EInvalidCast();
    if (mode != platform::bmRead && dataSet->ReadOnly()) throw EQVNException(10106, "Dataset is in read only mode");
    platform::Field& own = dataSet->FieldByName(field.FieldName());
    TQVNStream* engine = dataSet->CreateEngineBlobStream(own, mode);
    if (engine == nullptr) return;
    FBLOBStream = engine;
    SetBlockSize(engine->BlockSize());
    if (auto* local = dynamic_cast<TQVNLocalBLOBStream*>(engine)) {
        FLink = new TQVNBLOBStreamLink(this);
        local->SetUserBLOBStream(FLink);
    }
    FField = &own;
    FDataSet = dataSet;
    // A stream for writing replaces the whole content and counts as changed
    // from the start.
    if (mode != platform::bmWrite) return;
    try {
        Truncate();
    } catch (...) {
        // No destructor runs for a failed construction: unlink here.
        try {
            Close();
        } catch (...) {
        }
        throw;
    }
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
    if (FLink != nullptr) {
        static_cast<TQVNBLOBStreamLink*>(FLink)->Forget();
        delete FLink;
        FLink = nullptr;
    }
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
