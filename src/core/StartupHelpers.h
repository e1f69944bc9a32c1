// Small operations of start-up that other pages use too: Program Files lookup and splitting.
#pragma once
#include <QByteArrayView>
#include <QString>
#include <string>
#include <vector>

// The Program Files folder from the registry; on any failure a warning and "C:\Program Files".
std::string GetProgramFilesDir();
// The same value read silently: false (the last error set) when the key or the value is
// missing, empty or no text.
bool ReadProgramFilesDir(std::string& folder);
// "C:\Program Files", what Setup takes when the registry names none.
std::string DefaultProgramFilesDir();

// The lines of an 8-bit text file: CR LF, LF and CR end a line; a final line end adds no line.
std::vector<std::string> SplitTextLines(const std::string& bytes);

// Appends the non-empty tokens of text between delimiters to list (not cleared first).
void SplitString(std::vector<std::string>& list, const std::string& text, char delimiter);

// "name,url[,...]": the first two non-empty comma-separated fields.
void SplitServerLine(const std::string& line, std::string& name, std::string& url);

// "scheme://host/a/b/": host "host", path "a/b/" (empty when nothing follows the host).
void SplitUrlHostPath(const std::string& url, std::string& host, std::string& path);

// True when every UTF-16 unit is printable ASCII (32 to 126); otherwise false with the
// 1-based position and the unit of the first one that is not.
bool FindNonAsciiChar(const std::u16string& text, int& position, char16_t& character);

// Windows-1252, the code page of the product's Windows origin. The five bytes it leaves
// undefined map to the C1 control of the same value, as Windows itself converts them.
QString DecodeCp1252(QByteArrayView bytes);

// 8-bit text from the setup folder (a setup.cfg text, a plain-text licence): UTF-8 when it is
// valid UTF-8, else Windows-1252.
QString DecodeSetupText(QByteArrayView bytes);
