/*
 * Builds the page shown when the product is already installed: two choices, each a bare radio
 * button with a clickable caption, above the installation folder. Next closes the page with 1 when
 * updates are chosen, after reloading the installed manifest, or with 2 for removal. Cancel closes
 * it with 0.
 */
#include "UfrmWnd11.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <memory>

#include "Guard.h"
#include "PageControls.h"
#include "SetupState.h"
#include "Uversionini.h"

TfrmWnd11* frmWnd11 = nullptr;

TfrmWnd11::TfrmWnd11()
{
    setObjectName("frmWnd11");
    AddSeparator(75);
    AddSeparator(438);
    lblText1 = AddLabel("Select Setup Action", 100, 100, 440, true);
    lblText1->setObjectName("lblText1");
    lblText2 = AddLabel("Setup has detected that the product is already installed. What would you like to do?", 100,
                        132, 440);
    lblText2->setObjectName("lblText2");

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameShape(QFrame::NoFrame);
    // The panel spans the page width, and the radios and captions below are placed in its
    // coordinates.
    Panel1->setGeometry(0, 184, 640, 129);

    // Bare radio buttons with their captions beside them, as one group on the panel.
    auto option = [this](const char* radioName, const char* labelName, const QString& text, int y,
                         QRadioButton*& radio, CaptionLabel*& label) {
        radio = Named(AddRadioButton(QString(), 180, y, 17, Panel1), radioName);
        label = AddCaption(Panel1, text, 204, y, labelName);
        label->resize(label->width(), 17);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    };
    option("rBtnOnlineUpdate", "lblRadio1", "Manage product updates.", 25, rBtnOnlineUpdate, lblRadio1);
    option("rBtnUninstall", "lblRadio2", "Remove the product from your computer.", 61, rBtnUninstall, lblRadio2);
    // Managing updates is the default choice.
    rBtnOnlineUpdate->setChecked(true);

    lblFolder = AddLabel("Found installation folder:", 100, 378, 440);
    lblFolder->setObjectName("lblFolder");
    pnlQ7Dir = new QLabel(this);
    pnlQ7Dir->setObjectName("pnlQ7Dir");
    pnlQ7Dir->setGeometry(100, 392, 440, 21);
    pnlQ7Dir->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnlQ7Dir->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    pnlQ7Dir->setIndent(4);
    // Plain text, so a folder name is never read as markup.
    pnlQ7Dir->setTextFormat(Qt::PlainText);
    pnlQ7Dir->setFont(PageFont());

    btnNext = AddButton("Next >", 465);
    btnNext->setObjectName("btnNext");
    btnCancel = AddButton("Cancel", 550);
    btnCancel->setObjectName("btnCancel");
    // Tab moves from Next through both options to Cancel.
    setTabOrder(btnNext, rBtnOnlineUpdate);
    setTabOrder(rBtnOnlineUpdate, rBtnUninstall);
    setTabOrder(rBtnUninstall, btnCancel);
    btnNext->setFocus();

    // Clicking a caption checks its radio, just as clicking the button would.
    connect(lblRadio1, &CaptionLabel::clicked, this, [this] { Guarded([this] { lblRadio1Click(); }); });
    connect(lblRadio2, &CaptionLabel::clicked, this, [this] { Guarded([this] { lblRadio2Click(); }); });
    connect(btnNext, &QPushButton::clicked, this, [this] { Guarded([this] { btnNextClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { Guarded([this] { btnCancelClick(); }); });
    // FormCreate runs from the constructor, so InstallDir is read at the moment this page is
    // built.
    Guarded([this] { FormCreate(); });
}

void TfrmWnd11::FormCreate() { pnlQ7Dir->setText(QString::fromLocal8Bit(InstallDir.c_str())); }

void TfrmWnd11::lblRadio1Click() { rBtnOnlineUpdate->setChecked(true); }
void TfrmWnd11::lblRadio2Click() { rBtnUninstall->setChecked(true); }

void TfrmWnd11::btnNextClick()
{
    if (rBtnOnlineUpdate->isChecked()) {
        // The manifest is reloaded only for the update choice, before the page closes.
        ReloadInstalledManifest();
        ClosePage(1);
    } else {
        ClosePage(2);
    }
}

void TfrmWnd11::btnCancelClick() { ClosePage(0); }
