/*
 * Converts records between their disk and memory layouts, fills in default values and hands out
 * autoincrement numbers, driven by one field list. PlanFields turns that list into copy runs; the
 * two conversion methods try the single-run copy first, then the general runs, then a
 * field-by-field loop. Counters live in a vector indexed by field number, and LoadMostUpdated must
 * come after InitLastAutoIncValues, which would otherwise wipe the loaded values. Replanning the
 * list or changing a counter takes a new stamp. New counter values are also left in the session,
 * where GetLastAutoinc looks first.
 */
#include "db/storage/QVNBaseEngine.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNException.h"

namespace {

constexpr int32_t kCountSize = 4;
constexpr int32_t kValueSize = 8;

[[noreturn]] void RaiseInvalidHeader() { throw EQVNException(20164, "Invalid table header data"); }

// The section n + 8 × n bytes at offset must lie inside the buffer.
void CheckMostUpdatedSection(int32_t BufferLength, int32_t Offset, int64_t N) {
    // The sum is made in 64 bits, so a large count cannot wrap it. With a 28-byte buffer and
    // offset 4, two values need 4 + 4 + 16 = 24 bytes and pass; three need 32 and raise.
    if (Offset < 0 || N < 0 || int64_t{Offset} + kCountSize + kValueSize * N > BufferLength) RaiseInvalidHeader();
}

}  // namespace

