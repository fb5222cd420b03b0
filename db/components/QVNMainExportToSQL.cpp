// A table written as an SQL script that the engine reads back into an equal
// table: DROP and CREATE TABLE from the advanced definitions, one INSERT per
// record.
#include "db/components/QVNMainExportToSQL.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <vector>

#include "db/components/QVNMain.h"
#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNConst.h"
#include "db/foundation/QVNDecUtil.h"
#include "db/foundation/QVNFinally.h"
#include "platform/data/DateTime.h"
#include "platform/os/File.h"
#include "platform/os/FileStream.h"
#include "platform/text/Cp932.h"
#include "platform/text/Format.h"
#include "platform/text/LocaleText.h"

namespace {

using platform::Cp932ToUtf16;

// Exports a table as a script: ExportToSQL opens the table, lets TQVNSQLScriptWriter write it and
// has it closed again. Run puts the structure before the records, because the INSERT statements
// need the table that CREATE TABLE makes. Statements are built in memory as UTF-16 text and pass
// through WriteSQLText, which picks the encoding from the stream's class: UTF-16 for
// TQVNSQLTextStream, code page 932 for other streams. The helpers ahead of the writer decide how
// names, literals and dates are spelled, so structure and records share one notation.
std::u16string Ascii(std::string_view Text) { return std::u16string(Text.begin(), Text.end()); }

// Text in single quotes, inner single quotes doubled.
std::u16string QuotedText(std::u16string_view Text) {
    // O'Brien becomes 'O''Brien', and an empty text becomes a pair of quotes with nothing between.
    std::u16string Quoted(1, u'\'');
    for (char16_t c : Text) {
        Quoted += c;
        if (c == u'\'') Quoted += c;
    }
    Quoted += u'\'';
    return Quoted;
}

// A character the lexer ends or starts a token at, wherever it stands.
bool SplitsToken(char C) {
    switch (C) {
        case ' ': case '-': case '(': case ')': case ',': case ';': case '.': case ':': case '?': case '=':
        case '<': case '>': case '+': case '*': case '/': case '|': case '\t': case '\r': case '\n': case '\v':
        case '\f':
            return true;
        default:
            return false;
    }
}

// Name holds code page 932 bytes. The first character is tested separately because a digit or an
// opening quote matters only there: 2024Sales is quoted for its digit, Order Date for its blank.
// An empty name is left bare.
bool NeedsQuotes(const std::string& Name) {
    if (Name.empty()) return false;
    const char First = Name.front();
    if ((First >= '0' && First <= '9') || First == '\'' || First == '"' || First == '`' || First == '[')
        return true;
    // Double-byte characters are stepped over: a trail byte can look like
    // any of the splitting characters.
    for (size_t i = 0; i < Name.size(); ++i) {
        const auto b = static_cast<unsigned char>(Name[i]);
        if (platform::IsCp932LeadByte(b)) {
            ++i;
            continue;
        }
        if (SplitsToken(Name[i])) return true;
    }
    // A negative result means the name is no reserved word, so position 0 has to count as a match.
    return FindReservedWord(std::string_view(Name)) >= 0;
}

// Relies on the integer types standing together in TQVNAdvancedFieldType, from aftShortint to
// aftAutoIncCardinal. A type inserted between the two would be written as a bare integer.
bool IsIntegerType(TQVNAdvancedFieldType Type) { return Type >= aftShortint && Type <= aftAutoIncCardinal; }

// aftCurrency is left out on purpose: ValueText writes it through CurrToStr, not as a double.
bool IsFloatType(TQVNAdvancedFieldType Type) {
    return Type == aftSingle || Type == aftDouble || Type == aftExtended;
}

const char* CompressionName(TCompressionAlgorithm Algorithm) {
    switch (Algorithm) {
        case caZLIB: return "ZLIB";
        case caBZIP: return "BZIP";
        case caPPM: return "PPM";
        default: return "NONE";
    }
}

// Base64 uses no single quote, so the text goes between quotes without doubling. The three bytes
// of abc give MimeToBin('YWJj').
std::u16string MimeToBin(std::string_view Bytes) {
    const std::string Base64 =
        TStringFormat_MIME64::Instance().StrTo(Bytes.data(), static_cast<int>(Bytes.size()));
    return u"MimeToBin('" + Ascii(Base64) + u"')";
}

// The quotes are part of the result here and in the next two functions, so callers must not add
// their own. Year 2024, month 3, day 7 gives '2024-03-07'.
std::u16string DateText(const platform::DateTimeParts& P) {
    return Ascii(platform::Format("'%.4d-%.2d-%.2d'", {P.Year, P.Month, P.Day}));
}

std::u16string TimeText(const platform::DateTimeParts& P) {
    return Ascii(platform::Format("'%.2d:%.2d:%.2d'", {P.Hour, P.Minute, P.Second}));
}

std::u16string DateTimeText(const platform::DateTimeParts& P) {
    return Ascii(platform::Format("'%.4d-%.2d-%.2d %.2d:%.2d:%.2d'",
                                  {P.Year, P.Month, P.Day, P.Hour, P.Minute, P.Second}));
}

// A stored quoted default ("text", inner double quotes doubled) as the text
// it stands for; any other text unchanged.
std::u16string UnquotedDefault(const std::u16string& Stored) {
    // Two characters are the least a quoted default can have; with one, the same character would
    // count as both the opening and the closing quote.
    if (Stored.size() < 2 || Stored.front() != u'"' || Stored.back() != u'"') return Stored;
    std::u16string Text;
    // Runs between the outer quotes and skips the second of each doubled pair: "a""b" gives a"b.
    // The bound i + 2 keeps the closing quote from being taken as the second half of a pair.
    for (size_t i = 1; i + 1 < Stored.size(); ++i) {
        Text += Stored[i];
        if (Stored[i] == u'"' && i + 2 < Stored.size() && Stored[i + 1] == u'"') ++i;
    }
    return Text;
}

// Must stay the same test as the one opening UnquotedDefault; otherwise DefaultText could put
// quotes around a text that still carries its stored ones.
bool IsQuotedDefault(const std::u16string& Stored) {
    return Stored.size() >= 2 && Stored.front() == u'"' && Stored.back() == u'"';
}

// Writes one table's script.
class TQVNSQLScriptWriter {
public:
    // Keeps references to the table and the stream, so both must outlive the writer. The table
    // must be open before Run, since the records are read through its cursor.
    TQVNSQLScriptWriter(TQVNTable& Table, platform::TStream& Stream)
        : FTable(Table), FStream(Stream), FSettings(platform::JapaneseFormatSettings()) {
        // Numbers in the script are SQL numbers whatever the user's settings.
        FSettings.DecimalSeparator = '.';
        FSettings.ThousandSeparator = ',';
    }

