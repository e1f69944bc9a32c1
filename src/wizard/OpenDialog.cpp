/*
 * Runs the file-open dialog through either a test's responder or a QFileDialog, returning Windows
 * paths in Files. The responder sits in a function-local static shared by Set, Clear and Execute.
 */
#include "OpenDialog.h"

#include <QFileDialog>

#include "Machine.h"

namespace {

OpenDialogResponder& Responder()
{
    static OpenDialogResponder responder;
    return responder;
}

// "description|pattern|description|pattern" as Qt's "description (pattern);;...".
QString QtFilter(const std::string& filter)
{
    const QStringList parts = QString::fromLocal8Bit(filter.c_str()).split('|');
    QStringList filters;
    // Parts are taken as description-pattern pairs, and an unpaired last part is dropped;
    // semicolons become spaces because Qt separates patterns with spaces, so "xvp
    // files|*.xvp;*.xv" gives "xvp files (*.xvp *.xv)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    return filters.join(";;");
}

bool ShowFileDialog(QWidget* parent, const TOpenDialog& dialog, std::vector<std::string>& files)
{
    QFileDialog box(parent);
    box.setAcceptMode(QFileDialog::AcceptOpen);
    box.setNameFilter(QtFilter(dialog.Filter));
    if (auto dir = win::ToHostPath(dialog.InitialDir))
        box.setDirectory(QString::fromStdString(dir->string()));
    if (dialog.Options.fileMustExist)
        box.setFileMode(dialog.Options.allowMultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    else
        box.setFileMode(QFileDialog::AnyFile);
    box.setSizeGripEnabled(dialog.Options.enableSizing);
    if (box.exec() != QDialog::Accepted)
        return false;
    for (const QString& host : box.selectedFiles()) {
        std::string path = win::ToWindowsPath(host.toStdString());
        // A path that converts to an empty string is skipped, so a dialog whose every pick fails
        // to convert reports false.
        if (!path.empty())
            files.push_back(path);
    }
    return !files.empty();
}

}  // namespace

void SetOpenDialogResponder(OpenDialogResponder responder) { Responder() = std::move(responder); }
void ClearOpenDialogResponder() { Responder() = nullptr; }

bool TOpenDialog::Execute(QWidget* parent)
{
    Files.clear();
    std::vector<std::string> picked;
    // An installed responder replaces the real dialog; Files was already cleared, so a false
    // result or no picks leave it empty.
    bool ok = Responder() ? Responder()(*this, picked) : ShowFileDialog(parent, *this, picked);
    if (!ok || picked.empty())
        return false;
    Files = std::move(picked);
    return true;
}
