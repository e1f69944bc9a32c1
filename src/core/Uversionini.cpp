/*
 * Reads a manifest file into a TIniImage, then either copies it into another file with every text
 * enciphered or deciphered (EncryptIni, DecryptIni), or converts it once into the plain table in
 * data and closes the image (LoadToMem). The lookups and edits then work only on data;
 * WriteFromMem turns data back into a fresh image and writes it. Every write passes through
 * StoreEntry, which refuses a text the file would not give back, and WriteOut, which checks the
 * size limits and replaces the file as a whole. Lookups by name go through two mutable caches that
 * check themselves against the table on each use.
 */
#include "Uversionini.h"

#include <iterator>
#include <stdexcept>
#include <utility>

#include "Files.h"
#include "Guard.h"
#include "LastError.h"
#include "MessageBox.h"

namespace {

// The default given to ReadString for a key name that KeyNames listed for the same section.
const char kNotFound[] = "ERROR";

// The nine item keys and the record field each one fills, in the order sections are written.
struct ItemKey {
    const char* prefix;
    std::string TFileItem::*field;
};
// The order must match ItemKeyNames: GetFileItem and SetFileItem pair field f with names[f].
const ItemKey kItemKeys[] = {
    {"name", &TFileItem::name},
    {"location", &TFileItem::location},
    {"filename", &TFileItem::filename},
    {"type", &TFileItem::typename_},
    {"cmdifexe", &TFileItem::cmdifexe},
    {"runfileafterinstall", &TFileItem::runfileafterinstall},
    {"runfileafterinstallcmd", &TFileItem::runfileafterinstallcmd},
    {"size", &TFileItem::size},
    {"hash", &TFileItem::hash},
};

// For itemidx 3 this gives "name3", "location3", … "hash3", in kItemKeys order.
std::vector<std::string> ItemKeyNames(std::int32_t itemidx)
{
    std::vector<std::string> names;
    for (const ItemKey& item : kItemKeys)
        names.push_back(item.prefix + std::to_string(itemidx));
    return names;
}

// Returned rather than thrown, so that TooLarge can close the image before throwing it.
std::runtime_error TooLargeError(const std::string& filename)
{
    return std::runtime_error("The ini file you specified is too large! (" + filename + ")");
}

[[noreturn]] void CannotOpenNew(const std::string& filename)
{
    ShowMessage("Unable to open the new ini file you specified! (" + filename + ")");
    throw EAbort();
}

// The output file's present contents, which a copy merges with.
TIniImage OpenOutput(const std::string& filename)
{
    // A missing output file merges with nothing; an existing one that cannot be read, including
    // one longer than kMaxFileBytes, aborts before anything is written.
    TIniImage image;
    if (win::FileExists(filename)) {
        std::string bytes;
        if (!win::ReadWholeFile(filename, bytes, TVersionIni::kMaxFileBytes))
            CannotOpenNew(filename);
        image.Load(bytes);
    }
    return image;
}

// A name as a message shows it: control characters spelled out, so a line break is visible.
std::string Shown(const std::string& text)
{
    // For example, a name holding 'a', a line break, 'b' and byte 0x01 is shown as "a\nb\x01" with
    // its quotes.
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (u < ' ' || u == 0x7F)
            out += std::string("\\x") + kHex[u >> 4] + kHex[u & 15];
        else
            out += c;
    }
    return out + "\"";
}

// Writes one entry into the image. A text that the file would not give back as written (it
// would read as other keys or sections, or lose characters) stops the write before anything
// reaches the disk.
void StoreEntry(TIniImage& out, const std::string& filename, const std::string& section, const std::string& key,
                const std::string& value)
{
    const char* part = nullptr;
    // Only Unstorable::None writes; each other result names the part for the message and aborts.
    switch (TIniImage::CheckEntry(section, key, value)) {
    case TIniImage::Unstorable::None:
        out.WriteString(section, key, value);
        return;
    case TIniImage::Unstorable::SectionName:
        part = "section name";
        break;
    case TIniImage::Unstorable::KeyName:
        part = "key name";
        break;
    case TIniImage::Unstorable::Value:
        part = "value";
        break;
    }
    // For example: The key name of section "S", key "a\nb" cannot be stored in the ini file you
    // specified! (out.ini)
    ShowMessage(std::string("The ") + part + " of section " + Shown(section) + ", key " + Shown(key) +
                " cannot be stored in the ini file you specified! (" + filename + ")");
    throw EAbort();
}