    // The closing blank line is written even when both structure and data are switched off.
    void Run() {
        const TQVNExportToSqlOptions& Options = FTable.ExportToSqlOptions();
        if (Options.Structure) {
            if (Options.AddDropTable) Write(u"DROP TABLE " + Name(FTable.TableName()) + u";\r\n");
            WriteCreateTable(Options.BlobSettings);
        }
        if (Options.Data) WriteInserts(Options.FieldNamesInInserts);
        Write(u"\r\n");
    }

private:
    void Write(std::u16string_view Text) { WriteSQLText(Text, FStream); }

    // Quoting comes before the conversion because QuoteSQLName inspects code page 932 bytes.
    static std::u16string Name(const std::string& Name) { return Cp932ToUtf16(QuoteSQLName(Name)); }

    // As few significant digits as read back to the same double: the
    // platform's 15 where they do, else 16 or 17 (the largest doubles need 17).
    std::u16string Number(double Value) const {
        std::string Text;
        // 0.1 passes at 15 digits. The sum of 0.1 and 0.2 prints as 0.3 at 15 and 16 digits, which
        // reads back as another double, so it gets 0.30000000000000004. The last form stays in
        // Text even if no form compares equal.
        for (const char* Form : {"%.15g", "%.16g", "%.17g"}) {
            Text = platform::Format(Form, {Value}, FSettings);
            double Back = 0;
            // from_chars ignores the locale and expects a point as decimal separator, which
            // FSettings supplies. The largest double rounds up beyond the range at 15 digits; that
            // shows as an error here and moves the loop on to more digits.
            const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Back);
            if (Error == std::errc() && End == Text.data() + Text.size() && Back == Value) break;
        }
        return Ascii(Text);
    }

