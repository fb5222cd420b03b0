// Damage in a database file reported as damage: a page that cannot be read
// while a dataset finds a key raises the engine's error with its code, as a
// scan does, while a record another session really deleted keeps the
// framework's "changed by another user"; and a repair names in its log every
// row whose BLOB it could not keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "MaintenanceTestSupport.h"
#include "platform/data/DatabaseError.h"

using namespace comptest;
using namespace mainttest;

namespace {

constexpr int32_t kRows = 3000;

class DamageReport : public ComponentsTest {
protected:
    std::unique_ptr<TQVNDatabase> Component(const std::string& path, const std::string& name = "DAMAGE") {
        auto database = std::make_unique<TQVNDatabase>(nullptr);
        database->SetDatabaseName(name);
        database->SetDatabaseFileName(path);
        database->SetSilentMode(true);
        return database;
    }
    std::unique_ptr<TQVNTable> Table(const std::string& database, const std::string& name = "T") {
        auto table = std::make_unique<TQVNTable>(nullptr);
        table->SetDatabaseName(database);
        table->SetTableName(name);
        return table;
    }

    FastFolder folder;
};

// What FindKey answered for every key of the table, counted: "found", "not
// found", an engine code, or the text of any other error.
std::map<std::string, int> FindEveryKey(TQVNTable& table) {
    std::map<std::string, int> answers;
    table.SetIndexName("BY_ID");
    for (int32_t id = 1; id <= kRows; ++id) {
        try {
            ++answers[table.FindKey({platform::Variant::FromInteger(id)}) ? "found" : "not found"];
        } catch (const EQVNException& e) {
            ++answers[std::to_string(e.NativeError)];
        } catch (const std::exception& e) {
            ++answers[e.what()];
        }
    }
    return answers;
}

TEST_F(DamageReport, FindKeyThroughAZeroedPageRaisesTheEnginesCode) {
    const std::string pristine = FilledDatabaseFile(folder, "pristine.qvn", {"T"}, kRows);
    const struct {
        const char* what;
        uint16_t type;
    } cases[] = {{"index page", ptTableIndex}, {"record page", ptTableRecord}};
    for (const auto& c : cases) {
        const std::vector<int32_t> pages = PagesOfType(pristine, c.type);
        ASSERT_GT(pages.size(), 2u) << c.what;
        // The last page of its kind: an index leaf, or a page of the last rows.
        const int32_t damaged = pages.back();
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(damaged));
        const std::string path = folder.File(std::string("damaged-") + c.what + ".qvn");
        std::filesystem::copy_file(pristine, path);
        ZeroPage(path, damaged);
        auto database = Component(path);
        database->Open();
        auto table = Table("DAMAGE");
        table->Open();
        const std::map<std::string, int> answers = FindEveryKey(*table);
        table->Close();
        database->Close();
        // Every key is found or meets the damage as 20153; nothing reads as
        // another user's change or as a key that is not there.
        EXPECT_GT(answers.count("20153"), 0u);
        int total = 0;
        for (const auto& [answer, count] : answers) {
            EXPECT_TRUE(answer == "found" || answer == "20153") << answer << " x " << count;
            total += count;
        }
        EXPECT_EQ(total, kRows);
    }
}

TEST_F(DamageReport, ARecordDeletedByAnotherSessionStillReadsAsChangedByAnotherUser) {
    const std::string path = FilledDatabaseFile(folder, "shared.qvn", {"T"}, 50);
    auto reader = Component(path, "READER");
    reader->SetMultiUser(true);
    reader->Open();
    auto readerTable = Table("READER");
    readerTable->Open();
    readerTable->SetIndexName("BY_ID");
    ASSERT_TRUE(readerTable->FindKey({platform::Variant::FromInteger(20)}));
    const platform::TBookmark mark = readerTable->GetBookmark();

    // Another session of its own database object, as another process would be.
    auto session = std::make_unique<TQVNSession>(nullptr);
    session->SetSessionName("WRITER");
    auto writer = Component(path, "WRITER");
    writer->SetSessionName("WRITER");
    writer->SetMultiUser(true);
    writer->Open();
    auto writerTable = Table("WRITER");
    writerTable->SetSessionName("WRITER");
    writerTable->Open();
    writerTable->SetIndexName("BY_ID");
    ASSERT_TRUE(writerTable->FindKey({platform::Variant::FromInteger(20)}));
    writerTable->Delete();
    writerTable->Close();
    writer->Close();

    try {
        readerTable->GotoBookmark(mark);
        ADD_FAILURE() << "the deleted record was found";
    } catch (const platform::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Record not found or changed by another user");
    }
    readerTable->Close();
    reader->Close();
}

