// Numbers converted and compared without engine blocks: every pair of the
// integer and floating types against the general conversion, which stays
// the reference for values, errors and the bytes it writes.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "VariantTestUtil.h"
#include "db/foundation/QVNVariantBuffers.h"

namespace {

using VariantNumberPath = VariantFixture;

// Works by position in the enumeration, so it holds only while the integer types stay together
// between these two ends and the floating types stay outside them. The in-place test uses it to
// tell which pairs must be deferred.
bool IsIntegerType(TQVNBaseFieldType T) { return T >= bftSignedInt8 && T <= bftUnsignedInt32; }

// Turns a step into a number that can be compared. 0 means that no engine exception came out;
// exceptions of other kinds pass through and fail the test by themselves.
int32_t CodeOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const EQVNException& e) {
        return e.NativeError;
    }
    return 0;
}

// The general conversion's block, or nothing when it refuses the value.
std::unique_ptr<TQVNBlockOwner> Converted(const TQVNVariant& Value, TQVNBaseFieldType Type, int32_t& Size) {
    // The size for the case where nothing is converted; a real conversion overwrites it. After a
    // refusal it has no meaning, so callers check the returned pointer first.
    Size = Value.DataSize();
    // Two kinds of "nothing" must be kept apart. An owner holding no block means the value already
    // has the wanted type, and callers then read its own pData(); a null pointer means the
    // conversion was refused.
    if (Value.DataType() == Type) return std::make_unique<TQVNBlockOwner>();
    try {
        return std::make_unique<TQVNBlockOwner>(
            ConvertTypedValue(Value.pData(), Value.DataSize(), Value.DataType(), Type, Size));
    } catch (const EQVNException&) {
        return nullptr;
    }
}

// Both sides of the pair loops come from this list: seven integer types and three floating ones. A
// type added here also needs a matching branch in Samples, which treats whatever is not Single,
// Double or Extended as an integer.
const TQVNBaseFieldType kNumberTypes[] = {bftSignedInt8,  bftSignedInt16,  bftSignedInt32, bftSignedInt64,
                                          bftUnsignedInt8, bftUnsignedInt16, bftUnsignedInt32, bftSingle,
                                          bftDouble,       bftExtended};

// Values that sit at the edges of the types: wrap, sign, range and NaN.
std::vector<TQVNVariant*> Samples(std::vector<std::unique_ptr<TQVNVariant>>& owner, TQVNBaseFieldType type) {
    // 3.0e38 still fits a Single, whose largest value is about 3.4e38. 1e300 fits a Double but not
    // a Single, and 1e4000 needs the 80-bit long double. The halves show what happens to a
    // fraction, and -0.0 whether the sign bit survives.
    const long double floats[] = {0.0L, -0.0L, 2.5L, -2.5L, 1e300L, -1e300L, 3.0e38L, 1e4000L,
                                  std::numeric_limits<long double>::infinity(),
                                  std::numeric_limits<long double>::quiet_NaN()};
    // Neighbours on both sides of each width's limit, such as 127 and 128 or 65535 and 65536. The
    // last one is 2^53 + 1, the first positive integer a Double cannot hold exactly.
    const int64_t integers[] = {0, 1, -1, 127, 128, 255, 256, -129, 65535, 65536, INT32_MAX, INT32_MIN,
                                int64_t{UINT32_MAX}, INT64_MAX, INT64_MIN, 9007199254740993};
    std::vector<TQVNVariant*> out;
    // Callers keep plain pointers while owner goes on growing. That works because the vector moves
    // only its unique_ptrs, never the values they point to, so the pointers last as long as owner
    // does.
    auto add = [&](auto fill) {
        owner.push_back(std::make_unique<TQVNVariant>(type));
        fill(*owner.back());
        out.push_back(owner.back().get());
    };
    const bool floating = type == bftSingle || type == bftDouble || type == bftExtended;
    if (floating) {
        for (long double f : floats) {
            // An Extended takes each sample through its setter, as the samples are long double
            // already and none has to be narrowed.
            if (type == bftExtended) {
                add([&](TQVNVariant& v) { v.SetAsExtended(f); });
            } else {
                // Values the type cannot hold are written as its own bytes of
                // the nearest value it has, never through a failing setter.
                uint8_t bytes[8];
                // Under IEEE rules the cast turns a value out of range into an infinity: 1e300
                // becomes one as a Single, and 1e4000 as a Single or a Double. Several samples may
                // therefore end up with the same bytes.
                if (type == bftSingle)
                    WriteUnaligned(bytes, static_cast<float>(f));
                else
                    WriteUnaligned(bytes, static_cast<double>(f));
                // The last argument must be true: bytes is a local array that is gone after this
                // round, while the value is read much later by the tests.
                add([&](TQVNVariant& v) { v.SetData(bytes, FixedValueSize(type), type, true); });
            }
        }
    } else {
        for (int64_t i : integers) {
            uint8_t bytes[8];
            // Lays the number out lowest byte first, and SetData then takes only as many bytes as
            // the type has. Wide samples wrap that way: 256 becomes 0 in a one-byte type, and -129
            // becomes 127 in a signed one.
            for (int b = 0; b < 8; ++b) bytes[b] = static_cast<uint8_t>(static_cast<uint64_t>(i) >> (8 * b));
            add([&](TQVNVariant& v) { v.SetData(bytes, FixedValueSize(type), type, true); });
        }
    }
    return out;
}