uint64_t TQVNBaseFieldManager::NewAutoincStamp() noexcept {
    // Tables of every thread draw from one sequence: a stamp is never seen
    // twice, whichever manager takes it.
    static std::atomic<uint64_t> Last{0};
    // fetch_add answers the value before the addition, so the first stamp is 1. Relaxed order is
    // enough: only uniqueness matters, and no other data is published through the stamp.
    return Last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void TQVNBaseFieldManager::LoadMetadata(platform::TStream& Stream) {
    // A read that fails part way leaves a list whose old plan no longer
    // fits it.
    EditFieldDefs([&](TQVNFieldDefs& Fields) {
        Fields.LoadFromStream(Stream);
        Fields.RecalcFieldOffsets();
    });
    // Runs only after a successful load. When the load raises, the counters keep their old values
    // and length, although the plan has been redone.
    InitLastAutoIncValues();
}

void TQVNBaseFieldManager::SetFieldDefs(const TQVNFieldDefs& Source) {
    EditFieldDefs([&](TQVNFieldDefs& Fields) {
        Fields.Assign(Source);
        Fields.RecalcFieldOffsets();
    });
    InitLastAutoIncValues();
}

void TQVNBaseFieldManager::TakeFieldDefs(TQVNFieldDefs& Checked) {
    // Kept aside because the swap is followed by putting this list's own count back, whatever came
    // in with Checked.
    const int32_t LoadedItemCount = FFieldDefs.LoadedItemCount;
    FFieldDefs.Swap(Checked);
    FFieldDefs.LoadedItemCount = LoadedItemCount;
    // The swap itself bypasses EditFieldDefs; this call is what gets the runs and the first BLOB
    // field worked out for the new list.
    RecalcFieldOffsets();
    InitLastAutoIncValues();
}

// Must not raise: EditFieldDefs also calls it while handling an exception. The plan is reset
// first, so an early return leaves a valid state without a plan and conversion falls back to the
// field loop.
void TQVNBaseFieldManager::PlanFields() noexcept {
    // The list changed: the size of the values' section may have too.
    Restamp();
    // Every record read and written passes through the conversion: the runs
    // are worked out once per list, not per record.
    constexpr int32_t kPlannedFields = 64;
    FPlanned = false;
    FOneRunLength = 0;
    FRuns.clear();
    FFirstBlobField = -1;
    const int32_t count = FFieldDefs.Count();
    // Done before the field limit is tested, because BlobFieldsPresent needs the answer even for a
    // list that gets no plan.
    for (int32_t i = 0; i < count; ++i)
        if (IsBlobBaseFieldType(FFieldDefs.GetFieldDef(i)->BaseFieldType)) {
            FFirstBlobField = i;
            break;
        }
    if (count > kPlannedFields) return;
    // The first run starts as the null bitmap, at offset 0 on both sides.
    TFieldRun run{0, 0, FFieldDefs.NullBitmapSize()};
    int32_t memSize = run.Length, diskSize = run.Length;
    bool memOverflows = false, diskOverflows = false;
    std::vector<TFieldRun> runs;
    try {
        // At most one run for the bitmap and one per field, so the push_back calls below never
        // reallocate and cannot raise.
        runs.reserve(static_cast<size_t>(count) + 1);
    } catch (...) {
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const TQVNFieldDef& field = *FFieldDefs.GetFieldDef(i);
        // Once a sum has overflowed, the flag short-circuits further additions. The wrapped size
        // is left in place but not used, since conversion in that direction raises first.
        memOverflows = memOverflows || __builtin_add_overflow(memSize, field.MemoryDataSize, &memSize);
        diskOverflows = diskOverflows || __builtin_add_overflow(diskSize, field.DiskDataSize, &diskSize);
        // A field joins the run only if it starts at the run's end on both sides. With a 1-byte
        // bitmap and a first field at 1/1 taking 5 bytes on disk and 6 in memory, the run ends at
        // 6. A next field at memory 7, disk 6 misses the memory end and starts a new run.
        if (field.MemoryOffset == run.Mem + run.Length && field.DiskOffset == run.Disk + run.Length) {
            run.Length += field.DiskDataSize;
            continue;
        }
        runs.push_back(run);
        run = {field.MemoryOffset, field.DiskOffset, field.DiskDataSize};
    }
    runs.push_back(run);
    // True when each run starts at or after the end of the one before it on the chosen side. After
    // a run of 6 bytes at 0, a start of 7 passes and a start of 4 fails.
    const auto ordered = [&](bool Mem) {
        int64_t end = 0;
        for (const TFieldRun& r : runs) {
            const int32_t at = Mem ? r.Mem : r.Disk;
            if (r.Length < 0 || at < end) return false;
            end = int64_t{at} + r.Length;
        }
        return true;
    };
    FMemOrdered = ordered(true);
    FDiskOrdered = ordered(false);
    FMemSize = memSize;
    FDiskSize = diskSize;
    FMemSizeOverflows = memOverflows;
    FDiskSizeOverflows = diskOverflows;
    // The members take the finished plan only here, and FPlanned is set last, after the steps that
    // could give up.
    FRuns.swap(runs);
    FPlanned = true;
    const TFieldRun& first = FRuns.front();
    if (FRuns.size() == 1 && first.Mem == 0 && first.Disk == 0 && first.Length > 0 && !memOverflows &&
        !diskOverflows)
        FOneRunLength = first.Length;
}

bool TQVNBaseFieldManager::CopyPlannedRuns(bool ToDisk, const uint8_t* From, uint8_t* To) const {
    if (!FPlanned) return false;
    // Raises before a byte of the target is written.
    if (ToDisk ? FDiskSizeOverflows : FMemSizeOverflows) RaiseIntOverflow();
    const int32_t size = ToDisk ? FDiskSize : FMemSize;
    const auto copy = [&](const TFieldRun& r) {
        // An empty list's one run is empty, and its records may have no bytes.
        if (r.Length <= 0) return;
        if (ToDisk)
            std::memcpy(To + r.Disk, From + r.Mem, static_cast<size_t>(r.Length));
        else
            std::memcpy(To + r.Mem, From + r.Disk, static_cast<size_t>(r.Length));
    };
    if (FRuns.size() == 1) {
        // One run from the start: only the target's tail past it is cleared.
        const TFieldRun& run = FRuns.front();
        copy(run);
        // A 13-byte run in a 16-byte record leaves bytes 13 to 15 to clear.
        if (run.Length >= 0 && run.Length < size)
            std::memset(To + run.Length, 0, static_cast<size_t>(size - run.Length));
        return true;
    }
    const auto targetOf = [&](const TFieldRun& r) { return ToDisk ? r.Disk : r.Mem; };
    // Runs in the target's order without overlap leave only the bytes between
    // them to clear; any other layout is cleared whole first.
    if (!(ToDisk ? FDiskOrdered : FMemOrdered)) {
        std::memset(To, 0, static_cast<size_t>(size));
        // Copied in field order, as the field loop does, so where runs overlap the later field's
        // bytes win.
        for (const TFieldRun& r : FRuns) copy(r);
        return true;
    }
    // Target bytes below this offset are already settled. With runs of 6 bytes at 0 and 8 bytes at
    // 7 in a 16-byte record, byte 6 is cleared before the second copy and byte 15 after the loop.
    // The min calls keep the clearing inside the record size.
    int64_t cleared = 0;
    for (const TFieldRun& r : FRuns) {
        const int64_t at = std::min<int64_t>(targetOf(r), size);
        if (at > cleared) std::memset(To + cleared, 0, static_cast<size_t>(at - cleared));
        copy(r);
        cleared = std::min<int64_t>(int64_t{targetOf(r)} + r.Length, size);
    }
    if (cleared < size) std::memset(To + cleared, 0, static_cast<size_t>(size - cleared));
    return true;
}

void TQVNBaseFieldManager::SaveMetadata(platform::TStream& Stream) const { FFieldDefs.SaveToStream(Stream); }

// Each field gets a slot, 0 for those that are not autoincrement, so a field number indexes the
// vector directly. The initial value is stored as the last one: initial 10 with increment 5 first
// hands out 15.
void TQVNBaseFieldManager::InitLastAutoIncValues() {
    Restamp();
    FLastAutoIncValues.assign(static_cast<size_t>(FFieldDefs.Count()), 0);
    for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
        const TQVNFieldDef& field = *FFieldDefs.GetFieldDef(i);
        if (IsAutoincAdvancedFieldType(field.AdvancedFieldType)) FLastAutoIncValues[i] = field.AutoincInitialValue;
    }
}