    void WriteCreateTable(bool BlobSettings) {
        const TQVNAdvFieldDefs& Fields = FTable.AdvFieldDefs();
        std::u16string Text = u"CREATE TABLE " + Name(FTable.TableName()) + u" (\r\n";
        bool First = true;
        for (int32_t i = 0; i < Fields.Count(); ++i) {
            const TQVNAdvFieldDef* Def = Fields.GetDef(i);
            if (!Def) continue;
            // A flag rather than i > 0, because position 0 may be empty and the first column
            // written must have no comma before it.
            if (!First) Text += u",\r\n";
            First = false;
            Text += ColumnLine(*Def, BlobSettings);
        }
        const TQVNAdvIndexDefs& Indexes = FTable.AdvIndexDefs();
        for (int32_t i = 0; i < Indexes.Count(); ++i) {
            const TQVNAdvIndexDef* Def = Indexes.GetDef(i);
            if (Def) Text += u", \r\n" + IndexLine(*Def);
        }
        Text += u"\r\n);\r\n";
        Write(Text);
    }

    std::u16string ColumnLine(const TQVNAdvFieldDef& Def, bool BlobSettings) const {
        std::u16string Line = u"  " + Name(Def.Name);
        // aftString is the one type whose SQL name is fixed here; the others take theirs from
        // AdvancedFieldTypeToSQLName.
        Line += Def.DataType == aftString ? u" VARCHAR" : u" " + Ascii(AdvancedFieldTypeToSQLName(Def.DataType));
        if (IsSizedAdvancedFieldType(Def.DataType)) Line += u"(" + Ascii(std::to_string(Def.Size)) + u")";
        if (BlobSettings && IsBlobAdvancedFieldType(Def.DataType)) {
            Line += u" BLOBBlockSize " + Ascii(std::to_string(Def.BLOBBlockSize));
            Line += u" BLOBCompressionAlgorithm " + Ascii(CompressionName(Def.BLOBCompressionAlgorithm));
            // to_string promotes the one-byte mode to int, so it appears as digits and not as a
            // character.
            Line += u" BLOBCompressionMode " + Ascii(std::to_string(Def.BLOBCompressionMode));
        }
        if (!Def.DefaultValue().IsNull()) Line += u" DEFAULT " + DefaultText(Def);
        if (Def.Required) Line += u" NOT NULL";
        if (!Def.MinValue().IsNull()) Line += u" MINVALUE " + LimitText(Def, Def.MinValue());
        if (!Def.MaxValue().IsNull()) Line += u" MAXVALUE " + LimitText(Def, Def.MaxValue());
        return Line;
    }

    // A default reads back as the same default: a string literal as the
    // literal (whatever the column type), a date or time held as a value in
    // the forms the SQL date parsers take, anything else as its text.
    std::u16string DefaultText(const TQVNAdvFieldDef& Def) const {
        // The order of the tests matters. The column type decides first, so a string column's
        // default is always a literal; after that the type the value is held in decides. In the
        // last case a stored "n/a" becomes 'n/a', while text without double quotes goes out bare
        // and stays an expression.
        const TQVNVariant& Value = Def.DefaultValue();
        if (IsStringAdvancedFieldType(Def.DataType)) return QuotedText(UnquotedDefault(Value.AsWideString()));
        if (Value.IsDateTimeDataType()) return DateTimeValueText(Value);
        // A large text or binary value is a literal, not an expression.
        if (Value.IsBlobDataType()) return QuotedText(LargeValueText(Value));
        if (Value.IsNumericDataType()) return NumberText(Value);
        const std::u16string Text = Value.AsWideString();
        return IsQuotedDefault(Text) ? QuotedText(UnquotedDefault(Text)) : Text;
    }

