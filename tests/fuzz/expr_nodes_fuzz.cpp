// Builds small expression trees of every node kind over a cursor with a
// field of each kind of type and a record filled from the input, then binds
// and evaluates them. Only the engine's exception and the typed value's
// documented platform errors may leave an evaluation.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNConst.h"
#include "db/foundation/QVNDecUtil.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNStreams.h"
#include "db/sql/QVNExprNodeAggregate.h"
#include "db/sql/QVNExprNodeDate.h"
#include "db/sql/QVNExprNodeFunctions.h"
#include "db/sql/QVNExprNodes.h"
#include "platform/os/Exception.h"

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
    uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
    int64_t Int(int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | Byte();
        // Sign-extend from the width read.
        const int shift = 64 - 8 * bytes;
        return static_cast<int64_t>(v << shift) >> shift;
    }
    std::string Text() {
        const size_t n = Byte() % 12;
        std::string s;
        for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(Byte()));
        return s;
    }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

class FuzzCursor : public TQVNCursor {
public:
    FuzzCursor() {
        const TQVNAdvancedFieldType types[] = {aftInteger, aftLargeint, aftDouble, aftString, aftWideString,
                                               aftDate,    aftBoolean,  aftMemo,   aftWideMemo, aftBlob,
                                               aftSmallint, aftCurrency, aftWord,  aftDateTime};
        int no = 0;
        for (TQVNAdvancedFieldType t : types) {
            TQVNFieldDef* field = FFieldDefs.AddCreated();
            field->Name = "F" + std::to_string(no++);
            field->SetFieldDefDataType(t, IsStringAdvancedFieldType(t) ? 8 : 0);
        }
        FFieldDefs.RecalcFieldOffsets();
        FRecordBufferSize = FFieldDefs.GetMemoryRecordBufferSize();
        FCurrentRecordBuffer = AllocateRecordBuffer();
    }
    ~FuzzCursor() override { QVNMemoryManager().FreeAndNillMem(FCurrentRecordBuffer); }

    void Fill(Input& in) {
        for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
            const TQVNFieldDef& def = *FFieldDefs.GetFieldDef(i);
            const bool isNull = in.Byte() % 4 == 0;
            SetBufferBit(isNull, i, FCurrentRecordBuffer);
            if (isNull) continue;
            if (IsBlobBaseFieldType(def.BaseFieldType)) {
                FLarge[i] = in.Text();
                continue;
            }
            TQVNVariant v;
            switch (def.BaseFieldType) {
                case bftDouble:
                case bftCurrency: v.SetAsDouble(static_cast<double>(in.Int(4)) / 8); break;
                case bftVarchar: v.SetAsAnsiString(in.Text()); break;
                case bftWideVarchar: v.SetAsWideString(u"\u65E5x"); break;
                case bftLogical: v.SetAsLogical(in.Byte() & 1); break;
                case bftDate: v.SetAsQVNDate(1 + static_cast<int32_t>(in.Int(2) & 0x7FFF)); break;
                case bftDateTime: v.SetAsQVNDateTime(TQVNDateTime{1 + static_cast<int32_t>(in.Byte()), 1000}); break;
                default: v.SetAsInt64(in.Int(static_cast<int>(1 + in.Byte() % 8))); break;
            }
            try {
                SetFieldValue(v, i, true, nullptr);
            } catch (const EQVNException&) {
                SetBufferBit(true, i, FCurrentRecordBuffer);
            }
        }
    }

    std::unique_ptr<TQVNStream> CreateBlobReadStream(int32_t fieldNo) override {
        auto stream = std::make_unique<TQVNMemoryStream>();
        const std::string& bytes = FLarge[fieldNo];
        stream->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        return stream;
    }
    void ClearBlobsCacheInRecordBuffer(uint8_t*) override {}

private:
    std::string FLarge[16];
};

TQVNExprNode* Build(Input& in, FuzzCursor& cursor, int depth);
TQVNExprNode* BuildFunction(Input& in, FuzzCursor& cursor, int depth);

void AddChildren(TQVNExprNode& node, Input& in, FuzzCursor& cursor, int depth, int count) {
    for (int i = 0; i < count; ++i) node.AddChild(Build(in, cursor, depth + 1));
}

