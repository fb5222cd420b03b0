#pragma once
// Date format masks of the TOSTRING and TODATE functions: a mask such as
// YYYY-MM-DD HH24:NN:SS is split into tokens once, then formats dates,
// parses texts, tells the longest text it can produce and whether it
// describes a date, a time or both. Masks and texts are CP932.
#include <cstdint>
#include <string>
#include <vector>

#include "db/foundation/QVNTypes.h"
#include "platform/text/FormatSettings.h"

enum TDateFormatType : uint8_t {
    dfYYYY,
    dfYY,
    dfYEAR,
    dfQ,
    dfMONTH,
    dfMON,
    dfMM,
    dfM,
    dfRM,
    dfDDD,
    dfDD,
    dfDAY,
    dfDY,
    dfDW,
    dfD,
    dfHH12,
    dfHH24,
    dfHH,
    dfH12,
    dfH24,
    dfH,
    dfNN,
    dfN,
    dfSS,
    dfS,
    dfAMPM,
    dfText,
};

struct TDateFormatToken {
    TDateFormatType TokenType;
    std::string Text;  // the mask's characters; for dfText the literal without quotes
};

class TDateFormater {
public:
    explicit TDateFormater(const std::string& DateFormat,
                           const platform::FormatSettings& Settings = platform::JapaneseFormatSettings());
    TDateFormater(std::vector<TDateFormatToken> ATokens, const platform::FormatSettings& Settings);

    // Raises platform::EConvertError for a year outside 1 to 9999 in a year
    // token, so the text never outgrows GetStringMaxSize.
    std::string ToString(platform::TDateTime DateTime) const;
    // Raises platform::EConvertError for a text that does not fit the mask
    // (also one shorter than the mask) and 30129 for a bad AM/PM word.
    platform::TDateTime ToDate(const std::string& Text) const;
    // The longest text ToString gives, in bytes: callers size buffers and
    // columns by it. Names longer than usual in the settings count as they are.
    int32_t GetStringMaxSize() const;
    TQVNAdvancedFieldType GetDataType() const;
    // One line per token: "1 <dfYYYY> = 'YYYY'".
    std::string DebugGetTotenList() const;

    const std::vector<TDateFormatToken>& Tokens() const { return FDateFormat; }

private:
    std::vector<TDateFormatToken> FDateFormat;
    platform::FormatSettings FSettings;
};