TEST_F(VariantNumberPath, FixedSizesAreTheBufferSizesOfTheFixedTypes) {
    // Walks the whole enumeration by number, so a type added later is checked too. Types that are
    // not numeric, date/time or logical must report 0, which marks them as having no fixed size.
    for (int t = 0; t < kBaseFieldTypeCount; ++t) {
        const auto type = static_cast<TQVNBaseFieldType>(t);
        const bool fixed = IsNumericBaseFieldType(type) || IsDateTimeBaseFieldType(type) || type == bftLogical;
        EXPECT_EQ(FixedValueSize(type), fixed ? GetBaseFieldTypeBufferSize(type, 0) : 0) << t;
    }
}

// Runs each sample through both conversions. Where the general one succeeds, the in-place one must
// either write identical bytes or report false, and the test also fixes which of the two it has to
// be.
TEST_F(VariantNumberPath, InPlaceConversionWritesTheGeneralConversionsBytesOrDefersToIt) {
    std::vector<std::unique_ptr<TQVNVariant>> owner;
    int inPlace = 0;
    for (TQVNBaseFieldType from : kNumberTypes) {
        for (TQVNVariant* value : Samples(owner, from)) {
            for (TQVNBaseFieldType to : kNumberTypes) {
                // Sized for an Extended, so that one buffer serves every target type in the list.
                uint8_t fast[kQVNExtendedSize] = {};
                const bool done = ConvertNumberInPlace(value->pData(), value->DataSize(), from, to, fast);
                int32_t size = 0;
                void* general = nullptr;
                try {
                    general = ConvertTypedValue(value->pData(), value->DataSize(), from, to, size);
                } catch (const EQVNException&) {
                    // The in-place conversion must report false here. Had it reported success, its
                    // caller would never reach the general conversion and the error would be lost.
                    EXPECT_FALSE(done) << "a value the general conversion refuses: " << int(from) << " -> " << int(to);
                    continue;
                }
                // The bytes are copied out first, because the block belongs to the test and is
                // given back on the next line, before any check could leave the function.
                const Bytes expected(static_cast<uint8_t*>(general), static_cast<uint8_t*>(general) + size);
                QVNMemoryManager().FreeAndNillMem(general);
                // The one group of number pairs that is always deferred. A Double 2.5 into an
                // Integer must report false, while a Largeint into a one-byte type, which merely
                // wraps, must be done in place.
                const bool floatIntoInteger = IsIntegerType(to) && !IsIntegerType(from);
                EXPECT_EQ(done, !floatIntoInteger) << int(from) << " -> " << int(to);
                if (!done) continue;
                ++inPlace;
                // Stops the test on a wrong size, since the next check reads size bytes from the
                // fixed buffer.
                ASSERT_EQ(size, FixedValueSize(to));
                EXPECT_EQ(Bytes(fast, fast + size), expected) << int(from) << " -> " << int(to);
            }
        }
    }
    // Guards against an empty success: if no pair were done in place, the byte comparison above
    // would never have run.
    EXPECT_GT(inPlace, 0);
}

