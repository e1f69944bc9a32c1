// File-open dialog: filter, initial folder and options; tests answer it instead of a user.
#pragma once
#include <functional>
#include <string>
#include <vector>

class QWidget;

struct TOpenOptions {
    bool allowMultiSelect = false;
    bool pathMustExist = false;
    bool fileMustExist = false;
    bool hideReadOnly = false;
    bool enableSizing = false;
};

class TOpenDialog {
public:
    std::string Filter;      // description "|" pattern, e.g. "xvp files|*.xvp"
    std::string InitialDir;  // Windows path
    TOpenOptions Options;
    std::vector<std::string> Files;  // Windows paths of the picked files, in the dialog's order

    // Shows the dialog; false when the user cancels (Files is then empty).
    bool Execute(QWidget* parent);
};

// A responder picks instead of a user: it sees the dialog as set up and fills the files;
// returning false is Cancel.
using OpenDialogResponder = std::function<bool(const TOpenDialog& dialog, std::vector<std::string>& files)>;
void SetOpenDialogResponder(OpenDialogResponder responder);
void ClearOpenDialogResponder();
