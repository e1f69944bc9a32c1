// Update files in the data folder: the file check, the resume rule and the size text.
#pragma once
#include <cstdint>
#include <string>

#include "Files.h"

// What a file of the data folder that the updates page writes or deletes is: an update file
// named by a manifest, or the file of one of the two manifests named by setup.cfg.
enum class DataFileRole { UpdateFile, DownloadedManifest, OnlineManifest };
// Why such a name is refused, as "The file name "..." is refused: ..." (the name as
// NameInMessage shows it), or empty when it is not: it must be one plain name, and must not
// name another of the files Setup keeps in the data folder (setup.cfg, license.txt,
// maintenance.txt, the two manifests), which a download or a deletion would replace.
std::string DataFileNameRefusal(const std::string& name, DataFileRole role = DataFileRole::UpdateFile);

// As above for an update file, then whether its size and hash can ever match, so that a file
// that never would is neither deleted nor fetched: the size must be a whole number of bytes
// from 0 to 2147483647 ("The size "..." of the file "..." is refused: ..."), the hash 32
// upper-case hexadecimal digits, as FileMatches compares it ("The hash "..." of the file "..."
// is refused: ...").
std::string UpdateItemRefusal(const std::string& filename, const std::string& size, const std::string& hash);

// Size of a local file in bytes; -1 when there is no file at the path.
std::int64_t LocalFileSize(const std::string& path);

// The file exists, has exactly the expected size and its MD5 text equals the expected hash
// (case-sensitive). Hashes only when the size matches, and not at all when the file is still
// as a transfer of this program wrote it (see RememberWrittenFile). Throws when the file
// cannot be read.
bool FileMatches(const std::string& path, std::int32_t expectedSize, const std::string& expectedHash);

// A transfer that wrote a file whole from its first byte hands over the MD5 text of what it
// wrote, with the identity of the file it wrote (taken on its descriptor); the check right
// after it then need not read the file again. The digest counts only while the file stays
// exactly as it was (RememberDigest).
void RememberWrittenFile(const win::FileIdentity& identity, const std::string& md5Hex);
// A transfer about to write into the file: what was remembered of it no longer holds.
void ForgetWrittenFile(const std::string& path);

// A partial file larger than this is resumed, this far back from its end.
constexpr std::int64_t ResumeMinimumSize = 550000;
constexpr std::int64_t ResumeOverlap = 524288;
// Where a transfer resumes a local file of fileSize bytes (-1: no file), or -1 to start over.
std::int64_t ResumePosition(std::int64_t fileSize, std::int32_t expectedSize);

// "1023 bytes", "1.00 KB", "1024.00 MB": the progress line's size text.
std::string FormatSize(std::int32_t n);
std::string FormatSize(std::int64_t n, char decimalSeparator);

// KB/s from the bytes of one second, rounded to the nearest integer, a tie to the even one.
std::int32_t SpeedFromBytes(std::int32_t bytesThisSecond);