TEST_F(VariantNumberPath, IntegerGettersReadWhatTheGeneralConversionWrites) {
    // Every integer getter over every integer type's edge values, and over
    // borrowed buffers shorter than their type, which are read as far as
    // they go.
    struct Getter {
        // One row per integer type: get asks the value through its getter, and read takes the same
        // type out of raw converted bytes. Both widen to int64_t, which holds every Cardinal
        // without changing its sign.
        TQVNBaseFieldType type;
        std::function<int64_t(const TQVNVariant&)> get;
        std::function<int64_t(const uint8_t*)> read;
    };
    const Getter getters[] = {
        {bftSignedInt8, [](const TQVNVariant& v) { return int64_t{v.AsShortint()}; },
         [](const uint8_t* p) { return int64_t{ReadUnaligned<int8_t>(p)}; }},
        {bftSignedInt16, [](const TQVNVariant& v) { return int64_t{v.AsSmallint()}; },
         [](const uint8_t* p) { return int64_t{ReadUnaligned<int16_t>(p)}; }},
        {bftSignedInt32, [](const TQVNVariant& v) { return int64_t{v.AsInteger()}; },
         [](const uint8_t* p) { return int64_t{ReadUnaligned<int32_t>(p)}; }},
        {bftSignedInt64, [](const TQVNVariant& v) { return v.AsInt64(); },
         [](const uint8_t* p) { return ReadUnaligned<int64_t>(p); }},
        {bftUnsignedInt8, [](const TQVNVariant& v) { return int64_t{v.AsByte()}; },
         [](const uint8_t* p) { return int64_t{ReadUnaligned<uint8_t>(p)}; }},
        {bftUnsignedInt16, [](const TQVNVariant& v) { return int64_t{v.AsWord()}; },
         [](const uint8_t* p) { return int64_t{ReadUnaligned<uint16_t>(p)}; }},
        {bftUnsignedInt32, [](const TQVNVariant& v) { return int64_t{v.AsCardinal()}; },
         [](const uint8_t* p) { return int64_t{ReadUnaligned<uint32_t>(p)}; }},
    };
    std::vector<std::unique_ptr<TQVNVariant>> owner;
    const uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (const Getter& source : getters) {
        std::vector<TQVNVariant*> values = Samples(owner, source.type);
        // Adds each shorter length, from one byte up to one less than the type's size; one-byte
        // types get none. An Integer lent only two of these bytes must read as 65535, whereas
        // reading all four would give -1.
        for (int32_t size = 1; size < FixedValueSize(source.type); ++size) {
            owner.push_back(std::make_unique<TQVNVariant>(source.type));
            owner.back()->SetData(ones, size, source.type, false);  // borrowed: ones lie past it
            values.push_back(owner.back().get());
        }
        for (const TQVNVariant* value : values)
            for (const Getter& target : getters) {
                int32_t size = 0;
                const std::unique_ptr<TQVNBlockOwner> general = Converted(*value, target.type, size);
                // Integers convert into one another without refusal, whatever the value, so a null
                // result is a failure here and not a case to skip.
                ASSERT_TRUE(general) << int(source.type) << " -> " << int(target.type);
                uint8_t bytes[8] = {};
                const void* from = general->Get() ? general->Get() : value->pData();
                // Copies only the bytes that count into a zeroed buffer. Reading the full target
                // type from it is then well defined even when a borrowed value is shorter than its
                // type.
                std::memcpy(bytes, from, static_cast<size_t>(std::min<int32_t>(size, 8)));
                EXPECT_EQ(target.get(*value), target.read(bytes))
                    << int(source.type) << " (" << value->DataSize() << " bytes) -> " << int(target.type);
            }
    }
}

// Each of these must report false, so that the caller goes on to the general conversion. Currency
// is refused in both directions, although its value is passed here as the eight bytes of a double,
// and so is a null pointer given with a plausible size.
TEST_F(VariantNumberPath, PairsOutsideTheNumbersAreLeftToTheGeneralConversion) {
    const int32_t date = 730000;
    const double money = 12.5;
    uint8_t out[kQVNExtendedSize];
    EXPECT_FALSE(ConvertNumberInPlace(&date, 4, bftDate, bftSignedInt32, out));
    EXPECT_FALSE(ConvertNumberInPlace(&money, 8, bftCurrency, bftDouble, out));
    const int32_t one = 1;
    EXPECT_FALSE(ConvertNumberInPlace(&one, 4, bftSignedInt32, bftCurrency, out));
    EXPECT_FALSE(ConvertNumberInPlace(&one, 4, bftSignedInt32, bftVarchar, out));
    EXPECT_FALSE(ConvertNumberInPlace(nullptr, 4, bftSignedInt32, bftDouble, out));
}

