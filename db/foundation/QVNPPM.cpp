#include "db/foundation/QVNPPM.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "db/foundation/QVNCompression.h"
#include "db/foundation/QVNMemory.h"
#include "platform/os/Exception.h"

namespace {

// Calls run one after the other, which also keeps model memory to one heap.
std::mutex gPPMLock;
std::atomic<uint64_t> gPPMRestarts{0};

constexpr uint32_t kVariantG = 6;
constexpr uint32_t kUnitSize = 12;
constexpr uint32_t kStateSize = 6;
constexpr int kIndexCount = 38;
constexpr uint32_t kReserveUnits = 16384;
constexpr int kMaxFreq = 124;
constexpr int kBinScaleBits = 14;
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBottom = 1u << 15;
constexpr int kSEERows = 43;
constexpr int kSEEColumns = 8;
constexpr int kBinaryRows = 128;
constexpr int kBinaryColumns = 16;
// Four bits of the info word.
constexpr int kMaxOrderLimit = 16;
// NumStats of a pending unit; a context holds at most 256 symbols.
constexpr uint32_t kPendingMark = 0xFFFF;

struct TModeParameters {
    int MaxOrder;
    int MemoryMiB;
};
constexpr TModeParameters kModes[9] = {{2, 2}, {3, 3}, {4, 7}, {5, 16}, {7, 22}, {8, 25}, {10, 40}, {13, 100}, {16, 100}};

constexpr uint16_t kInitBinaryEscape[kBinaryColumns] = {15581, 7999,  22975, 18675, 24571, 21829, 25553, 23965,
                                                        25761, 23228, 26162, 24657, 26870, 21659, 27594, 15024};
constexpr uint8_t kBinaryEscapeEstimates[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

struct TTables {
    std::array<uint8_t, kIndexCount> IndexToUnits{};
    std::array<uint8_t, 128> UnitsToIndex{};
    std::array<uint8_t, 256> SymbolCountToSEERow{};
    std::array<uint8_t, 257> SuffixCountToBinaryColumn{};
};

constexpr TTables MakeTables() {
    TTables t;
    int units = 0;
    for (int i = 0; i < kIndexCount; ++i) {
        units += i < 4 ? 1 : i < 8 ? 2 : i < 12 ? 3 : 4;
        t.IndexToUnits[size_t(i)] = static_cast<uint8_t>(units);
    }
    for (int n = 1, i = 0; n <= 128; ++n) {
        if (t.IndexToUnits[size_t(i)] < n) ++i;
        t.UnitsToIndex[size_t(n - 1)] = static_cast<uint8_t>(i);
    }
    for (int n = 0; n < 256; ++n)
        t.SymbolCountToSEERow[size_t(n)] = static_cast<uint8_t>(
            n <= 3 ? n : n <= 11 ? (n >> 1) + 2 : n <= 43 ? (n >> 2) + 5 : ((n - 44) >> 3) + 16);
    for (int n = 1; n <= 256; ++n)
        t.SuffixCountToBinaryColumn[size_t(n)] = static_cast<uint8_t>(n <= 6 ? 2 * (n - 1) : n <= 50 ? 12 : 14);
    return t;
}
constexpr TTables kTables = MakeTables();
static_assert(kTables.IndexToUnits[kIndexCount - 1] == 128);
static_assert(kTables.SymbolCountToSEERow[255] == 42);

// Raised inside a call, turned into the call's own error at its edge.
struct TPPMFailure {};
// The model memory ran dry: the model starts again.
struct TPPMOutOfMemory {};

// Model memory addressed by 32-bit offsets, so a unit, a context and two
// states keep the sizes of the stored format and with them the point where
// the model restarts. The heap holds the mode's memory in 12-byte units
// after one unit that is never handed out, so offset 0 means none. The
// first 16384 units are the reserve; units are handed out upwards from just
// above it and contexts downwards from the top.
class TSubAllocator {
public:
    TSubAllocator(uint32_t Bytes, bool LargeInput)
        : FEnd(kUnitSize + Bytes / kUnitSize * kUnitSize), FHeap(NewHeap(FEnd, LargeInput)) {
        Init();
    }

    void Init() {
        FFreeList.fill(0);
        FLoUnit = kUnitsStart + kReserveUnits * kUnitSize;
        FHiUnit = FEnd;
        FReserveReleased = false;
    }

    uint8_t* Base() { return FHeap.get(); }

    uint32_t AllocUnits(uint32_t Units) {
        const int index = kTables.UnitsToIndex[Units - 1];
        if (FFreeList[size_t(index)]) return Pop(index);
        const uint32_t bytes = kTables.IndexToUnits[size_t(index)] * kUnitSize;
        if (FHiUnit - FLoUnit >= bytes) {
            const uint32_t block = FLoUnit;
            FLoUnit += bytes;
            return block;
        }
        if (!FReserveReleased) {
            FReserveReleased = true;
            for (uint32_t i = 0; i < kReserveUnits / 128; ++i) Push(kUnitsStart + i * 128 * kUnitSize, kIndexCount - 1);
            // The reserve itself serves a request of its own block size.
            if (FFreeList[size_t(index)]) return Pop(index);
        }
        for (int from = index + 1; from < kIndexCount; ++from) {
            if (!FFreeList[size_t(from)]) continue;
            const uint32_t block = Pop(from);
            SplitBlock(block, from, index);
            return block;
        }
        throw TPPMOutOfMemory();
    }

    uint32_t AllocContext() {
        if (FHiUnit - FLoUnit >= kUnitSize) return FHiUnit -= kUnitSize;
        return AllocUnits(1);
    }

    // Moves a state block of units to units + 1 when its class changes.
    uint32_t ExpandUnits(uint32_t Block, uint32_t Units) {
        if (kTables.UnitsToIndex[Units - 1] == kTables.UnitsToIndex[Units]) return Block;
        const uint32_t grown = AllocUnits(Units + 1);
        std::memcpy(At(grown), At(Block), size_t(Units) * kUnitSize);
        FreeUnits(Block, Units);
        return grown;
    }

    // Never fails: without a free block of the smaller class the block is
    // split where it lies.
    uint32_t ShrinkUnits(uint32_t Block, uint32_t Units, uint32_t NewUnits) {
        const int from = kTables.UnitsToIndex[Units - 1];
        const int to = kTables.UnitsToIndex[NewUnits - 1];
        if (from == to) return Block;
        if (FFreeList[size_t(to)]) {
            const uint32_t moved = Pop(to);
            std::memcpy(At(moved), At(Block), size_t(NewUnits) * kUnitSize);
            Push(Block, from);
            return moved;
        }
        SplitBlock(Block, from, to);
        return Block;
    }

    void FreeUnits(uint32_t Block, uint32_t Units) { Push(Block, kTables.UnitsToIndex[Units - 1]); }

private:
    uint8_t* At(uint32_t Offset) { return FHeap.get() + Offset; }

    struct TFree {
        void operator()(uint8_t* P) const { std::free(P); }
    };
    // The model touches its heap all over; on a large input huge pages
    // spare most of the TLB misses. A small input touches little of it, and
    // there clearing whole huge pages would cost more than it saves.
    static uint8_t* NewHeap(uint32_t Bytes, bool LargeInput) {
        void* p = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        constexpr size_t kHugePage = size_t(2) << 20;
        if (LargeInput) {
            const size_t rounded = (size_t(Bytes) + kHugePage - 1) / kHugePage * kHugePage;
            p = std::aligned_alloc(kHugePage, rounded);
            // Only advice: without huge pages the heap works as well.
            if (p) madvise(p, rounded, MADV_HUGEPAGE);
        }
#else
        (void)largeInput;
#endif
        if (!p) p = std::malloc(Bytes);
        if (!p) throw std::bad_alloc();
        return static_cast<uint8_t*>(p);
    }

    // Keeps the first class-to units of a class-from block and frees the
    // rest as one class block, or as the next smaller class plus the few
    // units left over (always a class size themselves).
    void SplitBlock(uint32_t Block, int From, int To) {
        const uint32_t kept = kTables.IndexToUnits[size_t(To)];
        const uint32_t rest = kTables.IndexToUnits[size_t(From)] - kept;
        if (rest == 0) return;
        const uint32_t restBlock = Block + kept * kUnitSize;
        int index = kTables.UnitsToIndex[rest - 1];
        if (kTables.IndexToUnits[size_t(index)] != rest) {
            --index;
            const uint32_t first = kTables.IndexToUnits[size_t(index)];
            Push(restBlock + first * kUnitSize, kTables.UnitsToIndex[rest - first - 1]);
        }
        Push(restBlock, index);
    }
    void Push(uint32_t Block, int Index) {
        WriteUnaligned<uint32_t>(At(Block), FFreeList[size_t(Index)]);
        FFreeList[size_t(Index)] = Block;
    }
    uint32_t Pop(int Index) {
        const uint32_t block = FFreeList[size_t(Index)];
        FFreeList[size_t(Index)] = ReadUnaligned<uint32_t>(At(block));
        return block;
    }

    static constexpr uint32_t kUnitsStart = kUnitSize;

    uint32_t FEnd;
    std::unique_ptr<uint8_t[], TFree> FHeap;
    std::array<uint32_t, kIndexCount> FFreeList{};
    uint32_t FLoUnit = 0;
    uint32_t FHiUnit = 0;
    bool FReserveReleased = false;
};

struct TSEEContext {
    uint16_t Summ;
    uint8_t Shift;
    uint8_t Count;

    uint32_t Mean() {
        const uint32_t r = Summ >> Shift;
        Summ = static_cast<uint16_t>(Summ - r);
        const uint32_t escape = r & 0x3FF;
        return escape + (escape == 0);
    }
    void Update() {
        if (Shift < 7 && --Count == 0) {
            Summ = static_cast<uint16_t>(Summ << 1);
            Count = static_cast<uint8_t>(3 << Shift++);
        }
    }
};

// Carry-less range coder: the encoder writes into a growing buffer, the
// decoder fails instead of reading past its input.
class TRangeEncoder {
public:
    explicit TRangeEncoder(std::vector<uint8_t>& Out) : FOut(Out) {}
    void Encode(uint32_t Start, uint32_t Size, uint32_t Total) {
        FRange /= Total;
        if (FRange == 0) throw TPPMFailure();
        FLow += Start * FRange;
        FRange *= Size;
        Normalize();
    }
    void EncodeShift(uint32_t Start, uint32_t Size, int Bits) {
        FRange >>= Bits;
        FLow += Start * FRange;
        FRange *= Size;
        Normalize();
    }
    void Flush() {
        for (int i = 0; i < 4; ++i, FLow <<= 8) FOut.push_back(static_cast<uint8_t>(FLow >> 24));
    }

private:
    void Normalize() {
        while ((FLow ^ (FLow + FRange)) < kTop || (FRange < kBottom && ((FRange = (0u - FLow) & (kBottom - 1)), true))) {
            FOut.push_back(static_cast<uint8_t>(FLow >> 24));
            FLow <<= 8;
            FRange <<= 8;
        }
    }

    std::vector<uint8_t>& FOut;
    uint32_t FLow = 0;
    uint32_t FRange = 0xFFFFFFFF;
};

class TRangeDecoder {
public:
    TRangeDecoder(const uint8_t* In, size_t Size) : FIn(In), FEnd(In + Size) {
        for (int i = 0; i < 4; ++i) FCode = (FCode << 8) | Next();
    }
    // The decoded count, checked against its total.
    uint32_t Count(uint32_t Total) {
        FRange /= Total;
        if (FRange == 0) throw TPPMFailure();
        const uint32_t count = (FCode - FLow) / FRange;
        if (count >= Total) throw TPPMFailure();
        return count;
    }
    uint32_t CountShift(int Bits) {
        FRange >>= Bits;
        const uint32_t count = (FCode - FLow) / FRange;
        if (count >= (1u << Bits)) throw TPPMFailure();
        return count;
    }
    void Decode(uint32_t Start, uint32_t Size) {
        FLow += Start * FRange;
        FRange *= Size;
        while ((FLow ^ (FLow + FRange)) < kTop || (FRange < kBottom && ((FRange = (0u - FLow) & (kBottom - 1)), true))) {
            FCode = (FCode << 8) | Next();
            FLow <<= 8;
            FRange <<= 8;
        }
    }

private:
    uint32_t Next() {
        if (FIn == FEnd) throw TPPMFailure();
        return *FIn++;
    }

    const uint8_t* FIn;
    const uint8_t* FEnd;
    uint32_t FLow = 0;
    uint32_t FCode = 0;
    uint32_t FRange = 0xFFFFFFFF;
};

// The PPM model of one call. A context is 12 bytes: NumStats u16 @0, then
// either SummFreq u16 @2 and Stats u32 @4, or with one symbol that state
// inline @2; Suffix u32 @8. A state is 6 bytes: Symbol @0, Freq @1,
// Successor u32 @2. Only the highest context of the starting chain is ever
// without symbols; coding passes it by for free.
//
// A state whose next context is not made yet points to a pending unit, a
// context-sized unit marked by NumStats 0xFFFF. Pending units stand for
// places in the coded data: each holds the symbol coded there @2 and the
// pending unit of the place after it @4. The newest one is still open: the
// next symbol that needs a place is written into it. When a state leads to
// a pending unit, the contexts it lacks are made from what that unit
// records, and the states are pointed at them.
class TPPMModel {
public:
    TPPMModel(int MaxOrder, uint32_t MemoryBytes, bool LargeInput)
        : FMaxOrder(MaxOrder), FAlloc(MemoryBytes, LargeInput), FBase(FAlloc.Base()) {
        StartModel();
    }

    void Encode(TRangeEncoder& Coder, int ASymbol) {
        BeginSymbol();
        if (EncodeFirst(Coder, ASymbol)) return NextContext();
        while (EscapeToSuffix())
            if (EncodeMasked(Coder, ASymbol)) return UpdateModelOrRestart();
    }

    // Answers the symbol, or -1 at the end of the data.
    int Decode(TRangeDecoder& Coder) {
        BeginSymbol();
        if (DecodeFirst(Coder)) {
            const int symbol = Symbol(FFoundState);
            NextContext();
            return symbol;
        }
        while (EscapeToSuffix())
            if (DecodeMasked(Coder)) {
                const int symbol = Symbol(FFoundState);
                UpdateModelOrRestart();
                return symbol;
            }
        return -1;
    }

private:
    // Heap field access.
    uint16_t Read16(uint32_t O) const { return ReadUnaligned<uint16_t>(FBase + O); }
    uint32_t Read32(uint32_t O) const { return ReadUnaligned<uint32_t>(FBase + O); }
    void Write16(uint32_t O, uint32_t V) { WriteUnaligned<uint16_t>(FBase + O, static_cast<uint16_t>(V)); }
    void Write32(uint32_t O, uint32_t V) { WriteUnaligned<uint32_t>(FBase + O, V); }
    uint32_t NumStats(uint32_t C) const { return Read16(C); }
    void SetNumStats(uint32_t C, uint32_t N) { Write16(C, N); }
    // With one symbol this field holds that state's symbol and frequency;
    // the model update reads it as it is.
    uint32_t SummFreq(uint32_t C) const { return Read16(C + 2); }
    void SetSummFreq(uint32_t C, uint32_t V) { Write16(C + 2, V); }
    uint32_t Stats(uint32_t C) const { return Read32(C + 4); }
    void SetStats(uint32_t C, uint32_t S) { Write32(C + 4, S); }
    static uint32_t OneState(uint32_t C) { return C + 2; }
    uint32_t Suffix(uint32_t C) const { return Read32(C + 8); }
    int Symbol(uint32_t S) const { return FBase[S]; }
    uint32_t Freq(uint32_t S) const { return FBase[S + 1]; }
    void SetFreq(uint32_t S, uint32_t F) { FBase[S + 1] = static_cast<uint8_t>(F); }
    uint32_t Successor(uint32_t S) const { return Read32(S + 2); }
    void SetSuccessor(uint32_t S, uint32_t C) { Write32(S + 2, C); }
    void SetState(uint32_t S, int ASymbol, uint32_t AFreq, uint32_t ASuccessor) {
        FBase[S] = static_cast<uint8_t>(ASymbol);
        SetFreq(S, AFreq);
        SetSuccessor(S, ASuccessor);
    }
    void SwapStates(uint32_t A, uint32_t B) {
        uint8_t t[kStateSize];
        std::memcpy(t, FBase + A, kStateSize);
        std::memcpy(FBase + A, FBase + B, kStateSize);
        std::memcpy(FBase + B, t, kStateSize);
    }
    bool IsContext(uint32_t ASuccessor) const { return ASuccessor != 0 && NumStats(ASuccessor) != kPendingMark; }
    bool IsPending(uint32_t ASuccessor) const { return ASuccessor != 0 && NumStats(ASuccessor) == kPendingMark; }
    int PendingSymbol(uint32_t P) const { return FBase[P + 2]; }
    uint32_t PendingNext(uint32_t P) const { return Read32(P + 4); }

    uint32_t NewPending() {
        const uint32_t p = FAlloc.AllocContext();
        SetNumStats(p, kPendingMark);
        Write16(p + 2, 0);
        Write32(p + 4, 0);
        Write32(p + 8, 0);
        return p;
    }
    // The place after p; made when first asked for.
    uint32_t PlaceAfter(uint32_t P) {
        if (!PendingNext(P)) Write32(P + 4, NewPending());
        return PendingNext(P);
    }
    // Records symbol at the open place and answers the place after it,
    // which is open now.
    uint32_t PutSymbol(int ASymbol) {
        FBase[FOpenPlace + 2] = static_cast<uint8_t>(ASymbol);
        FLastPlace = FOpenPlace;
        FOpenPlace = PlaceAfter(FOpenPlace);
        return FOpenPlace;
    }
    // Takes back the place of the last symbol; it is written again.
    void UnputSymbol() { FOpenPlace = FLastPlace; }
    bool Masked(int ASymbol) const { return FMask[size_t(ASymbol)] == FEscCount; }
    // The model update reads the found state's successor and the current
    // context's suffix next; asking for them before the range coder works
    // hides most of their cache misses. Only a hint: it never faults.
    void PrefetchAfterHit(uint32_t S) const {
        __builtin_prefetch(FBase + Successor(S));
        __builtin_prefetch(FBase + Suffix(FMinContext));
    }
    // The next symbol starts on the states of c, or with one symbol on its
    // suffix's symbol count.
    void PrefetchContext(uint32_t C) const {
        __builtin_prefetch(FBase + (NumStats(C) == 1 ? Suffix(C) : Stats(C)));
    }
    void Mask(int ASymbol) { FMask[size_t(ASymbol)] = FEscCount; }

    // The state of symbol in c; its absence would be a broken model, which
    // fails the call rather than walking off the context.
    uint32_t FindState(uint32_t C, int ASymbol) const {
        const uint32_t ns = NumStats(C);
        if (ns == 1) {
            if (Symbol(OneState(C)) != ASymbol) throw TPPMFailure();
            return OneState(C);
        }
        uint32_t s = Stats(C);
        for (uint32_t i = 0; i < ns; ++i, s += kStateSize)
            if (Symbol(s) == ASymbol) return s;
        throw TPPMFailure();
    }

    uint32_t NewContext(uint32_t ASuffix) {
        const uint32_t c = FAlloc.AllocContext();
        SetNumStats(c, 0);
        SetSummFreq(c, 0);
        SetStats(c, 0);
        Write32(c + 8, ASuffix);
        return c;
    }

    // Root of order 0 with every symbol, then a chain of order 1 up to the
    // maximum order on symbol 0, the last link still empty; the estimators
    // start afresh with it.
    void StartModel() {
        FAlloc.Init();
        FOpenPlace = NewPending();
        FLastPlace = FOpenPlace;
        FMask.fill(0);
        FEscCount = 0;
        FPrevSuccess = 0;
        FInitEsc = 0;
        for (int row = 0; row < kBinaryRows; ++row)
            for (int column = 0; column < kBinaryColumns; ++column)
                FBinSumm[size_t(row)][size_t(column)] =
                    static_cast<uint16_t>((1 << kBinScaleBits) - kInitBinaryEscape[column] / (row + 2));
        for (int row = 0; row < kSEERows; ++row)
            for (auto& see : FSEE[size_t(row)]) see = {static_cast<uint16_t>((4 * row + 10) << 3), 3, 3};
        FDummySEE = {0, 7, 64};
        const uint32_t root = NewContext(0);
        SetNumStats(root, 256);
        SetSummFreq(root, 257);
        SetStats(root, FAlloc.AllocUnits(128));
        for (int i = 0; i < 256; ++i) SetState(Stats(root) + uint32_t(i) * kStateSize, i, 1, 0);
        uint32_t ctx = root;
        uint32_t state = Stats(root);
        for (int order = 1; order <= FMaxOrder; ++order) {
            const uint32_t next = NewContext(ctx);
            SetSuccessor(state, next);
            ctx = next;
            if (order < FMaxOrder) {
                SetNumStats(ctx, 1);
                state = OneState(ctx);
                SetState(state, 0, 1, 0);
            }
        }
        FOrderFall = 1;
        FMinContext = FMaxContext = Suffix(ctx);
    }

    // A new mask generation per symbol; a context without symbols is
    // passed by like an escape that costs nothing.
    void BeginSymbol() {
        if (++FEscCount == 0) {
            FMask.fill(0);
            FEscCount = 1;
        }
        FNumMasked = 0;
        while (NumStats(FMinContext) == 0) {
            FMinContext = Suffix(FMinContext);
            ++FOrderFall;
        }
    }

    // After an escape: down to the next context that still holds a symbol
    // not excluded yet; false past the root.
    bool EscapeToSuffix() {
        do {
            ++FOrderFall;
            FMinContext = Suffix(FMinContext);
            if (!FMinContext) return false;
        } while (NumStats(FMinContext) == uint32_t(FNumMasked));
        return true;
    }

    uint16_t& BinaryProbability() {
        const uint32_t column = FPrevSuccess + kTables.SuffixCountToBinaryColumn[NumStats(Suffix(FMinContext))];
        return FBinSumm[Freq(OneState(FMinContext)) - 1][column];
    }
    void BinaryHit(uint16_t& P) {
        P = static_cast<uint16_t>(P + 128 - ((P + 32) >> 7));
        FFoundState = OneState(FMinContext);
        if (Freq(FFoundState) < 128) SetFreq(FFoundState, Freq(FFoundState) + 1);
        FPrevSuccess = 1;
    }
    void BinaryMiss(uint16_t& P) {
        P = static_cast<uint16_t>(P - ((P + 32) >> 7));
        FInitEsc = kBinaryEscapeEstimates[P >> 10];
        Mask(Symbol(OneState(FMinContext)));
        FNumMasked = 1;
        FPrevSuccess = 0;
    }

    // A hit on the most probable state of the first context coded.
    void FirstStateHit(uint32_t S) {
        const uint32_t c = FMinContext;
        FPrevSuccess = 2 * Freq(S) > SummFreq(c);
        FFoundState = S;
        SetFreq(S, Freq(S) + 4);
        SetSummFreq(c, SummFreq(c) + 4);
        if (Freq(S) > kMaxFreq) Rescale();
    }
    // Any other state of it moves ahead of a neighbour it outgrows.
    void LaterStateHit(uint32_t S) {
        const uint32_t c = FMinContext;
        FFoundState = S;
        SetFreq(S, Freq(S) + 4);
        SetSummFreq(c, SummFreq(c) + 4);
        if (Freq(S) > Freq(S - kStateSize)) {
            SwapStates(S, S - kStateSize);
            FFoundState = S - kStateSize;
            if (Freq(FFoundState) > kMaxFreq) Rescale();
        }
    }
    // A hit after escapes.
    void MaskedHit(uint32_t S, TSEEContext& See) {
        See.Update();
        FFoundState = S;
        SetFreq(S, Freq(S) + 4);
        SetSummFreq(FMinContext, SummFreq(FMinContext) + 4);
        if (Freq(S) > kMaxFreq) Rescale();
    }
    void MaskContext(uint32_t C) {
        const uint32_t stats = Stats(C);
        const uint32_t ns = NumStats(C);
        for (uint32_t i = 0; i < ns; ++i) Mask(Symbol(stats + i * kStateSize));
        FNumMasked = int(ns);
        FPrevSuccess = 0;
    }

    // Halves the frequencies of the current context, the found state first;
    // at the highest order states falling to 0 leave the context, which may
    // then shrink or become a one-symbol context.
    void Rescale() {
        const uint32_t c = FMinContext;
        const uint32_t stats = Stats(c);
        const uint32_t oldStats = NumStats(c);
        if (FFoundState != stats) {
            uint8_t found[kStateSize];
            std::memcpy(found, FBase + FFoundState, kStateSize);
            std::memmove(FBase + stats + kStateSize, FBase + stats, FFoundState - stats);
            std::memcpy(FBase + stats, found, kStateSize);
        }
        uint32_t escape = SummFreq(c) - Freq(stats);
        const uint32_t adder = FOrderFall != 0;
        SetFreq(stats, (Freq(stats) + 4 + adder) >> 1);
        uint32_t sum = Freq(stats);
        uint32_t s = stats;
        for (uint32_t i = 1; i < oldStats; ++i) {
            s += kStateSize;
            escape -= Freq(s);
            SetFreq(s, (Freq(s) + adder) >> 1);
            sum += Freq(s);
            if (Freq(s) > Freq(s - kStateSize)) {
                uint8_t moving[kStateSize];
                std::memcpy(moving, FBase + s, kStateSize);
                uint32_t to = s;
                do to -= kStateSize;
                while (to != stats && moving[1] > Freq(to - kStateSize));
                std::memmove(FBase + to + kStateSize, FBase + to, s - to);
                std::memcpy(FBase + to, moving, kStateSize);
            }
        }
        if (Freq(s) == 0) {
            uint32_t removed = 0;
            do {
                ++removed;
                s -= kStateSize;
            } while (Freq(s) == 0);
            escape += removed;
            const uint32_t ns = oldStats - removed;
            SetNumStats(c, ns);
            if (ns == 1) {
                uint8_t only[kStateSize];
                std::memcpy(only, FBase + stats, kStateSize);
                do {
                    only[1] = static_cast<uint8_t>(only[1] - (only[1] >> 1));
                    escape >>= 1;
                } while (escape > 1);
                FAlloc.FreeUnits(stats, (oldStats + 1) >> 1);
                std::memcpy(FBase + OneState(c), only, kStateSize);
                FFoundState = OneState(c);
                return;
            }
            SetStats(c, FAlloc.ShrinkUnits(stats, (oldStats + 1) >> 1, (ns + 1) >> 1));
        }
        SetSummFreq(c, sum + escape - (escape >> 1));
        FFoundState = Stats(c);
    }

    // The escape frequency after escapes, from secondary estimation.
    TSEEContext& EscapeEstimate(uint32_t& Escape) {
        const uint32_t c = FMinContext;
        const int ns = int(NumStats(c));
        if (ns == 256) {
            Escape = 1;
            return FDummySEE;
        }
        const int unmasked = ns - FNumMasked;
        const int column = (unmasked < int(NumStats(Suffix(c))) - ns) + 2 * (SummFreq(c) < 11u * uint32_t(ns)) +
                           4 * (FNumMasked > unmasked);
        TSEEContext& see = FSEE[kTables.SymbolCountToSEERow[size_t(unmasked - 1)]][size_t(column)];
        Escape = see.Mean();
        return see;
    }

    bool EncodeFirst(TRangeEncoder& Coder, int ASymbol) {
        const uint32_t c = FMinContext;
        if (NumStats(c) == 1) {
            uint16_t& p = BinaryProbability();
            if (Symbol(OneState(c)) == ASymbol) {
                PrefetchAfterHit(OneState(c));
                Coder.EncodeShift(0, p, kBinScaleBits);
                BinaryHit(p);
                return true;
            }
            __builtin_prefetch(FBase + Suffix(c));
            Coder.EncodeShift(p, (1u << kBinScaleBits) - p, kBinScaleBits);
            BinaryMiss(p);
            return false;
        }
        const uint32_t summ = SummFreq(c);
        uint32_t s = Stats(c);
        if (Symbol(s) == ASymbol) {
            PrefetchAfterHit(s);
            Coder.Encode(0, Freq(s), summ);
            FirstStateHit(s);
            return true;
        }
        uint32_t low = Freq(s);
        for (uint32_t i = 1; i < NumStats(c); ++i) {
            s += kStateSize;
            if (Symbol(s) == ASymbol) {
                PrefetchAfterHit(s);
                Coder.Encode(low, Freq(s), summ);
                FPrevSuccess = 0;
                LaterStateHit(s);
                return true;
            }
            low += Freq(s);
        }
        __builtin_prefetch(FBase + Suffix(c));
        Coder.Encode(low, summ - low, summ);
        MaskContext(c);
        return false;
    }

    bool DecodeFirst(TRangeDecoder& Coder) {
        const uint32_t c = FMinContext;
        if (NumStats(c) == 1) {
            uint16_t& p = BinaryProbability();
            if (Coder.CountShift(kBinScaleBits) < p) {
                PrefetchAfterHit(OneState(c));
                Coder.Decode(0, p);
                BinaryHit(p);
                return true;
            }
            __builtin_prefetch(FBase + Suffix(c));
            Coder.Decode(p, (1u << kBinScaleBits) - p);
            BinaryMiss(p);
            return false;
        }
        const uint32_t summ = SummFreq(c);
        const uint32_t count = Coder.Count(summ);
        uint32_t s = Stats(c);
        uint32_t high = Freq(s);
        if (count < high) {
            PrefetchAfterHit(s);
            Coder.Decode(0, high);
            FirstStateHit(s);
            return true;
        }
        for (uint32_t i = 1; i < NumStats(c); ++i) {
            s += kStateSize;
            if (count < high + Freq(s)) {
                PrefetchAfterHit(s);
                Coder.Decode(high, Freq(s));
                FPrevSuccess = 0;
                LaterStateHit(s);
                return true;
            }
            high += Freq(s);
        }
        __builtin_prefetch(FBase + Suffix(c));
        Coder.Decode(high, summ - high);
        MaskContext(c);
        return false;
    }

    // After an escape only the symbols not yet excluded take part.
    bool EncodeMasked(TRangeEncoder& Coder, int ASymbol) {
        const uint32_t c = FMinContext;
        uint32_t escape = 0;
        TSEEContext& see = EscapeEstimate(escape);
        uint32_t s = Stats(c);
        uint32_t sum = 0;
        uint32_t low = 0;
        uint32_t hit = 0;
        for (uint32_t i = 0; i < NumStats(c); ++i, s += kStateSize) {
            if (Masked(Symbol(s))) continue;
            if (Symbol(s) == ASymbol) {
                hit = s;
                low = sum;
            }
            sum += Freq(s);
        }
        if (hit) {
            PrefetchAfterHit(hit);
            Coder.Encode(low, Freq(hit), sum + escape);
            MaskedHit(hit, see);
            return true;
        }
        __builtin_prefetch(FBase + Suffix(c));
        Coder.Encode(sum, escape, sum + escape);
        see.Summ = static_cast<uint16_t>(see.Summ + sum + escape);
        MaskContext(c);
        return false;
    }

    bool DecodeMasked(TRangeDecoder& Coder) {
        const uint32_t c = FMinContext;
        uint32_t escape = 0;
        TSEEContext& see = EscapeEstimate(escape);
        const uint32_t stats = Stats(c);
        const uint32_t ns = NumStats(c);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < ns; ++i) {
            const uint32_t s = stats + i * kStateSize;
            if (!Masked(Symbol(s))) sum += Freq(s);
        }
        const uint32_t count = Coder.Count(sum + escape);
        if (count < sum) {
            uint32_t high = 0;
            for (uint32_t i = 0;; ++i) {
                const uint32_t s = stats + i * kStateSize;
                if (Masked(Symbol(s))) continue;
                high += Freq(s);
                if (count < high) {
                    PrefetchAfterHit(s);
                    Coder.Decode(high - Freq(s), Freq(s));
                    MaskedHit(s, see);
                    return true;
                }
            }
        }
        __builtin_prefetch(FBase + Suffix(c));
        Coder.Decode(sum, escape);
        see.Summ = static_cast<uint16_t>(see.Summ + sum + escape);
        MaskContext(c);
        return false;
    }

    // A hit in the highest context that already leads on needs no update.
    void NextContext() {
        const uint32_t successor = Successor(FFoundState);
        if (FOrderFall == 0 && IsContext(successor)) {
            FMinContext = FMaxContext = successor;
            PrefetchContext(successor);
            return;
        }
        UpdateModelOrRestart();
    }

    void UpdateModelOrRestart() {
        try {
            UpdateModel();
        } catch (const TPPMOutOfMemory&) {
            gPPMRestarts.fetch_add(1, std::memory_order_relaxed);
            StartModel();
        }
    }

    // The found symbol gains weight in the suffix context, joins every
    // context that escaped on the way down, and the next position's context
    // is made where a pending place records what follows.
    void UpdateModel() {
        const uint32_t found = FFoundState;
        const int symbol = Symbol(found);
        const uint32_t foundFreq = Freq(found);
        if (foundFreq < kMaxFreq / 4 && Suffix(FMinContext)) RaiseInSuffix(Suffix(FMinContext), symbol);
        if (FOrderFall == 0) {
            FMinContext = FMaxContext = CreateSuccessors(true);
            SetSuccessor(FFoundState, FMinContext);
            return;
        }
        uint32_t successor = PutSymbol(symbol);
        uint32_t next = Successor(found);
        if (next) {
            if (!IsContext(next)) next = CreateSuccessors(false);
            if (--FOrderFall == 0) {
                successor = next;
                if (FMaxContext != FMinContext) UnputSymbol();
            }
        } else {
            SetSuccessor(found, successor);
            next = FMinContext;
        }
        const uint32_t minStats = NumStats(FMinContext);
        const uint32_t s0 = SummFreq(FMinContext) - minStats - (foundFreq - 1);
        for (uint32_t c = FMaxContext; c != FMinContext; c = Suffix(c)) AddState(c, symbol, foundFreq, minStats, s0, successor);
        FMaxContext = FMinContext = next;
        PrefetchContext(next);
    }

    void RaiseInSuffix(uint32_t C, int ASymbol) {
        if (NumStats(C) == 1) {
            const uint32_t s = FindState(C, ASymbol);
            if (Freq(s) < 32) SetFreq(s, Freq(s) + 1);
            return;
        }
        uint32_t s = FindState(C, ASymbol);
        if (s != Stats(C) && Freq(s) >= Freq(s - kStateSize)) {
            SwapStates(s, s - kStateSize);
            s -= kStateSize;
        }
        if (Freq(s) < 108) {
            SetFreq(s, Freq(s) + 2);
            SetSummFreq(C, SummFreq(C) + 2);
        }
    }

    // Adds symbol to c, which escaped on the way to the context of MinStats
    // symbols where it was found; its first frequency follows the found
    // state's share there against c's own escape weight.
    void AddState(uint32_t C, int ASymbol, uint32_t FoundFreq, uint32_t MinStats, uint32_t S0, uint32_t ASuccessor) {
        const uint32_t ns = NumStats(C);
        if (ns == 0) {
            SetNumStats(C, 1);
            SetState(OneState(C), ASymbol, 1, ASuccessor);
            return;
        }
        uint32_t stats = 0;
        if (ns == 1) {
            stats = FAlloc.AllocUnits(1);
            std::memcpy(FBase + stats, FBase + OneState(C), kStateSize);
            const uint32_t f = Freq(stats);
            SetFreq(stats, f < kMaxFreq / 4 - 1 ? f * 2 : kMaxFreq - 4);
            SetStats(C, stats);
            SetSummFreq(C, Freq(stats) + FInitEsc + (MinStats > 3));
        } else {
            stats = Stats(C);
            if ((ns & 1) == 0) SetStats(C, stats = FAlloc.ExpandUnits(stats, ns >> 1));
            const uint32_t summ = SummFreq(C);
            SetSummFreq(C, summ + (2 * ns < MinStats) + 2 * ((4 * ns <= MinStats) & (summ <= 8 * ns)));
        }
        uint32_t cf = 2 * FoundFreq * (SummFreq(C) + 6);
        const uint32_t sf = S0 + SummFreq(C);
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            SetSummFreq(C, SummFreq(C) + 3);
        } else {
            cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
            SetSummFreq(C, SummFreq(C) + cf);
        }
        SetState(stats + ns * kStateSize, ASymbol, cf, ASuccessor);
        SetNumStats(C, ns + 1);
    }

