// A session's spill file: pages by slot in a file without a name.
#include "db/storage/QVNSpillFile.h"

#include <cerrno>
#include <cstring>

#include "db/foundation/QVNCompression.h"
#include "db/foundation/QVNException.h"

namespace {

const char kSpillError[] = "Cannot %s the spill file in '%s'. ErrorCode:%d. ErrorMessage: %s";

int ErrorOf(const platform::FileHandle& File) { return File.LastError() != 0 ? File.LastError() : EIO; }

#if defined(__x86_64__)
// CRC32C through the processor's instruction, eight bytes a step.
__attribute__((target("sse4.2"))) uint32_t HardwareCRC32C(const uint8_t* Bytes, size_t Count) {
    uint64_t crc = 0xFFFFFFFFu;
    for (; Count >= 8; Bytes += 8, Count -= 8) {
        uint64_t word;
        std::memcpy(&word, Bytes, 8);
        crc = __builtin_ia32_crc32di(crc, word);
    }
    auto crc32 = static_cast<uint32_t>(crc);
    for (; Count > 0; ++Bytes, --Count) crc32 = __builtin_ia32_crc32qi(crc32, *Bytes);
    return ~crc32;
}

// A page in four quarters, the CRC32C of each run side by side: each step
// waits on the instruction's latency, which four independent lanes fill.
// Damage anywhere changes its quarter's CRC and so the combined value.
__attribute__((target("sse4.2"))) uint32_t FourLaneCRC32C(const uint8_t* Bytes, size_t Count) {
    const size_t quarter = Count / 4;
    uint64_t lane[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    for (size_t at = 0; at < quarter; at += 8)
        for (size_t k = 0; k < 4; ++k) {
            uint64_t word;
            std::memcpy(&word, Bytes + k * quarter + at, 8);
            lane[k] = __builtin_ia32_crc32di(lane[k], word);
        }
    uint32_t sum = 0;
    for (size_t k = 0; k < 4; ++k) {
        const auto c = static_cast<uint32_t>(lane[k]);
        sum ^= k == 0 ? c : (c << (8 * k)) | (c >> (32 - 8 * k));
    }
    return ~sum;
}
#endif

// Spilled pages come one at a time, mostly each into the slot after the one
// before: they wait here until a run of them goes to the file in one write,
// where a system call per page costs more than the copy. Any call other than
// a write to the next slot writes the run first, so the file reads and sizes
// as if every write had gone straight to it. A run whose write fails stays,
// whole, to be written by a later call; only the call that met the failure
// fails, and a write that meets it stores nothing of its own.
class TRunWriter final : public platform::FileHandle {
public:
    explicit TRunWriter(std::unique_ptr<platform::FileHandle> File) : FFile(std::move(File)) {}

    int64_t ReadAt(void* Buffer, int64_t Count, int64_t Offset) override {
        return WriteRun() ? FFile->ReadAt(Buffer, Count, Offset) : -1;
    }
    int64_t WriteAt(const void* Buffer, int64_t Count, int64_t Offset) override {
        const bool follows = !FRun.empty() && Offset == FRunAt + static_cast<int64_t>(FRun.size()) &&
                             static_cast<int64_t>(FRun.size()) + Count <= kRunBytes;
        if (!follows) {
            if (!WriteRun()) return -1;
            if (Count <= 0 || Count > kRunBytes) return FFile->WriteAt(Buffer, Count, Offset);
            FRunAt = Offset;
        }
        if (FRun.capacity() < size_t(kRunBytes)) FRun.reserve(size_t(kRunBytes));
        const auto* bytes = static_cast<const uint8_t*>(Buffer);
        FRun.insert(FRun.end(), bytes, bytes + Count);
        return Count;
    }
    int64_t Size() override { return WriteRun() ? FFile->Size() : -1; }
    bool Truncate(int64_t Size) override { return WriteRun() && FFile->Truncate(Size); }
    bool Allocate(int64_t Size) override { return WriteRun() && FFile->Allocate(Size); }
    bool DataSync() override { return WriteRun() && FFile->DataSync(); }
    // Locks leave the run alone: it is only bytes waiting to be written.
    platform::LockAnswer LockRange(int64_t Offset, int64_t Count) override {
        FRunError = 0;
        return FFile->LockRange(Offset, Count);
    }
    platform::LockAnswer UnlockRange(int64_t Offset, int64_t Count) override {
        FRunError = 0;
        return FFile->UnlockRange(Offset, Count);
    }
    bool QueryRange(int64_t Offset, int64_t Count, bool& Locked) override {
        FRunError = 0;
        return FFile->QueryRange(Offset, Count, Locked);
    }
    bool HoldsRangeLocks() const override { return FFile->HoldsRangeLocks(); }
    // The file has no name: what never reached it is not wanted by anyone.
    void Close() override {
        FRun.clear();
        FFile->Close();
    }
    bool IsOpen() const override { return FFile->IsOpen(); }
    int LastError() const override { return FRunError != 0 ? FRunError : FFile->LastError(); }

private:
    // Thirty-two pages of 4096 bytes: a system call saved per page for
    // little memory; past some tens of pages the copy is what costs.
    static constexpr int64_t kRunBytes = 32 * 4096;

    bool WriteRun() {
        FRunError = 0;
        if (FRun.empty()) return true;
        const auto size = static_cast<int64_t>(FRun.size());
        if (FFile->WriteAt(FRun.data(), size, FRunAt) != size) {
            FRunError = ErrorOf(*FFile);
            return false;
        }
        FRun.clear();
        return true;
    }

    std::unique_ptr<platform::FileHandle> FFile;
    std::vector<uint8_t> FRun;
    int64_t FRunAt = 0;
    int FRunError = 0;
};

// The check only has to hold between this process's own write and read of
// its file, which no other process or run ever reads: where the processor
// has a CRC instruction it serves, many times faster than the table-driven
// CRC32 a page would cost twice otherwise.
uint32_t Checksum(const uint8_t* Bytes, int32_t Count) {
#if defined(__x86_64__)
    static const bool hardware = __builtin_cpu_supports("sse4.2");
    if (hardware && Count % 32 == 0) return FourLaneCRC32C(Bytes, static_cast<size_t>(Count));
    if (hardware) return HardwareCRC32C(Bytes, static_cast<size_t>(Count));
#endif
    return CalculateCRC32(0, Bytes, Count);
}

}  // namespace

TQVNSpillFile::TQVNSpillFile(std::string Folder, int32_t PageSize) : FFolder(std::move(Folder)), FPageSize(PageSize) {}

TQVNSpillFile::~TQVNSpillFile() = default;

void TQVNSpillFile::Raise(const char* Operation, int Error) const {
    throw EQVNException(10486, kSpillError, {Operation, FFolder, Error, std::string(std::strerror(Error))});
}

void TQVNSpillFile::Put(int32_t PageNo, const uint8_t* Bytes, bool EncryptionEnabled) {
    if (!FFile) {
        int error = 0;
        std::unique_ptr<platform::FileHandle> file = platform::Files().OpenTemporary(FFolder, error);
        if (!file) Raise("create", error);
        FFile = std::make_unique<TRunWriter>(std::move(file));
    }
    const int32_t slot = FFreeSlots.empty() ? FSlotCount : FFreeSlots.back();
    if (FFile->WriteAt(Bytes, FPageSize, int64_t(slot) * FPageSize) != FPageSize) Raise("write", ErrorOf(*FFile));
    FPages.emplace(PageNo, TEntry{slot, Checksum(Bytes, FPageSize), EncryptionEnabled});
    if (slot == FSlotCount)
        ++FSlotCount;
    else
        FFreeSlots.pop_back();
}

void TQVNSpillFile::Check(int32_t PageNo, const TEntry& Entry, const uint8_t* Bytes, int64_t Got) const {
    if (Got != FPageSize || Checksum(Bytes, FPageSize) != Entry.Checksum)
        throw EQVNException(10487, "Spilled page %d does not read back as it was written", {PageNo});
}

void TQVNSpillFile::Read(int32_t PageNo, uint8_t* Bytes, bool& EncryptionEnabled) {
    const TEntry& entry = FPages.at(PageNo);
    const int64_t got = FFile->ReadAt(Bytes, FPageSize, int64_t(entry.Slot) * FPageSize);
    if (got < 0) Raise("read", ErrorOf(*FFile));
    Check(PageNo, entry, Bytes, got);
    EncryptionEnabled = entry.EncryptionEnabled;
}

bool TQVNSpillFile::ReadSlots(int32_t FirstSlot, int32_t Count, uint8_t* Bytes) {
    if (!FFile || FirstSlot < 0 || Count <= 0 || FirstSlot + Count > FSlotCount) return false;
    const int64_t size = int64_t(Count) * FPageSize;
    return FFile->ReadAt(Bytes, size, int64_t(FirstSlot) * FPageSize) == size;
}

void TQVNSpillFile::TakeRead(int32_t PageNo, const uint8_t* Bytes, uint8_t* Out, bool& EncryptionEnabled) {
    const TEntry& entry = FPages.at(PageNo);
    Check(PageNo, entry, Bytes, FPageSize);
    std::memcpy(Out, Bytes, static_cast<size_t>(FPageSize));
    EncryptionEnabled = entry.EncryptionEnabled;
}

void TQVNSpillFile::Drop(int32_t PageNo) {
    const auto known = FPages.find(PageNo);
    if (known == FPages.end()) return;
    FFreeSlots.push_back(known->second.Slot);
    FPages.erase(known);
}
