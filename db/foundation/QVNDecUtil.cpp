/*
 * Codes data through a chain of linked protections and converts bytes to and from text forms
 * picked by a numeric id. CodeFile and CodeString wrap their data in streams and hand it to
 * CodeStream, which, like CodeBuffer, brackets the CodeChunk calls between CodeBegin and CodeEnd.
 * In the base class these three hooks just pass the call on to the linked protection. Text
 * conversion looks up a kind in the registry, lets it check the input and then calls its
 * converter. The progress callback and the registry are process-wide, each behind its own mutex.
 */
#include "QVNDecUtil.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/os/FileHandle.h"
#include "platform/os/FileStream.h"

void XorBytes(const void* I1, const void* I2, int Size, void* Dest) {
    const auto* a = static_cast<const uint8_t*>(I1);
    const auto* b = static_cast<const uint8_t*>(I2);
    auto* d = static_cast<uint8_t*>(Dest);
    int i = 0;
    // Whole words go first and the loop below takes the rest: Size 20 gives two words and 4 single
    // bytes. memcpy keeps unaligned buffers legal. Both words are loaded before the store, which
    // is what lets Dest be one of the inputs.
    for (; i + 8 <= Size; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        x ^= y;
        std::memcpy(d + i, &x, 8);
    }
    for (; i < Size; ++i) d[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

int CompareBytes(const void* P1, const void* P2, int Size) {
    const auto* a = static_cast<const uint8_t*>(P1);
    const auto* b = static_cast<const uint8_t*>(P2);
    // Bytes compare as unsigned values, so 0x80 against 0x7F gives 1 and not a negative number. A
    // Size of 0 or less gives 0.
    for (int i = 0; i < Size; ++i)
        if (a[i] != b[i]) return int{a[i]} - int{b[i]};
    return 0;
}

// ---------------------------------------------------------------------------
// Progress

namespace {

// A function-local static is built on first use, so the callback can be set even from another
// file's static initialiser.
std::mutex& ProgressLock() {
    static std::mutex m;
    return m;
}

TProtectionProgress& ProgressSlot() {
    static TProtectionProgress slot;
    return slot;
}

}  // namespace

void SetProtectionProgress(TProtectionProgress Progress) {
    std::lock_guard<std::mutex> lock(ProgressLock());
    ProgressSlot() = std::move(Progress);
}

TProtectionProgress GetProtectionProgress() {
    std::lock_guard<std::mutex> lock(ProgressLock());
    // The copy is made under the lock but called after it is released, so a callback may itself
    // call SetProtectionProgress without deadlock.
    return ProgressSlot();
}

// ---------------------------------------------------------------------------
// TProtection

TProtection::TProtection(TProtection* AProtection) { SetProtection(AProtection); }

TProtection::~TProtection() = default;

// The count starts at 0 and the first TRef brings it to 1. It is a plain int, so links to one
// object must not be taken and dropped on several threads at once.
int TProtection::AddRef() { return ++FRefCount; }

int TProtection::Release() {
    // The count is kept in a local because the object is gone after the delete. Calling this on an
    // object that never had a link takes the count to -1, which also frees it and returns 0.
    const int count = --FRefCount;
    if (count <= 0) delete this;
    return count < 0 ? 0 : count;
}

void TProtection::SetProtection(TProtection* AProtection) {
    if (AProtection == FProtection.get()) return;
    // Follows the links from the new protection downwards. If B already links to A,
    // A.SetProtection(B) visits B, then A, and throws while FProtection is still unchanged.
    // Linking an object to itself fails on the first step, and nullptr skips the loop and just
    // clears the link. Since each link passes this test, existing chains have an end and the walk
    // stops.
    for (TProtection* p = AProtection; p; p = p->FProtection.get())
        if (p == this) throw EProtection("Circular Protection detected, Protection Object is invalid.");
    // The new link takes its reference before the old one is dropped, so a protection that was
    // kept alive only by the old one survives the switch.
    FProtection = TRef<TProtection>(AProtection);
}

// An override that does not call this version ends the chain at its own class. The same holds for
// CodeEnd and CodeChunk.
void TProtection::CodeBegin(TPAction Action) {
    if (FProtection) FProtection->CodeBegin(Action);
}

void TProtection::CodeEnd(TPAction Action) {
    if (FProtection) FProtection->CodeEnd(Action);
}

void TProtection::CodeChunk(void* Buffer, int Size, TPAction Action) {
    // With no linked protection the buffer stays as it is.
    if (FProtection) FProtection->CodeChunk(Buffer, Size, Action);
}

int TProtection::CodeBuffer(void* Buffer, int BufferSize, TPAction Action) {
    // Stands outside the try, so a CodeBegin that throws is not followed by CodeEnd. Once it has
    // succeeded, CodeEnd runs whether or not the chunk fails.
    CodeBegin(Action);
    try {
        CodeChunk(Buffer, BufferSize, Action);
    } catch (...) {
        CodeEnd(Action);
        throw;
    }
    CodeEnd(Action);
    return BufferSize;
}

void TProtection::CodeStream(platform::TStream* Source, platform::TStream* Dest, int64_t DataSize,
                             TPAction Action) {
    if (!Source) return;
    if (!Dest) Dest = Source;
    // Only a negative size rewinds Source. With an explicit size, coding starts at the current
    // position, and a separate Dest is written from its own current position in both cases.
    if (DataSize < 0) {
        DataSize = Source->Size();
        Source->SetPosition(0);
    }
    // Taken once, so a callback changed during the run takes effect with the next stream.
    const TProtectionProgress progress = GetProtectionProgress();
    auto report = [&](int64_t current, int64_t maximal) {
        if (progress) progress(this, current, maximal);
    };
    CodeBegin(Action);
    try {
        report(0, DataSize);
        constexpr int64_t kPiece = 4096;
        std::vector<uint8_t> buffer(kPiece);
        int64_t done = 0;
        // Source and Dest may be the same stream with a single position, so each side keeps its
        // own. In place, a piece read from 0 to 4096 is written back at 0, and the next read must
        // resume at 4096.
        int64_t sourcePos = Source->Position();
        int64_t destPos = Dest->Position();
        while (done < DataSize) {
            // A DataSize of 10000 is handled as pieces of 4096, 4096 and 1808 bytes when the reads
            // are full.
            const int32_t want = static_cast<int32_t>(std::min(kPiece, DataSize - done));
            if (Action != paCalc) Source->SetPosition(sourcePos);
            const int32_t got = Source->Read(buffer.data(), want);
            // A source that ends before DataSize stops the loop without an error.
            if (got <= 0) break;
            if (Action == paCalc) {
                CodeChunk(buffer.data(), got, Action);
            } else {
                // Must be saved before the write below, which moves the position when both streams
                // are one.
                sourcePos = Source->Position();
                CodeChunk(buffer.data(), got, Action);
                Dest->SetPosition(destPos);
                Dest->WriteBuffer(buffer.data(), got);
                destPos = Dest->Position();
            }
            done += got;
            report(done, DataSize);
        }
        ProtectFill(buffer.data(), 0, buffer.size());
        report(0, 0);
    } catch (...) {
        if (progress) {
            // An exception from the callback is swallowed here so that CodeEnd still runs and the
            // caller gets the original error.
            try {
                report(0, 0);
            } catch (...) {
            }
        }
        CodeEnd(Action);
        throw;
    }
    CodeEnd(Action);
}

namespace {

// Lead bytes of double-byte characters in CP932. The gap from 0xA0 to 0xDF is left out because the
// half-width katakana there are single bytes.
bool IsLeadByte932(unsigned char C) { return (C >= 0x81 && C <= 0x9F) || (C >= 0xE0 && C <= 0xFC); }

// File names equal ignoring ASCII case; double-byte characters compare exactly
// so that a trail byte that happens to be a letter is not folded.
bool SameFileName(const std::string& A, const std::string& B) {
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i) {
        const auto ca = static_cast<unsigned char>(A[i]);
        const auto cb = static_cast<unsigned char>(B[i]);
        if (IsLeadByte932(ca)) {
            // The pair 0x83 0x41 must not equal 0x83 0x61, though 0x41 and 0x61 alone are "A" and
            // "a". Skipping the trail byte also keeps it from being taken for a lead byte on the
            // next round.
            if (ca != cb || i + 1 >= A.size() || A[i + 1] != B[i + 1]) return false;
            ++i;
            continue;
        }
        auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; };
        if (lower(ca) != lower(cb)) return false;
    }
    return true;
}

bool IsBlank(const std::string& S) {
    // An empty string counts as blank. Without the unsigned cast, bytes from 0x80 up would be
    // negative where char is signed and would pass as blanks.
    return std::all_of(S.begin(), S.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

std::unique_ptr<platform::FileHandle> OpenFile(const std::string& Name, const platform::ShareMode& Share,
                                              bool Create = false) {
    int error = 0;
    auto file = platform::Files().Open(Name, Share, Create, error);
    // Callers get either an open handle or an exception, so they dereference the result unchecked.
    if (!file) throw platform::EOSError(error, "Cannot open file \"" + Name + "\".");
    return file;
}

}  // namespace

void TProtection::CodeFile(const std::string& Source, const std::string& Dest, TPAction Action) {
    const bool separate = !SameFileName(Source, Dest) && !IsBlank(Dest);
    const platform::ShareMode read{true, false, false, false};
    if (Action == paCalc || !separate) {
        // paCalc writes nothing, so it only ever reads Source.
        auto src = OpenFile(Source, Action == paCalc ? read : platform::ShareMode{true, true, false, false});
        // The stream refers to the handle, so it is declared after it and destroyed first.
        platform::FileHandleStream s(*src);
        CodeStream(&s, &s, s.Size(), Action);
        return;
    }
    auto src = OpenFile(Source, read);
    auto dst = OpenFile(Dest, platform::ShareMode{true, true, true, true}, true);
    platform::FileHandleStream s(*src);
    platform::FileHandleStream d(*dst);
    CodeStream(&s, &d, s.Size(), Action);
    // Cuts off what an older, longer Dest held past the last byte written: 100 bytes coded over a
    // 300-byte file leave 100.
    d.SetSize(d.Position());
}

std::string TProtection::CodeString(const std::string& Source, TPAction Action, int Format) {
    if (Source.empty()) return {};
    // Text form sits on the coded side: decoding turns the text into bytes before coding, while
    // the other actions turn the result into text afterwards.
    const std::string bytes = Action == paDecode ? FormatTextToBytes(Source, Format) : Source;
    platform::TMemoryStream m;
    m.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    // The write above left the position at the end, and the size of -1 makes CodeStream rewind
    // before it codes the bytes in place.
    CodeStream(&m, &m, -1, Action);
    std::string coded(m.Data().begin(), m.Data().end());
    if (Action == paDecode) return coded;
    return BytesToFormatText(coded, Format);
}

void TProtection::Identity() { throw platform::Exception("Not implemented 13"); }

// ---------------------------------------------------------------------------
// Text formats

std::string TStringFormat::ToStr(const char* Value, int Len) const {
    // A Len of 0 or less returns before Value is touched, so Value may then be null.
    return Len > 0 ? std::string(Value, static_cast<size_t>(Len)) : std::string();
}
std::string TStringFormat::StrTo(const char* Value, int Len) const {
    return Len > 0 ? std::string(Value, static_cast<size_t>(Len)) : std::string();
}
std::string TStringFormat::Name() const { return "copy Input to Output"; }
int TStringFormat::Format() const { return 1; }
bool TStringFormat::IsValid(const char*, int, bool) const { return true; }
const TStringFormat& TStringFormat::Instance() {
    static const TStringFormat f;
    return f;
}

namespace {

// Whether every character occurs in the table (the pad included).
bool AllInTable(const char* Table, const char* Value, int Len) {
    for (int i = 0; i < Len; ++i)
        if (Value[i] == '\0' || !std::strchr(Table, Value[i])) return false;
    return true;
}

}  // namespace

// The hexadecimal kinds keep no digit table of their own, so every use of it
// raises; nothing in the engine converts to or from them.
std::string TStringFormat_HEX::ToStr(const char*, int) const {
    // CharTable raises here, so the empty return is reached only in a subclass that supplies a
    // table but keeps this method.
    CharTable();
    return {};
}
std::string TStringFormat_HEX::StrTo(const char*, int) const {
    CharTable();
    return {};
}
std::string TStringFormat_HEX::Name() const { return "Hexadecimal"; }
int TStringFormat_HEX::Format() const { return 16; }
bool TStringFormat_HEX::IsValid(const char* Value, int Len, bool ToStr) const {
    // Any bytes can be turned into text, so only text input is checked. TStringFormat_MIME64
    // inherits this check with its own table, so FormatTextToBytes refuses a text with line breaks
    // before the decoder could skip them.
    if (!ToStr) return true;
    return AllInTable(CharTable(), Value, Len);
}
const char* TStringFormat_HEX::CharTable() const { throw platform::Exception("Not Implemented 2"); }
const TStringFormat_HEX& TStringFormat_HEX::Instance() {
    static const TStringFormat_HEX f;
    return f;
}

std::string TStringFormat_HEXL::Name() const { return "Hexadecimal lowercase"; }
int TStringFormat_HEXL::Format() const { return 1016; }
const char* TStringFormat_HEXL::CharTable() const { throw platform::Exception("Not implemented 3"); }
const TStringFormat_HEXL& TStringFormat_HEXL::Instance() {
    static const TStringFormat_HEXL f;
    return f;
}

namespace {

constexpr char kBase64Table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
// Index of "=" in the table, just behind the 64 digits (26 + 26 + 10 + 2).
constexpr int kBase64Pad = 64;

int Base64Index(char C) {
    if (C == '\0') return -1;
    const char* p = std::strchr(kBase64Table, C);
    return p ? static_cast<int>(p - kBase64Table) : -1;
}

}  // namespace

std::string TStringFormat_MIME64::StrTo(const char* Value, int Len) const {
    std::string out;
    if (Len <= 0) return out;
    const auto* v = reinterpret_cast<const uint8_t*>(Value);
    out.reserve(static_cast<size_t>((Len + 2) / 3) * 4);
    for (int i = 0; i < Len; i += 3) {
        const int n = std::min(3, Len - i);
        // Up to three bytes are packed into 24 bits and read back as four 6-bit indexes. The bytes
        // 0x41 0x42 give 0x414200, so the indexes are 16, 20 and 8 and the text is "QUI=", the
        // last place being a pad because n is 2.
        uint32_t group = uint32_t{v[i]} << 16;
        if (n > 1) group |= uint32_t{v[i + 1]} << 8;
        if (n > 2) group |= v[i + 2];
        out += kBase64Table[(group >> 18) & 63];
        out += kBase64Table[(group >> 12) & 63];
        out += n > 1 ? kBase64Table[(group >> 6) & 63] : kBase64Table[kBase64Pad];
        out += n > 2 ? kBase64Table[group & 63] : kBase64Table[kBase64Pad];
    }
    return out;
}

// Decodes over the table characters only (others, such as line breaks, are
// skipped), their count padded with "=" to whole groups. A group gives
// 3 bytes less one per pad character, at most two taken off, and nothing when
// it carries fewer than 8 data bits; so stray pads never produce a negative
// count or reach outside the buffers.
std::string TStringFormat_MIME64::ToStr(const char* Value, int Len) const {
    std::string out;
    if (Len <= 0) return out;
    int digits[4];
    int filled = 0;
    // Turns the collected digits into bytes, treating places not filled as pads. "QQ==" has digits
    // 16 and 16 and two pads: group is 0x410000 with 12 data bits, which gives the one byte 0x41.
    // A lone "Q" has 6 data bits and gives nothing.
    auto flush = [&]() {
        int pads = 0;
        uint32_t group = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = k < filled ? digits[k] : kBase64Pad;
            if (d == kBase64Pad) {
                ++pads;
                group <<= 6;
            } else {
                group = (group << 6) | static_cast<uint32_t>(d);
            }
        }
        const int dataBits = (4 - pads) * 6;
        const int bytes = dataBits < 8 ? 0 : 3 - std::min(pads, 2);
        for (int k = 0; k < bytes; ++k) out += static_cast<char>((group >> (16 - 8 * k)) & 0xFF);
        filled = 0;
    };
    out.reserve(static_cast<size_t>(Len) / 4 * 3 + 3);
    for (int i = 0; i < Len; ++i) {
        const int d = Base64Index(Value[i]);
        if (d < 0) continue;
        // A pad has index 64 and takes a place like a digit, so decoding goes on after a padded
        // group: "QQ==Qg==" gives "AB".
        digits[filled++] = d;
        if (filled == 4) flush();
    }
    // Text whose final pads were left off still decodes: "QUI" gives the same two bytes as "QUI=".
    if (filled > 0) flush();
    return out;
}

std::string TStringFormat_MIME64::Name() const { return "MIME Base 64"; }
// Equal to DefaultTextFormatId, which is how an id of -1 leads here. Change both together.
int TStringFormat_MIME64::Format() const { return 4196; }
const char* TStringFormat_MIME64::CharTable() const { return kBase64Table; }
const TStringFormat_MIME64& TStringFormat_MIME64::Instance() {
    static const TStringFormat_MIME64 f;
    return f;
}

std::string TStringFormat_UU::ToStr(const char*, int) const {
    CharTable();
    return {};
}
std::string TStringFormat_UU::StrTo(const char*, int) const {
    CharTable();
    return {};
}
std::string TStringFormat_UU::Name() const { return "UU Coding"; }
int TStringFormat_UU::Format() const { return 21845; }
bool TStringFormat_UU::IsValid(const char* Value, int Len, bool ToStr) const {
    if (!ToStr) return true;
    // Raises in this class and in TStringFormat_XX, so checking a text ends in an exception and
    // not in false. The walk below serves a subclass that has a table.
    const char* table = CharTable();
    if (!AllInTable(table, Value, Len)) return false;
    // AllInTable has passed by now, so strchr finds each character and the subtraction is valid.
    auto index = [&](char c) { return static_cast<int>(std::strchr(table, c) - table); };
    int i = 0;
    while (i < Len) {
        const int lineLen = index(Value[i++]);
        if (lineLen > 45) return false;
        // Characters needed for lineLen bytes at 6 bits each, rounded up: 1 byte needs 2, 45 bytes
        // need 60. Characters with an index of 64 or more are stepped over without counting.
        int need = (4 * lineLen + 2) / 3;
        while (need > 0 && i < Len) {
            if (index(Value[i++]) < 64) --need;
        }
        if (need > 0) return false;
    }
    return true;
}
const char* TStringFormat_UU::CharTable() const { throw platform::Exception("Not implemented 5"); }
const TStringFormat_UU& TStringFormat_UU::Instance() {
    static const TStringFormat_UU f;
    return f;
}

std::string TStringFormat_XX::Name() const { return "XX Coding"; }
int TStringFormat_XX::Format() const { return 22616; }
const char* TStringFormat_XX::CharTable() const { throw platform::Exception("Not implemented 6"); }
const TStringFormat_XX& TStringFormat_XX::Instance() {
    static const TStringFormat_XX f;
    return f;
}

// ---------------------------------------------------------------------------
// Registry

namespace {

// The kinds are not owned. FindTextFormat hands out the bare pointer after releasing the lock, so
// a registered kind must outlive every use, even once another has replaced it.
struct TFormatRegistry {
    std::mutex lock;
    std::vector<const TStringFormat*> formats;
};

// The caller holds R.lock or, as in Registry, is the only one who knows R yet.
void RegisterLocked(TFormatRegistry& R, std::initializer_list<const TStringFormat*> Formats) {
    for (const TStringFormat* f : Formats) {
        // An id of -1 could not be looked up, because FindTextFormat reads it as the default.
        if (!f || f->Format() == -1) continue;
        auto it = std::find_if(R.formats.begin(), R.formats.end(),
                               [&](const TStringFormat* g) { return g->Format() == f->Format(); });
        if (it != R.formats.end())
            *it = f;
        else
            R.formats.push_back(f);
    }
}

TFormatRegistry& Registry() {
    static TFormatRegistry* r = [] {
        auto* reg = new TFormatRegistry;  // lives to process end, so late users never see it freed
        // Runs inside the static's one-time initialisation, so the built-in kinds are in place
        // before any other registration and can be replaced by it.
        RegisterLocked(*reg, {&TStringFormat::Instance(), &TStringFormat_HEX::Instance(),
                              &TStringFormat_HEXL::Instance(), &TStringFormat_MIME64::Instance(),
                              &TStringFormat_UU::Instance(), &TStringFormat_XX::Instance()});
        return reg;
    }();
    return *r;
}

int TextLength(const void* Value, int Len) {
    // With a negative Len, Value must end in a zero byte. Bytes that may contain zeros need their
    // length given.
    if (Len >= 0) return Len;
    return static_cast<int>(std::strlen(static_cast<const char*>(Value)));
}

const TStringFormat& RequireFormat(int Format) {
    const TStringFormat* f = FindTextFormat(Format);
    if (!f) throw EStringFormat("String Format \"" + std::to_string(Format) + "\" not exists.");
    return *f;
}

}  // namespace

const TStringFormat* FindTextFormat(int Format) {
    if (Format == -1) Format = DefaultTextFormatId;
    TFormatRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.lock);
    for (const TStringFormat* f : r.formats)
        if (f->Format() == Format) return f;
    return nullptr;
}

