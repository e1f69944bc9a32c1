#include "UpdateSelection.h"

#include "Guard.h"
#include "Uversionini.h"

namespace {
const std::string& SectionName(const TVersionIni& ini, std::size_t i) { return ini.data.section.at(i).name; }

std::int32_t NumVersion(const TVersionIni& ini, std::size_t i)
{
    return StrToInt(ini.GetKey(SectionName(ini, i), "numversion"));
}

void SetChecked(TVersionIni& online, std::vector<OnlineLine>& lines, std::size_t i, bool on)
{
    lines[i].checked = on;
    online.SetKey(SectionName(online, i), "ischecked", on ? "true" : "false");
}
}  // namespace

void ApplySelectionRule(TVersionIni& online, std::vector<OnlineLine>& lines, std::size_t k)
{
    const std::int32_t n = NumVersion(online, k);
    const bool on = lines[k].checked;
    SetChecked(online, lines, k, on);
    if (n <= 0)
        return;
    for (std::size_t i = 0; i < lines.size() && i < online.data.section.size(); ++i) {
        if (!lines[i].enabled || (on ? i >= k : i <= k))
            continue;
        const std::int32_t other = NumVersion(online, i);
        if (on && other > 0 && other < n)
            SetChecked(online, lines, i, true);
        else if (!on && other > n)
            SetChecked(online, lines, i, false);
    }
}

bool AnyLineChosen(const std::vector<OnlineLine>& lines)
{
    for (const OnlineLine& line : lines)
        if (line.enabled && line.checked)
            return true;
    return false;
}

std::int32_t ChosenFileItems(const TVersionIni& online, const std::vector<OnlineLine>& lines)
{
    std::int32_t total = 0;
    for (std::size_t i = 0; i < lines.size() && i < online.data.section.size(); ++i)
        if (lines[i].enabled && lines[i].checked)
            total += online.GetNumFileItems(SectionName(online, i));
    return total;
}

void CopyUpdateSection(const TVersionIni& from, const std::string& name, TVersionIni& to)
{
    for (const char* key : {"version", "numversion", "date", "ischecked", "isoptional", "isinstalled"})
        to.AddKey(name, key, from.GetKey(name, key));
    const std::int32_t items = from.GetNumFileItems(name);
    for (std::int32_t j = 0; j < items; ++j) {
        const TFileItem item = from.GetFileItem(name, j);
        const std::string n = std::to_string(j);
        to.AddKey(name, "name" + n, item.name);
        to.AddKey(name, "location" + n, "HDD");
        to.AddKey(name, "filename" + n, item.filename);
        to.AddKey(name, "type" + n, item.typename_);
        to.AddKey(name, "cmdifexe" + n, item.cmdifexe);
        to.AddKey(name, "runfileafterinstall" + n, item.runfileafterinstall);
        to.AddKey(name, "runfileafterinstallcmd" + n, item.runfileafterinstallcmd);
        to.AddKey(name, "size" + n, item.size);
        to.AddKey(name, "hash" + n, item.hash);
    }
}

void HandOverDownloaded(const TVersionIni& downloaded, TVersionIni& installed)
{
    for (const TIniSection& section : downloaded.data.section)
        if (!installed.SectionExists(section.name))
            CopyUpdateSection(downloaded, section.name, installed);
}