// A file that cannot be created or written: the error nothing in the class handles, with the
// system's reason, for the application's general error box.
[[noreturn]] void CannotCreate(const std::string& filename, win::DWORD code)
{
    throw std::runtime_error("Cannot create file \"" + filename + "\". " + SysErrorMessage(code));
}

// All or nothing: the old file stays as it was unless the whole new one is in place. A
// read-only old file stays too, as deleting it would fail; renaming over it would not.
void WriteOut(const std::string& filename, const TIniImage& image)
{
    const std::string text = image.Text();
    // Checked on the exact text to be written, so that no file is written that loading would
    // refuse.
    if (!TVersionIni::WithinLimits(text.size(), image))
        throw TooLargeError(filename);
    win::DWORD attributes = win::GetFileAttributes(filename);
    // Tested first because the atomic write could replace a read-only file; it is reported as
    // access denied, and the file stays.
    if (attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_READONLY))
        CannotCreate(filename, win::ERROR_ACCESS_DENIED);
    if (!win::WriteFileAtomic(filename, text))
        CannotCreate(filename, win::GetLastError());
}

}  // namespace

// Three outcomes: the file is loaded and its length kept; it is too long, which is only remembered
// and refused by LoadToMem or CopyInto; or it cannot be read, which shows a message and drops the
// image. A missing file leaves an empty image open.
TVersionIni::TVersionIni(const std::string& filename) : name(filename)
{
    ini = std::make_unique<TIniImage>();
    bool unreadable = false;
    if (win::FileExists(filename)) {
        std::string bytes;
        if (win::ReadWholeFile(filename, bytes, kMaxFileBytes)) {
            ini->Load(bytes);
            fileBytes_ = bytes.size();
        }
        else if (win::GetLastError() == win::ERROR_FILE_TOO_LARGE)
            tooLarge_ = true;
        else
            unreadable = true;
    }
    bIsOpen = true;
    bIsInMem = false;
    if (unreadable) {
        ShowMessage("Unable to open the ini file you specified! (" + filename + ")");
        CloseImage();
    }
}

TVersionIni::~TVersionIni()
{
    // An image still open means LoadToMem never ran.
    if (bIsOpen)
        CloseImage();
    if (bIsInMem)
        Reset();
}

void TVersionIni::CloseImage()
{
    ini.reset();
    // Swapping with an empty vector frees the storage too, which clear would keep.
    std::vector<std::string>().swap(sections);
    std::vector<std::string>().swap(section);
    bIsOpen = false;
}

void TVersionIni::TooLarge()
{
    CloseImage();
    throw TooLargeError(name);
}

bool TVersionIni::WithinLimits(std::size_t bytes, const TIniImage& image)
{
    return bytes <= kMaxFileBytes && image.SectionCount() <= kMaxSections && image.KeysAsRead() <= kMaxKeys;
}