void RegisterTextFormats(std::initializer_list<const TStringFormat*> Formats) {
    TFormatRegistry& r = Registry();
    // One lock covers the whole list, so a lookup on another thread sees all of these kinds or
    // none.
    std::lock_guard<std::mutex> lock(r.lock);
    RegisterLocked(r, Formats);
}

std::string BytesToFormatText(const void* Value, int Len, int Format) {
    if (!Value || Format == 0) return {};
    Len = TextLength(Value, Len);
    if (Len == 0) return {};
    // Looked up only once there is something to convert, so an unknown id raises for real input
    // but not for an empty one.
    const TStringFormat& f = RequireFormat(Format);
    const char* v = static_cast<const char*>(Value);
    if (!f.IsValid(v, Len, false)) throw EStringFormat("Input can not be convert to " + f.Name() + " Format.");
    return f.StrTo(v, Len);
}

std::string FormatTextToBytes(const void* Value, int Len, int Format) {
    if (!Value || Format == 0) return {};
    Len = TextLength(Value, Len);
    if (Len == 0) return {};
    const TStringFormat& f = RequireFormat(Format);
    const char* v = static_cast<const char*>(Value);
    // The hexadecimal, UU and XX kinds raise "Not implemented" from within this check, so the
    // caller sees a plain platform::Exception for them and not EStringFormat.
    if (!f.IsValid(v, Len, true)) throw EStringFormat("Input is not an valid " + f.Name() + " Format.");
    return f.ToStr(v, Len);
}
