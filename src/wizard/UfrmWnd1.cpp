/*
 * Builds the welcome page and its hidden maintainer panel, and moves the panel's manifest lines
 * between the memo and TManifestPanelState. A pick reads the memo into lines, lets AddPickedFiles
 * extend them, and writes them back. The three manifest buttons pass the setup or data folder to
 * the manifest tools, and every button's handler runs inside Guarded.
 */
#include "UfrmWnd1.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>

#include "Files.h"
#include "Guard.h"
#include "SetupState.h"

TfrmWnd1* frmWnd1 = nullptr;

namespace {

// Converts through the local 8-bit code page, the same one MemoLines and SetMemoLines use.
std::string Text(const QLineEdit* edit) { return edit->text().toLocal8Bit().toStdString(); }

}  // namespace

QString WelcomeTitle(const std::string& productName)
{
    // The title is built as local 8-bit bytes, so the product name is read in the system code
    // page.
    return QString::fromLocal8Bit(("Welcome to the " + productName + " Setup Wizard").c_str());
}

std::vector<std::string> MemoLines(const QPlainTextEdit& memo)
{
    std::vector<std::string> lines;
    const QString text = memo.toPlainText();
    // An empty memo gives no lines, rather than one empty line.
    if (text.isEmpty())
        return lines;
    for (const QString& line : text.split('\n'))
        lines.push_back(line.toLocal8Bit().toStdString());
    // split leaves an empty piece after a final line break. Dropping it makes "a\nb\n" two lines,
    // the same as "a\nb".
    if (text.endsWith('\n'))
        lines.pop_back();
    return lines;
}

void SetMemoLines(QPlainTextEdit& memo, const std::vector<std::string>& lines)
{
    QString text;
    for (const std::string& line : lines)
        text += QString::fromLocal8Bit(line.c_str()) + '\n';
    memo.setPlainText(text);
    // Moving to the end keeps the newest lines in view.
    memo.moveCursor(QTextCursor::End);
}