void TVersionIni::CopyInto(const std::string& outfile, bool encipher)
{
    // Refused before OpenOutput reads outfile. With no open image, nothing is copied, and outfile
    // is written back with only its own contents.
    if (bIsOpen && (tooLarge_ || !WithinLimits(fileBytes_, *ini)))
        TooLarge();
    TIniImage out = OpenOutput(outfile);
    auto convert = [&](const std::string& s) { return encipher ? p.EncipherString(s) : p.DecipherString(s); };
    if (bIsOpen) {
        sections = ini->SectionNames();
        // A header repeated to the letter writes the same keys again, so each is copied once,
        // at its first place, and where names repeat once more in the order of their last
        // places: a later header whose converted name reads as the same section then still
        // sets the values it would have set last.
        std::unordered_map<std::string, std::size_t> lastPlace;
        std::vector<std::size_t> firsts;
        // For sections A, B, A: lastPlace gives A 2 and B 1, and firsts is 0, 1. Since 2 differs
        // from 3, the second loop copies B at 1 and A at 2 again, so the last header of A sets its
        // values last.
        for (std::size_t i = 0; i < sections.size(); ++i) {
            auto [it, first] = lastPlace.try_emplace(sections[i], i);
            it->second = i;
            if (first)
                firsts.push_back(i);
        }
        // Every header of one section of the image shares its converted keys.
        std::unordered_map<long, std::vector<TIniKey>> keysOf;
        std::unordered_map<std::string, std::string> convertedName;
        auto copy = [&](std::size_t i) {
            const std::string& stored = sections[i];
            // Each stored name is converted once, however often it repeats.
            auto named = convertedName.try_emplace(stored);
            if (named.second)
                named.first->second = convert(stored);
            // Headers of one name find the same image section, so its keys are read and converted
            // once and kept in keysOf.
            long index = ini->FindSection(stored);
            auto keys = keysOf.try_emplace(index);
            if (keys.second) {
                section = ini->KeyNames(index);
                for (const std::string& key : section)
                    keys.first->second.push_back(TIniKey{convert(key), convert(ini->ReadString(index, key, kNotFound))});
            }
            for (const TIniKey& k : keys.first->second)
                StoreEntry(out, outfile, named.first->second, k.name, k.value);
        };
        for (std::size_t i : firsts)
            copy(i);
        if (firsts.size() != sections.size())
            for (std::size_t i = 0; i < sections.size(); ++i)
                if (lastPlace[sections[i]] == i)
                    copy(i);
    }
    WriteOut(outfile, out);
}

void TVersionIni::EncryptIni(const std::string& outfile, const std::vector<std::string>& list)
{
    CopyInto(outfile, true);
}

void TVersionIni::DecryptIni(const std::string& outfile, const std::vector<std::string>& list)
{
    CopyInto(outfile, false);
}

void TVersionIni::LoadToMem(bool bEncrypted)
{
    if (!bIsOpen)
        return;
    // Thrown before data is touched; TooLarge also drops the image.
    if (tooLarge_ || !WithinLimits(fileBytes_, *ini))
        TooLarge();
    // Plain files pass their texts through unchanged.
    auto convert = [&](const std::string& s) { return bEncrypted ? p.DecipherString(s) : s; };
    sections = ini->SectionNames();
    std::vector<TIniSection> table(sections.size());
    // Every entry of a repeated name takes the keys of the last section of that name,
    // converted once.
    std::unordered_map<long, std::size_t> firstEntryOf;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::string& stored = sections[i];
        long index = ini->FindSection(stored);
        TIniSection& s = table[i];
        s.name = convert(stored);
        // Keyed by image index: for sections A, B, A, entry 2 finds A's index already taken by
        // entry 0 and copies entry 0's converted keys.
        auto [it, first] = firstEntryOf.try_emplace(index, i);
        if (first) {
            section = ini->KeyNames(index);
            s.key.reserve(section.size());
            for (const std::string& key : section)
                s.key.push_back(TIniKey{convert(key), convert(ini->ReadString(index, key, kNotFound))});
        } else {
            s.key = table[it->second].key;
        }
        s.n = static_cast<std::uint32_t>(s.key.size());
    }
    data.section = std::move(table);
    data.n = static_cast<std::uint32_t>(data.section.size());
    // Both caches point into the old table, so they are emptied along with it.
    keyIndex_.clear();
    sectionIndex_ = SectionIndex();
    bIsInMem = true;
    // From here on bIsOpen is false, so a later CopyInto copies nothing from this file.
    CloseImage();
}

const std::vector<std::size_t>& TVersionIni::SectionsNamed(const std::string& sectionName) const
{
    static const std::vector<std::size_t> kNone;
    SectionIndex& index = sectionIndex_;
    for (int pass = 0; pass < 2; ++pass) {
        // The pointer and count catch a table that moved or changed size. A table of the same size
        // assigned in place passes this test, so the name check below forces the rebuild in pass
        // 1.
        if (pass == 1 || index.sections != data.section.data() || index.count != data.section.size()) {
            index.byName.clear();
            for (std::size_t i = 0; i < data.section.size(); ++i)
                index.byName[data.section[i].name].push_back(i);
            index.sections = data.section.data();
            index.count = data.section.size();
        }
        auto it = index.byName.find(sectionName);
        if (it == index.byName.end())
            return kNone;
        // A table assigned over the old one in place may hold other names at the same places.
        bool current = true;
        for (std::size_t i : it->second)
            current = current && data.section[i].name == sectionName;
        if (current)
            return it->second;
    }
    return kNone;
}

