// A private temporary table, made from advanced definitions and opened at
// once, as a statement's result table is: every column it was made with is
// what its first open shows, in all three of the dataset's lists and in the
// cursor's own, whatever the column's type, size, default, autoincrement
// settings or BLOB storage.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TableTestSupport.h"

using namespace tabletest;

namespace {

// Writes a missing value as the word "null", so a column without a default differs in the text
// from one whose default is an empty string.
std::string Text(const TQVNVariant& V) { return V.IsNull() ? std::string("null") : V.AsAnsiString(); }

// Builds one text line per column, in list order. The test takes this text once after CreateTable
// and once after Open and compares the two as whole strings, so a column that is added, lost,
// reordered or changed in any printed property shows up in the failure output.
std::string DescribePlatform(const platform::FieldDefs& Defs) {
    std::string out;
    for (int i = 0; i < Defs.Count(); ++i) {
        const platform::FieldDef& d = Defs.Items(i);
        out += d.Name + " type " + std::to_string(d.DataType) + " size " + std::to_string(d.Size) + " req " +
               std::to_string(d.Required) + " no " + std::to_string(d.FieldNo) + "\n";
    }
    return out;
}

// Everything but the object id, which the engine gives (checked against the
// engine list), and the range, which the engine does not store.
std::string DescribeAdvanced(const TQVNAdvFieldDefs& Defs) {
    std::string out;
    for (int32_t i = 0; i < Defs.Count(); ++i) {
        const TQVNAdvFieldDef& d = *Defs.GetDef(i);
        // A GUID's size is implied by its type; CreateTable writes it out.
        const int32_t size = d.DataType == aftGuid ? 0 : d.Size;
        out += d.Name + " type " + std::to_string(d.DataType) + " req " + std::to_string(d.Required) + " size " +
               std::to_string(size) + " autoinc " + std::to_string(d.AutoincIncrement) + "," +
               std::to_string(d.AutoincInitialValue) + "," + std::to_string(d.AutoincMinValue) + "," +
               std::to_string(d.AutoincMaxValue) + "," + std::to_string(d.AutoincCycled) + " blob " +
               std::to_string(d.BLOBCompressionAlgorithm) + "," + std::to_string(d.BLOBCompressionMode) + "," +
               std::to_string(d.BLOBBlockSize) + " default " + Text(d.DefaultValue()) + "\n";
    }
    return out;
}

// Everything but the record offsets, which each open lays out.
std::string DescribeEngine(const TQVNFieldDefs& Defs) {
    std::string out;
    for (int32_t i = 0; i < Defs.Count(); ++i) {
        const TQVNFieldDef& d = *Defs.GetFieldDef(i);
        out += d.Name.str() + " id " + std::to_string(d.ObjectID) + " schema " + d.SchemaName + "," +
               std::to_string(d.SchemaID) + " type " + std::to_string(d.BaseFieldType) + "," +
               std::to_string(d.AdvancedFieldType) + " size " + std::to_string(d.FieldSize) + "," +
               std::to_string(d.DiskDataSize) + "," + std::to_string(d.MemoryDataSize) + " ref " +
               std::to_string(d.FieldNoReference) + " blob " + std::to_string(d.BLOBCompressionAlgorithm) + "," +
               std::to_string(d.BLOBCompressionMode) + "," + std::to_string(d.BLOBBlockSize) + " autoinc " +
               std::to_string(d.AutoincIncrement) + "," + std::to_string(d.AutoincInitialValue) + "," +
               std::to_string(d.AutoincMinValue) + "," + std::to_string(d.AutoincMaxValue) + "," +
               std::to_string(d.AutoincCycled) + " default " + Text(d.DefaultValue()) +
               (d.DefaultValueExpr() ? " expr" : "") + "\n";
    }
    return out;
}

// Object ids in column order. DescribeAdvanced leaves the ids out, so the test compares them
// separately: the list taken here before the open against the one AdvancedObjectIDs gives after
// it.
std::vector<int32_t> EngineObjectIDs(const TQVNFieldDefs& Defs) {
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < Defs.Count(); ++i) ids.push_back(Defs.GetFieldDef(i)->ObjectID);
    return ids;
}

std::vector<int32_t> AdvancedObjectIDs(const TQVNAdvFieldDefs& Defs) {
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < Defs.Count(); ++i) ids.push_back(Defs.GetDef(i)->ObjectID);
    return ids;
}

// These range checks rely on the order of the type enumeration: a type added between the two ends
// of a range joins that group without any change here.
bool IsAutoInc(int Type) { return Type >= aftAutoInc && Type <= aftAutoIncCardinal; }
bool IsBLOB(int Type) { return Type >= aftBlob && Type <= aftWideMemo; }
bool TakesTextDefault(int Type) { return Type == aftString || Type == aftWideString || Type == aftMemo; }
// Two ranges, integers and floating types; a type whose value lies between aftCardinal and
// aftSingle gets no default in the test.
bool TakesNumberDefault(int Type) {
    return (Type >= aftShortint && Type <= aftCardinal) || (Type >= aftSingle && Type <= aftExtended);
}

