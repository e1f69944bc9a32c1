/*
 * Keeps the online list's boxes and the online manifest's ischecked keys in step, with line i
 * standing for section i; loops over both stop at the shorter. ApplySelectionRule spreads a toggle
 * by numversion. HandOverDownloaded and CheckChosenSectionsFit first add the sections to a copy of
 * the table and let CheckWritable throw before any real table changes.
 */
#include "UpdateSelection.h"

#include <memory>

#include "Guard.h"
#include "USectionCopy.h"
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
    // A numversion of 0 or below orders nothing: only line k changes.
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

namespace {
void AddMissingSections(const TVersionIni& downloaded, TVersionIni& installed)
{
    // A section whose name installed already has is kept as installed has it, not replaced.
    for (const TIniSection& section : downloaded.data.section)
        if (!installed.SectionExists(section.name))
            AddSectionCopy(downloaded, section.name, installed);
}
}  // namespace

void HandOverDownloaded(const TVersionIni& downloaded, TVersionIni& installed)
{
    // Tried on a copy first: the install would record these sections in installed's file.
    const std::unique_ptr<TVersionIni> after = installed.CopyOfTable();
    AddMissingSections(downloaded, *after);
    after->CheckWritable(installed.name, true);
    AddMissingSections(downloaded, installed);
}

void CheckChosenSectionsFit(const TVersionIni& online, const std::vector<OnlineLine>& lines,
                            const TVersionIni& downloaded, const std::string& file)
{
    const std::unique_ptr<TVersionIni> after = downloaded.CopyOfTable();
    // Only the copy receives the sections and it is dropped after the check, so neither online nor
    // downloaded changes.
    for (std::size_t i = 0; i < lines.size() && i < online.data.section.size(); ++i)
        if (lines[i].enabled && lines[i].checked)
            AddSectionCopy(online, SectionName(online, i), *after);
    after->CheckWritable(file, true);
}
