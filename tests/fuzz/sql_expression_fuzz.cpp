// Any text as a filter over a small cursor (fields A..G, one record filled
// from the input) and as a default value: the parse gives a tree or the
// engine's error, and evaluating the tree raises only the engine's error:
// any other exception leaves the target and counts as a failure.
#include <cstddef>
#include <cstdint>
#include <string>

#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/sql/QVNExpression.h"

namespace {

class FilterCursor : public TQVNCursor {
public:
    FilterCursor() {
        const std::pair<const char*, TQVNAdvancedFieldType> fields[] = {
            {"A", aftInteger}, {"B", aftDouble},  {"C", aftString},   {"D", aftDate},
            {"E", aftBoolean}, {"F", aftLargeint}, {"G", aftWideString},
        };
        for (const auto& [name, type] : fields) {
            TQVNFieldDef* field = FFieldDefs.AddCreated();
            field->Name = name;
            field->SetFieldDefDataType(type, IsStringAdvancedFieldType(type) ? 8 : 0);
        }
        FFieldDefs.RecalcFieldOffsets();
        FRecordBufferSize = FFieldDefs.GetMemoryRecordBufferSize();
        FCurrentRecordBuffer = AllocateRecordBuffer();
    }
    ~FilterCursor() override { QVNMemoryManager().FreeAndNillMem(FCurrentRecordBuffer); }

    void Fill(uint8_t seed) {
        for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
            const bool isNull = ((seed >> (i % 8)) & 1) != 0;
            SetBufferBit(isNull, i, FCurrentRecordBuffer);
            if (isNull) continue;
            TQVNVariant v;
            switch (FFieldDefs.GetFieldDef(i)->BaseFieldType) {
                case bftDouble: v.SetAsDouble(seed / 4.0); break;
                case bftVarchar: v.SetAsAnsiString(seed & 1 ? "ab" : "A_c"); break;
                case bftWideVarchar: v.SetAsWideString(u"\u65E5x"); break;
                case bftLogical: v.SetAsLogical(seed & 2); break;
                case bftDate: v.SetAsQVNDate(1 + seed); break;
                default: v.SetAsInt64(static_cast<int64_t>(seed) - 100); break;
            }
            try {
                SetFieldValue(v, i, true, nullptr);
            } catch (const EQVNException&) {
                SetBufferBit(true, i, FCurrentRecordBuffer);
            }
        }
    }
};

template <class F>
void Admit(F action) {
    try {
        action();
    } catch (const EQVNException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 2048) return 0;
    FilterCursor cursor;
    cursor.Fill(data[0]);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    TQVNExpression filter;
    bool parsed = false;
    try {
        filter.ParseForFilter(&cursor, text, (data[0] & 4) != 0, (data[0] & 8) != 0);
        parsed = true;
    } catch (const EQVNException&) {
    }
    if (parsed) {
        if (filter.IsEmpty()) __builtin_trap();  // a filter that parsed has a condition
        Admit([&] {
            filter.AssignCursorBuffer(cursor.FCurrentRecordBuffer, false);
            (void)filter.GetResult();
        });
    }
    TQVNExpression value;
    if (value.ParseForDefaultValueExpression(text)) {
        if (value.IsEmpty()) __builtin_trap();
        Admit([&] { (void)value.GetValue(true); });
    }
    return 0;
}