TQVNExprNode* Constant(Input& in) {
    auto* node = new TQVNExprNodeConst;
    switch (in.Byte() % 8) {
        case 0: node->Value.SetAsInteger(static_cast<int32_t>(in.Int(4))); break;
        case 1: node->Value.SetAsInt64(in.Int(8)); break;
        case 2: {
            const int64_t bits = in.Int(8);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            if (d != d || d - d != 0) d = 1.5;  // no NaN or infinity among stored values
            node->Value.SetAsDouble(d);
            break;
        }
        case 3: node->Value.SetAsAnsiString(in.Text()); break;
        case 4: node->Value.SetAsWideString(in.Byte() & 1 ? u"caf\u00E9%" : u"\u65E5_%"); break;
        case 5: node->Value.SetAsLogical(in.Byte() & 1); break;
        case 6: node->Value.Clear(static_cast<TQVNBaseFieldType>(in.Byte() % kBaseFieldTypeCount)); break;
        default: node->Value.SetAsQVNDate(1 + static_cast<int32_t>(in.Int(2) & 0x7FFF)); break;
    }
    return node;
}

// CAST, CASE / COALESCE or a string function.
TQVNExprNode* BuildFunction(Input& in, FuzzCursor& cursor, int depth) {
    const uint8_t pick = in.Byte() % 11;
    if (pick == 0) {
        std::unique_ptr<TQVNExprNode> operand(Build(in, cursor, depth + 1));
        const auto type = static_cast<TQVNAdvancedFieldType>(in.Byte() % kAdvancedFieldTypeCount);
        std::unique_ptr<TQVNExprNode> size(in.Byte() & 1 ? Build(in, cursor, depth + 1) : nullptr);
        auto* node = new TQVNExprNodeCast(operand.get(), type, size.get());
        operand.release();
        size.release();
        return node;
    }
    if (pick == 1) {
        const uint8_t form = in.Byte() % 3;
        if (form == 2) {
            std::vector<std::unique_ptr<TQVNExprNode>> operands;
            for (int i = 1 + in.Byte() % 3; i > 0; --i) operands.emplace_back(Build(in, cursor, depth + 1));
            TQVNExprNodeArray raw;
            for (auto& operand : operands) raw.push_back(operand.get());
            TQVNExprNode* node = TQVNExprNodeCase::CreateCoalesce(raw);
            for (auto& operand : operands) static_cast<void>(operand.release());
            return node;
        }
        std::unique_ptr<TQVNExprNodeCase> node;
        if (form == 0)
            node.reset(TQVNExprNodeCase::CreateSimpleCase(Build(in, cursor, depth + 1)));
        else
            node.reset(TQVNExprNodeCase::CreateSearchedCase());
        for (int i = 1 + in.Byte() % 2; i > 0; --i) {
            node->AddWhenExpression(Build(in, cursor, depth + 1));
            node->AddResultExpression(Build(in, cursor, depth + 1));
        }
        if (in.Byte() & 1) node->SetElseResultExpression(Build(in, cursor, depth + 1));
        return node.release();
    }
    const auto op = static_cast<TQVNDataOperator>(doCONCAT + (pick - 2));
    auto node = std::make_unique<TQVNExprNodeStringFunction>(op, false, false);
    int count = 1;
    if (op == doCONCAT) count = 2 + in.Byte() % 2;
    if (op == doPOS) count = 2;
    if (op == doSUBSTRING) count = 2 + in.Byte() % 2;
    AddChildren(*node, in, cursor, depth, count);
    return node.release();
}