    // Makes the contexts one order up along the found symbol, from the
    // highest suffix whose state still points to the same pending place,
    // each holding the one symbol recorded there; answers the highest of
    // them. With skip the found state itself already leads on.
    uint32_t CreateSuccessors(bool Skip) {
        const int symbol = Symbol(FFoundState);
        const uint32_t upBranch = Successor(FFoundState);
        if (!IsPending(upBranch)) throw TPPMFailure();
        std::array<uint32_t, kMaxOrderLimit + 1> pending{};
        size_t count = 0;
        if (!Skip) pending[count++] = FFoundState;
        uint32_t c = FMinContext;
        while (Suffix(c)) {
            c = Suffix(c);
            const uint32_t s = FindState(c, symbol);
            const uint32_t successor = Successor(s);
            if (successor != upBranch) {
                if (!IsContext(successor)) throw TPPMFailure();
                c = successor;
                break;
            }
            if (count == pending.size()) throw TPPMFailure();
            pending[count++] = s;
        }
        if (count == 0) return c;
        const int upSymbol = PendingSymbol(upBranch);
        uint32_t upFreq = 0;
        if (NumStats(c) == 1) {
            upFreq = Freq(OneState(c));
        } else {
            const uint32_t cf = Freq(FindState(c, upSymbol)) - 1;
            const uint32_t s0 = SummFreq(c) - NumStats(c) - cf;
            upFreq = 1 + (2 * cf <= s0 ? uint32_t(5 * cf > s0) : (2 * cf + 3 * s0 - 1) / (2 * s0));
        }
        const uint32_t upNext = PlaceAfter(upBranch);
        do {
            const uint32_t child = NewContext(c);
            SetNumStats(child, 1);
            SetState(OneState(child), upSymbol, upFreq, upNext);
            SetSuccessor(pending[--count], child);
            c = child;
        } while (count != 0);
        return c;
    }

