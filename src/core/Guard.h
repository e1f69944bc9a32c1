// The application's guard around event handlers: an uncaught error ends the handler and is shown.
#pragma once
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

// Ends the running handler without a further message (the message was shown already).
class EAbort : public std::exception {
public:
    const char* what() const noexcept override;
};

// A text that is no decimal integer: "'abc' is not a valid integer value".
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs a handler; an error that escapes it is shown in the general error message box
// (EAbort silently), and the program goes on with the page in the state reached.
void Guarded(const std::function<void()>& handler);

// The system's text for a Windows error code, a sentence with its full stop ("Access is
// denied."), so that a message ending with it ends like every other.
std::string SysErrorMessage(unsigned long code);

// Integer conversion as the class library does it: decimal, optional sign, 32-bit range,
// surrounding blanks not allowed; throws EConvertError with the library's message.
int StrToInt(const std::string& text);