TQVNExprNode* Build(Input& in, FuzzCursor& cursor, int depth) {
    const uint8_t kind = depth >= 4 ? in.Byte() % 2 : in.Byte() % 9;
    switch (kind) {
        case 6: {
            static const TQVNDataOperator aggregates[] = {doSUM, doAVG, doMIN, doMAX, doCOUNT, doCOUNTALL};
            const TQVNDataOperator op = aggregates[in.Byte() % 6];
            if (op == doCOUNTALL) return new TQVNExprNodeAggregated(op);
            const bool isDistinct = in.Byte() & 1;
            return new TQVNExprNodeAggregated(op, isDistinct, Build(in, cursor, depth + 1));
        }
        case 7: {
            static const char* masks[] = {"YYYY-MM-DD", "HH24:NN:SS", "DD.MM.YY HH12:NN AMPM", "YYYY"};
            const uint8_t pick = in.Byte() % 6;
            switch (pick) {
                case 0: return new TQVNExprNodeDateFunction(static_cast<TQVNDataOperator>(doSYSDATE + in.Byte() % 3));
                case 1:
                case 2: {
                    const char* mask = masks[in.Byte() % 4];
                    return new TQVNExprNodeDateFunction(pick == 1 ? doTODATE : doTOSTRING,
                                                        Build(in, cursor, depth + 1), mask);
                }
                default:
                    return new TQVNExprNodeDateFunction(
                        doEXTRACT, static_cast<TQVNDateTimeExtractField>(in.Byte() % 6), Build(in, cursor, depth + 1));
            }
        }
        case 8:
            if (in.Byte() & 1) return new TQVNExprNodeSystem(doROWNUM, "", "", "", "", false);
            return new TQVNExprNodeBlob(doMIMETOBIN, Build(in, cursor, depth + 1));
        case 0: return Constant(in);
        case 1: return new TQVNExprNodeField(&cursor, "F" + std::to_string(in.Byte() % cursor.FFieldDefs.Count()), "");
        case 2: {
            const auto op = static_cast<TQVNDataOperator>(in.Byte() % 8);
            const uint8_t flags = in.Byte();
            std::unique_ptr<TQVNExprNode> left(Build(in, cursor, depth + 1));
            std::unique_ptr<TQVNExprNode> right(Build(in, cursor, depth + 1));
            return new TQVNExprNodeComparison(op, left.release(), right.release(), flags & 1, flags & 2, flags & 4);
        }
        case 3: {
            const auto op = static_cast<TQVNDataOperator>(doNOT + in.Byte() % 13);
            const uint8_t flags = in.Byte();
            auto node = std::make_unique<TQVNExprNodeBoolean>(op == doEXISTS ? doAND : op, flags & 2, flags & 4,
                                                              flags & 8 ? std::string("!") : std::string());
            int count = 1;
            switch (node->Operator) {
                case doAND:
                case doOR: count = 2 + in.Byte() % 2; break;
                case doIN:
                case doNOTIN: count = 1 + in.Byte() % 4; break;
                case doBETWEEN:
                case doNOTBETWEEN: count = 3; break;
                case doLIKE:
                case doNOTLIKE: count = 2; break;
                default: break;
            }
            AddChildren(*node, in, cursor, depth, count);
            return node.release();
        }
        case 5: return BuildFunction(in, cursor, depth);
        default: {
            const uint8_t pick = in.Byte() % 20;
            const TQVNDataOperator op = pick < 4 ? static_cast<TQVNDataOperator>(doADD + pick)
                                                 : static_cast<TQVNDataOperator>(doABS + (pick - 4));
            auto node = std::make_unique<TQVNExprNodeArithmetic>(op, false, false);
            int count = 1;
            switch (op) {
                case doADD:
                case doMUL: count = 1 + in.Byte() % 3; break;
                case doDIV:
                case doPOWER: count = 2; break;
                case doROUND: count = 1 + in.Byte() % 3; break;
                default: break;
            }
            if (op == doROUND && count == 3) {
                AddChildren(*node, in, cursor, depth, 2);
                auto* mode = new TQVNExprNodeConst;
                mode->Value.SetAsInteger(rwHALFEVEN + in.Byte() % 9);
                node->AddChild(mode);
            } else {
                AddChildren(*node, in, cursor, depth, count);
            }
            return node.release();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    Input in(data, size);
    FuzzCursor cursor;
    cursor.Fill(in);
    std::unique_ptr<TQVNExprNode> root;
    try {
        root.reset(Build(in, cursor, 0));
    } catch (const EQVNException&) {
        return 0;
    }
    for (int pass = 0; pass < 2; ++pass) {
        try {
            root->AdjustConstantTypes();
            // Aggregates see one group of three evaluations of the record.
            root->Init();
            for (int row = 0; row < 3; ++row) root->Accumulate();
            root->GetDataValue();
        } catch (const EQVNException&) {
        } catch (const platform::EIntOverflow&) {
        } catch (const platform::EOverflow&) {
        } catch (const platform::EInvalidOp&) {
        } catch (const platform::EZeroDivide&) {
        } catch (const platform::EConvertError&) {
        } catch (const EStringFormat&) {
        }
        // A size may evaluate an operand (CAST's size, SUBSTRING's length),
        // so every evaluation error may come out of it too.
        try {
            root->GetDataType();
            root->GetDataSize();
        } catch (const EQVNException&) {
        } catch (const platform::EIntOverflow&) {
        } catch (const platform::EOverflow&) {
        } catch (const platform::EInvalidOp&) {
        } catch (const platform::EZeroDivide&) {
        } catch (const platform::EConvertError&) {
        } catch (const EStringFormat&) {
        }
    }
    return 0;
}
