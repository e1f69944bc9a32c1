#include "UfrmWnd6.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "Guard.h"
#include "MessageBox.h"
#include "PageControls.h"
#include "Pinned.h"
#include "SetupState.h"
#include "URelativeName.h"
#include "UfrmWnd5.h"
#include "Uutils.h"

TfrmWnd6* frmWnd6 = nullptr;

std::string CompletionText(int sectionsNotInstalled)
{
    return sectionsNotInstalled > 0 ? NotInstalledCompletelyText(sectionsNotInstalled)
                                    : "The product has been installed or updated.";
}

TfrmWnd6::TfrmWnd6()
{
    setObjectName("frmWnd6");
    AddSeparator(75);
    AddSeparator(438);
    lbl1 = Named(AddLabel("Completing the Setup Wizard", 100, 140, 440, true), "lbl1");
    lbl2 = Named(AddLabel("The product has been installed or updated.", 100, 196, 440), "lbl2");
    CBRun = AddBareCheckBox(this, 180, 256, "CBRun");
    lblchb1 = AddCaption(this, "Start the program.", 204, 256, "lblchb1");
    lbl3 = Named(AddLabel("Click Finish to close this wizard.", 100, 376, 440), "lbl3");
    btnBack = Named(AddButton("< Back", 380), "btnBack");
    btnBack->setEnabled(false);
    btnNext = Named(AddButton("Finish", 465), "btnNext");
    btnCancel = Named(AddButton("Cancel", 550), "btnCancel");
    btnCancel->setEnabled(false);

    setTabOrder(CBRun, btnNext);
    btnNext->setFocus();

    connect(lblchb1, &CaptionLabel::clicked, this, [this] { Guarded([this] { lblchb1Click(); }); });
    connect(btnNext, &QPushButton::clicked, this, [this] { Guarded([this] { btnNextClick(); }); });
    Guarded([this] { FormCreate(); });
}

void TfrmWnd6::FormCreate()
{
    PageResult = 0;
    lbl2->setText(QString::fromLocal8Bit(CompletionText(SectionsNotInstalled).c_str()));
    lbl2->setFixedHeight(lbl2->heightForWidth(lbl2->width()));
    // Nothing of the product is there to start.
    CBRun->setEnabled(!NothingInstalled);
    lblchb1->setEnabled(!NothingInstalled);
}

void TfrmWnd6::lblchb1Click()
{
    if (CBRun->isEnabled())
        CBRun->toggle();
}

void TfrmWnd6::btnNextClick()
{
    // A product that cannot be started is not reported: the program ends all the same; one
    // that the start rule refuses is, with the reason.
    // The product's path comes from setup.cfg: nothing outside the install folder is started.
    // Every user may change the install folder: the product is reached without a link in it.
    // Starting it is the user's own start: it runs with the rights of the user who started Setup.
    if (CBRun->isChecked() && IsSafeRelativeName(MainExePath)) {
        win::FolderPin pin(InstallDir);
        win::ProgramStart start;
        start.asInvokingUser = true;
        if (pin.Pinned() && RunProcessNoWait(MainExePath, "", InstallDir + "\\", 5, start) == -1 && start.refused)
            ShowMessage(StartRefusalText(MainExePath, start));
    }
    ClosePage(1);
}