    int FMaxOrder;
    TSubAllocator FAlloc;
    uint8_t* FBase;
    uint32_t FMinContext = 0;
    uint32_t FMaxContext = 0;
    uint32_t FFoundState = 0;
    uint32_t FOpenPlace = 0;
    uint32_t FLastPlace = 0;
    int FOrderFall = 0;
    int FNumMasked = 0;
    uint32_t FPrevSuccess = 0;
    uint32_t FInitEsc = 0;
    uint8_t FEscCount = 0;
    std::array<uint8_t, 256> FMask{};
    std::array<std::array<uint16_t, kBinaryColumns>, kBinaryRows> FBinSumm{};
    std::array<std::array<TSEEContext, kSEEColumns>, kSEERows> FSEE{};
    TSEEContext FDummySEE{};
};

const TModeParameters& ModeParameters(uint8_t Mode) { return kModes[std::clamp<int>(Mode, 1, 9) - 1]; }

// The model heap; failing to get it fails the call like any other fault.
// DataSize is the size of the uncoded data.
std::unique_ptr<TPPMModel> NewModel(int MaxOrder, int MemoryMiB, int64_t DataSize) {
    // From this size on the model spreads over enough memory for huge pages to pay.
    constexpr int64_t kLargeInput = int64_t(256) << 10;
    try {
        return std::make_unique<TPPMModel>(MaxOrder, uint32_t(MemoryMiB) << 20, DataSize >= kLargeInput);
    } catch (const std::bad_alloc&) {
        throw TPPMFailure();
    }
}

}  // namespace

