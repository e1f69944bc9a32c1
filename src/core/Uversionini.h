// Update manifest: the file format and its in-memory table.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "IniImage.h"
#include "TextCipher.h"

// Plain texts. Names in the table need not be unique; the table compares them exactly.
struct TIniKey {
    std::string name;
    std::string value;
};

struct TIniSection {
    std::string name;
    std::vector<TIniKey> key;
    std::uint32_t n = 0;  // always key.size()
};

struct TIniSections {
    std::vector<TIniSection> section;
    std::uint32_t n = 0;  // always section.size()
};

// One file item of a section: the keys name<i> ... hash<i>.
struct TFileItem {
    std::string name;
    std::string location;
    std::string filename;
    std::string typename_;  // key type<i>
    std::string cmdifexe;
    std::string runfileafterinstall;
    std::string runfileafterinstallcmd;
    std::string size;
    std::string hash;
};

class TVersionIni {
public:
    // Opens the file image on filename; a missing file is an empty manifest.
    explicit TVersionIni(const std::string& filename);
    virtual ~TVersionIni();
    TVersionIni(const TVersionIni&) = delete;
    TVersionIni& operator=(const TVersionIni&) = delete;

    // Copy the open file into outfile, enciphered or deciphered, merged with what outfile holds.
    // An outfile that exists but cannot be read stops them with "Unable to open the new ini
    // file you specified! (outfile)". Otherwise they fail as WriteFromMem does, outfile left as
    // it was; and a source that loading would refuse is refused before outfile is read.
    void EncryptIni(const std::string& outfile, const std::vector<std::string>& list);
    void DecryptIni(const std::string& outfile, const std::vector<std::string>& list);
    // Fills data from the file image and closes it. A file beyond the limits below throws
    // "The ini file you specified is too large! (file)" and leaves the table empty.
    void LoadToMem(bool bEncrypted);

    // The most a manifest file holds, for every reader and writer of the format: loading
    // refuses more, and no writer writes more, so a file the system wrote always loads again.
    // Sections and keys are counted as a reader's table gets them (a header is a section, and
    // takes the key lines of the last section of its name).
    static constexpr std::size_t kMaxFileBytes = 64 * 1024 * 1024;
    static constexpr std::uint32_t kMaxSections = 20000;
    static constexpr std::size_t kMaxKeys = 1000000;
    static bool WithinLimits(std::size_t bytes, const TIniImage& image);

    std::string GetKey(const std::string& section, const std::string& key) const;
    void SetKey(const std::string& section, const std::string& key, const std::string& value);
    void AddKey(const std::string& section, const std::string& key, const std::string& value);
    bool SectionExists(const std::string& section) const;
    // Writes data to filename, replacing the old file only once the new one is complete. The
    // old file stays as it was when the new one would be beyond the limits (the too-large
    // error for filename), would not give a text back as written (a message, then EAbort), or
    // cannot be created or written: "Cannot create file "filename". " and the system's reason
    // (read-only, a missing folder, a full disk).
    void WriteFromMem(const std::string& filename, bool bEncrypt);
    // Refuses what WriteFromMem(filename, bEncrypt) would refuse before it touches the disk
    // (a file beyond the limits, a text the file would not give back), and writes nothing.
    void CheckWritable(const std::string& filename, bool bEncrypt) const;
    // A manifest holding a copy of this one's table and name, without a file image: changes
    // can be tried on it without touching this one.
    std::unique_ptr<TVersionIni> CopyOfTable() const;
    void CheckSubsOf(const std::string& subof);
    bool AllSubsInstalled(const std::string& mainname);
    TFileItem GetFileItem(const std::string& sectionname, std::int32_t itemidx) const;
    std::int32_t GetNumFileItems(const std::string& sectionname) const;
    void SetFileItem(const std::string& sectionname, std::int32_t itemidx, const TFileItem& r);
    void Reset();
    void PrintToStrings(std::vector<std::string>& strings) const;

    std::unique_ptr<TIniImage> ini;    // from the constructor until LoadToMem
    std::string name;
    bool bIsOpen = false;
    bool bIsInMem = false;
    std::vector<std::string> sections;  // scratch: stored section names of the image
    std::vector<std::string> section;   // scratch: stored key names of one section
    TIniSections data;
    TTextCipher p;

private:
    TVersionIni() = default;
    void CopyInto(const std::string& outfile, bool encipher);
    TIniImage TableImage(const std::string& filename, bool bEncrypt) const;
    void CloseImage();
    [[noreturn]] void TooLarge();
    bool tooLarge_ = false;      // the file was not read: it is longer than kMaxFileBytes
    std::size_t fileBytes_ = 0;  // the length of the file read into the image
    // The last key of that name in data.section[i], or null.
    const TIniKey* LastKeyNamed(std::size_t i, const std::string& keyName) const;

    // The entries of data.section of that name, in table order.
    const std::vector<std::size_t>& SectionsNamed(const std::string& sectionName) const;

    // The entries of each section name, so that a lookup by name does not walk a table of
    // thousands of sections. Built on first use, and anew once data.section has been replaced,
    // has grown or shrunk, or an entry found no longer has the name looked up.
    struct SectionIndex {
        const TIniSection* sections = nullptr;
        std::size_t count = 0;
        std::unordered_map<std::string, std::vector<std::size_t>> byName;
    };
    mutable SectionIndex sectionIndex_;

    // Where each key name last stands in a section, so that a file item is found without
    // walking a section of thousands of items once per item. Built on first use; an entry
    // whose section's key list has grown, shrunk or been replaced since is built anew, and so
    // is one that points at a key of another name.
    struct KeyIndex {
        const TIniKey* keys = nullptr;
        std::size_t count = 0;
        std::unordered_map<std::string, std::size_t> last;
    };
    mutable std::vector<KeyIndex> keyIndex_;  // one per entry of data.section
};
