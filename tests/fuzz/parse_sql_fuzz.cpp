// Parameter parsing of any text: never a crash; the result is never longer,
// holds no further parameters, and names are distinct ignoring case.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/data/Component.h"
#include "platform/data/Params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view sql(reinterpret_cast<const char*>(data), size);
    platform::Params params;
    const std::string parsed = params.ParseSQL(sql, true);
    if (parsed.size() > sql.size()) __builtin_trap();
    for (int i = 0; i < params.Count(); ++i) {
        if (params.Items(i).Name().empty()) __builtin_trap();
        for (int j = 0; j < i; ++j)
            if (platform::SameName(params.Items(i).Name(), params.Items(j).Name())) __builtin_trap();
    }
    platform::Params again;
    if (again.ParseSQL(parsed, true) != parsed || again.Count() != 0) __builtin_trap();
    platform::Params plain;
    if (plain.ParseSQL(sql, false) != parsed || plain.Count() != 0) __builtin_trap();
    return 0;
}
