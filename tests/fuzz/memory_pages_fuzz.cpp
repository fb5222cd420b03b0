// Loads a memory page manager from arbitrary bytes. Only the engine's error
// may come out; a manager that loads reads every page in use, saves, and
// loads its own stream back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/foundation/QVNException.h"
#include "db/storage/QVNMemoryPageManager.h"
#include "platform/os/Stream.h"

namespace {

std::vector<uint8_t> Saved(TQVNMemoryPageManager& pm) {
    platform::TMemoryStream s;
    pm.SaveToStream(s);
    return s.Data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    platform::TMemoryStream stream;
    if (size > 0) stream.WriteBuffer(data, static_cast<int32_t>(size));
    stream.SetPosition(0);
    TQVNMemoryPageManager pm;
    try {
        pm.LoadFromStream(stream);
    } catch (const EQVNException&) {
        if (pm.PageCount() != 0 || pm.AllocatedPageCount() != 0) __builtin_trap();
        return 0;
    }
    int32_t inUse = 0;
    for (int32_t no = 0; no < pm.AllocatedPageCount(); ++no) {
        if (!pm.IsPageInUse(no)) continue;
        ++inUse;
        TQVNPage* p = pm.GetPage(0, no, ptAnyPageType, false);
        volatile uint8_t sum = 0;
        for (int32_t i = 0; i < pm.PageSize(); ++i) sum = static_cast<uint8_t>(sum + p->PageBuffer()[i]);
        pm.PutPage(p);
    }
    if (inUse != pm.PageCount()) __builtin_trap();
    const std::vector<uint8_t> saved = Saved(pm);
    platform::TMemoryStream again;
    again.WriteBuffer(saved.data(), static_cast<int32_t>(saved.size()));
    again.SetPosition(0);
    TQVNMemoryPageManager copy;
    copy.LoadFromStream(again);
    if (Saved(copy) != saved) __builtin_trap();
    // The next page goes to a number not in use.
    TQVNPage* added = pm.AddPage(0, ptTableIndex);
    if (added->PageNo() < 0 || pm.PageCount() != inUse + 1) __builtin_trap();
    pm.PutPage(added);
    pm.ApplyChanges(0);
    return 0;
}
