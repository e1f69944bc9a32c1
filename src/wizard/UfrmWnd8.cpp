/*
 * Shows each section of InstalledManifest as one checkable line and lets the user pick which
 * sections not yet installed are to be installed, storing each pick back as the section's
 * ischecked key. FillOverview makes one line per section in manifest order, so row i stands for
 * section i; the click handler relies on this when it reads SectionName by row. Checking or
 * unchecking a line brings earlier or later update sections along by numversion, and the files of
 * every section not installed are checked again to decide whether Next is enabled. The page closes
 * with 1 for Next, 2 for Back and 0 for Cancel.
 */
#include "UfrmWnd8.h"

#include <QLabel>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QPushButton>

#include "Guard.h"
#include "PageControls.h"
#include "SetupState.h"
#include "UupdateLocation.h"
#include "Uversionini.h"

TfrmWnd8* frmWnd8 = nullptr;

namespace {

// Only the exact value "false" counts as not installed; with any other value the line is shown
// unchecked and disabled.
bool NotInstalled(const std::string& section) { return InstalledManifest->GetKey(section, "isinstalled") == "false"; }

// There is no bounds check: i must be below SectionCount, which holds for list rows because
// FillOverview makes exactly one line per section.
std::string SectionName(int i) { return InstalledManifest->data.section[static_cast<std::size_t>(i)].name; }

int SectionCount() { return static_cast<int>(InstalledManifest->data.section.size()); }

// The check state a line had after its last change: a change of anything else (its enabled
// state) is no click on its box.
constexpr int kLastCheckRole = Qt::UserRole;

// Only ItemIsEnabled is switched; the checkable and selectable flags stay, so a disabled line
// keeps its check state.
void SetLineEnabled(QListWidgetItem* line, bool enabled)
{
    line->setFlags(enabled ? line->flags() | Qt::ItemIsEnabled : line->flags() & ~Qt::ItemIsEnabled);
}

// Returns true only when the check state differs from the stored one, and stores the new one. A
// line with nothing stored reads 0, which is Qt::Unchecked, so a new unchecked line reports no
// change.
bool CheckChanged(QListWidgetItem* line)
{
    const int now = line->checkState();
    if (line->data(kLastCheckRole).toInt() == now)
        return false;
    line->setData(kLastCheckRole, now);
    return true;
}

}  // namespace

// Only items of type rar, ArchiveExt or exe are located; a section with none of them counts as
// available. The loop does not stop at the first missing item, so every item is checked.
bool SectionFilesAvailable(const std::string& section)
{
    bool available = true;
    std::int32_t n = InstalledManifest->GetNumFileItems(section);
    for (std::int32_t k = 0; k < n; ++k) {
        TFileItem item = InstalledManifest->GetFileItem(section, k);
        if (item.typename_ == "rar" || item.typename_ == ArchiveExt || item.typename_ == "exe")
            if (!CheckUpdateFileLocation(item.filename, item.location))
                available = false;
    }
    return available;
}