void TQVNBaseFieldManager::LoadMostUpdated(const uint8_t* Buffer, int32_t BufferLength, int32_t& Offset) {
    // Checked with no values first, so that the count itself can be read; the second check then
    // covers the values it announces.
    CheckMostUpdatedSection(BufferLength, Offset, 0);
    Restamp();
    // Read as signed, so a negative count is caught by the next check instead of becoming a huge
    // size.
    const int64_t n = ReadRecordInteger(Buffer + Offset, kCountSize, true);
    CheckMostUpdatedSection(BufferLength, Offset, n);
    FLastAutoIncValues.resize(static_cast<size_t>(n));
    const uint8_t* p = Buffer + Offset + kCountSize;
    for (int64_t i = 0; i < n; ++i) FLastAutoIncValues[i] = ReadRecordInteger(p + kValueSize * i, kValueSize, true);
    // The cast cannot lose anything, as the section was found to fit an Int32 buffer length.
    // Offset moves only once the values are in: 28 bytes for three of them.
    Offset += kCountSize + kValueSize * static_cast<int32_t>(n);
}

void TQVNBaseFieldManager::SaveMostUpdated(uint8_t* Buffer, int32_t BufferLength, int32_t& Offset) const {
    const auto n = static_cast<int64_t>(FLastAutoIncValues.size());
    // Comes before the first write, so a buffer that is too short is left untouched.
    CheckMostUpdatedSection(BufferLength, Offset, n);
    // Every post writes the section at least twice: whole little-endian
    // words, not byte by byte.
    static_assert(kCountSize == sizeof(int32_t) && kValueSize == sizeof(int64_t));
    WriteUnaligned<int32_t>(Buffer + Offset, static_cast<int32_t>(n));
    uint8_t* p = Buffer + Offset + kCountSize;
    for (int64_t i = 0; i < n; ++i) WriteUnaligned<int64_t>(p + kValueSize * i, FLastAutoIncValues[i]);
    Offset += kCountSize + kValueSize * static_cast<int32_t>(n);
}

