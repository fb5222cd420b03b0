// The cost of the engine's one comparison of typed buffers, which every
// B-tree key step pays, beside a plain C++ comparison of the same values:
// Int32 pairs against `<`, 20-byte CP932 Varchar pairs (with and without
// case) against memcmp.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BestSeconds.h"
#include "db/foundation/QVNVariant.h"

namespace {

// Times the engine's typed comparison and a plain one over the same prepared pairs, then prints
// the seconds and their ratios. The values are made once, before any clock starts, with pair i at
// positions 2i and 2i + 1. Every timed loop adds its results to a sum that ends in one global
// sink.
constexpr int kPairs = 200000;
constexpr int kRuns = 5;
constexpr int kTextBytes = 20;

// 20 bytes of CP932 text and its terminator: ASCII letters and katakana.
std::string MakeText(std::mt19937& rng) {
    std::string s;
    while (s.size() < kTextBytes) {
        // A two-byte character is added only if both bytes fit: at 19 bytes the last place always
        // takes a letter, so none is cut at the end.
        if (s.size() + 2 <= kTextBytes && rng() % 4 == 0) {
            s.push_back('\x83');
            // Trail bytes run from 0x40 to 0x6F, which after the lead byte 0x83 are all katakana.
            s.push_back(static_cast<char>(0x40 + rng() % 0x30));
        } else {
            s.push_back(static_cast<char>((rng() % 2 ? 'a' : 'A') + rng() % 26));
        }
    }
    s.push_back('\0');
    return s;
}

// Volatile, so the compiler has to store the sums and cannot drop the comparison loops as unused
// work.
volatile long long gSink = 0;

}  // namespace

int main() {
    std::mt19937 rng(20);
    std::vector<int32_t> ints(kPairs * 2);
    // The cast keeps all 32 bits, so about half the values are negative.
    for (auto& v : ints) v = static_cast<int32_t>(rng());
    std::vector<std::string> texts(kPairs * 2);
    for (size_t i = 0; i < texts.size(); i += 2) {
        texts[i] = MakeText(rng);
        // Half the pairs share a prefix, as neighbouring keys do.
        texts[i + 1] = rng() % 2 ? texts[i].substr(0, 12) + MakeText(rng).substr(0, 9) : MakeText(rng);
    }

    const double intOurs = bench::BestSeconds(kRuns, [&] {
        long long sum = 0;
        for (int i = 0; i < kPairs; ++i)
            sum += CompareTypedValuesAsInteger(&ints[2 * i], &ints[2 * i + 1], bftSignedInt32, bftSignedInt32, false,
                                               false, -1, false, 1024);
        gSink = gSink + sum;
    });
    const double intPlain = bench::BestSeconds(kRuns, [&] {
        long long sum = 0;
        // Gives a three-way result: 3 and 5 make -1, 5 and 3 make 1, equal values make 0.
        for (int i = 0; i < kPairs; ++i) sum += ints[2 * i] < ints[2 * i + 1] ? -1 : ints[2 * i] > ints[2 * i + 1];
        gSink = gSink + sum;
    });
    // One loop for both text measurements, so they differ only in the case flag. The length
    // passed, 21, is the size of each string.
    const auto textOurs = [&](bool caseInsensitive) {
        return bench::BestSeconds(kRuns, [&] {
            long long sum = 0;
            for (int i = 0; i < kPairs; ++i)
                sum += CompareTypedValuesAsInteger(texts[2 * i].data(), texts[2 * i + 1].data(), bftVarchar,
                                                   bftVarchar, false, false, -1, caseInsensitive, 1024,
                                                   kTextBytes + 1, kTextBytes + 1);
            gSink = gSink + sum;
        });
    };
    const double textCase = textOurs(false);
    const double textNoCase = textOurs(true);
    const double textPlain = bench::BestSeconds(kRuns, [&] {
        long long sum = 0;
        // Compares the 20 text bytes by raw value, with no regard to characters or case.
        for (int i = 0; i < kPairs; ++i) sum += std::memcmp(texts[2 * i].data(), texts[2 * i + 1].data(), kTextBytes);
        gSink = gSink + sum;
    });

    std::printf("pairs %d, best of %d runs\n", kPairs, kRuns);
    std::printf("int32: ours %.6f s, plain %.6f s\n", intOurs, intPlain);
    std::printf("varchar: ours %.6f s (nocase %.6f s), memcmp %.6f s\n", textCase, textNoCase, textPlain);
    // Engine time over plain time: 2.00 means the engine's comparison took twice as long. Both
    // varchar ratios share the one memcmp figure as their base.
    std::printf("ratio compare-int32 %.2f\n", intOurs / intPlain);
    std::printf("ratio compare-varchar %.2f\n", textCase / textPlain);
    std::printf("ratio compare-varchar-nocase %.2f\n", textNoCase / textPlain);
    return 0;
}
