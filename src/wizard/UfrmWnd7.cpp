#include "UfrmWnd7.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "Files.h"
#include "Guard.h"
#include "PageControls.h"
#include "SetupState.h"
#include "URelativeName.h"
#include "UShortcut.h"

TfrmWnd7* frmWnd7 = nullptr;

namespace {
constexpr ShortcutKind kCommonDesktop = 6;
constexpr ShortcutKind kCommonPrograms = 7;
}  // namespace

void CreateProductShortcuts(bool desktop, bool programGroup)
{
    // The names come from setup.cfg: anything but one plain name would put the shortcut (and the
    // group's folder) somewhere else than the desktop or the start menu.
    if (!IsSafeSingleName(ProductName))
        return;
    const std::string target = InstallDir + "\\" + MainExePath;
    const std::string targetFolder = win::ExtractFilePath(target);
    // IconExePath is relative to the install folder like MainExePath; beside the target it would
    // name bin\bin\... for a product in a subfolder, and the shortcut would have no icon.
    const std::string icon = InstallDir + "\\" + IconExePath;
    std::string link;
    if (desktop)
        CreateShortcut(target, ProductName, kCommonDesktop, "", targetFolder, "", "", icon, link);
    if (programGroup) {
        std::string programs;
        GetShellFolder(kCommonPrograms, programs);
        // Without a start-menu folder the group would land outside the start menu: none is made.
        if (programs.empty() || !IsSafeSingleName(VendorName))
            return;
        const std::string group = programs + "\\" + VendorName;
        if (!win::DirectoryExists(group))
            win::CreateDirectory(group);
        CreateShortcut(target, ProductName, kCommonPrograms, VendorName, "", "", "", icon, link);
    }
}

TfrmWnd7::TfrmWnd7()
{
    setObjectName("frmWnd7");
    AddSeparator(75);
    AddSeparator(438);
    lbl1 = Named(AddLabel("Additional Actions", 100, 140, 440, true), "lbl1");
    lbl2 = Named(AddLabel("Please select additional actions to be performed.", 100, 180, 440), "lbl2");
    cbDesktop = AddBareCheckBox(this, 180, 225, "cbDesktop");
    cbDesktop->setChecked(true);
    lblcbDesktop = AddCaption(this, "Create shortcut on desktop.", 200, 224, "lblcbDesktop");
    cbProgramGroup = AddBareCheckBox(this, 180, 280, "cbProgramGroup");
    cbProgramGroup->setChecked(true);
    lblcbProgramGroup = AddCaption(this, "Create program group in start menu.", 200, 279, "lblcbProgramGroup");
    lbl4 = Named(AddLabel("Click Next to continue.", 100, 376, 440), "lbl4");
    btnBack = Named(AddButton("< Back", 380), "btnBack");
    btnBack->setEnabled(false);
    btnNext = Named(AddButton("Next >", 465), "btnNext");
    btnCancel = Named(AddButton("Cancel", 550), "btnCancel");
    btnCancel->setEnabled(false);

    setTabOrder(cbDesktop, cbProgramGroup);
    setTabOrder(cbProgramGroup, btnNext);
    btnNext->setFocus();

    connect(lblcbDesktop, &CaptionLabel::clicked, this, [this] { Guarded([this] { lblcbDesktopClick(); }); });
    connect(lblcbProgramGroup, &CaptionLabel::clicked, this,
            [this] { Guarded([this] { lblcbProgramGroupClick(); }); });
    connect(btnNext, &QPushButton::clicked, this, [this] { Guarded([this] { btnNextClick(); }); });
    Guarded([this] { FormCreate(); });
}

void TfrmWnd7::FormCreate()
{
    PageResult = 0;
    // No shortcut to a product that is not there after a fresh install that installed nothing.
    if (ExistingInstall || NothingInstalled) {
        cbDesktop->setChecked(false);
        cbProgramGroup->setChecked(false);
    }
}

void TfrmWnd7::lblcbDesktopClick() { cbDesktop->toggle(); }
void TfrmWnd7::lblcbProgramGroupClick() { cbProgramGroup->toggle(); }

void TfrmWnd7::CreateShortcuts() { CreateProductShortcuts(cbDesktop->isChecked(), cbProgramGroup->isChecked()); }

void TfrmWnd7::btnNextClick()
{
    CreateShortcuts();
    ClosePage(1);
}