TfrmWnd1::TfrmWnd1()
{
    setObjectName("frmWnd1");
    AddSeparator(75);
    AddSeparator(438);
    // The title is left blank here and filled in by FormCreate.
    lbl1 = AddLabel(QString(), 100, 140, 440, true);
    lbl1->setObjectName("lbl1");
    lbl2 = AddLabel("This wizard will guide you through the installation of this product.", 100, 180, 440);
    lbl2->setObjectName("lbl2");
    lbl3 = AddLabel("It is recommended that you close all other applications before continuing Setup.", 100, 216, 440);
    lbl3->setObjectName("lbl3");
    lbl4 = AddLabel("Click Next to continue.", 100, 376, 440);
    lbl4->setObjectName("lbl4");
    btnNext = AddButton("Next >", 465);
    btnNext->setObjectName("btnNext");
    btnCancel = AddButton("Cancel", 550);
    btnCancel->setObjectName("btnCancel");

    // The maintainer panel: the memo across the top, the rest in the free space of the text
    // block between the welcome texts and "Click Next to continue."
    MemoStatus = new QPlainTextEdit(this);
    MemoStatus->setObjectName("MemoStatus");
    MemoStatus->setGeometry(4, 4, 632, 128);
    MemoStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoStatus->setFont(PageFont());
    lblUpdName = AddLabel("Enter the update's name", 100, 262, 225);
    lblUpdName->setObjectName("lblUpdName");
    // These defaults feed the section's version and numversion keys and its head.
    edUpdateName = new QLineEdit("4.33 Update 1", this);
    edUpdateName->setObjectName("edUpdateName");
    edUpdateName->setGeometry(330, 258, 210, 21);
    lblVersion = AddLabel("Enter numeric version (> than previous)", 100, 290, 225);
    lblVersion->setObjectName("lblVersion");
    edVersion = new QLineEdit("1000", this);
    edVersion->setObjectName("edVersion");
    edVersion->setGeometry(330, 286, 210, 21);
    btnXvp = AddButton("Add .xvp...", 100, 322);
    btnXvp->setObjectName("btnXvp");
    btnClear = AddButton("Clear", 185, 322);
    btnClear->setObjectName("btnClear");
    btnReadIni = AddButton("Read ini here", 270, 322);
    btnReadIni->setObjectName("btnReadIni");
    btnEncryptIni = AddButton("txt > ver", 355, 322);
    btnEncryptIni->setObjectName("btnEncryptIni");
    btnDecryptIni = AddButton("ver > txt", 440, 322);
    btnDecryptIni->setObjectName("btnDecryptIni");
    for (QWidget* control : ManifestPanel())
        control->setVisible(false);

    // Multi-select lets one pick add several items. Only existing files are accepted, since each
    // one is hashed and read.
    OpenDialog.Filter = "xvp files|*.xvp";
    OpenDialog.Options.allowMultiSelect = true;
    OpenDialog.Options.pathMustExist = true;
    OpenDialog.Options.fileMustExist = true;
    OpenDialog.Options.hideReadOnly = true;
    OpenDialog.Options.enableSizing = true;

    setTabOrder(btnNext, btnCancel);
    btnNext->setFocus();
    btnNext->setDefault(true);
    connect(btnNext, &QPushButton::clicked, this, [this] { Guarded([this] { btnNextClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { Guarded([this] { btnCancelClick(); }); });
    connect(btnXvp, &QPushButton::clicked, this, [this] { Guarded([this] { btnXvpClick(); }); });
    connect(btnClear, &QPushButton::clicked, this, [this] { Guarded([this] { btnClearClick(); }); });
    connect(btnReadIni, &QPushButton::clicked, this, [this] { Guarded([this] { btnReadIniClick(); }); });
    connect(btnEncryptIni, &QPushButton::clicked, this, [this] { Guarded([this] { btnEncryptIniClick(); }); });
    connect(btnDecryptIni, &QPushButton::clicked, this, [this] { Guarded([this] { btnDecryptIniClick(); }); });
    // Runs last, after every label exists.
    FormCreate();
}

std::vector<QWidget*> TfrmWnd1::ManifestPanel() const
{
    return {lblUpdName, edUpdateName, lblVersion, edVersion,     btnXvp,
            btnClear,   btnReadIni,   btnEncryptIni, btnDecryptIni, MemoStatus};
}

void TfrmWnd1::FormCreate()
{
    lbl1->setText(WelcomeTitle(ProductName));
    // Uses the larger of the wrapped height at 440 pixels and the size hint, so a long product
    // name that wraps keeps all its lines.
    lbl1->setFixedHeight(std::max(lbl1->heightForWidth(440), lbl1->sizeHint().height()));
}

void TfrmWnd1::btnNextClick() { ClosePage(1); }
void TfrmWnd1::btnCancelClick() { ClosePage(0); }

void TfrmWnd1::btnXvpClick()
{
    OpenDialog.InitialDir = win::ExcludeTrailingBackslash(ExeDir);
    // A cancelled dialog leaves both the memo and the state untouched.
    if (!OpenDialog.Execute(this))
        return;
    std::vector<std::string> lines = MemoLines(*MemoStatus);
    // The lines appended before a failing file stay in the memo.
    auto show = qScopeGuard([&] { SetMemoLines(*MemoStatus, lines); });
    // The edits are read on every pick. Only the first pick since Clear writes "version=", but
    // every pick rewrites the head with the current name.
    AddPickedFiles(lines, OpenDialog.Files, Text(edUpdateName), Text(edVersion));
}

void TfrmWnd1::btnClearClick()
{
    // The state is reset together with the memo, so the next pick starts a new section at index 0.
    Clear();
    MemoStatus->clear();
}

// ReadOnlineManifest works on the data folder; the two converters work on the setup folder.
void TfrmWnd1::btnReadIniClick() { ReadOnlineManifest(DataDir); }
void TfrmWnd1::btnEncryptIniClick() { EncryptOnlineManifest(ExeDir); }
void TfrmWnd1::btnDecryptIniClick() { DecryptOnlineManifest(ExeDir); }
