#include "UupdateLocation.h"

#include "Files.h"
#include "MessageBox.h"
#include "SetupState.h"

namespace {
const char* const ProductDiscLabel = "Orbis 3-7";
constexpr unsigned SEM_FAILCRITICALERRORS = 0x0001;
}  // namespace

std::string FindProductDiscDrive()
{
    std::string result;
    for (char letter = 'A'; letter <= 'Z' && result.empty(); ++letter) {
        std::string root = std::string(1, letter) + ":\\";
        // An empty drive must not ask the user to insert a disc.
        unsigned oldMode = win::SetErrorMode(SEM_FAILCRITICALERRORS);
        unsigned type = win::GetDriveType(root);
        win::SetErrorMode(oldMode);
        if (type != win::DRIVE_CDROM)
            continue;
        std::string label(64, ' ');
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
        if (win::FileExists(DataDir + fileName))
            return true;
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
        if (win::FileExists(root + "ofa\\" + fileName))
            return true;
        ShowMessage(fileName + " " +
                    "The file could not be found on your product CD. Please make sure the disc is not damaged.");
        return false;
    }
    ShowMessage(fileName + " " + "The location of the file is unknown. Setup can not continue.");
    return false;
}
