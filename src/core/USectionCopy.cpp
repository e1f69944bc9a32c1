/*
 * Copies one manifest section into another through AddKey: first six fixed keys, then every file
 * item under indexed key names. The value is empty wherever `from` has none, except for the
 * location.
 */
#include "USectionCopy.h"

#include "Uversionini.h"

void AddSectionCopy(const TVersionIni& from, const std::string& section, TVersionIni& to)
{
    for (const char* key : {"version", "numversion", "date", "ischecked", "isoptional", "isinstalled"})
        to.AddKey(section, key, from.GetKey(section, key));
    // Items run from 0 to n-1, so their keys read name0, hash0, name1, and so on.
    std::int32_t n = from.GetNumFileItems(section);
    for (std::int32_t j = 0; j < n; ++j) {
        TFileItem item = from.GetFileItem(section, j);
        std::string i = std::to_string(j);
        to.AddKey(section, "name" + i, item.name);
        // Written as "HDD" whatever location the source item gives.
        to.AddKey(section, "location" + i, "HDD");
        to.AddKey(section, "filename" + i, item.filename);
        to.AddKey(section, "type" + i, item.typename_);
        to.AddKey(section, "cmdifexe" + i, item.cmdifexe);
        to.AddKey(section, "runfileafterinstall" + i, item.runfileafterinstall);
        to.AddKey(section, "runfileafterinstallcmd" + i, item.runfileafterinstallcmd);
        to.AddKey(section, "size" + i, item.size);
        to.AddKey(section, "hash" + i, item.hash);
    }
}
