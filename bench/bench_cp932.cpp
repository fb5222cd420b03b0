// CP932 <-> UTF-16 over a generated member list of 100,000 lines (about
// 8 MB), the size the member download converts. The budget is a tenth of a
// second for both directions together; the ratio line reports
// (decode + encode seconds) / 0.1.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "BestSeconds.h"
#include "platform/text/Cp932.h"

namespace {

constexpr int kMembers = 100000;
constexpr int kRuns = 7;
constexpr double kBudgetSeconds = 0.1;

std::vector<std::string> ToCp932(std::initializer_list<const char*> utf8) {
    std::vector<std::string> out;
    for (const char* s : utf8)
        out.push_back(platform::Utf8ToCp932(s));
    return out;
}

unsigned Pick(std::mt19937& rng, size_t n) { return static_cast<unsigned>(rng() % n); }

// One line per member: number, shop code, e-mail, phone, prefecture,
// registration date, name, sex, birthday.
std::string MakeMemberList() {
    const auto surnames = ToCp932({"山田", "佐藤", "鈴木", "高橋", "田中", "伊藤", "渡辺", "中村", "小林", "加藤",
                                   "吉田", "山本", "斎藤", "松本", "井上", "木村", "林", "清水", "山崎", "森"});
    const auto givenNames = ToCp932({"太郎", "花子", "一郎", "美咲", "翔太", "陽菜", "健", "さくら", "大輔", "由美",
                                     "ケンジ", "ユウコ", "涼子", "誠", "愛", "隆之介", "千尋", "剛", "真由美", "蓮"});
    const auto sexes = ToCp932({"男性", "女性", "不明"});
    const auto prefectures = ToCp932({"東京都", "大阪府", "北海道", "神奈川県", "愛知県", "福岡県", "京都府", "沖縄県"});
    std::mt19937 rng(932);
    std::string text;
    text.reserve(kMembers * 90);
    char buf[128];
    for (int i = 1; i <= kMembers; ++i) {
        std::snprintf(buf, sizeof buf, "%06d,S%03u,m%06d@example.jp,090-%04u-%04u,", i, Pick(rng, 1000), i,
                      Pick(rng, 10000), Pick(rng, 10000));
        text += buf;
        text += prefectures[Pick(rng, prefectures.size())];
        std::snprintf(buf, sizeof buf, ",20%02u%02u%02u,", Pick(rng, 25), Pick(rng, 12) + 1, Pick(rng, 28) + 1);
        text += buf;
        text += surnames[Pick(rng, surnames.size())];
        text += givenNames[Pick(rng, givenNames.size())];
        text += ',';
        text += sexes[Pick(rng, sexes.size())];
        std::snprintf(buf, sizeof buf, ",19%02u%02u%02u\r\n", Pick(rng, 100), Pick(rng, 12) + 1, Pick(rng, 28) + 1);
        text += buf;
    }
    return text;
}

}  // namespace

int main() {
    const std::string list = MakeMemberList();
    std::printf("kaiin.dat: %d members, %zu bytes\n", kMembers, list.size());

    std::u16string wide;
    std::string back;
    // The first call also builds the conversion tables; time it apart.
    const auto start = std::chrono::steady_clock::now();
    wide = platform::Cp932ToUtf16(list);
    const std::chrono::duration<double> first = std::chrono::steady_clock::now() - start;
    std::printf("first use (tables + decode): %.4f s\n", first.count());

    const double decode = bench::BestSeconds(kRuns, [&] { wide = platform::Cp932ToUtf16(list); });
    const double encode = bench::BestSeconds(kRuns, [&] { back = platform::Utf16ToCp932(wide); });
    if (back != list) {
        std::fprintf(stderr, "round trip changed the text\n");
        return 1;
    }
    std::printf("cp932 -> utf16: %.4f s (best of %d)\n", decode, kRuns);
    std::printf("utf16 -> cp932: %.4f s (best of %d)\n", encode, kRuns);
    std::printf("total: %.4f s (budget %.1f s)\n", decode + encode, kBudgetSeconds);
    std::printf("ratio cp932-100k %.3f\n", (decode + encode) / kBudgetSeconds);
    return 0;
}