uint64_t PPMModelRestarts() { return gPPMRestarts.load(std::memory_order_relaxed); }

uint32_t PPMInfoWord(uint8_t Mode) {
    const TModeParameters& m = ModeParameters(Mode);
    return (kVariantG << 12) | (uint32_t(m.MemoryMiB - 1) << 4) | uint32_t(m.MaxOrder - 1);
}

std::vector<uint8_t> PPMCompressBuffer(const void* InBuf, int32_t InSize, uint8_t Mode) {
    const std::lock_guard<std::mutex> lock(gPPMLock);
    const TModeParameters& m = ModeParameters(Mode);
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(CheckedOutputSize(int64_t(InSize) + InSize / 20 + 50)));
    try {
        const uint32_t info = PPMInfoWord(Mode);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(info >> (8 * i)));
        const auto model = NewModel(m.MaxOrder, m.MemoryMiB, InSize);
        TRangeEncoder coder(out);
        const auto* in = static_cast<const uint8_t*>(InBuf);
        for (int32_t i = 0; i < InSize; ++i) model->Encode(coder, in[i]);
        model->Encode(coder, -1);
        coder.Flush();
    } catch (const TPPMFailure&) {
        throw platform::Exception("PPM Compression error");
    }
    CheckedOutputSize(static_cast<int64_t>(out.size()));
    return out;
}