// The order of two numbers of different types is the order of their
// general conversions into the common type.
TEST_F(VariantNumberPath, MixedNumbersCompareAsTheirConversionsIntoTheCommonType) {
    std::vector<std::unique_ptr<TQVNVariant>> owner;
    std::vector<TQVNVariant*> values;
    // Seven integer types with 16 samples and three floating ones with 10 make 142 values, so the
    // loops below compare 20164 ordered pairs. Each pair is met both ways round, and each value
    // also meets itself.
    for (TQVNBaseFieldType type : kNumberTypes)
        for (TQVNVariant* v : Samples(owner, type)) values.push_back(v);
    for (const TQVNVariant* a : values) {
        for (const TQVNVariant* b : values) {
            const TQVNBaseFieldType common = GetCommonBaseFieldType(a->DataType(), b->DataType(), true);
            int32_t sizeA = 0;
            int32_t sizeB = 0;
            const auto x = Converted(*a, common, sizeA);
            // Skipped once the left side has been refused, because there is then no order to
            // compare with.
            const auto y = x ? Converted(*b, common, sizeB) : nullptr;
            TQVNCompareResult got = cmprEqual;
            const int32_t code = CodeOf([&] { got = a->Compare(*b, true, false, false); });
            const std::string pair = std::to_string(a->DataType()) + " vs " + std::to_string(b->DataType());
            if (!x || !y) {
                // If either side cannot be brought into the common type, Compare must raise this
                // error and not return some order.
                EXPECT_EQ(code, 30051) << pair;
                continue;
            }
            // Must come before the order is checked: had Compare thrown, got would still hold its
            // starting value, cmprEqual, and could match by chance.
            ASSERT_EQ(code, 0) << pair;
            // A side that already had the common type comes back without a block, so its own bytes
            // are used.
            const void* left = x->Get() ? x->Get() : a->pData();
            const void* right = y->Get() ? y->Get() : b->pData();
            EXPECT_EQ(got, CompareTypedValues(left, right, common, common, false, false, -1, false, 0, sizeA, sizeB))
                << pair;
        }
    }
}

// An Integer, Largeint or Double against another of the three is settled by
// the typed value itself; the typed buffers' comparison with the original
// types is the reference, for whole and for borrowed short values, in both
// logics.
TEST_F(VariantNumberPath, MixedHeldNumbersCompareAsTheTypedBuffersDo) {
    // 2^53 and 2^53 + 1 differ as Largeints but become the same Double. They show whether a pair
    // is compared exactly or after rounding.
    const int64_t integers[] = {0, -1, 3, INT32_MAX, INT32_MIN, INT64_MAX, INT64_MIN, 9007199254740992,
                                9007199254740993, -9007199254740993};
    // 9223372036854775808.0 is 2^63, one more than INT64_MAX, and also the Double that INT64_MAX
    // rounds to.
    const double doubles[] = {0.0, -0.0, 2.5, -2.5, 3.0, 9007199254740992.0, 9223372036854775808.0, -1e300,
                              std::numeric_limits<double>::quiet_NaN()};
    struct Held {
        TQVNBaseFieldType type;
        uint8_t bytes[8];
    };
    std::vector<Held> held;
    for (int64_t i : integers) {
        Held h{bftSignedInt64, {}};
        std::memcpy(h.bytes, &i, 8);
        held.push_back(h);
        // Numbers that fit are also held as an Integer, so the same number meets itself in both
        // widths.
        if (i >= INT32_MIN && i <= INT32_MAX) {
            Held small{bftSignedInt32, {}};
            const auto v = static_cast<int32_t>(i);
            std::memcpy(small.bytes, &v, 4);
            held.push_back(small);
        }
    }
    for (double d : doubles) {
        Held h{bftDouble, {}};
        std::memcpy(h.bytes, &d, 8);
        held.push_back(h);
    }
    for (const Held& a : held) {
        for (const Held& b : held) {
            // Whole values, then a left value borrowing only part of its bytes.
            for (const int32_t shortBy : {0, 1}) {
                // With shortBy 1 the cut-off byte still lies in the array just past the borrowed
                // end. INT64_MIN shows a read that goes too far: its only set bit is in that last
                // byte, and the seven bytes left are all zero.
                const int32_t sizeA = FixedValueSize(a.type) - shortBy;
                const int32_t sizeB = FixedValueSize(b.type);
                TQVNVariant x;
                TQVNVariant y;
                x.SetData(a.bytes, sizeA, a.type, false);
                y.SetData(b.bytes, sizeB, b.type, false);
                const std::string pair = std::to_string(a.type) + " vs " + std::to_string(b.type) + " short " +
                                         std::to_string(shortBy);
                // Unlike the test above, the reference gets the unconverted bytes with their
                // original types and sizes, so nothing is rounded before the comparison.
                const TQVNCompareResult expected =
                    CompareTypedValues(a.bytes, b.bytes, a.type, b.type, false, false, -1, false, 0, sizeA, sizeB);
                EXPECT_EQ(x.Compare(y, true, false, false), expected) << pair;
                // No operand is NULL, so switching the logic must not change the answer.
                EXPECT_EQ(x.Compare(y, false, false, false), expected) << pair;
            }
        }
    }
}

