/*
 * Shows the licence agreement and lets the user accept it before going on. LoadLicenceFile reads
 * license.txt from the data folder, within a size limit, into the text box's document through
 * LoadLicenceText, or writes a one-line reason there when it cannot. Accept is enabled only while
 * the accepting radio is checked. Back, Accept and Cancel close the page with 1, 2 and 0.
 */
#include "UfrmWnd2.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>

#include "Files.h"
#include "LastError.h"
#include "Guard.h"
#include "RtfReader.h"
#include "SetupState.h"

TfrmWnd2* frmWnd2 = nullptr;

bool LoadLicenceFile(const std::string& path, QTextDocument& doc)
{
    // Far beyond any licence: a larger file would only cost memory and time in the box.
    constexpr std::size_t kLicenceLimit = 16 * 1024 * 1024;
    std::string bytes;
    // The read fails on any read error or on a file above the limit; the last error tells the two
    // apart.
    if (!win::ReadWholeFile(path, bytes, kLicenceLimit)) {
        const bool tooLarge = win::GetLastError() == win::ERROR_FILE_TOO_LARGE;
        // No reason is looked up for a file that is too large. For other failures, an empty reason
        // ends the sentence with a plain full stop.
        const std::string why = tooLarge ? std::string() : win::NotPlainFileReason(path);
        const std::string line = tooLarge ? "The license agreement in " + path + " is too large to show."
                                          : "The license agreement could not be read from " + path +
                                                (why.empty() ? "." : ": " + why + ".");
        // The message replaces the document's content, so the box shows why no licence appears.
        doc.setPlainText(QString::fromLocal8Bit(line.c_str()));
        return false;
    }
    // The bytes pass on unchanged, and LoadLicenceText decides from them between RTF and plain
    // text.
    LoadLicenceText(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), doc);
    return true;
}

TfrmWnd2::TfrmWnd2()
{
    setObjectName("frmWnd2");
    AddSeparator(75);
    AddSeparator(438);
    lbl1 = AddLabel("License Agreement", 40, 100, 560, true);
    lbl1->setObjectName("lbl1");
    lbl2 = AddLabel("Please review the license terms before installing this product.", 40, 132, 560);
    lbl2->setObjectName("lbl2");
    lbl3 = AddLabel("Scroll down to see the rest of the agreement.", 40, 147, 560);
    lbl3->setObjectName("lbl3");

    reLicense = new QTextEdit(this);
    reLicense->setObjectName("reLicense");
    reLicense->setGeometry(40, 176, 560, 208);
    reLicense->setReadOnly(true);
    reLicense->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    reLicense->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    reLicense->setFont(PageFont());

    rbtn1 = AddRadioButton("I accept the above License Agreement in its entirety.", 40, 392, 560);
    rbtn1->setObjectName("rbtn1");
    rbtn2 = AddRadioButton("I do not accept the License Agreement.", 40, 414, 560);
    rbtn2->setObjectName("rbtn2");
    // Not accepting is the default, which is why Accept starts disabled.
    rbtn2->setChecked(true);

    btnBack = AddButton("< Back", 380);
    btnBack->setObjectName("btnBack");
    btnAgree = AddButton("Accept", 465);
    btnAgree->setObjectName("btnAgree");
    btnAgree->setEnabled(false);
    btnCancel = AddButton("Cancel", 550);
    btnCancel->setObjectName("btnCancel");

    setTabOrder(reLicense, rbtn1);
    setTabOrder(rbtn1, rbtn2);
    setTabOrder(rbtn2, btnBack);
    setTabOrder(btnBack, btnAgree);
    setTabOrder(btnAgree, btnCancel);
    reLicense->setFocus();

    // toggled fires on both buttons at each change. Acting only on the one switched on means
    // exactly one handler runs per change.
    connect(rbtn1, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            Guarded([this] { rbtn1Click(); });
    });
    connect(rbtn2, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            Guarded([this] { rbtn2Click(); });
    });
    connect(btnAgree, &QPushButton::clicked, this, [this] { Guarded([this] { btnAgreeClick(); }); });
    connect(btnBack, &QPushButton::clicked, this, [this] { Guarded([this] { btnBackClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { Guarded([this] { btnCancelClick(); }); });
    Guarded([this] { FormCreate(); });
}

void TfrmWnd2::FormCreate()
{
    LoadLicenceFile(DataDir + "license.txt", *reLicense->document());
    // Puts the cursor at the start so the agreement opens at its top.
    reLicense->moveCursor(QTextCursor::Start);
}

void TfrmWnd2::rbtn1Click() { btnAgree->setEnabled(true); }
void TfrmWnd2::rbtn2Click() { btnAgree->setEnabled(false); }
void TfrmWnd2::btnAgreeClick() { ClosePage(2); }
void TfrmWnd2::btnBackClick() { ClosePage(1); }
void TfrmWnd2::btnCancelClick() { ClosePage(0); }
