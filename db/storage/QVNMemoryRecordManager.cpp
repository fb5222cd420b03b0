/*
 * Stores fixed-size records in allocator blocks for two kinds of store, one that allows updates
 * and deletes and one that only appends. The first addresses a record by its slot in one array and
 * marks empty slots in a parallel bit array, which navigation and record-number lookups scan. The
 * second numbers records by insertion, fills a cache up to a fixed budget and sends later records
 * through a write buffer to a temporary file. Both grow their arrays through the same helpers,
 * which try a generous size before a modest one. In the append store a record's number alone
 * decides where it lies, so the cache must reach its budget before anything spills, and a waiting
 * record must be written before the record count moves on.
 */
#include "db/storage/QVNMemoryRecordManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <vector>

#include "db/foundation/QVNDesignMode.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"

namespace {

constexpr int64_t kMaxInteger = std::numeric_limits<int32_t>::max();

// Capacities to try when a record array of current records is full, best
// first: doubling (the allocator copies on every reallocation, so fixed steps
// would make filling a table quadratic), then the smallest step, which may
// still fit where doubling does not. Both stay within limit records and make
// room at least for index needed.
std::vector<int64_t> GrowthCandidates(int64_t Current, int32_t Step, int64_t Needed, int64_t Limit) {
    // With Current 100, Step 10, Needed 100 and Limit 150, minimal is 110 and the candidates are
    // 150 (200 cut to the limit) and 110. From Current 0 both come to 10 and only one is kept.
    const int64_t minimal = std::max(Current + std::max<int64_t>(Step, 1), Needed + 1);
    std::vector<int64_t> result;
    for (int64_t c : {std::max(minimal, Current * 2), minimal}) {
        c = std::min(c, Limit);
        if (c > Needed && c > Current && (result.empty() || result.back() != c)) result.push_back(c);
    }
    // No candidate is left when the limit leaves no room for index Needed. The callers below
    // always loop over at least one size, so the pointer rethrown in GrowToACandidate is set.
    if (result.empty()) throw std::length_error("record array at its largest size");
    return result;
}

// Resize to the candidates in turn until one succeeds; when none does, the
// last failure is raised.
template <class TResize>
void GrowToACandidate(int64_t Current, int32_t Step, int64_t Needed, int64_t Limit, TResize Resize) {
    // Resize may be called again after it failed halfway, so it has to leave its owner's pointers
    // valid on every exit and record the new capacity last.
    std::exception_ptr failure;
    for (int64_t capacity : GrowthCandidates(Current, Step, Needed, Limit)) {
        try {
            Resize(capacity);
            return;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    std::rethrow_exception(failure);
}

// Largest record count whose array is one allocator block.
int64_t RecordLimit(int32_t RecordBufferSize) {
    // A record size of 0 is possible in design mode and would divide by zero. For 100-byte records
    // the limit is 21474836.
    return RecordBufferSize > 0 ? kMaxInteger / RecordBufferSize : kMaxInteger;
}

// Rounds up to whole bytes: 8 records need 1 byte, 9 need 2.
int64_t FlagBytes(int64_t Records) { return (Records + 7) / 8; }

}  // namespace

// ---- TQVNMemoryRecordManager ----

TQVNMemoryRecordManager::TQVNMemoryRecordManager(int32_t RecordBufferSize, int32_t AllocRecordsBy)
    : FAllocRecordsBy(AllocRecordsBy) {
    if (RecordBufferSize < 0 || (RecordBufferSize == 0 && !IsDesignMode()))
        throw EQVNException(10011, "Invalid record size = %d", {RecordBufferSize});
    FRecordBufferSize = RecordBufferSize;
    // Counts the zero bits, as a clear flag bit means a live record: entry 0xF5 is 2. The
    // record-number lookups use it to count eight slots in one step.
    for (int b = 0; b < 256; ++b) FBitsTable[b] = static_cast<uint8_t>(8 - __builtin_popcount(b));
}

TQVNMemoryRecordManager::~TQVNMemoryRecordManager() { FreeBuffers(); }

// Each block has its own try, so a failure on the first does not keep the second from being freed.
// The pointers are null afterwards on every path, which lets the next Grow start from nothing.
void TQVNMemoryRecordManager::FreeBuffers() noexcept {
    // A guard overrun found while freeing cannot be reported from here; the
    // blocks are released all the same.
    try {
        QVNMemoryManager().FreeAndNillMem(FRecordBuffer);
    } catch (...) {
        FRecordBuffer = nullptr;
    }
    try {
        QVNMemoryManager().FreeAndNillMem(FDeleteFlagBuffer);
    } catch (...) {
        FDeleteFlagBuffer = nullptr;
    }
}

// Both blocks go and the capacity returns to 0, so the next AddRecord allocates afresh and starts
// at slot 0.
void TQVNMemoryRecordManager::Empty(int32_t) {
    const bool hadRecords = FRecordCount > 0;
    FreeBuffers();
    FAllocatedRecordCount = 0;
    FRecordCount = 0;
    FFirstRecordID = 0;
    FLastRecordID = 0;
    // Caches built over the old records must see them gone.
    if (hadRecords) AdvanceTableState();
}

bool TQVNMemoryRecordManager::IsDeleted(int32_t Index) const {
    // Slot 13 is bit 5 of byte 1. The index is not checked here; callers first compare it with
    // FFirstRecordID and FLastRecordID, which lie within the allocated bytes.
    return (FDeleteFlagBuffer[Index >> 3] & (1u << (Index & 7))) != 0;
}

void TQVNMemoryRecordManager::Grow(int64_t NeededIndex) {
    auto& mm = QVNMemoryManager();
    // Taken before the resize changes the capacity; it marks where the flag bytes not yet filled
    // begin.
    const int64_t oldFlagBytes = FlagBytes(FAllocatedRecordCount);
    GrowToACandidate(FAllocatedRecordCount, FAllocRecordsBy, NeededIndex, RecordLimit(FRecordBufferSize),
                     [&](int64_t capacity) {
                         void* records = FRecordBuffer;
                         mm.ReallocMem(records, capacity * FRecordBufferSize);
                         // Stored at once, because the old block may be gone even if the flag
                         // resize below then throws. The capacity is still the old one in that
                         // case, and the next candidate simply resizes this block again.
                         FRecordBuffer = static_cast<uint8_t*>(records);
                         void* flags = FDeleteFlagBuffer;
                         const int64_t flagBytes = FlagBytes(capacity);
                         mm.ReallocMem(flags, flagBytes);
                         FDeleteFlagBuffer = static_cast<uint8_t*>(flags);
                         // Only the added bytes are set. Growing from 10 to 20 slots adds byte 2;
                         // slots 10 to 15 share byte 1, whose spare bits were set when that byte
                         // was allocated.
                         std::memset(FDeleteFlagBuffer + oldFlagBytes, 0xFF,
                                     static_cast<size_t>(flagBytes - oldFlagBytes));
                         // Set last, so that the capacity does not exceed what both blocks can
                         // hold.
                         FAllocatedRecordCount = static_cast<int32_t>(capacity);
                     });
}

bool TQVNMemoryRecordManager::AddRecord(int32_t, const uint8_t* RecordBuffer, TQVNPageItemID& RecordID) {
    try {
        if (!RecordBuffer || FRecordBufferSize == 0) return false;
        // The new record goes right after the last live one, so gaps further down are not
        // refilled, while slots freed at the end are used again. With slots 0, 1 and 4 live it
        // takes slot 5. The sum is 64-bit because the last index plus one may not fit an int32_t.
        const int64_t index = FRecordCount == 0 ? 0 : int64_t(FLastRecordID) + 1;
        // Growing comes before any change to flags, ids or count, so a failed allocation ends in
        // False with the stored records as they were.
        if (index >= FAllocatedRecordCount) Grow(index);
        const auto i = static_cast<int32_t>(index);
        std::memcpy(Slot(i), RecordBuffer, static_cast<size_t>(FRecordBufferSize));
        // Clearing the bit is what makes the slot live for every scan and lookup.
        FDeleteFlagBuffer[i >> 3] &= static_cast<uint8_t>(~(1u << (i & 7)));
        if (FRecordCount == 0) FFirstRecordID = i;
        FLastRecordID = i;
        ++FRecordCount;
        AdvanceTableState();
        RecordID.PageNo = i;
        RecordID.ItemNo = 0;
        return true;
    } catch (...) {
        return false;
    }
}

bool TQVNMemoryRecordManager::UpdateRecord(int32_t, const uint8_t* RecordBuffer, const TQVNPageItemID& RecordID) {
    const int32_t i = RecordID.PageNo;
    // A deleted slot holds no record: writing there would not bring one back
    // and would leave the caller believing it had changed a record.
    if (!RecordBuffer || FRecordCount == 0 || i < FFirstRecordID || i > FLastRecordID || IsDeleted(i)) return false;
    std::memcpy(Slot(i), RecordBuffer, static_cast<size_t>(FRecordBufferSize));
    AdvanceTableState();
    return true;
}

int32_t TQVNMemoryRecordManager::FindLive(int64_t Index, int Step) const {
    if (FRecordCount == 0) return -1;
    // A start outside the live range is pulled to its near end when walking inwards; a start
    // beyond the far end fails the loop condition and gives -1. The 64-bit index lets callers pass
    // an index plus or minus one without overflow.
    int64_t i = Step > 0 ? std::max<int64_t>(Index, FFirstRecordID) : std::min<int64_t>(Index, FLastRecordID);
    while (i >= FFirstRecordID && i <= FLastRecordID) {
        const uint8_t flags = FDeleteFlagBuffer[i >> 3];
        // A byte without live records is passed over whole.
        if (flags == 0xFF) {
            // Jumps to the next byte's first slot or the previous byte's last one: from slot 9
            // that is 16 going up and 7 going down.
            i = Step > 0 ? (i | 7) + 1 : (i & ~int64_t(7)) - 1;
            continue;
        }
        if ((flags & (1u << (i & 7))) == 0) return static_cast<int32_t>(i);
        i += Step;
    }
    return -1;
}

bool TQVNMemoryRecordManager::DeleteRecord(int32_t, TQVNPageItemID& RecordID) {
    RecordID.ItemNo = 0;
    const int32_t i = RecordID.PageNo;
    if (FRecordCount == 0 || i < FFirstRecordID || i > FLastRecordID || IsDeleted(i)) return false;
    FDeleteFlagBuffer[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
    --FRecordCount;
    // With a record left, the deleted slot cannot be both first and last, so at most one end
    // moves. Each search starts beside the deleted slot and runs towards the end that has not
    // moved. With slots 0, 2 and 5 live, deleting 5 makes 2 the last and puts 2 into RecordID;
    // deleting 2 instead leaves RecordID alone.
    if (FRecordCount > 0) {
        if (i == FFirstRecordID) FFirstRecordID = FindLive(int64_t(i) + 1, 1);
        if (i == FLastRecordID) {
            FLastRecordID = FindLive(int64_t(i) - 1, -1);
            RecordID.PageNo = FLastRecordID;
        }
    } else {
        // Both ends return to 0, and AddRecord starts again at slot 0 in the blocks already
        // allocated.
        FFirstRecordID = 0;
        FLastRecordID = 0;
    }
    // Once false it stays false, even after Empty. Record numbers are then counted from the flag
    // bits instead of being derived from the index.
    FNoRecordsDeleted = false;
    AdvanceTableState();
    return true;
}

// FirstPosition means before the first record and LastPosition after the last; only a step into
// the table leaves either state. Otherwise the move starts from RecordID. The paths that find a
// record meet at the copy at the end, while the others set a result and return with RecordID
// unchanged. An empty table answers grrEOF in every mode.
void TQVNMemoryRecordManager::GetRecordBuffer(int32_t, TQVNNavigationInfo& NavigationInfo) {
    auto& nav = NavigationInfo;
    int32_t found = -1;
    if (FRecordCount == 0) {
        nav.GetRecordResult = grrEOF;
        return;
    }
    if (nav.FirstPosition) {
        if (nav.GetRecordMode == grmNext) {
            found = FFirstRecordID;
            nav.FirstPosition = false;
        } else {
            nav.GetRecordResult = nav.GetRecordMode == grmPrior ? grrBOF : grrError;
            return;
        }
    } else if (nav.LastPosition) {
        if (nav.GetRecordMode == grmPrior) {
            found = FLastRecordID;
            nav.LastPosition = false;
        } else {
            nav.GetRecordResult = nav.GetRecordMode == grmNext ? grrEOF : grrError;
            return;
        }
    } else {
        const int64_t i = nav.RecordID.PageNo;
        switch (nav.GetRecordMode) {
            case grmCurrent:
                // Only this mode needs the slot itself to be live. Next and prior also work from a
                // deleted slot: with 0, 2 and 5 live, slot 3 leads to 5 or 2.
                if (i < FFirstRecordID || i > FLastRecordID || IsDeleted(static_cast<int32_t>(i))) {
                    nav.GetRecordResult = grrError;
                    return;
                }
                found = static_cast<int32_t>(i);
                break;
            case grmNext:
                found = i >= int64_t(FAllocatedRecordCount) - 1 ? -1 : FindLive(i + 1, 1);
                if (found < 0) {
                    nav.GetRecordResult = grrEOF;
                    return;
                }
                break;
            case grmPrior:
                found = i < 1 ? -1 : FindLive(i - 1, -1);
                if (found < 0) {
                    nav.GetRecordResult = grrBOF;
                    return;
                }
                break;
        }
    }
    if (!nav.RecordBuffer) throw EQVNException(10019, "Error retrieving record");
    std::memcpy(nav.RecordBuffer, Slot(found), static_cast<size_t>(FRecordBufferSize));
    nav.RecordID.PageNo = found;
    nav.RecordID.ItemNo = 0;
    nav.GetRecordResult = grrOK;
}

int TQVNMemoryRecordManager::CompareRecordID(const TQVNPageItemID& RecordID1, const TQVNPageItemID& RecordID2) {
    if (RecordID1.PageNo == RecordID2.PageNo) return 0;
    return RecordID1.PageNo > RecordID2.PageNo ? 1 : -1;
}

int64_t TQVNMemoryRecordManager::GetApproximateRecNo(int32_t, const TQVNPageItemID& RecordID) {
    const int32_t i = RecordID.PageNo;
    // Only the range is checked, so a deleted slot between the first and the last record also gets
    // an estimate.
    if (FRecordCount == 0 || i < FFirstRecordID || i > FLastRecordID) return -1;
    if (FRecordCount == 1) return 1;
    // The default rounding mode rounds ties to even.
    const double estimate = std::nearbyint(double(i - FFirstRecordID) / double(FRecordCount) *
                                           double(FLastRecordID - FFirstRecordID)) + 1;
    // Over sparse slots the estimate can pass the record count; a position
    // among RecordCount records is never beyond it.
    return std::min(static_cast<int64_t>(estimate), FRecordCount);
}

int64_t TQVNMemoryRecordManager::GetIndexByRecNo(int64_t RecNo) const {
    if (RecNo < 1 || RecNo > FRecordCount + 1) return -1;
    // Without deletions the live slots are 0 to FRecordCount - 1, so this also answers
    // FRecordCount + 1 correctly.
    if (FNoRecordsDeleted) return RecNo - 1;
    // The place a new record would take.
    if (RecNo == FRecordCount + 1) return FRecordCount == 0 ? 0 : int64_t(FLastRecordID) + 1;
    const int64_t flagBytes = FlagBytes(FAllocatedRecordCount);
    int64_t live = 0;
    for (int64_t b = 0; b < flagBytes; ++b) {
        const uint8_t flags = FDeleteFlagBuffer[b];
        // Bytes that end before the wanted record are skipped by table lookup. With slots 1, 3 and
        // 9 live the flag bytes are 0xF5 and 0xFD; for record number 3 the first byte brings live
        // to 2, and bit 1 of the second byte makes it 3, giving index 9. Flag bits past the
        // capacity are set and so are not counted.
        if (live + FBitsTable[flags] < RecNo) {
            live += FBitsTable[flags];
            continue;
        }
        for (int bit = 0; bit < 8; ++bit)
            if ((flags & (1u << bit)) == 0 && ++live == RecNo) return b * 8 + bit;
    }
    return -1;
}

int64_t TQVNMemoryRecordManager::GetRecNoByIndex(int64_t Index) const {
    if (Index < 0 || Index >= FAllocatedRecordCount) return -1;
    if (FNoRecordsDeleted) return Index + 1;
    int64_t live = 0;
    const int64_t lastByte = Index >> 3;
    // Whole bytes below the index come from the table, then the last byte is counted bit by bit up
    // to the index itself. With slots 1, 3 and 9 live, index 9 gives 2 + 1 = 3 and the empty slot
    // 4 gives 2.
    for (int64_t b = 0; b < lastByte; ++b) live += FBitsTable[FDeleteFlagBuffer[b]];
    const uint8_t flags = FDeleteFlagBuffer[lastByte];
    for (int bit = 0; bit <= (Index & 7); ++bit)
        if ((flags & (1u << bit)) == 0) ++live;
    return live;
}

// ---- TQVNTemporaryRecordManager ----

int64_t TQVNTemporaryRecordManager::RecordNumberOf(const TQVNPageItemID& RecordID) {
    // The unsigned cast keeps a PageNo with its top bit set from spreading ones over the upper
    // half. PageNo 5 with ItemNo 1 is 4294967301.
    return int64_t(static_cast<uint32_t>(RecordID.PageNo)) | int64_t(RecordID.ItemNo) << 32;
}

TQVNPageItemID TQVNTemporaryRecordManager::RecordIDOf(int64_t RecordNumber) {
    TQVNPageItemID id;
    // The inverse of RecordNumberOf for numbers below 2^48; higher bits are dropped, which is why
    // AddRecord stops at that count.
    id.PageNo = static_cast<int32_t>(static_cast<uint32_t>(RecordNumber & 0xFFFFFFFF));
    id.ItemNo = static_cast<uint16_t>((RecordNumber >> 32) & 0xFFFF);
    return id;
}

int32_t TQVNTemporaryRecordManager::MaxCachedRecordCountFor(int64_t FreeMemory, int32_t RecordBufferSize) {
    if (RecordBufferSize <= 0 || FreeMemory <= 0) return 0;
    // The cache is one allocator block, so the budget stops at its largest size.
    return static_cast<int32_t>(std::min(FreeMemory / 10, kMaxInteger) / RecordBufferSize);
}

int64_t TQVNTemporaryRecordManager::SpillFileOffset(int64_t RecordNumber, int32_t MaxCachedRecordCount,
                                                    int32_t RecordBufferSize) {
    // The file starts with the first record past the budget: with a budget of 500 and 200-byte
    // records, number 503 lies at byte 600.
    return (RecordNumber - MaxCachedRecordCount) * int64_t(RecordBufferSize);
}

TQVNTemporaryRecordManager::TQVNTemporaryRecordManager(int32_t RecordBufferSize, int32_t RecordsPerPage,
                                                       int32_t AllocRecordsBy, bool DisableTempFiles)
    : FRecordsPerPage(RecordsPerPage > 0 ? RecordsPerPage : 1),
      FAllocRecordsBy(AllocRecordsBy),
      FDisableTempFiles(DisableTempFiles) {
    if (RecordBufferSize <= 0) throw EQVNException(10124, "Invalid record size = %d", {RecordBufferSize});
    FRecordBufferSize = RecordBufferSize;
    // Measured once and then left alone. Spill positions and the choice between cache and file are
    // both derived from it, so changing it while records are stored would make them unreachable.
    FMaxCachedRecordCount = MaxCachedRecordCountFor(QVNMemoryManager().GetFreeMemorySize(), RecordBufferSize);
    // A write buffer that is no allocator block fails here, not at the first spill.
    const int64_t pageSize = int64_t(FRecordsPerPage) * RecordBufferSize;
    FTempPage = static_cast<uint8_t*>(QVNMemoryManager().GetMem(pageSize));
    FPageSize = static_cast<int32_t>(pageSize);
}

TQVNTemporaryRecordManager::~TQVNTemporaryRecordManager() {
    // Drops the records and the spill file, but may keep a small cache; the loop below frees that
    // together with the write buffer.
    Empty(-2);
    for (uint8_t** block : {&FCache, &FTempPage}) {
        try {
            QVNMemoryManager().FreeAndNillMem(*block);
        } catch (...) {
            *block = nullptr;
        }
    }
}

std::string TQVNTemporaryRecordManager::SpillFileName() const {
    return FTempPageFile ? FTempPageFile->FileName() : std::string();
}

// Clearing the write buffer's count discards a waiting record unwritten. The budget and the write
// buffer itself stay for the next fill. With a growth step of 50, a cache of 50 records is kept
// and one of 100 is freed.
void TQVNTemporaryRecordManager::Empty(int32_t) {
    const bool hadRecords = FRecordCount > 0;
    FRecordCount = 0;
    FTempPageRecordCount = 0;
    FCachedRecordCount = 0;
    // A cache of the first growth step stays for the next fill: a result
    // table emptied and refilled with a few rows on every run of a statement
    // then asks the allocator for no large block per run. A larger cache goes.
    if (FAllocatedRecordCount > std::max(FAllocRecordsBy, 1)) {
        FAllocatedRecordCount = 0;
        try {
            QVNMemoryManager().FreeAndNillMem(FCache);
        } catch (...) {
            FCache = nullptr;
        }
    }
    // Closing the temporary file deletes it.
    FTempPageFile.reset();
    if (hadRecords) AdvanceTableState();
}

bool TQVNTemporaryRecordManager::InCache(int64_t RecordNumber) const {
    // The number alone decides. This holds because AddRecord fills the cache up to the budget
    // before it spills, and because with temporary files disabled there is no other place.
    return FDisableTempFiles || RecordNumber < FMaxCachedRecordCount;
}

void TQVNTemporaryRecordManager::GrowCache() {
    // The budget caps the capacity, so no record at or above it can land in the cache. With a step
    // of 50 and a budget of 120 the capacity goes 50, 100, 120.
    const int64_t limit = FDisableTempFiles ? RecordLimit(FRecordBufferSize)
                                            : std::min<int64_t>(FMaxCachedRecordCount, RecordLimit(FRecordBufferSize));
    GrowToACandidate(FAllocatedRecordCount, FAllocRecordsBy, FCachedRecordCount, limit, [&](int64_t capacity) {
        void* cache = FCache;
        QVNMemoryManager().ReallocMem(cache, capacity * FRecordBufferSize);
        FCache = static_cast<uint8_t*>(cache);
        FAllocatedRecordCount = static_cast<int32_t>(capacity);
    });
}

void TQVNTemporaryRecordManager::WriteTempPage() {
    if (FTempPageRecordCount == 0) return;
    if (FTempPageRecordCount > FRecordsPerPage)
        throw EQVNException(10126, "Invalid record count = %d. Limit is %d", {FTempPageRecordCount, FRecordsPerPage});
    // The waiting records are the last ones counted, so their first number is the count less the
    // waiting ones. With a count of 502, one waiting, a budget of 500 and 200-byte records, record
    // 501 goes to byte 200. Raising FRecordCount before this call would shift the position.
    const int64_t position =
        SpillFileOffset(FRecordCount - FTempPageRecordCount, FMaxCachedRecordCount, FRecordBufferSize);
    CheckedStreamSeek(*FTempPageFile, 10128, position);
    const int32_t bytes = FTempPageRecordCount * FRecordBufferSize;
    if (FTempPageFile->Write(FTempPage, bytes) != bytes) throw EQVNException(10125, "Error writing to stream");
    // Reached only after a complete write. After a failure the record keeps waiting, and the next
    // call writes it to the same position.
    FTempPageRecordCount = 0;
}

bool TQVNTemporaryRecordManager::AddRecord(int32_t, const uint8_t* RecordBuffer, TQVNPageItemID& RecordID) {
    try {
        // Ids hold 48 bits, and every spill-file position must be a 64-bit number.
        int64_t spillEnd;
        // spillEnd serves only the overflow test: it is the file position just past the new
        // record, and negative while the count is still below the budget.
        if (!RecordBuffer || FRecordCount >= (int64_t(1) << 48) ||
            __builtin_mul_overflow(FRecordCount + 1 - FMaxCachedRecordCount, int64_t(FRecordBufferSize), &spillEnd))
            return false;
        // When the cache cannot grow below its budget, the exception makes the add fail instead of
        // spilling the record, because ReadRecord would look for that number in the cache.
        if (FCachedRecordCount >= FAllocatedRecordCount &&
            (FDisableTempFiles || FAllocatedRecordCount < FMaxCachedRecordCount))
            GrowCache();
        if (FCachedRecordCount < FAllocatedRecordCount) {
            std::memcpy(FCache + int64_t(FCachedRecordCount) * FRecordBufferSize, RecordBuffer,
                        static_cast<size_t>(FRecordBufferSize));
            ++FCachedRecordCount;
        } else {
            if (!FTempPageFile) FTempPageFile = CreateTempFileStream();
            // Writes out the previous spilled record, so the buffer holds at most one. It has to
            // run before the count below goes up.
            WriteTempPage();
            std::memcpy(FTempPage + int64_t(FTempPageRecordCount) * FRecordBufferSize, RecordBuffer,
                        static_cast<size_t>(FRecordBufferSize));
            ++FTempPageRecordCount;
        }
        // The old count is the new record's 0-based number. Nothing before this point changes
        // FRecordCount, so a failed add does not use up a number.
        RecordID = RecordIDOf(FRecordCount);
        ++FRecordCount;
        return true;
    } catch (...) {
        return false;
    }
}

bool TQVNTemporaryRecordManager::UpdateRecord(int32_t, const uint8_t*, const TQVNPageItemID&) { return false; }

bool TQVNTemporaryRecordManager::DeleteRecord(int32_t, TQVNPageItemID&) { return false; }

// The last record is the one waiting in the write buffer, else the last one
// of the cache; one already written to the spill file is overwritten by the
// next spilled record, whose position follows from the count.
void TQVNTemporaryRecordManager::TakeBackLastRecord() {
    if (FRecordCount == 0) return;
    // With a budget of 500, a count of 503 and record 502 already in the file, only the count
    // falls. The next add is number 502 again and is written over the same place.
    if (FTempPageRecordCount > 0)
        --FTempPageRecordCount;
    else if (InCache(FRecordCount - 1))
        --FCachedRecordCount;
    --FRecordCount;
}

void TQVNTemporaryRecordManager::ReadRecord(int64_t RecordNumber, uint8_t* RecordBuffer) {
    if (InCache(RecordNumber)) {
        // The comparison with the cached count is needed because InCache accepts every number when
        // temporary files are disabled.
        if (!RecordBuffer || RecordNumber >= FCachedRecordCount) throw EQVNException(10127, "Error retrieving record");
        std::memcpy(RecordBuffer, FCache + RecordNumber * FRecordBufferSize, static_cast<size_t>(FRecordBufferSize));
        return;
    }
    if (!RecordBuffer) throw EQVNException(10127, "Error retrieving record");
    // The wanted record may be the one still waiting in the buffer. Writing also moves the file
    // position, so the seek for the read has to follow it.
    WriteTempPage();
    CheckedStreamSeek(*FTempPageFile, 10129, SpillFileOffset(RecordNumber, FMaxCachedRecordCount, FRecordBufferSize));
    CheckedStreamRead(RecordBuffer, FRecordBufferSize, *FTempPageFile, 10130);
}

// Each branch either settles the record number n or sets a failure result; one read then serves
// all modes. The position flags work as in the memory store, but neighbours are plain arithmetic,
// as no number is ever missing in between.
void TQVNTemporaryRecordManager::GetRecordBuffer(int32_t, TQVNNavigationInfo& NavigationInfo) {
    auto& nav = NavigationInfo;
    int64_t n = RecordNumberOf(nav.RecordID);
    bool found = false;
    if (FRecordCount == 0) {
        nav.GetRecordResult = grrEOF;
    } else if (nav.FirstPosition) {
        if (nav.GetRecordMode == grmNext) {
            n = 0;
            nav.FirstPosition = false;
            found = true;
        } else {
            nav.GetRecordResult = nav.GetRecordMode == grmPrior ? grrBOF : grrError;
        }
    } else if (nav.LastPosition) {
        if (nav.GetRecordMode == grmPrior) {
            n = FRecordCount - 1;
            nav.LastPosition = false;
            found = true;
        } else {
            nav.GetRecordResult = nav.GetRecordMode == grmNext ? grrEOF : grrError;
        }
    } else if (nav.GetRecordMode == grmNext && n >= FRecordCount - 1) {
        // With three records, a next from number 2 ends here and RecordID still names number 2, so
        // a following prior gives number 1.
        nav.GetRecordResult = grrEOF;
    } else if (nav.GetRecordMode == grmPrior && n < 1) {
        nav.GetRecordResult = grrBOF;
    } else {
        if (nav.GetRecordMode == grmNext) ++n;
        if (nav.GetRecordMode == grmPrior) --n;
        // Catches a current read of a number at or past the count, for instance an id kept from
        // before the store was emptied.
        found = n >= 0 && n < FRecordCount;
        if (!found) nav.GetRecordResult = grrError;
    }
    if (found) {
        ReadRecord(n, nav.RecordBuffer);
        nav.GetRecordResult = grrOK;
    }
    // Reached after failed moves too, but not when ReadRecord raises: RecordID then keeps its old
    // value.
    nav.RecordID = RecordIDOf(n);
}

int TQVNTemporaryRecordManager::CompareRecordID(const TQVNPageItemID& RecordID1, const TQVNPageItemID& RecordID2) {
    // Compares the joined numbers, since PageNo is signed: record 2147483648 has a negative PageNo
    // and would sort before record 0.
    const int64_t a = RecordNumberOf(RecordID1);
    const int64_t b = RecordNumberOf(RecordID2);
    if (a == b) return 0;
    return a > b ? 1 : -1;
}

int64_t TQVNTemporaryRecordManager::BytesInMemory() const {
    // The counts can match again after a spilled record is taken back, so an existing spill file
    // also rules the answer out.
    if (FRecordCount != FCachedRecordCount || FTempPageFile) return -1;
    return FRecordCount * FRecordBufferSize;
}

void TQVNTemporaryRecordManager::Reorder(const std::vector<TQVNPageItemID>& RecordIDs) {
    const int64_t bytes = BytesInMemory();
    if (bytes < 0 || static_cast<int64_t>(RecordIDs.size()) != FRecordCount)
        throw std::logic_error("Only a whole set of records in memory can be reordered");
    // Marks the numbers already named. As many ids as records, all in range and none repeated,
    // means that each record is named once. The checks finish before the first byte moves.
    std::vector<uint8_t> named(RecordIDs.size(), 0);
    for (const TQVNPageItemID& id : RecordIDs) {
        const int64_t n = RecordNumberOf(id);
        if (n < 0 || n >= FRecordCount || named[static_cast<size_t>(n)])
            throw std::logic_error("A reordering must name every record once");
        named[static_cast<size_t>(n)] = 1;
    }
    const size_t size = static_cast<size_t>(FRecordBufferSize);
    // Records are copied from a snapshot because the moves overlap in the cache. Ids 2, 0, 1 turn
    // A, B, C into C, A, B. The snapshot needs as much memory again as the records take.
    const std::vector<uint8_t> before(FCache, FCache + bytes);
    for (size_t i = 0; i < RecordIDs.size(); ++i)
        std::memcpy(FCache + i * size, before.data() + static_cast<size_t>(RecordNumberOf(RecordIDs[i])) * size, size);
}

int64_t TQVNTemporaryRecordManager::GetApproximateRecNo(int32_t, const TQVNPageItemID& RecordID) {
    const int64_t n = RecordNumberOf(RecordID);
    // Numbers have no gaps, as single records cannot be deleted, so the position follows directly
    // from the number.
    return n < FRecordCount ? n + 1 : -1;
}
