// Choosing updates in the online list, and handing downloaded updates over to the installer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class TVersionIni;

// One line of the online list: enabled while its update is not downloaded yet.
struct OnlineLine {
    bool enabled = true;
    bool checked = false;
};

// After line k was toggled: its section's ischecked follows its box; with a numversion above 0,
// checking also checks the enabled lines above it with a smaller positive numversion, and
// unchecking unchecks the enabled lines below it with a greater one. A numversion that is no
// integer stops the rule where it is read (EConvertError), with the lines changed so far kept.
void ApplySelectionRule(TVersionIni& online, std::vector<OnlineLine>& lines, std::size_t k);

// Whether any line is enabled and checked (the Download button's state).
bool AnyLineChosen(const std::vector<OnlineLine>& lines);
// The file items of the sections whose lines are enabled and checked.
std::int32_t ChosenFileItems(const TVersionIni& online, const std::vector<OnlineLine>& lines);

// Every section of downloaded that installed lacks, appended to installed in order. A
// hand-over that would give installed a file beyond what loading takes is refused whole,
// before installed changes, with the too-large error for installed's file.
void HandOverDownloaded(const TVersionIni& downloaded, TVersionIni& installed);

// Refuses, with the too-large error for file, a choice whose recording would give downloaded
// (written to file) more than loading takes; changes nothing.
void CheckChosenSectionsFit(const TVersionIni& online, const std::vector<OnlineLine>& lines,
                            const TVersionIni& downloaded, const std::string& file);
