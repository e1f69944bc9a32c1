// Copying a manifest section into another manifest with the keys the installer keeps.
#pragma once
#include <string>

class TVersionIni;

// Appends to `to` with AddKey, in this order: version, numversion, date, ischecked, isoptional,
// isinstalled, then for every file item j name<j> ... hash<j>, each with the value `from` gives
// (empty when missing), except location<j>, which is always "HDD". No other key is copied.
void AddSectionCopy(const TVersionIni& from, const std::string& section, TVersionIni& to);
