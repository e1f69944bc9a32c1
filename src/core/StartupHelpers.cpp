/*
 * Start-up helpers used by other pages as well. The Program Files lookup reads one registry value
 * and sorts the outcome into four cases: GetProgramFilesDir shows a distinct warning for each
 * failure and falls back to the default folder, while ReadProgramFilesDir only reports success.
 * The splitting helpers all build on SplitString, which drops empty tokens. Setup text is decoded
 * as UTF-8 when the whole buffer is valid UTF-8; otherwise it goes through a Windows-1252 table.
 */
#include "StartupHelpers.h"

#include "LastError.h"
#include "MessageBox.h"
#include "Registry.h"

#include <QStringDecoder>

namespace {

const char* const kDefaultProgramFiles = "C:\\Program Files";

// Found is a non-empty value, NoValue an empty or missing one, NoKey a key that cannot be opened,
// and Failed any exception from the registry wrapper.
enum class ProgramFilesRead { Found, NoValue, NoKey, Failed };

ProgramFilesRead ReadProgramFiles(std::string& result)
{
    try {
        win::Registry reg(win::KEY_READ);
        reg.RootKey = win::HKEY_LOCAL_MACHINE;
        if (!reg.OpenKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", false))
            return ProgramFilesRead::NoKey;
        result = reg.ReadString("ProgramFilesDir");
        // An empty string counts as a missing value, so a present but empty ProgramFilesDir also
        // falls back.
        return result.empty() ? ProgramFilesRead::NoValue : ProgramFilesRead::Found;
    } catch (const std::exception&) {
        // Cleared so that a partly filled result never leaks out of a failed read.
        result.clear();
        return ProgramFilesRead::Failed;
    }
}

// Windows-1252 differs from Latin-1 only in 0x80-0x9F.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

std::string DefaultProgramFilesDir() { return kDefaultProgramFiles; }

bool ReadProgramFilesDir(std::string& folder) { return ReadProgramFiles(folder) == ProgramFilesRead::Found; }

std::string GetProgramFilesDir()
{
    std::string result;
    switch (ReadProgramFiles(result)) {
    case ProgramFilesRead::Found: return result;
    case ProgramFilesRead::NoValue:
        ShowMessage("WARNING (" + std::to_string(win::GetLastError()) +
                    "): The system registry entry 'ProgramFilesDir' is missing from "
                    "'HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion'. Defaulting to 'C:\\Program Files'.");
        break;
    case ProgramFilesRead::NoKey:
        ShowMessage("WARNING (" + std::to_string(win::GetLastError()) +
                    "): Unable to open registry key 'HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion'. "
                    "Defaulting to 'ProgramFilesDir' to 'C:\\Program Files'.");
        break;
    case ProgramFilesRead::Failed:
        ShowMessage("WARNING: Failed to get Program Files directory from registry (" +
                    std::to_string(win::GetLastError()) + "). Defaulting to 'C:\\Program Files'.");
        break;
    }
    return kDefaultProgramFiles;
}

void SplitString(std::vector<std::string>& list, const std::string& text, char delimiter)
{
    std::string token;
    // The loop runs one step past the end and treats the end as a delimiter, which flushes the
    // last token. For "a,,b," with ',' it appends "a" and "b"; the empty tokens are dropped.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == delimiter) {
            if (!token.empty())
                list.push_back(token);
            token.clear();
        } else {
            token += text[i];
        }
    }
}

void SplitServerLine(const std::string& line, std::string& name, std::string& url)
{
    std::vector<std::string> parts;
    SplitString(parts, line, ',');
    name = parts.size() > 0 ? parts[0] : std::string();
    url = parts.size() > 1 ? parts[1] : std::string();
}

void SplitUrlHostPath(const std::string& url, std::string& host, std::string& path)
{
    std::vector<std::string> parts;
    SplitString(parts, url, '/');
    host.clear();
    path.clear();
    if (parts.size() < 2)
        return;  // no host after the scheme
    host = parts[1];
    for (std::size_t i = 2; i < parts.size(); ++i)
        path += parts[i] + "/";
}

bool FindNonAsciiChar(const std::u16string& text, int& position, char16_t& character)
{
    position = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        // Tabs and other control units count as failures as well as anything above 126; on success
        // position stays 0.
        if (c < 32 || c > 126) {
            position = static_cast<int>(i) + 1;
            character = c;
            return false;
        }
    }
    return true;
}

std::vector<std::string> SplitTextLines(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::string cur;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        // A lone CR, a lone LF and CR LF each end one line. For "a\r\n\r\nb" the result is "a", ""
        // and "b", so empty lines in the middle are kept.
        if (c == '\r' || c == '\n') {
            lines.push_back(cur);
            cur.clear();
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else {
            cur += c;
        }
    }
    // A last line with no line end is added only when it is not empty, which is why a final line
    // end adds no empty line.
    if (!cur.empty())
        lines.push_back(cur);
    return lines;
}

QString DecodeCp1252(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes below 0x80 and from 0xA0 up keep their own value as the code point; only the 32
        // bytes from 0x80 go through the table.
        out.append(QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b)));
    }
    return out;
}

QString DecodeSetupText(QByteArrayView bytes)
{
    // hasError covers the whole buffer, so one invalid sequence anywhere makes the entire text
    // Windows-1252. Pure ASCII decodes the same either way.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    return utf8.hasError() ? DecodeCp1252(bytes) : text;
}
