// Arithmetic nodes: the operators through the typed value's arithmetic, and
// the mathematical functions, which never store NaN or an infinity.
#include <cmath>

#include "db/foundation/QVNConst.h"
#include "db/foundation/QVNException.h"
#include "db/sql/QVNExprNodes.h"
#include "db/sql/QVNRound.h"
#include "platform/os/Exception.h"
#include "platform/os/Random.h"

namespace {

// Changes the type only when it differs, so a node evaluated again keeps its prepared value. A
// matching type leaves the old contents in place, so callers store the new result straight after
// this call.
void PrepareType(TQVNVariant& Value, TQVNBaseFieldType Type) {
    if (Value.DataType() != Type) Value.Clear(Type);
}

// The ROUND mode a rounding word's ordinal stands for: HALFEVEN 1 to RNDUP 9.
uint8_t RoundModeOfWord(int32_t WordOrdinal) {
    // The check comes before the narrowing cast, so only the nine rounding words reach it and the
    // result stays within 1 to 9.
    if (WordOrdinal < rwHALFEVEN || WordOrdinal > rwRNDUP)
        throw platform::ERangeError("ROUND mode is not a rounding word");
    return static_cast<uint8_t>(WordOrdinal - rwHALFEVEN + 1);
}

}  // namespace

// Hands out a reference to one flag shared by the whole process. EvaluateChain reads it on each
// call, so a write through the reference takes effect at the next evaluation; when off, chains go
// through Value step by step.
bool& QVNEvaluationShortcuts() {
    static bool on = true;
    return on;
}

// Both checks run before Value is touched, so a failing function leaves the previous result in
// place. Negative arguments to sqrt give NaN and raise EInvalidOp, while exp(1000) exceeds a
// double and raises EOverflow.
void TQVNExprNodeArithmetic::StoreMathResult(double Result) {
    // A NaN or an infinity would corrupt every later comparison, sort and key.
    if (std::isnan(Result)) throw platform::EInvalidOp();
    // Matches either sign: log(0) is minus infinity and is reported as an overflow too.
    if (std::isinf(Result)) throw platform::EOverflow();
    PrepareType(Value, bftDouble);
    Value.SetAsDouble(Result);
}

// Expects a value that is already whole, since the cast would cut off a fraction. 2147483647 is
// stored, 2147483648 raises the cast error.
void TQVNExprNodeArithmetic::StoreWholeNumber(long double AValue) {
    // Written as a negated range test so that NaN, which fails both comparisons, lands in the
    // throw instead of reaching the cast.
    if (!(AValue >= -2147483648.0L && AValue <= 2147483647.0L))
        throw EQVNException(30051, "Cannot cast from '%s' to '%s'",
                            {BaseFieldTypeToSQLName(bftDouble), BaseFieldTypeToSQLName(bftSignedInt32)});
    PrepareType(Value, bftSignedInt32);
    Value.SetAsInteger(static_cast<int32_t>(AValue));
}

// Appends an operand to a chain. While all operators equal the node's own, no list is kept. Adding
// c with doDIV to a doMUL node over a and b first fills the list with MUL, MUL and then appends
// DIV, so entry i is the operator in front of child i; entry 0 is a filler EvaluateChain never
// asks for.
void TQVNExprNodeArithmetic::AddFactor(TQVNDataOperator Op, TQVNExprNode* Factor) {
    // Has to run before AddChild, because the fill covers just the children already present.
    if (Op != Operator && FFactorOperators.empty()) FFactorOperators.assign(static_cast<size_t>(ChildCount()), Operator);
    if (!FFactorOperators.empty()) FFactorOperators.push_back(Op);
    AddChild(Factor);
}