std::vector<uint8_t> PPMDecompressBuffer(const void* InBuf, int32_t InSize, int32_t OutSize) {
    if (OutSize <= 0) throw platform::Exception("PPM DecpmpressBuf: OutSize must be set");
    const std::lock_guard<std::mutex> lock(gPPMLock);
    std::vector<uint8_t> out;
    try {
        const auto* in = static_cast<const uint8_t*>(InBuf);
        if (InSize < 8) throw TPPMFailure();
        const uint32_t info = ReadUnaligned<uint32_t>(in);
        const int maxOrder = int(info & 0xF) + 1;
        const int memoryMiB = int((info >> 4) & 0xFF) + 1;
        // No mode writes order 1, so such a word is not ours.
        if ((info >> 12) != kVariantG || maxOrder < 2) throw TPPMFailure();
        const auto model = NewModel(maxOrder, memoryMiB, OutSize);
        TRangeDecoder coder(in + 4, size_t(InSize) - 4);
        out.reserve(static_cast<size_t>(std::min<int64_t>(OutSize, int64_t(InSize) * 8 + 4096)));
        for (int symbol = model->Decode(coder); symbol >= 0; symbol = model->Decode(coder)) {
            if (out.size() >= size_t(OutSize)) throw TPPMFailure();
            out.push_back(static_cast<uint8_t>(symbol));
        }
    } catch (const TPPMFailure&) {
        throw platform::Exception("PPM Decompression error");
    }
    if (out.empty()) throw platform::Exception("PPM Decompression error");
    return out;
}