TEST_F(VariantNumberPath, CastInPlaceKeepsOwnBlocksAndNeverWritesALender) {
    int32_t lent = -7;
    TQVNVariant borrowed;
    borrowed.SetData(&lent, 4, bftSignedInt32, false);
    // The result needs eight bytes and the lender has four, so the value must move to storage of
    // its own. Writing in place would run past the lent variable.
    borrowed.Cast(bftDouble);
    EXPECT_FALSE(borrowed.IsDataLinked());
    EXPECT_EQ(borrowed.AsDouble(), -7.0);
    EXPECT_EQ(lent, -7);

    TQVNVariant own;
    own.SetAsInt64(INT64_MIN);
    own.Cast(bftDouble);  // same width: the block is written over
    EXPECT_EQ(own.DataType(), bftDouble);
    EXPECT_EQ(own.AsDouble(), -9223372036854775808.0);
    own.Cast(bftSignedInt16);  // a float into an integer: the general path
    // The expected 0 is the low 16 bits of -2^63.
    EXPECT_EQ(own.AsSmallint(), 0);
    own.Cast(bftExtended);
    EXPECT_EQ(own.DataSize(), kQVNExtendedSize);
    EXPECT_EQ(own.AsExtended(), 0.0L);

    TQVNVariant big;
    big.SetAsDouble(1e300);
    EXPECT_EQ(CodeOf([&] { big.Cast(bftSingle); }), 30051);
}

// "" when the step passes, else the engine error's code or the platform
// error's message.
std::string StepOutcome(const std::function<void()>& Action) {
    // Gives both paths' outcomes as text, so that one string comparison covers success, the
    // engine's code and the platform's message. The engine handler stays first, so that an engine
    // error is always reported by its code.
    try {
        Action();
    } catch (const EQVNException& e) {
        return "error " + std::to_string(e.NativeError);
    } catch (const std::exception& e) {
        return std::string("raised ") + e.what();
    }
    return "";
}