    // The text of a large text or binary value held in its own type; a
    // terminating zero is not part of it.
    static std::u16string LargeValueText(const TQVNVariant& Value) {
        const auto* Data = reinterpret_cast<const char*>(Value.pData());
        // A negative DataSize counts as zero; cast directly to size_t it would become a huge
        // length.
        size_t Size = static_cast<size_t>(std::max(Value.DataSize(), 0));
        // Wide text is put together low byte first, whatever the machine's byte order or the
        // data's alignment, and an odd last byte is dropped. All its trailing zeros go, whereas
        // the single-byte branch below removes just one.
        if (Value.DataType() == bftWideClob) {
            std::u16string Text(Size / 2, u'\0');
            for (size_t i = 0; i < Text.size(); ++i)
                Text[i] = static_cast<char16_t>(static_cast<uint8_t>(Data[2 * i]) | (static_cast<uint8_t>(Data[2 * i + 1]) << 8));
            while (!Text.empty() && Text.back() == u'\0') Text.pop_back();
            return Text;
        }
        if (Size > 0 && Data[Size - 1] == '\0') --Size;
        return Cp932ToUtf16(std::string_view(Data, Size));
    }

    // A date, time or timestamp value in the quoted SQL form the column
    // grammar and the SQL date parsers read whatever the user's settings.
    static std::u16string DateTimeValueText(const TQVNVariant& Value) {
        switch (Value.DataType()) {
            case bftDate: return DateText(platform::DecodeDateTime(Value.AsTDate()));
            case bftTime: return TimeText(platform::DecodeDateTime(Value.AsTTime()));
            // Every other date type is written with both parts. Nothing finer than seconds reaches
            // the script.
            default: return DateTimeText(platform::DecodeDateTime(Value.AsTDateTime()));
        }
    }

    std::u16string LimitText(const TQVNAdvFieldDef& Def, const TQVNVariant& Value) const {
        // Unlike a default, a string limit is not stripped of double quotes first: they count as
        // part of the value.
        if (IsStringAdvancedFieldType(Def.DataType)) return QuotedText(Cp932ToUtf16(Value.AsAnsiString()));
        // The column type matters here, not just the value's: a limit held as the double 5.0 for
        // an integer column is written as 5, never with an exponent.
        if (IsIntegerType(Def.DataType) && Value.IsNumericDataType())
            return Ascii(std::to_string(Value.AsInt64()));
        if (Value.IsNumericDataType()) return NumberText(Value);
        if (Value.IsDateTimeDataType()) return DateTimeValueText(Value);
        return Cp932ToUtf16(Value.AsAnsiString());
    }

    // Floating values need the read-back test in Number; the remaining numeric types use the
    // variant's own text.
    std::u16string NumberText(const TQVNVariant& Value) const {
        switch (Value.DataType()) {
            case bftSingle:
            case bftDouble:
            case bftExtended:
            case bftCurrency: return Number(Value.AsDouble());
            default: return Cp932ToUtf16(Value.AsAnsiString());
        }
    }

    std::u16string IndexLine(const TQVNAdvIndexDef& Def) const {
        // The primary bit is tested first, so an index with both bits set becomes the primary key.
        std::u16string Line = (Def.Options & platform::ixPrimary)  ? u"  PRIMARY KEY"
                              : (Def.Options & platform::ixUnique) ? u"  UNIQUE INDEX"
                                                                   : u"  INDEX";
        if (!Def.Name.empty()) Line += u" " + Name(Def.Name);
        TQVNStringList Columns, Desc, CaseIns;
        SplitFieldList(&Columns, Def.Fields);
        SplitFieldList(&Desc, Def.DescFields);
        SplitFieldList(&CaseIns, Def.CaseInsFields);
        Line += u" (";
        // DESC and NOCASE are matched by column name, not by position. Fields City;Zip with
        // DescFields Zip gives (City, Zip DESC). The order of Columns is the key order and must be
        // kept.
        for (size_t i = 0; i < Columns.size(); ++i) {
            if (i > 0) Line += u", ";
            Line += Name(Columns[i]);
            if (Among(Columns[i], Desc)) Line += u" DESC";
            if (Among(Columns[i], CaseIns)) Line += u" NOCASE";
        }
        return Line + u")";
    }

    // Both sides are upper-cased, so the lists may spell a column in different case.
    // SplitFieldList has already trimmed the names.
    static bool Among(const std::string& Column, const TQVNStringList& List) {
        const std::string Upper = UpperCaseAnsiText(Column);
        for (const std::string& Entry : List)
            if (UpperCaseAnsiText(Entry) == Upper) return true;
        return false;
    }

