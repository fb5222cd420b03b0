// GUIDs: their braced upper-case text, and random ones of version 4.
#include <gtest/gtest.h>

#include <set>

#include "platform/os/Guid.h"

namespace {

TEST(GuidText, EachPartIsWrittenInItsOwnWidthAndOrder) {
    struct Case {
        platform::Guid guid;
        const char* text;
    };
    const Case cases[] = {
        {{0x00000000, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0}}, "{00000000-0000-0000-0000-000000000000}"},
        {{0xFFFFFFFF, 0xFFFF, 0xFFFF, {255, 255, 255, 255, 255, 255, 255, 255}},
         "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
        {{0x0123ABCD, 0x00EF, 0x4A0B, {0x8C, 0x01, 0x00, 0x1F, 0xA0, 0x0B, 0xC3, 0x7D}},
         "{0123ABCD-00EF-4A0B-8C01-001FA00BC37D}"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, platform::GuidToString(c.guid));
}

TEST(GuidText, NewGuidsAreVersionFourAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string text = platform::GuidToString(platform::NewGuid());
        ASSERT_EQ(38u, text.size());
        EXPECT_EQ('4', text[15]) << text;
        EXPECT_NE(std::string::npos, std::string("89AB").find(text[20])) << text;
        seen.insert(text);
    }
    EXPECT_EQ(50u, seen.size());
}

}  // namespace
