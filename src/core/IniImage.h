// Ini file image: a manifest file held in memory as ordered sections of lines.
#pragma once
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

// Names are looked up without regard to ASCII letter case; when a name occurs more than once,
// the last occurrence is the one found. The indexes keep lookups cheap on large files.
class TIniImage {
public:
    // Replaces the image by the text of a file: lines end at CR LF, LF or CR; every byte,
    // NUL included, is an ordinary character.
    void Load(const std::string& bytes);

    // The section names, one per header, in file order.
    std::vector<std::string> SectionNames() const;
    // Index of the last section of that name, or -1.
    long FindSection(const std::string& section) const;
    // Key names of a section in line order; a line without "=" gives an empty name.
    std::vector<std::string> KeyNames(long index) const;
    // How many lines that section has (its KeyNames' count).
    std::size_t KeyCount(long index) const;
    // What a reader's table gets from this image: a section per header, and for each header
    // the lines of the last section of its name.
    std::size_t SectionCount() const { return sections_.size(); }
    std::size_t KeysAsRead() const;
    // Value of the last line of the section whose key name matches, else the default.
    std::string ReadString(long index, const std::string& key, const std::string& def) const;
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;

    // Replaces the key's line in place, or appends it to the section; a missing section is
    // appended at the end.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);

    // The file text: per section its header, its lines and one empty line, each ending in CR LF.
    std::string Text() const;

    // Which text of an entry the file would not give back as written: one holding a line
    // break or beginning or ending with a blank or control character, a key name holding "="
    // or beginning with ";", or a key name beginning with "[" whose line would end in "]" and
    // read as a header.
    enum class Unstorable { None, SectionName, KeyName, Value };
    static Unstorable CheckEntry(const std::string& section, const std::string& key, const std::string& value);

private:
    struct Line {
        std::string text;   // as written out
        std::string name;   // key name, trimmed; empty for a line without "="
        std::string value;  // text after the first "=", trimmed
        bool hasEquals = false;
    };
    struct Section {
        std::string name;
        std::vector<Line> lines;
        std::unordered_map<std::string, std::size_t> lastKey;  // folded key name -> last line
    };

    std::size_t AddSection(const std::string& name);
    void AddLine(Section& s, Line line);

    std::vector<Section> sections_;
    std::unordered_map<std::string, std::size_t> lastSection_;  // folded name -> last section
};