TfrmWnd8::TfrmWnd8()
{
    setObjectName("frmWnd8");
    AddSeparator(75);
    AddSeparator(438);
    lbl1 = Named(AddLabel("Installation Overview", 40, 100, 560, true), "lbl1");
    lbl2 = Named(AddLabel("Check or uncheck items to be installed.", 40, 132, 560), "lbl2");
    CheckListBox = Named(new QListWidget(this), "CheckListBox");
    CheckListBox->setGeometry(40, 160, 560, 238);
    CheckListBox->setSelectionMode(QAbstractItemView::SingleSelection);
    lbl3 = Named(AddLabel("Press Next to begin the installation process.", 40, 410, 560), "lbl3");
    btnBack = Named(AddButton("< Back", 380), "btnBack");
    btnNext = Named(AddButton("Next >", 465), "btnNext");
    btnCancel = Named(AddButton("Cancel", 550), "btnCancel");

    setTabOrder(CheckListBox, btnBack);
    setTabOrder(btnBack, btnNext);
    setTabOrder(btnNext, btnCancel);

    // itemChanged comes for flag changes as well as check changes. CheckChanged lets only a new
    // check state through, and settingLines_ keeps the page's own SetLineChecked calls from
    // running the click handler again.
    connect(CheckListBox, &QListWidget::itemChanged, this, [this](QListWidgetItem* line) {
        if (!settingLines_ && CheckChanged(line))
            Guarded([this, line] { CheckListBoxClickCheck(CheckListBox->row(line)); });
    });
    connect(btnNext, &QPushButton::clicked, this, [this] { Guarded([this] { btnNextClick(); }); });
    connect(btnBack, &QPushButton::clicked, this, [this] { Guarded([this] { btnBackClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { Guarded([this] { btnCancelClick(); }); });
    Guarded([this] { FormCreate(); });
}

void TfrmWnd8::FormCreate()
{
    PageResult = 0;
    FillOverview();
    // Focus on the list would make a line current again.
    (btnNext->isEnabled() ? btnNext : btnBack)->setFocus();
}

void TfrmWnd8::SetLineChecked(int line, bool checked)
{
    settingLines_ = true;
    CheckListBox->item(line)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    // Recording the state here means that a later itemChanged from an enabled-state change does
    // not look like a click.
    CheckChanged(CheckListBox->item(line));
    settingLines_ = false;
}

void TfrmWnd8::FillOverview()
{
    CheckListBox->clear();
    bool available = true;
    // Without a manifest the list stays empty, no line is checked, and both Next and the list end
    // up disabled.
    const int count = InstalledManifest ? SectionCount() : 0;
    for (int i = 0; i < count; ++i) {
        const std::string section = SectionName(i);
        auto* line = new QListWidgetItem(ListLineText(section), CheckListBox);
        line->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        line->setCheckState(Qt::Unchecked);
        // Installed sections stay unchecked and disabled, and their files are not located.
        if (!NotInstalled(section)) {
            SetLineEnabled(line, false);
            continue;
        }
        if (!SectionFilesAvailable(section))
            available = false;
        SetLineEnabled(line, InstalledManifest->GetKey(section, "isoptional") == "true");
        SetLineChecked(i, InstalledManifest->GetKey(section, "ischecked") == "true");
    }
    int checked = 0;
    for (int i = 0; i < CheckListBox->count(); ++i)
        if (CheckListBox->item(i)->checkState() == Qt::Checked)
            ++checked;
    // A missing file in any section not installed, whether checked or not, or no checked line at
    // all, disables the list too, so the choice cannot be changed on this page.
    if (available && checked > 0) {
        btnNext->setEnabled(true);
    } else {
        btnNext->setEnabled(false);
        CheckListBox->setEnabled(false);
    }
    // The last line is scrolled into view, then the current row and the selection are cleared so
    // that no line shows as selected.
    if (CheckListBox->count() > 0) {
        CheckListBox->setCurrentRow(CheckListBox->count() - 1);
        CheckListBox->scrollToItem(CheckListBox->item(CheckListBox->count() - 1));
        CheckListBox->selectionModel()->clearCurrentIndex();
        CheckListBox->clearSelection();
    }
}

void TfrmWnd8::CheckListBoxClickCheck(int k)
{
    // row() gives -1 for an item that is not in the list.
    if (k < 0 || k >= CheckListBox->count() || !InstalledManifest)
        return;
    const std::string clicked = SectionName(k);
    // A numversion that is no integer ends the click here, before anything is stored.
    const int N = StrToInt(InstalledManifest->GetKey(clicked, "numversion"));
    const bool nowChecked = CheckListBox->item(k)->checkState() == Qt::Checked;
    InstalledManifest->SetKey(clicked, "ischecked", nowChecked ? "true" : "false");
    // Earlier updates come along when one is chosen; later ones go when one is given up.
    if (N > 0) {
        for (int i = 0; i < CheckListBox->count(); ++i) {
            if (i == k)
                continue;
            const std::string section = SectionName(i);
            if (nowChecked && i < k) {
                const int n = StrToInt(InstalledManifest->GetKey(section, "numversion"));
                if (n > 0 && n < N && NotInstalled(section)) {
                    SetLineChecked(i, true);
                    InstalledManifest->SetKey(section, "ischecked", "true");
                }
            } else if (!nowChecked && i > k) {
                const int n = StrToInt(InstalledManifest->GetKey(section, "numversion"));
                if (n > N && NotInstalled(section)) {
                    SetLineChecked(i, false);
                    InstalledManifest->SetKey(section, "ischecked", "false");
                }
            }
        }
    }
    // Availability is checked again; checked states stay.
    bool available = true;
    for (int i = 0; i < CheckListBox->count(); ++i) {
        const std::string section = SectionName(i);
        if (NotInstalled(section)) {
            if (!SectionFilesAvailable(section))
                available = false;
            SetLineEnabled(CheckListBox->item(i), InstalledManifest->GetKey(section, "isoptional") == "true");
        } else {
            SetLineEnabled(CheckListBox->item(i), false);
        }
    }
    // 4.
    int checked = 0;
    for (int i = 0; i < CheckListBox->count(); ++i)
        if (CheckListBox->item(i)->checkState() == Qt::Checked)
            ++checked;
    btnNext->setEnabled(checked > 0 && available);
}

void TfrmWnd8::btnNextClick() { ClosePage(1); }

void TfrmWnd8::btnBackClick()
{
    // The choices made here and on the updates page are dropped: the file is read anew.
    ReloadInstalledManifest();
    ClosePage(2);
}

void TfrmWnd8::btnCancelClick() { ClosePage(0); }