class ResultTableDefinitions : public TableFixture {};

// Makes one table for each combination of column type, size and BLOB storage, describes its
// definitions right after CreateTable, then opens it and expects the same descriptions. A final
// append and read checks that the record layout works as well as the definitions.
TEST_F(ResultTableDefinitions, TheFirstOpenShowsEveryColumnAsTheTableWasMade) {
    struct Blob {
        TCompressionAlgorithm algorithm;
        uint8_t mode;
        int32_t blockSize;
    };
    // The first entry, without compression, also serves the types that are not BLOBs. A BLOB type
    // is therefore tried with 3 sizes times 3 storages, 9 tables, and another type with 3.
    const Blob blobs[] = {{caNone, 0, kQVNDefaultBLOBBlockSize}, {caZLIB, 5, 4096}, {caBZIP, 9, 512}};
    int made = 0;
    for (int type = aftChar; type < kAdvancedFieldTypeCount; ++type) {
        for (int32_t size : {0, 1, 40}) {
            for (const Blob& blob : blobs) {
                if (!IsBLOB(type) && blob.algorithm != caNone) continue;
                SCOPED_TRACE("type " + std::to_string(type) + " size " + std::to_string(size) + " compression " +
                             std::to_string(blob.algorithm));
                // The table has no owner, so the unique_ptr frees it at the end of each pass, also
                // when a refused CreateTable leaves the pass early.
                auto t = std::make_unique<TQVNTable>(nullptr);
                t->SetTemporary(true);
                t->SetTableName("TEMPORARY_TABLE_DEFS");
                // K and L stand on either side of F, the column under test, so that a wrong size
                // or offset for F can disturb the column that follows it.
                t->AdvFieldDefs().Add("K", aftInteger, 0, false);
                TQVNAdvFieldDef* def = t->AdvFieldDefs().Add("F", static_cast<TQVNAdvancedFieldType>(type), size,
                                                             false, blob.algorithm, blob.mode);
                def->BLOBBlockSize = blob.blockSize;
                if (TakesTextDefault(type)) def->DefaultValue().SetAsAnsiString("x");
                if (TakesNumberDefault(type)) def->DefaultValue().SetAsAnsiString("5");
                // The minimum and maximum stay as Add left them; they are still part of the
                // compared descriptions.
                if (IsAutoInc(type)) {
                    def->AutoincIncrement = 3;
                    def->AutoincInitialValue = 7;
                    def->AutoincCycled = true;
                }
                t->AdvFieldDefs().Add("L", aftString, 10, false);
                // A size the type does not take is refused: nothing to open.
                try {
                    t->CreateTable();
                } catch (const std::exception&) {
                    // Leaves before the count goes up, so a refused combination adds nothing to
                    // made.
                    continue;
                }
                ++made;
                // Taken after CreateTable, not before it, because creating may fill in parts of
                // the definitions itself. From here on only a change made by Open can break the
                // comparison.
                const std::string platformMade = DescribePlatform(t->GetFieldDefs());
                const std::string advancedMade = DescribeAdvanced(t->AdvFieldDefs());
                const std::string engineMade = DescribeEngine(t->QVNFieldDefs());
                const std::vector<int32_t> idsMade = EngineObjectIDs(t->QVNFieldDefs());
                t->Open();
                EXPECT_EQ(DescribePlatform(t->GetFieldDefs()), platformMade);
                EXPECT_EQ(DescribeAdvanced(t->AdvFieldDefs()), advancedMade);
                EXPECT_EQ(AdvancedObjectIDs(t->AdvFieldDefs()), idsMade);
                EXPECT_EQ(DescribeEngine(t->QVNFieldDefs()), engineMade);
                // The cursor holds a list of its own; it must agree with the dataset's list as it
                // was before the open.
                EXPECT_EQ(DescribeEngine(t->Handle()->FFieldDefs), engineMade);
                // The record still holds what the column was made for.
                t->Append();
                t->FieldByName("K").SetAsInteger(1);
                // F is left unset and L is written behind it. Reading "last" back shows that the
                // record has room for F as it was declared and that L is found at its place.
                t->FieldByName("L").SetAsString("last");
                t->Post();
                t->First();
                EXPECT_EQ(t->FieldByName("L").AsString(), "last");
                t->Close();
                // Every pass uses the same table name, so the table is removed before the next one
                // is made.
                t->DeleteTable();
            }
        }
    }
    // Guards against a test that passes by doing nothing: if CreateTable refused every
    // combination, the catch would skip all the expectations above. More tables than there are
    // types must have been made.
    EXPECT_GT(made, kAdvancedFieldTypeCount);
}

}  // namespace
