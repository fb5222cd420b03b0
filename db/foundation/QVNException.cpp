#include "db/foundation/QVNException.h"

#include <cstdio>
#include <span>

namespace {

const char kNativeErrorSuffix[] = " - Native error: ";

std::string ZeroPadded5(int32_t Code) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.5d", static_cast<int>(Code));
    return buf;
}

std::string BlankPadded5(int32_t Code) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%5d", static_cast<int>(Code));
    return buf;
}

}  // namespace

EQVNException::EQVNException(int32_t NativeErrorCode, const std::string& ErrorMsg) noexcept
    : platform::Exception(""), NativeError(NativeErrorCode) {
    try {
        SetMessage(ErrorMsg + kNativeErrorSuffix + ZeroPadded5(NativeErrorCode));
    } catch (...) {
        // Out of memory while building the text: the code still tells the site.
    }
}

EQVNException::EQVNException(int32_t NativeErrorCode, const std::string& ErrorMsg,
                             std::initializer_list<platform::FormatArg> Args) noexcept
    : platform::Exception(""), NativeError(NativeErrorCode) {
    try {
        std::string text;
        if (!platform::TryFormat(ErrorMsg, std::span<const platform::FormatArg>(Args.begin(), Args.size()), text))
            text = ErrorMsg + " Arguments are invalid!";
        SetMessage(text + kNativeErrorSuffix + BlankPadded5(NativeErrorCode));
    } catch (...) {
    }
}

void RaiseAsEngineError(const std::exception_ptr& Failure) {
    try {
        std::rethrow_exception(Failure);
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