// The first key of that name, searching entries in table order; a miss gives an empty string,
// which looks the same as an empty value.
std::string TVersionIni::GetKey(const std::string& section, const std::string& key) const
{
    for (std::size_t i : SectionsNamed(section))
        for (const TIniKey& k : data.section[i].key)
            if (k.name == key)
                return k.value;
    return {};
}

// Changes only the first match; a missing key is not added.
void TVersionIni::SetKey(const std::string& section, const std::string& key, const std::string& value)
{
    for (std::size_t i : SectionsNamed(section))
        for (TIniKey& k : data.section[i].key)
            if (k.name == key) {
                k.value = value;
                return;
            }
}

void TVersionIni::AddKey(const std::string& section, const std::string& key, const std::string& value)
{
    // Key lists are about to grow, so every key cache is dropped.
    keyIndex_.clear();
    const std::vector<std::size_t>& named = SectionsNamed(section);
    // The key is added to each entry of that name; the new section below is made only when there
    // is none.
    for (std::size_t i : named) {
        TIniSection& s = data.section[i];
        s.key.push_back(TIniKey{key, value});
        s.n = static_cast<std::uint32_t>(s.key.size());
    }
    if (named.empty()) {
        // SectionsNamed has just made the index current, so adding this one entry keeps it right.
        data.section.push_back(TIniSection{section, {TIniKey{key, value}}, 1});
        data.n = static_cast<std::uint32_t>(data.section.size());
        // Kept up to date, so that adding sections one by one does not index the table anew each time.
        sectionIndex_.byName[section].push_back(data.section.size() - 1);
        sectionIndex_.sections = data.section.data();
        sectionIndex_.count = data.section.size();
    }
}

bool TVersionIni::SectionExists(const std::string& section) const { return !SectionsNamed(section).empty(); }

TIniImage TVersionIni::TableImage(const std::string& filename, bool bEncrypt) const
{
    // A fresh image: the old file is replaced as a whole, never merged.
    TIniImage out;
    for (const TIniSection& s : data.section)
        for (const TIniKey& k : s.key) {
            // Name, key and value are each enciphered on their own, so each must pass StoreEntry
            // in its enciphered form.
            if (bEncrypt)
                StoreEntry(out, filename, p.EncipherString(s.name), p.EncipherString(k.name), p.EncipherString(k.value));
            else
                StoreEntry(out, filename, s.name, k.name, k.value);
        }
    return out;
}

void TVersionIni::WriteFromMem(const std::string& filename, bool bEncrypt)
{
    WriteOut(filename, TableImage(filename, bEncrypt));
}

void TVersionIni::CheckWritable(const std::string& filename, bool bEncrypt) const
{
    const TIniImage out = TableImage(filename, bEncrypt);
    if (!WithinLimits(out.Text().size(), out))
        throw TooLargeError(filename);
}

std::unique_ptr<TVersionIni> TVersionIni::CopyOfTable() const
{
    // Built with the private constructor, so there is no image (bIsOpen false) and the caches
    // start empty.
    std::unique_ptr<TVersionIni> copy(new TVersionIni());
    copy->name = name;
    copy->data = data;
    copy->bIsInMem = true;
    return copy;
}

void TVersionIni::CheckSubsOf(const std::string& subof)
{
    // Starts at 1, so the first entry is never marked; the lookups go by name and so reach the
    // first entry of a repeated name.
    for (std::size_t i = 1; i < data.section.size(); ++i) {
        std::string sectionName = data.section[i].name;
        if (GetKey(sectionName, "subof") == subof)
            SetKey(sectionName, "ischecked", "true");
    }
}

