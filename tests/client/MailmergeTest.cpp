// The "[%NAME]" merge field.
#include <gtest/gtest.h>

#include "app/Mailmerge_zt.h"

namespace {

TEST(MergeName, ReplacesTheFieldInAnyLetterCaseOnce) {
    const struct {
        std::u16string text, merged;
    } cases[] = {
        {u"[%NAME]様", u"花子さん様"},
        {u"[%name] and [%Name]", u"花子さん and 花子さん"},
        {u"no field", u"no field"},
        {u"[%NAM", u"[%NAM"},
        {u"[[%NAME]]", u"[花子さん]"},
        {u"[%ＮＡＭＥ]", u"[%ＮＡＭＥ]"},  // full-width letters are other characters
        {u"", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(MergeName(c.text, u"花子さん"), c.merged);
    // A name holding the field is not merged again.
    EXPECT_EQ(MergeName(u"[%NAME]", u"[%NAME]"), u"[%NAME]");
}

}  // namespace
