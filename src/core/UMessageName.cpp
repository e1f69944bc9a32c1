#include "UMessageName.h"

namespace {
constexpr std::size_t kTail = 56;
constexpr std::size_t kHead = NameInMessageLimit - kTail - 3;

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
// A character of UTF-8 has at most three continuation bytes; in text of another 8-bit code the
// same bytes are characters of their own, and the cut moves no further.
constexpr std::size_t kMaxContinuation = 3;

// The last n bytes of a text, less the continuation bytes of a character that begins before them.
std::string TextEnd(const std::string& text, std::size_t n)
{
    std::size_t from = text.size() - n;
    for (std::size_t i = 0; i < kMaxContinuation && from < text.size() && IsContinuation(text[from]); ++i)
        ++from;
    return text.substr(from);
}
}  // namespace

std::string TextBeginning(const std::string& text, std::size_t n)
{
    if (n >= text.size())
        return text;
    std::size_t end = n;
    // Back to the first byte of the character that the cut would split.
    for (std::size_t i = 0; i < kMaxContinuation && end > 0 && IsContinuation(text[end]); ++i)
        --end;
    return text.substr(0, end);
}

std::string NameInMessage(const std::string& name)
{
    if (name.size() <= NameInMessageLimit)
        return name;
    return TextBeginning(name, kHead) + "..." + TextEnd(name, kTail);
}
