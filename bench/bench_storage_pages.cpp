// Page writes of a database file against raw pwrite of the same bytes, and
// the cost of a page cache hit. One session adds 64 MB of 4096-byte pages
// (far more than the cache keeps) and applies them, flushes included; the
// peer writes the same byte count in page-size blocks with one fdatasync.
// For the encrypted file the peer enciphers each block's data with the same
// cipher and password before it writes it, so both sides pay the cipher.
// Arguments name the workloads to run (hit, raw, pages, encrypted); none
// runs them all.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "db/storage/QVNDiskEngine.h"
#include "platform/os/FileRemoval.h"

namespace {

constexpr int kPageSize = 4096;
constexpr int kPages = 64 * 1024 * 1024 / kPageSize;
constexpr int kHits = 2000000;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string TempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "." + std::to_string(::getpid());
}

double WritePages(const TQVNPassword& password) {
    const std::string path = TempPath("bench-pages.db");
    const auto start = Clock::now();
    {
        TQVNDiskPageManager pm;
        pm.CreateAndOpenDatabase(path, password, kPageSize, 8);
        for (int i = 0; i < kPages; ++i) {
            TQVNPage* p = pm.AddPage(0, ptTableRecord);
            std::memset(p->PageData(), i & 0xFF, static_cast<size_t>(p->PageDataSize()));
            pm.PutPage(p);
        }
        pm.ApplyChanges(0);
    }
    const double took = Seconds(start);
    platform::RemoveFile(path);
    return took;
}

// Password empty: plain blocks; otherwise each block's data is enciphered
// as the page layer enciphers a page's data (its 40-byte header stays plain).
double WriteRaw(const TQVNPassword& password) {
    const std::string path = TempPath("bench-raw.bin");
    constexpr int kHeader = 40;
    std::vector<uint8_t> block(kPageSize, 'r');
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    for (int i = 0; i < kPages + 6; ++i) {
        if (!password.Password.empty()) {
            std::memset(block.data() + kHeader, i & 0xFF, kPageSize - kHeader);
            if (!EncryptBuffer(password.CryptoAlgorithm, block.data() + kHeader, kPageSize - kHeader,
                               password.Password))
                std::abort();
        }
        if (::pwrite(fd, block.data(), kPageSize, 380 + int64_t(i) * kPageSize) != kPageSize) std::abort();
    }
    ::fdatasync(fd);
    ::close(fd);
    const double took = Seconds(start);
    platform::RemoveFile(path);
    return took;
}

// GetPage + PutPage of one cached clean page, nanoseconds per pair.
double CacheHit(bool synchronizeAllowed) {
    const std::string path = TempPath("bench-hit.db");
    TQVNDiskPageManager pm;
    pm.CreateAndOpenDatabase(path, {}, kPageSize, 8);
    TQVNPage* p = pm.AddPage(0, ptTableRecord);
    const int32_t no = p->PageNo();
    pm.PutPage(p);
    pm.ApplyChanges(0);
    const auto start = Clock::now();
    for (int i = 0; i < kHits; ++i) pm.PutPage(pm.GetPage(0, no, ptTableRecord, synchronizeAllowed));
    const double ns = Seconds(start) * 1e9 / kHits;
    platform::RemoveFile(path);
    return ns;
}

bool Wanted(int argc, char** argv, const char* name) {
    return argc < 2 || std::any_of(argv + 1, argv + argc, [&](const char* a) { return std::strcmp(a, name) == 0; });
}

}  // namespace

int main(int argc, char** argv) {
    if (Wanted(argc, argv, "hit")) {
        std::printf("cache hit GetPage+PutPage: %.1f ns\n", CacheHit(false));
        std::printf("cache hit GetPage+PutPage, synchronisation allowed (single user): %.1f ns\n", CacheHit(true));
    }
    const TQVNPassword cipher{"bench password", craRijndael_128};
    const bool raw = Wanted(argc, argv, "raw"), pages = Wanted(argc, argv, "pages"),
               encrypted = Wanted(argc, argv, "encrypted");
    const double rawTook = raw ? WriteRaw({}) : 0;
    const double pagesTook = pages ? WritePages({}) : 0;
    const double rawCipherTook = raw && encrypted ? WriteRaw(cipher) : 0;
    const double encryptedTook = encrypted ? WritePages(cipher) : 0;
    std::printf("%d pages: pwrite %.3f s, pages %.3f s, enciphered pwrite %.3f s, encrypted pages %.3f s\n", kPages,
                rawTook, pagesTook, rawCipherTook, encryptedTook);
    if (raw && pages) std::printf("ratio page-write-vs-pwrite %.3f\n", pagesTook / rawTook);
    if (raw && encrypted)
        std::printf("ratio page-write-rijndael128-vs-pwrite %.3f\n", encryptedTook / rawCipherTook);
    return 0;
}
