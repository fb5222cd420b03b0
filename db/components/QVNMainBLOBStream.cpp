// The dataset's BLOB stream: a front over the cursor's stream of one field.
#include "db/components/QVNMain.h"
#include "db/components/QVNLocalEngine.h"
#include "db/foundation/QVNException.h"

// The cursor's handle on a dataset BLOB stream; empty itself.
class TQVNBLOBStreamLink : public TQVNStream {
public:
    // Registered with a local engine stream so that deleting this link tells the owner its engine
    // stream can no longer be used.
    explicit TQVNBLOBStreamLink(TQVNBLOBStream* Owner) : FOwner(Owner) {}
    ~TQVNBLOBStreamLink() override {
        // Null after Forget, so a delete made by Close leaves the owner's fields alone.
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

// Throws for a field of another kind of dataset and for a write mode on a read-only one. If the
// dataset gives no engine stream, the object stays empty: reads and writes return 0 and Close does
// nothing.
TQVNBLOBStream::TQVNBLOBStream(platform::Field& Field, platform::TBlobStreamMode Mode) {
    auto* dataSet = dynamic_cast<TQVNDataSet*>(Field.DataSet());
    if (dataSet == nullptr) throw platform::EInvalidCast();
    if (Mode != platform::bmRead && dataSet->ReadOnly()) throw EQVNException(10106, "Dataset is in read only mode");
    platform::Field& own = dataSet->FieldByName(Field.FieldName());
    TQVNStream* engine = dataSet->CreateEngineBlobStream(own, Mode);
    if (engine == nullptr) return;
    FBLOBStream = engine;
    SetBlockSize(engine->BlockSize());
    if (auto* local = dynamic_cast<TQVNLocalBLOBStream*>(engine)) {
        FLink = new TQVNBLOBStreamLink(this);
        local->SetUserBLOBStream(FLink);
    }
    // Both must be set before Truncate, since the Close in its handler uses them.
    FField = &own;
    FDataSet = dataSet;
    // A stream for writing replaces the whole content and counts as changed
    // from the start.
    if (Mode != platform::bmWrite) return;
    try {
        Truncate();
    } catch (...) {
        // No destructor runs for a failed construction: unlink here.
        try {
            // An error from this Close is dropped so that the caller gets the one from Truncate.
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
    // Cleared first, so a second Close, or the destructor after a failed one, returns at once.
    FBLOBStream = nullptr;
    // Write and SetSize mark the engine stream, not this one; the mark is taken over before
    // CloseBlob, after which the engine is not touched.
    SetModified(engine->Modified());
    if (auto* local = dynamic_cast<TQVNLocalBLOBStream*>(engine)) local->SetUserBLOBStream(nullptr);
    if (FLink != nullptr) {
        static_cast<TQVNBLOBStreamLink*>(FLink)->Forget();
        delete FLink;
        FLink = nullptr;
    }
    // Held back so that a changed field is still announced when CloseBlob fails. An error from
    // FieldChanged goes to the application handler instead of the caller.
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

int32_t TQVNBLOBStream::Read(void* Buffer, int32_t Count) {
    return FBLOBStream != nullptr ? FBLOBStream->Read(Buffer, Count) : 0;
}

int32_t TQVNBLOBStream::Write(const void* Buffer, int32_t Count) {
    if (FBLOBStream == nullptr) return 0;
    const int32_t written = FBLOBStream->Write(Buffer, Count);
    if (written > 0) FBLOBStream->SetModified(true);
    return written;
}

int64_t TQVNBLOBStream::Seek(int64_t Offset, platform::SeekOrigin Origin) {
    return FBLOBStream != nullptr ? FBLOBStream->Seek(Offset, Origin) : 0;
}

int64_t TQVNBLOBStream::GetSize() { return FBLOBStream != nullptr ? FBLOBStream->GetSize() : 0; }

void TQVNBLOBStream::SetSize(int64_t NewSize) {
    if (FBLOBStream == nullptr) return;
    FBLOBStream->SetSize(NewSize);
    // Marks even an unchanged size: opening an empty BLOB with bmWrite truncates 0 to 0 and still
    // counts as a change. A size the engine did not take leaves the mark as it was.
    if (FBLOBStream->GetSize() == NewSize) FBLOBStream->SetModified(true);
}

void TQVNBLOBStream::Truncate() { SetSize(Position()); }

// Gives 0 when closed, when the engine stream is of another type, or when it has no temporary
// stream.
int64_t TQVNBLOBStream::CompressedSize() {
    auto* engine = dynamic_cast<TQVNBaseBLOBStream*>(FBLOBStream);
    if (engine == nullptr || engine->TemporaryStream() == nullptr) return 0;
    return engine->TemporaryStream()->CompressedSize();
}
