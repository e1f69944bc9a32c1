/*
 * Decides whether an update file can be reached at the location an item names, and tells the user
 * in a message box when it cannot. FindProductDiscDrive looks for a CD-ROM drive holding the
 * product disc. CheckUpdateFileLocation branches on "www", "HDD" or "CD". For the last two it asks
 * LookAt whether the path holds a plain file, holds nothing, or holds something unusable. Only a
 * plain file yields true.
 */
#include "UupdateLocation.h"

#include "Files.h"
#include "MessageBox.h"
#include "SetupState.h"

namespace {
const char* const ProductDiscLabel = "Orbis 3-7";
constexpr unsigned SEM_FAILCRITICALERRORS = 0x0001;

enum class Found { PlainFile, Missing, Unusable };

// What stands at the path: a plain file, nothing, or something no read may take (a pipe, a
// device, a folder, a link in the data folder), which is named in the message at once rather
// than waited on later.
Found LookAt(const std::string& path, const std::string& fileName, const std::string& where)
{
    // An empty reason means a plain file. Otherwise the attributes tell an absent path from one
    // that exists but is no plain file. That second case is reported here, so callers show their
    // own message only for Missing.
    const std::string why = win::NotPlainFileReason(path);
    if (why.empty())
        return Found::PlainFile;
    if (win::GetFileAttributes(path) == win::INVALID_FILE_ATTRIBUTES)
        return Found::Missing;
    ShowMessage("The update file \"" + fileName + "\" " + where + " cannot be used: " + why + ".");
    return Found::Unusable;
}
}  // namespace

std::string FindProductDiscDrive()
{
    std::string result;
    // The non-empty result ends the loop, so the first matching letter in A to Z order wins.
    for (char letter = 'A'; letter <= 'Z' && result.empty(); ++letter) {
        std::string root = std::string(1, letter) + ":\\";
        // An empty drive must not ask the user to insert a disc.
        unsigned oldMode = win::SetErrorMode(SEM_FAILCRITICALERRORS);
        unsigned type = win::GetDriveType(root);
        // The old error mode is put back at once, so the changed mode covers only the drive-type
        // query.
        win::SetErrorMode(oldMode);
        if (type != win::DRIVE_CDROM)
            continue;
        std::string label(64, ' ');
        // The label must equal the product label exactly; a different case or extra characters do
        // not match.
        if (win::GetVolumeLabel(root, label) && label == ProductDiscLabel)
            result = root;
    }
    return result;
}

bool CheckUpdateFileLocation(const std::string& fileName, const std::string& location)
{
    if (location == "www") {
        ShowMessage(fileName + ". " + "Error: The file could not be downloaded.");
        return false;
    }
    if (location == "HDD") {
        const Found found = LookAt(DataDir + fileName, fileName, "in the Setup's data folder");
        // A plain file gives true and an unusable entry gives false, its message already shown.
        // Only a missing file reaches the redownload message below.
        if (found != Found::Missing)
            return found == Found::PlainFile;
        ShowMessage("The following update file is missing in the Setup's data folder: \"" + fileName + "\". " +
                    "Setup will now attempt to redownload the file. Be sure your internet connection is up "
                    "before pressing OK.");
        return false;
    }
    if (location == "CD") {
        std::string root = FindProductDiscDrive();
        if (root.empty()) {
            ShowMessage(fileName + " " +
                        "The disc could not be found. Please insert the disc in one of your drives, press Back "
                        "and then Next to try again.");
            return false;
        }
        // Update files sit in the disc's "ofa" folder; for example, root "E:\" and "x.rar" give
        // "E:\ofa\x.rar".
        const Found found = LookAt(root + "ofa\\" + fileName, fileName, "on your product CD");
        if (found != Found::Missing)
            return found == Found::PlainFile;
        ShowMessage(fileName + " " +
                    "The file could not be found on your product CD. Please make sure the disc is not damaged.");
        return false;
    }
    // Any other location text, an empty one included, ends here with false.
    ShowMessage(fileName + " " + "The location of the file is unknown. Setup can not continue.");
    return false;
}
