// A number combined in registers against the same steps taken by the typed
// value: over every number type, text, dates, Logical and NULL on either
// side, both must end with the same type, bytes and NULL-ness, or raise the
// same error, whether the registers take a step or leave it to the value.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "VariantTestUtil.h"
#include "db/foundation/QVNException.h"

namespace {

using RunningNumber = VariantFixture;
using TStep = TQVNRunningNumber::TStep;

struct TOperand {
    TStep Step;
    const TQVNVariant* Value;
};

std::string Shown(const TQVNVariant& V) {
    if (V.IsNull()) return "null of type " + std::to_string(V.DataType());
    return "type " + std::to_string(V.DataType()) + " bytes " + ToHex(V.pData(), static_cast<size_t>(V.DataSize()));
}

std::string ErrorOf(const std::exception& e) {
    if (const auto* engine = dynamic_cast<const EQVNException*>(&e))
        return "error " + std::to_string(engine->NativeError) + " " + e.what();
    return std::string("error ") + typeid(e).name() + " " + e.what();
}

void Combine(TQVNVariant& Target, TStep Step, const TQVNVariant& Operand) {
    if (Step == TStep::Add)
        Target.Add(Operand);
    else
        Target.Mul(Operand);
}

// The typed value's way: the first value assigned, each step in place.
std::string TypedWay(const TQVNVariant& First, const std::vector<TOperand>& Steps) {
    TQVNVariant value;
    try {
        value.Assign(First, true);
        for (const TOperand& step : Steps) Combine(value, step.Step, *step.Value);
    } catch (const std::exception& e) {
        return ErrorOf(e);
    }
    return Shown(value);
}

// As an expression chain takes the steps: in registers while they take
// them, then the typed value's way from the first step they leave.
std::string RegisterWay(const TQVNVariant& First, const std::vector<TOperand>& Steps) {
    TQVNVariant value;
    try {
        TQVNRunningNumber running;
        size_t next = 0;
        if (running.Load(First)) {
            while (next < Steps.size() && running.Apply(Steps[next].Step, *Steps[next].Value)) ++next;
            running.StoreInto(value);
        } else {
            value.Assign(First, true);
        }
        for (; next < Steps.size(); ++next) Combine(value, Steps[next].Step, *Steps[next].Value);
    } catch (const std::exception& e) {
        return ErrorOf(e);
    }
    return Shown(value);
}

class TSamples {
public:
    TQVNVariant& Add(TQVNBaseFieldType Type) {
        owner.push_back(std::make_unique<TQVNVariant>(Type));
        all.push_back(owner.back().get());
        return *owner.back();
    }
    std::vector<const TQVNVariant*> all;

private:
    std::vector<std::unique_ptr<TQVNVariant>> owner;
};

// Values at the edges of each type, text and dates among them, and NULLs.
void FillSamples(TSamples& S) {
    const int64_t integers[] = {0, 1, -1, 7, 127, -128, 255, 32767, 65535, INT32_MAX, INT32_MIN, int64_t{UINT32_MAX},
                                INT64_MAX, INT64_MIN, 9007199254740993};
    const double doubles[] = {0.0, -0.0, 2.5, -0.1, 0.1, 1e300, -1e300, 1.7976931348623157e308, 4.9e-324,
                              0x1.002p-53, 0x1.27365a6456ba5p+0, 9007199254740993.0, std::nan("")};
    for (const int64_t v : integers) {
        if (v >= INT8_MIN && v <= INT8_MAX) S.Add(bftSignedInt8).SetAsShortint(static_cast<int8_t>(v));
        if (v >= INT16_MIN && v <= INT16_MAX) S.Add(bftSignedInt16).SetAsSmallint(static_cast<int16_t>(v));
        if (v >= INT32_MIN && v <= INT32_MAX) S.Add(bftSignedInt32).SetAsInteger(static_cast<int32_t>(v));
        S.Add(bftSignedInt64).SetAsInt64(v);
        if (v >= 0 && v <= UINT8_MAX) S.Add(bftUnsignedInt8).SetAsByte(static_cast<uint8_t>(v));
        if (v >= 0 && v <= UINT16_MAX) S.Add(bftUnsignedInt16).SetAsWord(static_cast<uint16_t>(v));
        if (v >= 0 && v <= UINT32_MAX) S.Add(bftUnsignedInt32).SetAsCardinal(static_cast<uint32_t>(v));
    }
    for (const double v : doubles) {
        S.Add(bftDouble).SetAsDouble(v);
        if (std::isnan(v) || std::fabs(v) < 1e30) S.Add(bftSingle).SetAsSingle(static_cast<float>(v));
        S.Add(bftExtended).SetAsExtended(v);
        if (std::fabs(v) < 1e14) S.Add(bftCurrency).SetAsCurrency(v);
    }
    S.Add(bftVarchar).SetAsAnsiString("12");
    S.Add(bftVarchar).SetAsAnsiString("ab  ");
    // U+30A2 in CP932: its trail byte is the letter 'A'.
    S.Add(bftVarchar).SetAsAnsiString("\x83\x41");
    S.Add(bftWideVarchar).SetAsWideString(u"7");
    S.Add(bftDate).SetAsQVNDate(730000);
    S.Add(bftTime).SetAsQVNTime(3600000);
    S.Add(bftLogical).SetAsLogical(true);
    for (const TQVNBaseFieldType type : {bftSignedInt32, bftSignedInt64, bftDouble, bftVarchar}) S.Add(type);
}

TEST_F(RunningNumber, EveryPairEndsAsTheTypedValuesStep) {
    TSamples samples;
    FillSamples(samples);
    int taken = 0;
    for (const TQVNVariant* left : samples.all) {
        for (const TQVNVariant* right : samples.all) {
            for (const TStep step : {TStep::Add, TStep::Mul}) {
                const std::vector<TOperand> steps = {{step, right}};
                EXPECT_EQ(RegisterWay(*left, steps), TypedWay(*left, steps))
                    << Shown(*left) << (step == TStep::Add ? " + " : " * ") << Shown(*right);
                try {
                    TQVNRunningNumber running;
                    if (running.Load(*left) && running.Apply(step, *right)) ++taken;
                } catch (const std::exception&) {
                    ++taken;  // a step taken up to its error
                }
            }
        }
    }
    // The comparison means something only if the registers take steps.
    EXPECT_GT(taken, 0);
}

TEST_F(RunningNumber, ChainsOfMixedStepsEndAsTheTypedValues) {
    TSamples samples;
    FillSamples(samples);
    const auto& all = samples.all;
    // Chains of three steps over a fixed walk through the samples, so types
    // change under the running number and registers hand over mid-chain.
    for (size_t i = 0; i < all.size(); ++i) {
        const std::vector<TOperand> steps = {{TStep::Mul, all[(i * 7 + 3) % all.size()]},
                                             {TStep::Add, all[(i * 13 + 5) % all.size()]},
                                             {TStep::Add, all[(i * 29 + 11) % all.size()]}};
        EXPECT_EQ(RegisterWay(*all[i], steps), TypedWay(*all[i], steps)) << "chain from " << Shown(*all[i]);
    }
}

TEST_F(RunningNumber, DoublesRoundOnceThroughTheExtendedTypeAndRaiseItsErrors) {
    struct Case {
        double left;
        TStep step;
        double right;
        std::string expected;
    };
    // Each inexact result rounds to 64 bits first: a plain Double step
    // would end one unit higher in the first two.
    const Case cases[] = {
        {1.0, TStep::Add, 0x1.002p-53, "1"},
        {0x1.27365a6456ba5p+0, TStep::Mul, 0x1.63fdaf7759a4fp+0, "0x1.9a84ea6842dccp+0"},
        {0.1, TStep::Add, 0.2, "0x1.3333333333334p-2"},
        {1.5, TStep::Mul, 2.0, "3"},
        {1.7976931348623157e308, TStep::Add, 1.7976931348623157e308, "overflow"},
        {1e300, TStep::Mul, 1e10, "overflow"},
        {1.7976931348623157e308, TStep::Add, 0x1p970, "overflow"},
    };
    for (const Case& c : cases) {
        TQVNVariant left, right;
        left.SetAsDouble(c.left);
        right.SetAsDouble(c.right);
        TQVNRunningNumber running;
        ASSERT_TRUE(running.Load(left));
        std::string outcome;
        try {
            ASSERT_TRUE(running.Apply(c.step, right));
            TQVNVariant value;
            running.StoreInto(value);
            char text[64];
            const double v = value.AsDouble();
            if (v == std::floor(v) && std::fabs(v) < 1e15)
                std::snprintf(text, sizeof text, "%.0f", v);
            else
                std::snprintf(text, sizeof text, "%a", v);
            outcome = text;
        } catch (const std::exception&) {
            outcome = "overflow";
        }
        EXPECT_EQ(outcome, c.expected) << c.left << (c.step == TStep::Add ? " + " : " * ") << c.right;
        EXPECT_EQ(RegisterWay(left, {{c.step, &right}}), TypedWay(left, {{c.step, &right}}));
    }
}

TEST_F(RunningNumber, StoringNeverWritesALendersBytes) {
    // A value borrowing a record's bytes gets bytes of its own.
    int32_t record = 5;
    TQVNVariant borrowed;
    borrowed.SetData(&record, 4, bftSignedInt32, false);
    TQVNVariant two;
    two.SetAsInteger(2);
    TQVNRunningNumber running;
    ASSERT_TRUE(running.Load(borrowed));
    ASSERT_TRUE(running.Apply(TStep::Mul, two));
    running.StoreInto(borrowed);
    EXPECT_EQ(record, 5);
    EXPECT_FALSE(borrowed.IsDataLinked());
    EXPECT_EQ(borrowed.AsInteger(), 10);
}

}  // namespace