// Arithmetic on an own Integer, Largeint or Double runs in place; the same
// left operand borrowed from a buffer takes the general path. Every pair of
// edge values and operators must give the same type, bytes and error both
// ways, and the borrowed buffer is never written.
TEST_F(VariantNumberPath, InPlaceArithmeticMatchesTheGeneralPath) {
    using Op = void (TQVNVariant::*)(const TQVNVariant&);
    // The position in this array is the "op" number in the trace: 0 adds, 1 subtracts, 2
    // multiplies, 3 divides.
    const Op ops[] = {&TQVNVariant::Add, &TQVNVariant::Sub, &TQVNVariant::Mul, &TQVNVariant::Division};
    const TQVNBaseFieldType leftTypes[] = {bftSignedInt32, bftSignedInt64, bftDouble};
    const TQVNBaseFieldType rightTypes[] = {bftSignedInt8,    bftSignedInt16, bftSignedInt32, bftSignedInt64,
                                            bftUnsignedInt8,  bftUnsignedInt16, bftUnsignedInt32, bftSingle,
                                            bftDouble,        bftExtended,    bftDate,        bftLogical};
    std::vector<std::unique_ptr<TQVNVariant>> owner;
    int compared = 0;
    for (TQVNBaseFieldType lt : leftTypes) {
        for (TQVNVariant* left : Samples(owner, lt)) {
            for (TQVNBaseFieldType rt : rightTypes) {
                std::vector<TQVNVariant*> rights;
                // Samples would give these two the integer edge values as raw bytes, so each gets
                // one ordinary value through its own setter instead.
                if (rt == bftDate || rt == bftLogical) {
                    owner.push_back(std::make_unique<TQVNVariant>(rt));
                    if (rt == bftDate)
                        owner.back()->SetAsQVNDate(730000);
                    else
                        owner.back()->SetAsLogical(true);
                    rights.push_back(owner.back().get());
                } else {
                    rights = Samples(owner, rt);
                }
                for (TQVNVariant* right : rights) {
                    for (size_t o = 0; o < 4; ++o) {
                        SCOPED_TRACE(testing::Message()
                                     << "left type " << int(lt) << " bytes "
                                     << testing::PrintToString(ValueBytesOf(*left)) << ", right type " << int(rt)
                                     << " bytes " << testing::PrintToString(ValueBytesOf(*right)) << ", op " << o);
                        TQVNVariant own;
                        // Both operands are built anew for each operator, because a step replaces
                        // the left value with its result.
                        own.Assign(*left, true);
                        const Bytes lent = ValueBytesOf(*left);
                        // The value borrows lender, while lent stays apart as the record of what
                        // the buffer held. The buffer is declared before the borrowing value, so
                        // it also outlives it.
                        Bytes lender = lent;
                        TQVNVariant borrowed;
                        borrowed.SetData(lender.data(), static_cast<int32_t>(lender.size()), lt, false);
                        const Op op = ops[o];
                        const std::string ownOutcome = StepOutcome([&] { (own.*op)(*right); });
                        const std::string generalOutcome = StepOutcome([&] { (borrowed.*op)(*right); });
                        // Checked before the early exit below, so a failed step is also held to
                        // leaving the lender alone.
                        EXPECT_EQ(lender, lent);
                        EXPECT_EQ(ownOutcome, generalOutcome);
                        // After an error there is no result to compare; that both paths failed
                        // alike has just been checked.
                        if (!ownOutcome.empty() || !generalOutcome.empty()) continue;
                        EXPECT_EQ(own.DataType(), borrowed.DataType());
                        EXPECT_EQ(own.IsNull(), borrowed.IsNull());
                        EXPECT_EQ(ValueBytesOf(own), ValueBytesOf(borrowed));
                        ++compared;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 0);
}

// Known answers of the in-place cases: wrap in the type's width, values of
// the narrower operand kept, and a Double sum rounded once more from the
// extended precision it is computed in.
TEST_F(VariantNumberPath, InPlaceArithmeticKnownAnswers) {
    // The helpers return owning pointers, so an operand written as *integer(1) lives until the end
    // of its statement, long enough for the step that reads it.
    auto integer = [](int32_t v) {
        auto x = std::make_unique<TQVNVariant>();
        x->SetAsInteger(v);
        return x;
    };
    auto largeint = [](int64_t v) {
        auto x = std::make_unique<TQVNVariant>();
        x->SetAsInt64(v);
        return x;
    };
    auto real = [](double v) {
        auto x = std::make_unique<TQVNVariant>();
        x->SetAsDouble(v);
        return x;
    };
    {
        auto v = integer(INT32_MAX);
        v->Add(*integer(1));
        EXPECT_EQ(v->AsInteger(), INT32_MIN);
        // INT32_MIN times 2 is -2^32, whose low 32 bits are all zero.
        v->Mul(*integer(2));
        EXPECT_EQ(v->AsInteger(), 0);
    }
    {
        auto v = largeint(INT64_MAX);
        TQVNVariant cardinal;
        // Larger than INT32_MAX on purpose: read as a signed 32-bit number it would be -294967296,
        // and the sum would not wrap.
        cardinal.SetAsCardinal(4000000000u);
        v->Add(cardinal);
        // One step past INT64_MAX is INT64_MIN, which leaves 3999999999 of the 4000000000 still to
        // add.
        EXPECT_EQ(v->AsInt64(), INT64_MIN + 3999999999);
        v->Sub(*integer(-1));
        EXPECT_EQ(v->AsInt64(), INT64_MIN + 4000000000);
        auto m = largeint(INT64_MIN);
        // The quotient would be 2^63, which a Largeint cannot hold. It raises the same code as a
        // division by zero.
        EXPECT_EQ(StepOutcome([&] { m->Division(*integer(-1)); }), "error 30128");
        EXPECT_EQ(StepOutcome([&] { m->Division(*integer(0)); }), "error 30128");
    }
    {
        // 2^53 + 2 plus 1 - 2^-11: in Double alone the sum would round to
        // 2^53 + 2; through the extended value it is 2^53 + 4.
        auto v = real(9007199254740994.0);
        // The exact sum lies just below 2^53 + 3. The extended format has steps of 2^-10 here, so
        // the sum is a tie and rounds to 2^53 + 3. That is halfway between two Doubles, and the
        // tie goes to the even one, 2^53 + 4.
        v->Add(*real(0.99951171875));
        EXPECT_EQ(v->AsDouble(), 9007199254740996.0);
        auto big = real(DBL_MAX);
        // The sum fits the extended format but not a Double, so the failure comes when the result
        // is stored. Only the fact of an error is checked, not which one.
        EXPECT_NE(StepOutcome([&] { big->Add(*real(DBL_MAX)); }), "");
        EXPECT_EQ(big->AsDouble(), DBL_MAX) << "a failed step leaves the value";
        // Dividing a Double by zero is an error too, and does not give an infinity.
        EXPECT_EQ(StepOutcome([&] { big->Division(*real(0)); }), "error 30128");
    }
}

TEST_F(VariantNumberPath, AssignReusingABlockTakesTheSourcesTypeAndNull) {
    TQVNVariant target;
    TQVNVariant source;
    target.SetAsInteger(5);
    source.SetAsSingle(1.5f);  // the same size, another type
    // Equal sizes allow the old block to be used again, so the type has to be replaced along with
    // the bytes; otherwise the Single's bytes would be read as an Integer.
    target.Assign(source, true);
    EXPECT_EQ(target.DataType(), bftSingle);
    EXPECT_EQ(target.AsSingle(), 1.5f);
    EXPECT_FALSE(target.IsDataLinked());
    source.SetAsSingle(2.5f);
    EXPECT_EQ(target.AsSingle(), 1.5f) << "a copy, not the source's block";

    // A value with a type but no bytes is NULL. The target must take over that state even though
    // it still has a block from before.
    TQVNVariant null(bftSingle);
    target.Assign(null, true);
    EXPECT_TRUE(target.IsNull());
    EXPECT_EQ(target.DataType(), bftSingle);

    int32_t lent = 9;
    TQVNVariant borrowed;
    borrowed.SetData(&lent, 4, bftSignedInt32, false);
    TQVNVariant copy;
    copy.SetAsInteger(1);
    copy.Assign(borrowed, true);
    EXPECT_EQ(copy.AsInteger(), 9);
    // Changing the lender afterwards shows that the copy has bytes of its own and did not take
    // over the borrowed pointer.
    lent = 10;
    EXPECT_EQ(copy.AsInteger(), 9);
    // A borrowed target is never written through.
    int32_t other = 3;
    TQVNVariant linked;
    linked.SetData(&other, 4, bftSignedInt32, false);
    linked.Assign(copy, true);
    EXPECT_EQ(other, 3);
    EXPECT_EQ(linked.AsInteger(), 9);

    // A source that borrows the target's own block is copied, not freed first.
    TQVNVariant owner;
    owner.SetAsInteger(42);
    TQVNVariant view;
    // Passing false makes view borrow the bytes instead of copying them, so the next line assigns
    // owner from its own block.
    view.Assign(owner, false);
    owner.Assign(view, true);
    EXPECT_EQ(owner.AsInteger(), 42);
}

}  // namespace
