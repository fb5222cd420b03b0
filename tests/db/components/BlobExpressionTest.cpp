// BLOB values of expressions against a real table: bytes decoded by
// MIMETOBIN are written into a BLOB column, stored exactly, and a field node
// over the local cursor reads them back whole.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ComponentsTestSupport.h"
#include "db/foundation/QVNDecUtil.h"
#include "db/sql/QVNExprNodeDate.h"
#include "platform/data/Variant.h"

using namespace comptest;

namespace {

// Zero-based positions in the standard table's field list ID, NAME, DOC. NAME, at 1, is not set by
// this test.
constexpr int32_t kId = 0, kDoc = 2;

class BlobExpression : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        session = Connect("MEMORY");
        CreateStandardTable(*session, "T");
    }
    void TearDown() override {
        // The session goes before the base class ends the engine, so it is not left connected to
        // an engine that has stopped.
        session.reset();
        ComponentsTest::TearDown();
    }

    std::unique_ptr<TQVNLocalSession> session;
};

std::string AllByteValues() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}

TEST_F(BlobExpression, DecodedBytesRoundTripThroughAColumn) {
    // Embedded zeros need explicit lengths: a string built from "ab\0" without the 3 would stop at
    // the first zero and hold two bytes.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"one zero byte", std::string(1, '\0')},
        {"one byte A", "A"},
        {"ending in zero", std::string("ab\0", 3)},
        {"every byte value", AllByteValues()},
    };
    OpenCursor cursor(*session, "T");
    int32_t id = 0;
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        ++id;
        // Encodes the expected bytes first, so the decoder's input is plain text and the raw
        // bytes, zeros included, must come out of the decode alone.
        const std::string text =
            TStringFormat_MIME64::Instance().StrTo(bytes.data(), static_cast<int>(bytes.size()));
        TQVNExprNodeBlob decode(doMIMETOBIN, [&] {
            auto* c = new TQVNExprNodeConst;
            c->Value.SetAsAnsiString(text);
            return c;
        }());
        const TQVNVariant* value = decode.GetDataValue();
        ASSERT_FALSE(value->IsNull());

        // The column takes the bytes, never the terminator after them.
        cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
        cursor.SetInt(kId, id);
        TQVNStream* writer = cursor->InternalCreateBlobStream(true, false, kDoc, bomWrite, false);
        ASSERT_NE(writer, nullptr);
        // DataSize counts the terminator as well. For "ab\0" it is 4, so 3 bytes are written, and
        // the size check below would fail if the fourth went in.
        writer->WriteBuffer(value->pData(), value->DataSize() - 1);
        // The stream is closed before the post, so the BLOB's contents are complete when the
        // record is stored.
        cursor->InternalCloseBLOB(kDoc);
        cursor->InternalPost(true);
        ASSERT_EQ(cursor->FErrorCode, 0);

        // Find walks the table from its first record and reloads the current buffer, so what
        // follows is checked against the stored record and not the buffer just posted.
        ASSERT_TRUE(cursor.Find(id));
        std::unique_ptr<TQVNStream> stored = cursor->CreateBlobReadStream(kDoc);
        // A fatal check, because the read below asks for exactly this many bytes.
        ASSERT_EQ(stored->GetSize(), static_cast<int64_t>(bytes.size()));
        std::string column(bytes.size(), '\0');
        stored->ReadBuffer(column.data(), static_cast<int32_t>(column.size()));
        // Releases this read stream before the field node reads the same column.
        stored.reset();
        EXPECT_EQ(column, bytes);

        TQVNExprNodeField field(&*cursor, "DOC", "");
        field.AssignCursorBuffer(cursor->FCurrentRecordBuffer, false);
        const TQVNVariant* read = field.GetDataValue();
        EXPECT_EQ(read->DataType(), bftBlob);
        EXPECT_EQ(read->AsVariant().AsAnsiString(), bytes);
        // Both sizes include the terminator, so the one-byte case compares 2 with 2.
        EXPECT_EQ(read->DataSize(), value->DataSize());
    }
}

}  // namespace
