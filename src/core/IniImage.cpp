/*
 * Holds an ini file as ordered sections of lines, with folded-name indexes that point at the last
 * section of a name and, within each section, at the last line of a key. Load parses bytes into
 * this form, the readers go through the indexes, WriteString edits a line in place or appends one,
 * and Text writes everything back with CR LF. CheckEntry tells in advance whether an entry would
 * come back unchanged after Text followed by Load.
 */
#include "IniImage.h"

namespace {

// Lower-cases ASCII letters only; bytes from 128 on stay as they are, so lookups ignore only ASCII
// case differences.
std::string Fold(const std::string& s)
{
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Blanks and control characters (NUL included) at both ends go.
std::string Trim(const char* begin, const char* end)
{
    // The unsigned cast keeps bytes from 128 on, which are negative as char, from being trimmed as
    // blanks.
    while (begin < end && static_cast<unsigned char>(*begin) <= ' ')
        ++begin;
    while (end > begin && static_cast<unsigned char>(end[-1]) <= ' ')
        --end;
    return std::string(begin, end);
}

// The reader splits lines at CR and LF and trims every name and value.
bool ReadsBackWhole(const std::string& s)
{
    if (s.find_first_of("\r\n") != std::string::npos)
        return false;
    return s.empty() || (static_cast<unsigned char>(s.front()) > ' ' && static_cast<unsigned char>(s.back()) > ' ');
}

}  // namespace

std::size_t TIniImage::AddSection(const std::string& name)
{
    // A repeated header makes a new section; the index now points at it, so the later one wins
    // every lookup.
    sections_.push_back(Section{name, {}, {}});
    std::size_t index = sections_.size() - 1;
    lastSection_[Fold(name)] = index;
    return index;
}

void TIniImage::AddLine(Section& s, Line line)
{
    // Only lines with "=" are indexed, each overwriting the entry of an earlier line with the same
    // folded name.
    if (line.hasEquals)
        s.lastKey[Fold(line.name)] = s.lines.size();
    s.lines.push_back(std::move(line));
}

void TIniImage::Load(const std::string& bytes)
{
    sections_.clear();
    lastSection_.clear();
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    bool inSection = false;
    while (p < end) {
        const char* lineEnd = p;
        while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n')
            ++lineEnd;
        std::string text = Trim(p, lineEnd);
        p = lineEnd;
        // CR LF counts as one line break; a lone CR or LF ends a line too, and the empty line
        // between two CRs is skipped below.
        if (p < end && *p == '\r') {
            ++p;
            if (p < end && *p == '\n')
                ++p;
        } else if (p < end) {
            ++p;  // LF
        }

        // Empty lines and comment lines are dropped, so Text never gives them back.
        if (text.empty() || text[0] == ';')
            continue;
        // A line of at least two characters within brackets is a header; "[]" makes a section with
        // an empty name.
        if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
            AddSection(Trim(text.data() + 1, text.data() + text.size() - 1));
            inSection = true;
            continue;
        }
        if (!inSection)
            continue;  // lines before the first header belong to nothing
        Line line;
        // The first "=" splits the line, so "a = b=c" gives name "a", value "b=c" and text
        // "a=b=c".
        std::size_t eq = text.find('=');
        if (eq != std::string::npos) {
            line.hasEquals = true;
            line.name = Trim(text.data(), text.data() + eq);
            line.value = Trim(text.data() + eq + 1, text.data() + text.size());
            // Written back in the writer's own form, without the blanks around "=".
            text = line.name + "=" + line.value;
        }
        line.text = std::move(text);
        AddLine(sections_.back(), std::move(line));
    }
}

std::vector<std::string> TIniImage::SectionNames() const
{
    std::vector<std::string> names;
    names.reserve(sections_.size());
    for (const Section& s : sections_)
        names.push_back(s.name);
    return names;
}

long TIniImage::FindSection(const std::string& section) const
{
    auto it = lastSection_.find(Fold(section));
    return it == lastSection_.end() ? -1 : static_cast<long>(it->second);
}

std::vector<std::string> TIniImage::KeyNames(long index) const
{
    std::vector<std::string> names;
    if (index < 0)
        return names;
    const Section& s = sections_[static_cast<std::size_t>(index)];
    names.reserve(s.lines.size());
    for (const Line& line : s.lines)
        names.push_back(line.name);
    return names;
}

std::size_t TIniImage::KeyCount(long index) const
{
    return index < 0 ? 0 : sections_[static_cast<std::size_t>(index)].lines.size();
}

std::size_t TIniImage::KeysAsRead() const
{
    std::size_t keys = 0;
    // Each header counts the lines of the last section with its name: two [A] sections of 2 and 3
    // lines give 3 + 3 = 6.
    for (const Section& s : sections_)
        keys += KeyCount(FindSection(s.name));
    return keys;
}

std::string TIniImage::ReadString(long index, const std::string& key, const std::string& def) const
{
    if (index < 0)
        return def;
    const Section& s = sections_[static_cast<std::size_t>(index)];
    auto it = s.lastKey.find(Fold(key));
    return it == s.lastKey.end() ? def : s.lines[it->second].value;
}

std::string TIniImage::ReadString(const std::string& section, const std::string& key, const std::string& def) const
{
    return ReadString(FindSection(section), key, def);
}

void TIniImage::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    long found = FindSection(section);
    // The reference is taken after AddSection's push_back, so a reallocation there cannot leave it
    // dangling.
    Section& s = sections_[found < 0 ? AddSection(section) : static_cast<std::size_t>(found)];
    Line line{key + "=" + value, key, value, true};
    auto it = s.lastKey.find(Fold(key));
    // An existing key keeps its position and its lastKey entry stays valid; the new text is not
    // trimmed.
    if (it != s.lastKey.end())
        s.lines[it->second] = std::move(line);
    else
        AddLine(s, std::move(line));
}

std::string TIniImage::Text() const
{
    std::string out;
    for (const Section& s : sections_) {
        out += '[';
        out += s.name;
        out += "]\r\n";
        for (const Line& line : s.lines) {
            out += line.text;
            out += "\r\n";
        }
        out += "\r\n";
    }
    return out;
}

TIniImage::Unstorable TIniImage::CheckEntry(const std::string& section, const std::string& key,
                                            const std::string& value)
{
    // The checks run over section, key and value in turn, so only the first unstorable field is
    // reported.
    if (!ReadsBackWhole(section))
        return Unstorable::SectionName;
    if (!ReadsBackWhole(key) || key.find('=') != std::string::npos || (!key.empty() && key.front() == ';'))
        return Unstorable::KeyName;
    if (!ReadsBackWhole(value))
        return Unstorable::Value;
    // Key "[a" with value "b]" writes the line "[a=b]", which Load would read back as a header.
    if (!key.empty() && key.front() == '[' && !value.empty() && value.back() == ']')
        return Unstorable::KeyName;
    return Unstorable::None;
}