void TQVNBaseRecordManager::GetRecordBuffers(int32_t SessionID, const TQVNPageItemID* IDs, uint8_t* const* Buffers,
                                             TQVNGetRecordResult* Results, size_t Count, size_t& Done) {
    // The caller's Done is the loop counter itself, so when GetRecordBuffer raises it already
    // holds the index of the failing id.
    for (Done = 0; Done < Count; ++Done) {
        TQVNNavigationInfo Info;
        Info.GetRecordMode = grmCurrent;
        Info.RecordID = IDs[Done];
        Info.RecordBuffer = Buffers[Done];
        GetRecordBuffer(SessionID, Info);
        Results[Done] = Info.GetRecordResult;
    }
}

namespace {

// A record whose fields lie in one run from its start, in both forms: the
// run copied, the target's tail past it cleared.
inline void CopyOneRun(const uint8_t* From, uint8_t* To, int32_t Length, int32_t TargetSize) {
    std::memcpy(To, From, static_cast<size_t>(Length));
    if (Length < TargetSize) std::memset(To + Length, 0, static_cast<size_t>(TargetSize - Length));
}

}  // namespace

void TQVNBaseFieldManager::DiskRecordBufferToMemRecordBuffer(const uint8_t* DiskRecordBuffer,
                                                             uint8_t* MemRecordBuffer) const {
    // Every record read comes here: the one-run plan without the general walk.
    if (FOneRunLength > 0) return CopyOneRun(DiskRecordBuffer, MemRecordBuffer, FOneRunLength, FMemSize);
    if (CopyPlannedRuns(false, DiskRecordBuffer, MemRecordBuffer)) return;
    // Without a plan: clear the whole target, then copy the bitmap and each field. Only
    // DiskDataSize bytes are copied, so any wider memory space of a field stays zero.
    std::memset(MemRecordBuffer, 0, static_cast<size_t>(FFieldDefs.GetMemoryRecordBufferSize()));
    std::memcpy(MemRecordBuffer, DiskRecordBuffer, static_cast<size_t>(FFieldDefs.NullBitmapSize()));
    for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
        const TQVNFieldDef& field = *FFieldDefs.GetFieldDef(i);
        std::memcpy(MemRecordBuffer + field.MemoryOffset, DiskRecordBuffer + field.DiskOffset,
                    static_cast<size_t>(field.DiskDataSize));
    }
}

void TQVNBaseFieldManager::MemRecordBufferToDiskRecordBuffer(const uint8_t* MemRecordBuffer,
                                                             uint8_t* DiskRecordBuffer) const {
    if (FOneRunLength > 0) return CopyOneRun(MemRecordBuffer, DiskRecordBuffer, FOneRunLength, FDiskSize);
    if (CopyPlannedRuns(true, MemRecordBuffer, DiskRecordBuffer)) return;
    // The same fallback in the other direction, laid out by the disk offsets.
    std::memset(DiskRecordBuffer, 0, static_cast<size_t>(FFieldDefs.GetDiskRecordBufferSize()));
    std::memcpy(DiskRecordBuffer, MemRecordBuffer, static_cast<size_t>(FFieldDefs.NullBitmapSize()));
    for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
        const TQVNFieldDef& field = *FFieldDefs.GetFieldDef(i);
        std::memcpy(DiskRecordBuffer + field.DiskOffset, MemRecordBuffer + field.MemoryOffset,
                    static_cast<size_t>(field.DiskDataSize));
    }
}