    void WriteInserts(bool FieldNames) {
        const TQVNAdvFieldDefs& Fields = FTable.AdvFieldDefs();
        std::u16string Head = u"INSERT INTO " + Name(FTable.TableName()) + u" ";
        // Holds the positions of the definitions that are present. The same numbers index
        // FTable.Fields, so the definitions and the table's fields must share one order; the name
        // list and the values both follow this vector and therefore line up.
        std::vector<int32_t> Positions;
        for (int32_t i = 0; i < Fields.Count(); ++i)
            if (Fields.GetDef(i)) Positions.push_back(i);
        if (FieldNames) {
            Head += u"(";
            for (size_t k = 0; k < Positions.size(); ++k) {
                if (k > 0) Head += u", ";
                Head += Name(Fields.GetDef(Positions[k])->Name);
            }
            Head += u") values (";
        } else {
            Head += u"values (";
        }
        // Moves the table's own cursor from the first record to the end. Each record is written as
        // soon as its statement is complete, so memory holds one statement at a time.
        FTable.First();
        while (!FTable.Eof()) {
            std::u16string Statement = Head;
            for (size_t k = 0; k < Positions.size(); ++k) {
                if (k > 0) Statement += u", ";
                Statement += ValueText(Fields.GetDef(Positions[k])->DataType, FTable.Fields(Positions[k]));
            }
            Statement += u");\r\n";
            Write(Statement);
            FTable.Next();
        }
    }

    std::u16string ValueText(TQVNAdvancedFieldType Type, platform::Field& Field) const {
        // Null is settled before any value is read; below this line an empty value and a null one
        // can no longer be told apart.
        if (Field.IsNull()) return u"NULL";
        if (IsStringAdvancedFieldType(Type) || Type == aftMemo) return QuotedText(Field.AsWideString());
        if (IsIntegerType(Type)) return Ascii(Field.AsString());
        if (IsFloatType(Type)) return Number(Field.AsFloat());
        switch (Type) {
            case aftCurrency: return Ascii(platform::CurrToStr(Field.AsCurrency(), FSettings));
            case aftDate: return DateText(platform::DecodeDateTime(Field.AsDateTime()));
            // A time is wrapped in ToDate with an explicit format, unlike the plain literals of
            // dates and timestamps: 07:05:09 gives ToDate('07:05:09','HH24:NN:SS').
            case aftTime: return u"ToDate(" + TimeText(platform::DecodeDateTime(Field.AsDateTime())) + u",'HH24:NN:SS')";
            case aftDateTime:
            case aftTimeStamp: return DateTimeText(platform::DecodeDateTime(Field.AsDateTime()));
            case aftBoolean: return Field.AsBoolean() ? u"True" : u"False";
            case aftBytes:
            case aftVarBytes: {
                // The script has no empty value that is not NULL ('' and
                // MimeToBin('') both are); a byte string ends at its first
                // zero, so one zero byte stands for the empty one.
                const std::string Bytes = BytesOf(Field);
                // The single zero byte comes out as MimeToBin('AA=='), and BytesOf turns such a
                // value back into an empty string on the next export.
                return MimeToBin(Bytes.empty() ? std::string(1, '\0') : Bytes);
            }
            // Types without a branch of their own go out as Base64 of their raw string, so no
            // quote or control character in them can break the statement.
            default: return MimeToBin(Field.AsString());
        }
    }

    // The bytes of a Bytes or VarBytes value: the engine keeps them as a
    // byte string that ends at its first zero.
    static std::string BytesOf(platform::Field& Field) {
        // Filled with zeros, so bytes GetData leaves untouched read as the end of the string.
        std::vector<uint8_t> Buffer(static_cast<size_t>(Field.DataSize()) + 1, 0);
        Field.GetData(Buffer.data());
        const auto Size = static_cast<size_t>(std::max(Field.Size(), 0));
        const uint8_t* Begin = Buffer.data();
        size_t Length = Size;
        // A VarBytes buffer starts with a two-byte length, low byte first: 2C 01 means 44 + 256 =
        // 300. The length is capped at the field's Size, and Begin then moves past the prefix.
        if (Field.DataType() == platform::ftVarBytes) {
            Length = std::min<size_t>(Size, static_cast<size_t>(Begin[0] | (Begin[1] << 8)));
            Begin += 2;
        }
        // Without a zero, find returns the end and Length stays as it was. The bytes 41 42 00 43
        // give two bytes, 41 42.
        Length = static_cast<size_t>(std::find(Begin, Begin + Length, 0) - Begin);
        return std::string(reinterpret_cast<const char*>(Begin), Length);
    }