// The BLOB of row id, distinct per row; every tenth spans several pages.
std::string Document(int32_t id) {
    std::string text;
    const int32_t length = id % 10 == 0 ? 20000 : 300;
    for (int32_t k = 0; k < length; ++k) text += static_cast<char>('a' + (id * k / 7 + k % 3) % 26);
    return text;
}

struct BlobDamageCase {
    const char* what;
    TQVNCompressionAlgorithm compression;
    // Damages the file, given its BLOB pages in file order.
    std::function<void(const std::string& path, const std::vector<int32_t>& blobPages)> damage;
};

TEST_F(DamageReport, ARepairLogsEachRowWhoseBLOBItCannotReadAndKeepsTheRowWithTheBLOBEmpty) {
    const BlobDamageCase cases[] = {
        {"zeroed page of small BLOBs", acaNone,
         [](const std::string& path, const std::vector<int32_t>& pages) { ZeroPage(path, pages.front()); }},
        {"byte changed in a compressed BLOB", acaZLIB,
         [](const std::string& path, const std::vector<int32_t>& pages) {
             Overwrite(path, MapPages(path).Offset(pages.back()) + QVNPageHeaderLayout::Size + 1000, "\x5a\xa5");
         }},
    };
    constexpr int32_t kBlobRows = 100;
    for (const BlobDamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.File(std::string(c.what) + ".qvn");
        CreateDatabaseFileAt(path, "BLOBS", {});
        {
            TQVNLocalSession session;
            session.FDatabaseName = "BLOBS";
            session.FDatabaseFileName = path;
            session.SetConnected(true);
            CreateTable(session, "T", [&](TQVNFieldDefs& f, TQVNIndexDefs& i, TQVNConstraintDefs&) {
                MakeFields(f, i);
                f.GetFieldDef(2)->BLOBCompressionAlgorithm = c.compression;
                f.GetFieldDef(2)->BLOBCompressionMode = c.compression == acaNone ? 0 : 5;
            });
            session.SetConnected(false);
        }
        {
            auto database = Component(path);
            database->Open();
            auto table = Table("DAMAGE");
            table->Open();
            for (int32_t id = 1; id <= kBlobRows; ++id) {
                table->Append();
                table->FieldByName("ID").SetAsInteger(id);
                table->FieldByName("DOC").SetAsString(Document(id));
                table->Post();
            }
            table->Close();
            database->Close();
        }
        c.damage(path, PagesOfType(path, ptTableBlob));

        auto database = Component(path);
        const std::string log = database->RepairDatabase();
        database->Open();
        auto table = Table("DAMAGE");
        table->Open();
        int32_t rows = 0;
        std::vector<int32_t> emptied;
        for (table->First(); !table->Eof(); table->Next()) {
            ++rows;
            const int32_t id = table->FieldByName("ID").AsInteger();
            if (table->FieldByName("DOC").IsNull())
                emptied.push_back(id);
            else
                EXPECT_EQ(table->FieldByName("DOC").AsString(), Document(id)) << "row " << id;
        }
        table->Close();
        database->Close();
        // Every row is kept; each one whose BLOB could not be read has a line
        // naming the table and the record, and nothing else is in the log.
        EXPECT_EQ(rows, kBlobRows);
        EXPECT_FALSE(emptied.empty());
        std::string expected;
        for (int32_t id : emptied)
            expected += "Error copying table \"T\". Record #" + std::to_string(id) +
                        ", field 'DOC' was copied with Null value";
        std::string logged;
        for (size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2) {
            const std::string line = log.substr(at, end - at);
            logged += line.substr(0, line.find(" due to error: "));
        }
        EXPECT_EQ(logged, expected) << log;
    }
}

}  // namespace