// Both buffers are in the memory layout. The comparison is bytewise and covers only what would be
// stored; it does not look at null bits, so data bytes of a NULL field count too.
bool TQVNBaseFieldManager::CompareRecordBuffers(const uint8_t* RecordBuffer1, const uint8_t* RecordBuffer2) const {
    // A run covers the null bitmap or fields whose stored bytes lie back to
    // back in memory: the same bytes as field by field.
    if (FPlanned) {
        for (const TFieldRun& r : FRuns)
            if (r.Length > 0 &&
                std::memcmp(RecordBuffer1 + r.Mem, RecordBuffer2 + r.Mem, static_cast<size_t>(r.Length)) != 0)
                return false;
        return true;
    }
    if (std::memcmp(RecordBuffer1, RecordBuffer2, static_cast<size_t>(FFieldDefs.NullBitmapSize())) != 0)
        return false;
    for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
        const TQVNFieldDef& field = *FFieldDefs.GetFieldDef(i);
        if (std::memcmp(RecordBuffer1 + field.MemoryOffset, RecordBuffer2 + field.MemoryOffset,
                        static_cast<size_t>(field.DiskDataSize)) != 0)
            return false;
    }
    return true;
}

bool TQVNBaseFieldManager::BlobFieldsPresent() const {
    if (FFirstBlobField < 0) return false;
    const TQVNFieldDef& field = *FFieldDefs.GetFieldDef(FFirstBlobField);
    if (field.BLOBBlockSize == 0)
        throw EQVNException(10421, "BLOB block size should be > 0 for field %s", {field.Name.str()});
    return true;
}

void TQVNBaseFieldManager::ApplyDefaultValuesToRecordBuffer(TQVNBaseSession*, uint8_t* RecordBuffer) {
    for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
        const TQVNFieldDef& field = *FFieldDefs.GetFieldDef(i);
        // Skipped fields keep both their bytes and their null bit as the caller set them.
        if (IsBlobBaseFieldType(field.BaseFieldType) || field.DefaultValue().IsNull()) continue;
        uint8_t* data = RecordBuffer + field.MemoryOffset;
        // The field's size bounds the copy: a default read from a table's
        // metadata may be longer than its field.
        if (field.DefaultValueExpr()) {
            if (const TQVNVariant* result = field.DefaultValueExpr()->GetValue(true)) {
                TQVNVariant value;
                value.Assign(*result, true);
                // The cast is made on a local value, before the copy, so that the bytes written
                // have the field's own type.
                value.Cast(field.BaseFieldType);
                value.CopyDataToAddress(data, field.MemoryDataSize);
            }
        } else {
            field.DefaultValue().CopyDataToAddress(data, field.MemoryDataSize);
        }
        SetBufferBit(false, i, RecordBuffer);
    }
}

// The bounds check for the counter methods, which index FLastAutoIncValues without one of their
// own. It does not test whether the field is an autoincrement one.
const TQVNFieldDef& TQVNBaseFieldManager::AutoincField(int32_t FieldNo) const {
    if (FieldNo < 0 || FieldNo >= FFieldDefs.Count()) throw EQVNException(30402, "Field #%d not found", {FieldNo});
    // LoadMostUpdated sizes the counters by the stored count, not by the field list, so they can
    // be fewer than the fields.
    if (FieldNo >= static_cast<int32_t>(FLastAutoIncValues.size()))
        throw EQVNException(30403, "Field #%d not found", {FieldNo});
    return *FFieldDefs.GetFieldDef(FieldNo);
}

int64_t TQVNBaseFieldManager::InternalGetNextAutoinc(int32_t FieldNo) {
    const TQVNFieldDef& field = AutoincField(FieldNo);
    Restamp();
    int64_t& last = FLastAutoIncValues[FieldNo];
    // An increment of 0 counts as 1; otherwise the counter would repeat itself.
    const int64_t increment = field.AutoincIncrement == 0 ? 1 : field.AutoincIncrement;
    int64_t next;
    // A step out of the Int64 range passes the maximum, whatever it is.
    const bool leftRange = __builtin_add_overflow(last, increment, &next);
    // A maximum of 0 means no limit. With last 9, increment 5 and maximum 10, next is 14: a
    // cycling counter restarts at its minimum, another one stores 14 and raises, and so raises
    // again on the next call.
    const bool passedMax = leftRange || (field.AutoincMaxValue != 0 && next > field.AutoincMaxValue);
    if (passedMax && field.AutoincCycled) {
        next = field.AutoincMinValue;
    } else if (passedMax) {
        // After an overflow next holds a wrapped number, which must not become the last value.
        if (!leftRange) last = next;
        throw EQVNException(20160, "Autoinc max value exceeded for field '%s'", {field.Name.str()});
    }
    last = next;
    return next;
}