// Returns the address of the node's own Value, which the next evaluation overwrites; a caller that
// needs two results must keep the first one elsewhere.
TQVNVariant* TQVNExprNodeArithmetic::GetDataValue() {
    switch (Operator) {
        case doADD:
        case doMUL:
        case doDIV: EvaluateChain(); break;
        case doSUB:
            // Only the first child is read, so doSUB here is the sign change; EvaluateChain has no
            // subtraction step.
            Value.Assign(*Child(0)->GetDataValue(), true);
            Value.InvertValue();
            break;
        case doABS: {
            // In the argument's own type; negating the smallest integer
            // raises as unary minus does.
            Value.Assign(*Child(0)->GetDataValue(), true);
            if (Value.IsNull()) break;
            TQVNVariant zero;
            zero.SetAsInteger(0);
            if (Value.Compare(zero, true, false, false) == cmprLower) Value.InvertValue();
            break;
        }
        case doACOS: {
            // Outside -1 to 1 acos returns NaN, which StoreMathResult turns into an exception;
            // asin behaves the same.
            const double x = Child(0)->GetDataValue()->AsDouble();
            StoreMathResult(std::acos(x));
            break;
        }
        case doASIN: {
            const double x = Child(0)->GetDataValue()->AsDouble();
            StoreMathResult(std::asin(x));
            break;
        }
        case doATAN: {
            const double x = Child(0)->GetDataValue()->AsDouble();
            StoreMathResult(std::atan(x));
            break;
        }
        case doCOS: {
            const double x = Child(0)->GetDataValue()->AsDouble();
            StoreMathResult(std::cos(x));
            break;
        }
        case doSIN: {
            const double x = Child(0)->GetDataValue()->AsDouble();
            StoreMathResult(std::sin(x));
            break;
        }
        case doEXP: {
            const double x = Child(0)->GetDataValue()->AsDouble();
            StoreMathResult(std::exp(x));
            break;
        }
        case doLOG: {
            const double x = Child(0)->GetDataValue()->AsDouble();
            StoreMathResult(std::log(x));
            break;
        }
        case doSQRT: {
            const double x = Child(0)->GetDataValue()->AsDouble();
            StoreMathResult(std::sqrt(x));
            break;
        }
        case doPOWER: {
            const double base = Child(0)->GetDataValue()->AsDouble();
            // pow(0, -1) is infinite and raises EOverflow; pow(-8, 0.5) is NaN and raises
            // EInvalidOp.
            const double exponent = Child(1)->GetDataValue()->AsDouble();
            StoreMathResult(std::pow(base, exponent));
            break;
        }
        case doCEIL: StoreWholeNumber(std::ceil(static_cast<long double>(Child(0)->GetDataValue()->AsDouble()))); break;
        case doFLOOR:
            // Rounds towards minus infinity, so -2.1 becomes -3 where CEIL gives -2.
            StoreWholeNumber(std::floor(static_cast<long double>(Child(0)->GetDataValue()->AsDouble())));
            break;
        case doSIGN: {
            const double x = Child(0)->GetDataValue()->AsDouble();
            PrepareType(Value, bftSignedInt32);
            Value.SetAsInteger(x > 0 ? 1 : (x < 0 ? -1 : 0));
            break;
        }
        case doRAND: {
            const int32_t range = Child(0)->GetDataValue()->AsInteger();
            PrepareType(Value, bftSignedInt32);
            Value.SetAsInteger(platform::RandomInt(range));
            break;
        }
        case doSQR:
            // The argument is evaluated twice: over ROWNUM the two differ.
            Value.Assign(*Child(0)->GetDataValue(), true);
            Value.Mul(*Child(0)->GetDataValue());
            break;
        case doROUND: EvaluateRound(); break;
        default: throw EQVNException(30121, "Unknown operator: '%s'", {DataOperatorToText(Operator)});
    }
    return &Value;
}

// Keeps the running result in FRunning for as long as it accepts the operands, then moves it to
// Value and lets CombineFactor finish. For a * b / c the product is formed in FRunning, the
// division ends the first loop at i = 2, and Value is divided by c.
void TQVNExprNodeArithmetic::EvaluateChain() {
    // Left to right: a * b / c is (a * b) / c. Each child is evaluated once,
    // so a step the registers refuse goes on with the operand already read.
    const TQVNVariant& first = *Child(0)->GetDataValue();
    int32_t i = 1;
    if (QVNEvaluationShortcuts() && FRunning.Load(first)) {
        const TQVNVariant* pending = nullptr;
        for (; i < ChildCount(); ++i) {
            const TQVNDataOperator op = FactorOperator(i);
            // Leaves before the child is read, so the last loop evaluates it for the first time.
            if (op != doADD && op != doMUL) break;
            const TQVNVariant* operand = Child(i)->GetDataValue();
            if (!FRunning.Apply(op == doADD ? TQVNRunningNumber::TStep::Add : TQVNRunningNumber::TStep::Mul,
                                *operand)) {
                pending = operand;
                break;
            }
        }
        FRunning.StoreInto(Value);
        // The refused operand was already evaluated, so its value is used and i moves past it.
        // Reading the child again would, for instance, advance a ROWNUM twice.
        if (pending) CombineFactor(i++, *pending);
    } else {
        Value.Assign(first, true);
    }
    for (; i < ChildCount(); ++i) CombineFactor(i, *Child(i)->GetDataValue());
}

// Applies one step to the result held in Value. Any operator other than doADD and doMUL is taken
// as a division.
void TQVNExprNodeArithmetic::CombineFactor(int32_t I, const TQVNVariant& Operand) {
    const TQVNDataOperator op = FactorOperator(I);
    if (op == doADD)
        Value.Add(Operand);
    else if (op == doMUL)
        Value.Mul(Operand);
    else
        Value.Division(Operand);
}

void TQVNExprNodeArithmetic::EvaluateRound() {
    const int32_t count = ChildCount();
    if (count < 1 || count > 3) return;
    const double x = Child(0)->GetDataValue()->AsDouble();
    if (count == 1) {
        // Mode 1 is what RoundModeOfWord returns for rwHALFEVEN; with no digits argument the
        // result is a 32-bit integer and must fit one.
        StoreWholeNumber(RoundDoubleToDecimalDigits(0, 1, x));
        return;
    }
    const int32_t digits = Child(1)->GetDataValue()->AsInteger();
    const uint8_t mode = count == 3 ? RoundModeOfWord(Child(2)->GetDataValue()->AsInteger()) : 1;
    const double rounded = RoundedResultToDouble(RoundDoubleToDecimalDigits(digits, mode, x));
    PrepareType(Value, bftDouble);
    Value.SetAsDouble(rounded);
}

// Has to agree with what GetDataValue stores: ROUND with one argument is an integer, with more a
// double. Chains and unary minus leave the answer to the base class.
TQVNAdvancedFieldType TQVNExprNodeArithmetic::GetDataType() {
    switch (Operator) {
        case doABS:
        case doSQR: return Child(0)->GetDataType();
        case doCEIL:
        case doFLOOR:
        case doRAND:
        case doSIGN: return aftInteger;
        case doROUND: return ChildCount() == 1 ? aftInteger : aftDouble;
        case doACOS:
        case doASIN:
        case doATAN:
        case doCOS:
        case doEXP:
        case doLOG:
        case doPOWER:
        case doSIN:
        case doSQRT: return aftDouble;
        default: return TQVNExprNode::GetDataType();
    }
}