bool TVersionIni::AllSubsInstalled(const std::string& mainname)
{
    bool result = true;
    // The number of sections so far whose subof is "0". For mains Base, then Extra, mainname Extra
    // has mainCount 1 when reached, so its subs are those with subof "2".
    int mainCount = 0;
    for (std::size_t i = 0; i < data.section.size(); ++i) {
        std::string sectionName = data.section[i].name;
        if (sectionName == mainname && GetKey(sectionName, "subof") == "0") {
            std::string ordinal = std::to_string(mainCount + 1);
            for (std::size_t j = 0; j < data.section.size(); ++j) {
                std::string sub = data.section[j].name;
                if (GetKey(sub, "subof") != ordinal)
                    continue;
                // A message is shown for each missing sub, and all of them are checked before
                // returning.
                if (GetKey(sub, "location") == "www" || GetKey(sub, "isinstalled") == "false") {
                    ShowMessage(sub + " is not installed");
                    result = false;
                }
            }
        }
        if (GetKey(sectionName, "subof") == "0")
            ++mainCount;
    }
    return result;
}

const TIniKey* TVersionIni::LastKeyNamed(std::size_t i, const std::string& keyName) const
{
    const TIniSection& s = data.section[i];
    // Resized to the table on each call, so the cache entries follow the entries of data.section.
    if (keyIndex_.size() != data.section.size())
        keyIndex_.resize(data.section.size());
    KeyIndex& index = keyIndex_[i];
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1 || index.keys != s.key.data() || index.count != s.key.size()) {
            index.last.clear();
            for (std::size_t k = 0; k < s.key.size(); ++k)
                index.last[s.key[k].name] = k;
            index.keys = s.key.data();
            index.count = s.key.size();
        }
        auto it = index.last.find(keyName);
        if (it == index.last.end())
            return nullptr;
        // A key list of the same size assigned in place fails this check, and pass 1 rebuilds.
        if (s.key[it->second].name == keyName)
            return &s.key[it->second];
    }
    return nullptr;
}

TFileItem TVersionIni::GetFileItem(const std::string& sectionname, std::int32_t itemidx) const
{
    TFileItem r;
    // size is "0" when no key sets it; the other fields stay empty.
    r.size = "0";
    std::vector<std::string> names = ItemKeyNames(itemidx);
    // The last match wins, across repeated keys and across sections of the same name.
    for (std::size_t i : SectionsNamed(sectionname)) {
        // Each later section of the name overwrites what the earlier ones set.
        for (std::size_t f = 0; f < std::size(kItemKeys); ++f)
            if (const TIniKey* k = LastKeyNamed(i, names[f]))
                r.*kItemKeys[f].field = k->value;
    }
    return r;
}

std::int32_t TVersionIni::GetNumFileItems(const std::string& sectionname) const
{
    std::int32_t count = 0;
    // Counts name0, name1, … only as they appear in order: keys name1, name0 give 1, since name1
    // is passed before count reaches 1. The count carries on across sections of the same name.
    for (std::size_t i : SectionsNamed(sectionname)) {
        for (const TIniKey& k : data.section[i].key)
            if (k.name == "name" + std::to_string(count))
                ++count;
    }
    return count;
}

void TVersionIni::SetFileItem(const std::string& sectionname, std::int32_t itemidx, const TFileItem& r)
{
    std::vector<std::string> names = ItemKeyNames(itemidx);
    for (std::size_t i : SectionsNamed(sectionname)) {
        // Every matching key is set, repeated ones and those in every section of the name; keys
        // that are missing are not added.
        for (TIniKey& k : data.section[i].key)
            for (std::size_t f = 0; f < std::size(kItemKeys); ++f)
                if (k.name == names[f])
                    k.value = r.*kItemKeys[f].field;
    }
}

void TVersionIni::Reset()
{
    keyIndex_.clear();
    sectionIndex_ = SectionIndex();
    for (TIniSection& s : data.section) {
        s.key.clear();
        s.n = 0;
        s.name.clear();
    }
    data.section.clear();
    data.n = 0;
}

void TVersionIni::PrintToStrings(std::vector<std::string>& strings) const
{
    // Prints the stored counts n, which are kept equal to the vector sizes.
    strings.push_back(std::to_string(data.n) + " sections");
    for (const TIniSection& s : data.section) {
        strings.push_back("Section name: " + s.name);
        strings.push_back(std::to_string(s.n) + " keys");
        for (const TIniKey& k : s.key)
            strings.push_back(k.name + " = " + k.value);
    }
}
