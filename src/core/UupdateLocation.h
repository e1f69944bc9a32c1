// Where an update file is taken from: the product disc in the CD/DVD drives, the data folder.
#pragma once
#include <string>

// The root ("D:\") of the first drive, from A to Z, that is a CD-ROM drive holding the base
// product's disc (volume label "Orbis 3-7"); empty when none does.
std::string FindProductDiscDrive();

// Whether the item's file can be reached at its location ("www", "HDD", "CD"); when it
// cannot, the user is told why in a message box and the result is false.
bool CheckUpdateFileLocation(const std::string& fileName, const std::string& location);
