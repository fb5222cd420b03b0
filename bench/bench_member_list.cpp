// A shop of 100,000 members: the member file read from memory, decoded,
// split, turned into rows, put into the main window's list and painted once.
// Prints each phase; the last line is the total against the one-second budget.
#include <QApplication>
#include <QTableView>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iconv.h>
#include <random>
#include <string>

#include "app/Frame_zt.h"
#include "app/Main.h"
#include "app/Memberlist_zt.h"
#include "app/Memberlistmodel_zt.h"
#include "platform/net/HttpClient.h"
#include "platform/text/Cp932.h"
#include "support/Services.h"
#include "ui/MailerApplication.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string MemberFile(int members) {
    const char* family[] = {"佐藤", "鈴木", "高橋", "田中", "伊藤", "渡辺", "山本", "中村", "小林", "加藤"};
    const char* given[] = {"花子", "一郎", "結衣", "健", "葵", "翔", "美緒", "亮", "さくら", "潤"};
    const char* sexes[] = {"男性", "女性", "不明"};
    std::mt19937 rng(7);
    std::string utf8;
    for (int i = 0; i < members; ++i) {
        const int f = static_cast<int>(rng() % 10), g = static_cast<int>(rng() % 10);
        const bool quoted = i % 7 == 0;
        const std::string name = std::string(family[f]) + (quoted ? " " : "") + given[g];
        char line[512];
        std::snprintf(line, sizeof line, "%d,shop,member%06d@members.example,0,1,%04u%02u%02u,%s%s%s,%s,%04u%02u%02u\r\n",
                      i, i, 2000 + static_cast<unsigned>(rng() % 25), 1 + static_cast<unsigned>(rng() % 12),
                      1 + static_cast<unsigned>(rng() % 28), quoted ? "\"" : "", name.c_str(), quoted ? "\"" : "",
                      sexes[rng() % 3], 1940 + static_cast<unsigned>(rng() % 70), 1 + static_cast<unsigned>(rng() % 12),
                      1 + static_cast<unsigned>(rng() % 28));
        utf8 += line;
    }
    return platform::Utf8ToCp932(utf8);
}

double PlainIconvDecode(const std::string& bytes) {
    const auto start = Clock::now();
    iconv_t cd = iconv_open("UTF-16LE", "CP932");
    std::string out(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size(), outLeft = out.size();
    char* o = out.data();
    iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::MailerApplication::PrepareBeforeConstruction();
    ui::MailerApplication app(argc, argv);
    qvn::test::TempDir base("bench-members");
    TMailerFrame frame(base.Path() + "/");
    MainForm->resize(1400, 900);
    MainForm->show();
    QApplication::processEvents();

    const std::string file = MemberFile(100000);
    std::printf("member file: %zu bytes, 100000 members\n", file.size());

    const auto start = Clock::now();
    std::vector<TMemberRow> rows = ParseMemberFile(file);
    const double parse = Seconds(start);
    auto phase = Clock::now();
    MainForm->UserModel->Replace(std::move(rows));
    const double fill = Seconds(phase);
    phase = Clock::now();
    MainForm->lstUser->viewport()->grab();
    const double paint = Seconds(phase);
    const double total = Seconds(start);
    const double iconvOnly = PlainIconvDecode(file);
    std::printf("decode+split+rows %.3f s, list fill %.3f s, first paint %.3f s, total %.3f s (%d rows)\n", parse,
                fill, paint, total, MainForm->UserModel->Count());
    std::printf("plain iconv decode of the same bytes %.3f s\n", iconvOnly);

    qvn::test::HttpServer http;
    http.PutFile("shop/data/kaiin.dat", file);
    platform::HttpClient client;
    const auto getStart = Clock::now();
    std::vector<TMemberRow> fetched = ParseMemberFile(client.Get(http.Url("/shop/data/kaiin.dat")));
    MainForm->UserModel->Replace(std::move(fetched));
    MainForm->lstUser->viewport()->grab();
    const double withGet = Seconds(getStart);
    std::printf("with the GET from the loopback server %.3f s\n", withGet);

    std::printf("ratio member-list-100k-vs-iconv %.3f\n", total / iconvOnly);
    std::printf("ratio member-list-100k-http %.3f\n", withGet / 1.0);
    std::printf("ratio member-list-100k %.3f\n", total / 1.0);
    return 0;
}
