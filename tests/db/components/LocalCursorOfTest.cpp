// A dataset tells the local engine's cursor from other cursors by its type:
// the local cursor and any cursor built on it are one, any other cursor is
// none, and nothing is read through a cursor of another kind.
#include <gtest/gtest.h>

#include <memory>

#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMainDataSet.h"

namespace {

class CursorOnLocal : public TQVNLocalCursor {};
class OtherCursor : public TQVNCursor {};

TEST(LocalCursorOf, TheLocalCursorAndItsDescendantsAreOneAndOtherCursorsNone) {
    TQVNLocalCursor local;
    CursorOnLocal onLocal;
    OtherCursor other;
    struct Case {
        const char* Name;
        TQVNCursor* Cursor;
        TQVNLocalCursor* Expected;
    };
    const Case cases[] = {
        {"the local cursor", &local, &local},
        {"a cursor built on it", &onLocal, &onLocal},
        {"another kind of cursor", &other, nullptr},
        {"no cursor", nullptr, nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(QVNLocalCursorOf(c.Cursor), c.Expected) << c.Name;
}

}  // namespace
