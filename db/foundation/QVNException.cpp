#include "db/foundation/QVNException.h"

#include <cstdio>
#include <span>

namespace {

const char kNativeErrorSuffix[] = " - Native error: ";

std::string ZeroPadded5(int32_t code) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.5d", static_cast<int>(code));
    return buf;
}

std::string BlankPadded5(int32_t code) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%5d", static_cast<int>(code));
    return buf;
}

}  // namespace

EQVNException::EQVNException(int32_t nativeErrorCode, const std::string& errorMsg) noexcept
    : platform::Exception(""), NativeError(nativeErrorCode) {
    try {
        SetMessage(errorMsg + kNativeErrorSuffix + ZeroPadded5(nativeErrorCode));
    } catch (...) {
        // Out of memory while building the text: the code still tells the site.
    }
}

EQVNException::EQVNException(int32_t nativeErrorCode, const std::string& errorMsg,
                             std::initializer_list<platform::FormatArg> args) noexcept
    : platform::Exception(""), NativeError(nativeErrorCode) {
    try {
        std::string text;
        if (!platform::TryFormat(errorMsg, std::span<const platform::FormatArg>(args.begin(), args.size()), text))
            text = errorMsg + " Arguments are invalid!";
        SetMessage(text + kNativeErrorSuffix + BlankPadded5(nativeErrorCode));
    } catch (...) {
    }
}

void RaiseAsEngineError(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const EQVNException&) {
        throw;
    } catch (const platform::EIntOverflow& e) {
        throw EQVNException(kQVNErrorArithmetic, e.Message());
    } catch (const platform::EDivByZero& e) {
        throw EQVNException(kQVNErrorArithmetic, e.Message());
    } catch (const platform::EOverflow& e) {
        throw EQVNException(kQVNErrorArithmetic, e.Message());
    } catch (const platform::EZeroDivide& e) {
        throw EQVNException(kQVNErrorArithmetic, e.Message());
    } catch (const platform::EInvalidOp& e) {
        throw EQVNException(kQVNErrorArithmetic, e.Message());
    } catch (const platform::Exception& e) {
        throw EQVNException(kQVNErrorForeign, e.Message());
    } catch (const std::exception& e) {
        throw EQVNException(kQVNErrorForeign, e.what());
    } catch (...) {
        throw EQVNException(kQVNErrorForeign, "Unknown error");
    }
}