void TQVNBaseFieldManager::RememberInSession(TQVNBaseSession& Session, const TQVNFieldDef& Field,
                                             int64_t Value) const {
    // Filed under the field's object id, the key GetLastAutoinc searches by.
    Session.SetObject(std::make_unique<TQVNSessionNamedObjectSequenceValue>(Field.ObjectID, Value));
}

int64_t TQVNBaseFieldManager::GetNextAutoinc(TQVNBaseSession& Session, int32_t FieldNo) {
    // Checks the field number and may raise, in which case the session keeps the value it had.
    const int64_t value = InternalGetNextAutoinc(FieldNo);
    RememberInSession(Session, *FFieldDefs.GetFieldDef(FieldNo), value);
    return value;
}

int64_t TQVNBaseFieldManager::GetLastAutoinc(TQVNBaseSession& Session, int32_t FieldNo) {
    const TQVNFieldDef& field = AutoincField(FieldNo);
    // The cast answers nil both for no object and for one of another type under that id; either
    // counts as no value in the session.
    if (const auto* sequence = dynamic_cast<const TQVNSessionNamedObjectSequenceValue*>(
            Session.GetObjectByID(field.ObjectID)))
        return sequence->Value;
    if (Session.FMultiUser)
        throw EQVNException(30012, "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first",
                            {field.Name.str()});
    return IsAutoincAdvancedFieldType(field.AdvancedFieldType) ? FLastAutoIncValues[FieldNo] : 0;
}

void TQVNBaseFieldManager::UpdateLastAutoinc(TQVNBaseSession& Session, int32_t FieldNo, int64_t InsertedValue) {
    const TQVNFieldDef& field = AutoincField(FieldNo);
    // A value not above the counter changes nothing, neither the stamp nor the session. With last
    // 10, inserting 7 returns here; inserting 25 stores 25, and with increment 1 the next number
    // is 26.
    if (InsertedValue <= FLastAutoIncValues[FieldNo]) return;
    Restamp();
    FLastAutoIncValues[FieldNo] = InsertedValue;
    RememberInSession(Session, field, InsertedValue);
}

void TQVNBaseFieldManager::ApplyAutoincsToRecordBuffer(TQVNBaseSession& Session, uint8_t* RecordBuffer) {
    for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
        const TQVNFieldDef& field = *FFieldDefs.GetFieldDef(i);
        if (!IsAutoincAdvancedFieldType(field.AdvancedFieldType)) continue;
        uint8_t* data = RecordBuffer + field.MemoryOffset;
        // At most the 8 bytes of a counter are read or written; a negative size becomes 0.
        const int32_t size = std::clamp(field.MemoryDataSize, 0, kValueSize);
        // A set bit means NULL. It is cleared only after the number is written, so if
        // GetNextAutoinc raises the field stays NULL, while counters of earlier fields in the loop
        // keep their advance.
        if (GetBufferBit(i, RecordBuffer)) {
            WriteRecordInteger(data, GetNextAutoinc(Session, i), size);
            SetBufferBit(false, i, RecordBuffer);
        } else if (size > 0) {
            // -1 in an Integer field is -1, not 4294967295.
            UpdateLastAutoinc(Session, i, ReadRecordInteger(data, size, IsSignedIntegerBaseFieldType(field.BaseFieldType)));
        }
    }
}
