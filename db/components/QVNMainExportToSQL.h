#pragma once
// A table written as an SQL script in the engine's own dialect: what the
// script holds, the stream that keeps it as UTF-16 text, and the two
// routines the export writes names and texts with.
#include <string>
#include <string_view>

#include "platform/os/Stream.h"

// What a table's SQL script holds.
class TQVNExportToSqlOptions {
public:
    void Assign(const TQVNExportToSqlOptions& Source) { *this = Source; }

    // The CREATE TABLE statement.
    bool Structure = true;
    // With Structure: a DROP TABLE statement first.
    bool AddDropTable = true;
    // With Structure: each BLOB column's block size and compression.
    bool BlobSettings = false;
    // One INSERT statement per record.
    bool Data = false;
    // With Data: the column names in every INSERT.
    bool FieldNamesInInserts = false;
};

// A stream that receives text as UTF-16 code units (little-endian bytes);
// DataString answers what it holds as one text.
class TQVNSQLTextStream : public platform::TMemoryStream {
public:
    std::u16string DataString() const;
};

// The name as the script must write it to read it back as one name: in
// single quotes (inner ones doubled) when it holds a blank, "-" or another
// character that splits or changes a token, begins with a digit or a quote,
// or is a reserved word; otherwise unchanged.
std::string QuoteSQLName(const std::string& Name);

// A text stream takes the text as UTF-16; any other stream takes its CP932
// bytes, a character without a CP932 form becoming '?'.
void WriteSQLText(std::u16string_view Text, platform::TStream& Stream);
