// make_teikei [--empty] FILE: creates FILE as the template library's
// database (password "pelican") with its tables CODETBL and DATATBL and,
// unless --empty, the categories and a few demo templates. An existing FILE
// is never overwritten.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMainSession.h"
#include "db/query/QVNEngineStartUp.h"
#include "db/query/QVNMainQuery.h"
#include "platform/os/FileExists.h"
#include "platform/text/Cp932.h"

namespace {

// Make gives this name to both the database and the query. It is the only link between the two
// that is set here, so they must use the same one.
constexpr const char* kDatabaseName = "MAKE_TEIKEI";
constexpr const char* kPassword = "pelican";

// Code becomes CODETBL.CODE, stored under the kind "TYPE". The demo templates refer to a category
// by this number.
struct TCategory {
    int Code;
    const char* Name;
};

// Each code may appear once, since CODESIKIBETSU and CODE together form the primary key and these
// rows all share one kind.
const TCategory kCategories[] = {
    {1, "お知らせ"}, {2, "キャンペーン"}, {3, "季節のご挨拶"}, {4, "新商品のご案内"}, {5, "イベント"},
    {6, "お礼"},     {7, "お詫び"},       {8, "ご予約"},       {9, "その他"},
};

// Code is DATATBL's primary key, so it must be unique and fit VARCHAR(13). Type should be a code
// from kCategories: the table declares no foreign key, so a wrong number would not be refused by
// it. Type 3, for example, is 季節のご挨拶.
struct TDemoTemplate {
    const char* Code;
    int Type;
    const char* Title;
    const char* Body;  // lines end with "\n"; stored with CRLF
};

const TDemoTemplate kTemplates[] = {
    {"4260101090000", 3, "新年のご挨拶",
     "[%NAME]様\n\n新年あけましておめでとうございます。\n旧年中は格別のご愛顧を賜り、誠にありがとうございました。\n本年もどうぞよろしくお願い申し上げます。\n"},
    {"4260101090100", 2, "会員様限定セールのお知らせ",
     "いつもご利用いただきありがとうございます。\n今週末は会員様限定で全品10%引きとなります。\nご来店を心よりお待ちしております。\n"},
    {"4260101090200", 6, "ご来店のお礼",
     "先日はご来店いただき、誠にありがとうございました。\nまたのお越しをスタッフ一同お待ちしております。\n"},
    {"4260101090300", 1, "臨時休業のお知らせ",
     "誠に勝手ながら、下記の日程で臨時休業とさせていただきます。\n\n休業日：○月○日（○）\n\nご迷惑をおかけいたしますが、何卒よろしくお願いいたします。\n"},
    {"4260101090400", 4, "新商品入荷のご案内",
     "新商品が入荷いたしました。\n数量限定となりますので、お早めにお越しください。\n"},
};

// Puts a CR before each LF, so "a\nb" becomes "a\r\nb"; a body already holding CRLF would get a
// second CR. Scanning byte by byte works because no multi-byte UTF-8 character contains the LF
// byte, which is why the conversion to CP932 comes last.
std::string Cp932Body(const char* utf8) {
    std::string crlf;
    for (const char* p = utf8; *p != '\0'; ++p) {
        if (*p == '\n') crlf += '\r';
        crlf += *p;
    }
    return platform::Utf8ToCp932(crlf);
}

// Only loads the statement, closing the query first. The caller binds the parameters, if there are
// any, and then calls ExecSQL itself.
void Exec(TQVNQuery& query, const std::string& sql) {
    query.Close();
    query.SetSQL({sql});
}

// Needs both tables to exist. The statement is loaded afresh for each row, and Japanese text is
// converted to CP932 before it is bound, while the plain ASCII codes go in as they are.
void Fill(TQVNQuery& query) {
    for (const TCategory& c : kCategories) {
        Exec(query, "INSERT INTO CODETBL (CODESIKIBETSU, CODE, MEISHO) VALUES (:KIND, :CODE, :NAME)");
        query.ParamByName("KIND").SetAsString("TYPE");
        query.ParamByName("CODE").SetAsInteger(c.Code);
        query.ParamByName("NAME").SetAsString(platform::Utf8ToCp932(c.Name));
        query.ExecSQL();
    }
    for (const TDemoTemplate& t : kTemplates) {
        Exec(query, "INSERT INTO DATATBL (CODE, TYPE, TITLE, MEMO, COUNT) VALUES (:CODE, :TYPE, :TITLE, :MEMO, :COUNT)");
        query.ParamByName("CODE").SetAsString(t.Code);
        query.ParamByName("TYPE").SetAsInteger(t.Type);
        query.ParamByName("TITLE").SetAsString(platform::Utf8ToCp932(t.Title));
        query.ParamByName("MEMO").SetAsString(Cp932Body(t.Body));
        query.ParamByName("COUNT").SetAsInteger(0);
        query.ExecSQL();
    }
}

// Creates the file, opens it and builds the tables before any row goes in. Errors are not handled
// here: they pass to main, which removes the file.
void Make(const std::string& file, bool empty) {
    TQVNDatabase database(nullptr);
    database.SetDatabaseName(kDatabaseName);
    database.SetDatabaseFileName(file);
    database.SetPassword(kPassword);
    database.SetSilentMode(true);
    database.CreateDatabase();
    database.Open();
    {
        // The inner block ends the query's life before the database is closed; the query is also
        // closed and disconnected explicitly first.
        TQVNQuery query(nullptr);
        query.SetDatabaseName(kDatabaseName);
        Exec(query,
             "CREATE TABLE CODETBL (CODESIKIBETSU VARCHAR(10) NOT NULL, CODE INTEGER NOT NULL, MEISHO VARCHAR(500), "
             "PRIMARY KEY (CODESIKIBETSU, CODE))");
        query.ExecSQL();
        Exec(query,
             "CREATE TABLE DATATBL (CODE VARCHAR(13) NOT NULL, TYPE INTEGER, TITLE VARCHAR(255), MEMO MEMO, "
             "COUNT INTEGER, PRIMARY KEY (CODE))");
        query.ExecSQL();
        if (!empty) Fill(query);
        query.Close();
        query.Disconnect();
    }
    database.Close();
}

}  // namespace

int main(int argc, char** argv) {
    bool empty = false;
    std::vector<std::string> files;
    bool usable = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--empty")
            empty = true;
        else if (!arg.empty() && arg[0] != '-')
            files.push_back(arg);
        else
            usable = false;
    }
    // Exactly one file is needed. An unknown option or an empty argument also ends here with
    // status 2, whereas a failure in the work itself gives 1.
    if (!usable || files.size() != 1) {
        std::fprintf(stderr, "usage: make_teikei [--empty] FILE\n");
        return 2;
    }
    const std::string& file = files.front();
    // This test must stay ahead of Make: the handler below deletes the file after an error, which
    // would destroy a library that was already there.
    if (platform::FileExists(file)) {
        std::fprintf(stderr, "make_teikei: %s already exists; it is left as it is\n", file.c_str());
        return 1;
    }
    QVNEngineStartUp();
    try {
        Make(file, empty);
        QVNEngineEnd();
    } catch (const std::exception& e) {
        // The engine is ended before the file is removed.
        QVNEngineEnd();
        std::fprintf(stderr, "make_teikei: %s\n", e.what());
        // A half-made library would only be refused later: none is left.
        std::error_code ignored;
        // The error_code overload reports failure without throwing, so the original error is still
        // the one that decides the exit status.
        std::filesystem::remove(file, ignored);
        return 1;
    }
    return 0;
}
