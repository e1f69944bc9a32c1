#include "Guard.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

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
    switch (code) {
    case 1: return "Incorrect function";
    case 2: return "The system cannot find the file specified";
    case 3: return "The system cannot find the path specified";
    case 5: return "Access is denied";
    case 8: return "Not enough memory resources are available to process this command";
    case 21: return "The device is not ready";
    case 32: return "The process cannot access the file because it is being used by another process";
    case 39: return "The disk is full";
    case 87: return "The parameter is incorrect";
    case 112: return "There is not enough space on the disk";
    case 123: return "The filename, directory name, or volume label syntax is incorrect";
    case 183: return "Cannot create a file when that file already exists";
    case 223: return "The file size exceeds the limit allowed and cannot be saved";
    case 1117: return "The request could not be performed because of an I/O device error";
    default: return "System error " + std::to_string(code);
    }
}

int StrToInt(const std::string& text)
{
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
        if (value > 2147483648LL)
            return fail();
    }
    if (negative)
        value = -value;
    if (value > INT_MAX || value < INT_MIN)
        return fail();
    return static_cast<int>(value);
}
