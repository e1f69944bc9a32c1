/*
 * Runs event handlers under a catch-all that shows escaping errors, and provides the system's
 * error text and a strict decimal integer conversion.
 */
#include "Guard.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "LastError.h"
#include "MessageBox.h"

const char* EAbort::what() const noexcept { return "Operation aborted"; }

void Guarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        ShowMessage(e.what());
    } catch (...) {
        ShowMessage("Unknown error");
    }
}

std::string SysErrorMessage(unsigned long code)
{
    // The host layer holds the system's texts.
    return win::SystemErrorText(static_cast<win::DWORD>(code));
}

int StrToInt(const std::string& text)
{
    // Every rejection throws the same EConvertError quoting the text as given, e.g. "'+' is not a
    // valid integer value" for a lone sign.
    auto fail = [&]() -> int { throw EConvertError("'" + text + "' is not a valid integer value"); };
    if (text.empty())
        return fail();
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i >= text.size())
        return fail();
    long long value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9')
            return fail();
        value = value * 10 + (c - '0');
        // Stopping at 2147483648 lets "-2147483648" reach INT_MIN after negation and keeps long
        // digit runs from overflowing; "2147483648" itself gets through here and fails at the
        // range check.
        if (value > 2147483648LL)
            return fail();
    }
    if (negative)
        value = -value;
    if (value > INT_MAX || value < INT_MIN)
        return fail();
    return static_cast<int>(value);
}