    // Neither the table nor the stream is owned.
    TQVNTable& FTable;
    platform::TStream& FStream;
    // A private copy, so setting the separators changes no shared settings. Number and the
    // currency values use it.
    platform::FormatSettings FSettings;
};

}  // namespace

// Reverses the byte order WriteSQLText uses for this stream, low byte first: 41 00 gives A. An odd
// last byte would be ignored.
std::u16string TQVNSQLTextStream::DataString() const {
    const std::vector<uint8_t>& Bytes = Data();
    std::u16string Text(Bytes.size() / 2, u'\0');
    for (size_t i = 0; i < Text.size(); ++i)
        Text[i] = static_cast<char16_t>(Bytes[2 * i] | (Bytes[2 * i + 1] << 8));
    return Text;
}

std::string QuoteSQLName(const std::string& Name) {
    if (!NeedsQuotes(Name)) return Name;
    std::string Quoted(1, '\'');
    // Both bytes of a double-byte character are copied together, so its trail byte is never
    // examined. A lone lead byte at the end is copied as it is. The name 'a, which starts with a
    // quote, becomes '''a'.
    for (size_t i = 0; i < Name.size(); ++i) {
        Quoted += Name[i];
        if (platform::IsCp932LeadByte(static_cast<unsigned char>(Name[i])) && i + 1 < Name.size())
            Quoted += Name[++i];
        else if (Name[i] == '\'')
            Quoted += '\'';
    }
    return Quoted + "'";
}

void WriteSQLText(std::u16string_view Text, platform::TStream& Stream) {
    if (Text.empty()) return;
    // The stream's class is the only switch for the encoding; a class derived from
    // TQVNSQLTextStream gets UTF-16 too.
    if (dynamic_cast<TQVNSQLTextStream*>(&Stream)) {
        std::vector<uint8_t> Bytes(Text.size() * 2);
        for (size_t i = 0; i < Text.size(); ++i) {
            Bytes[2 * i] = static_cast<uint8_t>(Text[i] & 0xFF);
            Bytes[2 * i + 1] = static_cast<uint8_t>(Text[i] >> 8);
        }
        Stream.WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
        return;
    }
    const std::string Bytes = platform::Utf16ToCp932(Text);
    Stream.WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

// ---- the table's export ----

void TQVNTable::ExportToSQL(platform::TStream& Stream) {
    // Comes before Open because the export opens and closes the table itself, and a table already
    // in use would lose its position and be closed.
    CheckInactive();
    Open();
    // Close is handed over as the finishing step instead of following Run, where an exception from
    // the writer or the stream would skip it.
    RunWithFinish([&] { TQVNSQLScriptWriter(*this, Stream).Run(); }, [this] { Close(); });
}

void TQVNTable::ExportToSQL(const std::string& FileName) {
    platform::OsFile File;
    platform::ShareMode Share;
    Share.write = true;
    Share.denyWrite = true;
    if (!File.OpenShared(FileName, Share, true)) {
        // Read once, before the message is built, so the code and the text in the exception
        // describe the same failure.
        const int Error = File.LastError();
        throw platform::EOSError(Error, platform::Format("Cannot create file \"%s\". %s", {FileName, std::strerror(Error)}));
    }
    // Declared after File, so it is destroyed first. As this is no TQVNSQLTextStream, the file
    // receives code page 932 bytes.
    platform::FileHandleStream Stream(File);
    ExportToSQL(Stream);
}

std::u16string TQVNTable::ExportToSQL() {
    // This stream class keeps the script in UTF-16, so wide text from records does not have to fit
    // code page 932 as it does in a file.
    TQVNSQLTextStream Stream;
    ExportToSQL(Stream);
    return Stream.DataString();
}
