// A session's spill file: pages by slot in a file without a name.
#include "db/storage/QVNSpillFile.h"

#include <cerrno>
#include <cstring>

#include "db/foundation/QVNCompression.h"
#include "db/foundation/QVNException.h"

namespace {

const char kSpillError[] = "Cannot %s the spill file in '%s'. ErrorCode:%d. ErrorMessage: %s";

int ErrorOf(const platform::FileHandle& File) { return File.LastError() != 0 ? File.LastError() : EIO; }

}  // namespace

TQVNSpillFile::TQVNSpillFile(std::string Folder, int32_t PageSize) : FFolder(std::move(Folder)), FPageSize(PageSize) {}

TQVNSpillFile::~TQVNSpillFile() = default;

void TQVNSpillFile::Raise(const char* Operation, int Error) const {
    throw EQVNException(10486, kSpillError, {Operation, FFolder, Error, std::string(std::strerror(Error))});
}

void TQVNSpillFile::Put(int32_t PageNo, const uint8_t* Bytes, bool EncryptionEnabled) {
    if (!FFile) {
        int error = 0;
        FFile = platform::Files().OpenTemporary(FFolder, error);
        if (!FFile) Raise("create", error);
    }
    const int32_t slot = FFreeSlots.empty() ? FSlotCount : FFreeSlots.back();
    if (FFile->WriteAt(Bytes, FPageSize, int64_t(slot) * FPageSize) != FPageSize) Raise("write", ErrorOf(*FFile));
    FPages.emplace(PageNo, TEntry{slot, CalculateCRC32(0, Bytes, FPageSize), EncryptionEnabled});
    if (slot == FSlotCount)
        ++FSlotCount;
    else
        FFreeSlots.pop_back();
}

void TQVNSpillFile::Read(int32_t PageNo, uint8_t* Bytes, bool& EncryptionEnabled) {
    const TEntry& entry = FPages.at(PageNo);
    const int64_t got = FFile->ReadAt(Bytes, FPageSize, int64_t(entry.Slot) * FPageSize);
    if (got < 0) Raise("read", ErrorOf(*FFile));
    if (got != FPageSize || CalculateCRC32(0, Bytes, FPageSize) != entry.CRC32)
        throw EQVNException(10487, "Spilled page %d does not read back as it was written", {PageNo});
    EncryptionEnabled = entry.EncryptionEnabled;
}

void TQVNSpillFile::Drop(int32_t PageNo) {
    const auto known = FPages.find(PageNo);
    if (known == FPages.end()) return;
    FFreeSlots.push_back(known->second.Slot);
    FPages.erase(known);
}
