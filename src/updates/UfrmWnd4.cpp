/*
 * Runs the wizard page that compares three manifests (available online, downloaded into the data
 * folder, currently installed), shows them as three check lists and lets the user fetch missing
 * updates before going on. The constructor builds and wires the widgets, and then FormCreate
 * starts a timer. The timer's handler verifies each fetched file named in the downloaded manifest,
 * fetching broken ones again when a server is configured. Check Now loads the online manifest into
 * the first list. Download fetches the checked sections and copies each complete one into the
 * downloaded manifest, which the closing steps write back. The module-level manifests and LogShown
 * are state shared by all these handlers.
 */
#include "UfrmWnd4.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <stdexcept>
#include <utility>

#include "Files.h"
#include "Guard.h"
#include "MessageBox.h"
#include "SetupState.h"
#include "StartupHelpers.h"
#include "UMessageName.h"
#include "USectionCopy.h"
#include "UpdateFiles.h"
#include "Uversionini.h"

// Manifest of the updates already in the data folder. It is loaded anew by each start-up check,
// grown by the download job and written back in its closing steps.
std::unique_ptr<TVersionIni> DownloadedManifest;
// Manifest fetched by Check Now. It stays null until a check loads one, and FormCreate resets it
// so that a previous visit's list is not used.
std::unique_ptr<TVersionIni> OnlineManifest;
// State of the Hide log / Show log toggle. ShowLog calls made elsewhere do not change it.
bool LogShown = false;
TfrmWnd4* frmWnd4 = nullptr;

namespace {

// Hint shown before any check, and again after a failed one.
const char* const kCheckHint =
    "Press Check Now to check for new updates online. After the download, press Next to continue with installation.";
// Hint left in place after the start-up check has fetched a file again.
const char* const kAfterRedownloadHint =
    "Press Check Now to compare your version to the latest one available online. You must have downloaded at least "
    "one version which has not been already installed before being able to continue.";

// Returns the same widget, so that creating and naming it fit in one expression.
template <class W>
W* Named(W* widget, const char* name)
{
    widget->setObjectName(name);
    return widget;
}

// Server names are converted with the local 8-bit encoding.
QString Text(const std::string& s) { return QString::fromLocal8Bit(s.c_str()); }

// Creating the item with the list as parent appends it. On cbOnline, setCheckState emits
// itemChanged, so callers that fill that list raise settingLines_ first. A line without
// ItemIsEnabled keeps its check box, but the user cannot toggle it.
void AddLine(QListWidget* list, const std::string& name, bool enabled, bool checked)
{
    auto* item = new QListWidgetItem(WizardPage::ListLineText(name), list);
    Qt::ItemFlags flags = Qt::ItemIsUserCheckable;
    if (enabled)
        flags |= Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    item->setFlags(flags);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// Downloaded and installed lines: unchecked and disabled, one per section.
void FillList(QListWidget* list, const TVersionIni& ini)
{
    // Cleared first, so a second fill does not repeat the lines.
    list->clear();
    for (const TIniSection& s : ini.data.section)
        AddLine(list, s.name, false, false);
}

// Scrolled to the last line, with no line selected.
void ScrollToEnd(QListWidget* list)
{
    list->scrollToBottom();
    list->setCurrentRow(-1);
    list->clearSelection();
}

void SetVisible(std::initializer_list<QWidget*> widgets, bool on)
{
    for (QWidget* w : widgets)
        w->setVisible(on);
}

void SetEnabled(std::initializer_list<QWidget*> widgets, bool on)
{
    for (QWidget* w : widgets)
        w->setEnabled(on);
}

void SetHint(QLabel* label, const char* text)
{
    label->setText(text);
    label->repaint();
}

// Green while it can be pressed; disabled, the style's grey shows that it cannot.
QPushButton* GreenButton(QPushButton* button)
{
    QPalette p = button->palette();
    // Only the Active and Inactive groups are coloured, which leaves the Disabled group to the
    // style's grey.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        p.setColor(group, QPalette::ButtonText, QColor(0, 128, 0));
    button->setPalette(p);
    return button;
}

QFrame* Bevel(QWidget* parent, int x, int y, int w, int h)
{
    auto* frame = new QFrame(parent);
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Sunken);
    frame->setGeometry(x, y, w, h);
    return frame;
}

QListWidget* CheckList(QWidget* parent, int x, int y, bool tabStop)
{
    auto* list = new QListWidget(parent);
    // Fixed at 180 by 190 inside a 190 by 198 bevel; the offline layout in FormCreate widens it.
    list->setGeometry(x, y, 180, 190);
    list->setFont(WizardPage::PageFont());
    if (!tabStop)
        list->setFocusPolicy(Qt::NoFocus);
    return list;
}

QProgressBar* Bar(QWidget* parent, int y)
{
    auto* bar = new QProgressBar(parent);
    bar->setGeometry(40, y, 560, 17);
    bar->setTextVisible(false);
    bar->setValue(0);
    bar->hide();
    return bar;
}

// at() throws std::out_of_range for an index beyond the sections. The download loop bounds its
// index by the section count as well.
const std::string& SectionName(const TVersionIni& ini, int i) { return ini.data.section.at(static_cast<std::size_t>(i)).name; }

// The data folder is pinned from start-up on (PinDataFolder): every file the page opens,
// replaces or deletes there is reached through the folder's descriptor, with no link followed
// below it, so a data folder or a file in it swapped for a link meanwhile leads nowhere else.

// A file of the data folder named by the configuration or a manifest: refused like any name
// that could leave the folder or replace another of Setup's files.
std::string DataFile(const std::string& name, DataFileRole role = DataFileRole::UpdateFile)
{
    // An empty refusal means the name is accepted. Otherwise std::runtime_error carries the
    // refusal text to the caller's handler, which shows e.what().
    const std::string refusal = DataFileNameRefusal(name, role);
    if (!refusal.empty())
        throw std::runtime_error(refusal);
    return DataDir + name;
}

// Sum of file items over every section. For example, sections of 2, 0 and 5 items give 7, which
// becomes the overall bar's maximum.
std::int32_t TotalFileItems(const TVersionIni& ini)
{
    std::int32_t total = 0;
    for (const TIniSection& s : ini.data.section)
        total += ini.GetNumFileItems(s.name);
    return total;
}

bool CanTakeFocus(const QWidget* widget)
{
    // The widget must accept Tab focus, so the two NoFocus lists never qualify. A null pointer
    // also fails the check.
    return widget && widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus);
}

}  // namespace

bool IsFetchedItemType(const std::string& type)
{
    // The archive extension counts only when it is configured non-empty, so an item with an empty
    // type never matches it. Items of any other type are counted for progress but never checked or
    // fetched.
    return (!ArchiveExt.empty() && type == ArchiveExt) || type == "rar" || type == "exe" || type == "exehidden" ||
           type == "dl";
}

std::unique_ptr<TVersionIni> LoadManifest(const std::string& path)
{
    // Constructing and loading happen in one step. If loading throws, the caller receives no
    // manifest, and btnCheckNowClick relies on that to keep the previous one.
    auto ini = std::make_unique<TVersionIni>(path);
    ini->LoadToMem(true);
    return ini;
}

TfrmWnd4::TfrmWnd4()
{
    setObjectName("frmWnd4");
    // Separators at y 75 and y 438 frame the page body.
    AddSeparator(75);
    AddSeparator(438);
    lbl1 = Named(AddLabel("Product Updates", 40, 100, 560, true), "lbl1");

    lblOnline = Named(AddLabel("Available online", 40, 132, 180), "lblOnline");
    BevelOnline = Named(Bevel(this, 35, 155, 190, 198), "BevelOnline");
    cbOnline = Named(CheckList(this, 40, 160, true), "cbOnline");
    lblDownloaded = Named(AddLabel("Downloaded", 230, 132, 180), "lblDownloaded");
    BevelDownloaded = Named(Bevel(this, 225, 155, 190, 198), "BevelDownloaded");
    cbDownloaded = Named(CheckList(this, 230, 160, false), "cbDownloaded");
    lblInstalled = Named(AddLabel("Currently installed", 420, 132, 180), "lblInstalled");
    BevelInstalled = Named(Bevel(this, 415, 155, 190, 198), "BevelInstalled");
    cbInstalled = Named(CheckList(this, 420, 160, false), "cbInstalled");

    // The log title and log box share the lists' area (y 132 and 160). ShowLog and ShowLists
    // switch between the two sets.
    lbl4 = Named(AddLabel("Download log", 40, 132, 560), "lbl4");
    lbl4->setFixedHeight(13);
    lbl4->hide();
    MemoStatus = Named(new QPlainTextEdit(this), "MemoStatus");
    MemoStatus->setGeometry(40, 160, 560, 190);
    MemoStatus->setReadOnly(true);
    MemoStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoStatus->setFont(PageFont());
    MemoStatus->hide();

    // The hint label and the progress label share y 365. The hint is hidden while the progress
    // labels and bars are shown.
    lbl3 = Named(AddLabel(kCheckHint, 40, 365, 560), "lbl3");
    lbl3->setGeometry(40, 365, 560, 73);
    lblProgress = Named(AddLabel("", 40, 365, 560), "lblProgress");
    lblProgress->setGeometry(40, 365, 560, 13);
    lblProgress->hide();
    ProgressBar = Named(Bar(this, 380), "ProgressBar");
    lblProgressTotal = Named(AddLabel("", 40, 400, 560), "lblProgressTotal");
    lblProgressTotal->setGeometry(40, 400, 560, 13);
    lblProgressTotal->hide();
    ProgressBarTotal = Named(Bar(this, 415), "ProgressBarTotal");

    // Panel centred over the lists, shown only while the start-up check runs.
    pnlVerify = Named(new QLabel("Verifying integrity of downloaded files...", this), "pnlVerify");
    pnlVerify->setGeometry(105, 236, 430, 41);
    pnlVerify->setAlignment(Qt::AlignCenter);
    pnlVerify->setFrameStyle(QFrame::Panel | QFrame::Raised);
    pnlVerify->setAutoFillBackground(true);
    pnlVerify->setFont(PageFont());
    pnlVerify->hide();

    // Check Now, Download and Abort all sit at x 15, and the handlers show only one of them at a
    // time.
    btnCheckNow = Named(AddButton("Check Now", 15), "btnCheckNow");
    btnDownload = Named(GreenButton(AddButton("Download", 15)), "btnDownload");
    btnDownload->hide();
    btnAbortDownload = Named(GreenButton(AddButton("Abort", 15)), "btnAbortDownload");
    btnAbortDownload->hide();
    btnHideLog = Named(AddButton("Hide log", 100), "btnHideLog");
    btnHideLog->hide();
    cbServer = Named(new QComboBox(this), "cbServer");
    cbServer->setGeometry(184, 448, 185, 21);
    cbServer->setFont(PageFont());
    btnBack = Named(AddButton("< Back", 380), "btnBack");
    btnNext = Named(AddButton("Next >", 465), "btnNext");
    btnNext->setEnabled(false);
    // Enter where no button has the focus (a list, the server box, the log) presses Next.
    btnNext->setDefault(true);
    btnCancel = Named(AddButton("Cancel", 550), "btnCancel");
    // Hidden button; its handler writes the installed manifest to gini.txt beside the executable.
    Button1 = Named(AddButton("Write gini", 530, 28), "Button1");
    Button1->hide();

    Timer = Named(new QTimer(this), "Timer");
    // FormCreate starts this timer, so the check runs from the event loop after construction
    // rather than inside it.
    Timer->setInterval(50);
    DLTimer = Named(new QTimer(this), "DLTimer");
    // Given to transfers_ together with the progress label and bar.
    DLTimer->setInterval(1000);

    setTabOrder(cbOnline, btnCheckNow);
    setTabOrder(btnCheckNow, btnDownload);
    setTabOrder(btnDownload, btnAbortDownload);
    setTabOrder(btnAbortDownload, btnHideLog);
    setTabOrder(btnHideLog, cbServer);
    setTabOrder(cbServer, btnBack);
    setTabOrder(btnBack, btnNext);
    setTabOrder(btnNext, btnCancel);

    // Transfers report their progress on the per-file label and bar, and send their log lines to
    // the log box.
    transfers_ = std::make_unique<TUpdateTransfers>(lblProgress, ProgressBar, DLTimer,
                                                    [this](const std::string& line) { Log(line); });

    // Every handler runs inside Guarded.
    connect(Timer, &QTimer::timeout, this, [this] { Guarded([this] { TimerTimer(); }); });
    connect(DLTimer, &QTimer::timeout, this, [this] { Guarded([this] { transfers_->DLTimerTimer(); }); });
    connect(btnCheckNow, &QPushButton::clicked, this, [this] { Guarded([this] { btnCheckNowClick(); }); });
    connect(cbServer, &QComboBox::activated, this, [this](int index) { Guarded([this, index] { cbServerChange(index); }); });
    connect(btnHideLog, &QPushButton::clicked, this, [this] { Guarded([this] { btnHideLogClick(); }); });
    connect(cbOnline, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        // Changes made by code (filling or restoring lines) are ignored, so the selection rule
        // runs only on user clicks.
        if (settingLines_)
            return;
        int line = cbOnline->row(item);
        // The clicked row becomes current before the rule runs.
        cbOnline->setCurrentRow(line);
        Guarded([this, line] { cbOnlineClickCheck(line); });
    });
    connect(btnDownload, &QPushButton::clicked, this, [this] { Guarded([this] { btnDownloadClick(); }); });
    connect(btnAbortDownload, &QPushButton::clicked, this, [this] { Guarded([this] { btnAbortDownloadClick(); }); });
    connect(btnNext, &QPushButton::clicked, this, [this] { Guarded([this] { btnNextClick(); }); });
    connect(btnBack, &QPushButton::clicked, this, [this] { Guarded([this] { btnBackClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { Guarded([this] { btnCancelClick(); }); });
    connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
    // Runs last, once every widget and connection exists.
    Guarded([this] { FormCreate(); });
}

TfrmWnd4::~TfrmWnd4() = default;

void TfrmWnd4::Log(const std::string& line) { MemoStatus->appendPlainText(LogLineText(line)); }

void TfrmWnd4::FormCreate()
{
    // Result 0 unless a button sets another through ClosePage.
    PageResult = 0;
    LogShown = false;
    // With a single server the box is hidden and disabled, since there is nothing to choose.
    if (!ServerList.empty()) {
        for (const std::string& line : ServerList) {
            std::string name, url;
            SplitServerLine(line, name, url);
            cbServer->addItem(Text(name));
        }
        cbServer->setCurrentIndex(0);
        if (ServerList.size() < 2) {
            cbServer->hide();
            cbServer->setEnabled(false);
        }
    } else {
        // Offline: only the downloaded and installed columns, moved left and widened.
        SetVisible({cbServer, btnCheckNow}, false);
        SetEnabled({cbServer, btnCheckNow}, false);
        lbl3->setText("Download and extract all product updates (oldest to latest) to your Setup folder and they "
                      "will show up here as available to install.");
        SetVisible({lblOnline, BevelOnline, cbOnline}, false);
        lblDownloaded->move(40, lblDownloaded->y());
        cbDownloaded->setGeometry(45, cbDownloaded->y(), 270, cbDownloaded->height());
        BevelDownloaded->setGeometry(40, BevelDownloaded->y(), 280, BevelDownloaded->height());
        lblInstalled->move(320, lblInstalled->y());
        cbInstalled->setGeometry(325, cbInstalled->y(), 270, cbInstalled->height());
        BevelInstalled->setGeometry(320, BevelInstalled->y(), 280, BevelInstalled->height());
    }
    // No online list is carried over from a previous visit, so Next and Download see no chosen
    // items until Check Now runs.
    OnlineManifest.reset();
    ReloadInstalledManifest();
    // Its timeout runs TimerTimer, which stops the timer at once.
    Timer->start();
}

void TfrmWnd4::ShowOverallProgress(int total)
{
    // Shows the bar's current value, which counts the items finished so far. For the third of 10
    // items it reads "Overall progress: 2/10".
    lblProgressTotal->setText(QString("Overall progress: %1/%2").arg(ProgressBarTotal->value()).arg(total));
    lblProgressTotal->repaint();
}

void TfrmWnd4::CountItem(int& done)
{
    // Advances both the caller's counter and the overall bar, painting at once because the loops
    // give the event loop few chances to paint.
    ++done;
    ProgressBarTotal->setValue(done);
    ProgressBarTotal->repaint();
}

void TfrmWnd4::TimerTimer()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Stopped first, so the check runs once per start.
    Timer->stop();
    // Next, Back, Cancel and the close box may be pressed while the check runs: the page closes
    // once this handler has returned, so every file the check deletes is fetched again first.
    checking_ = true;
    // The destructor runs on every exit from this handler. A close requested meanwhile is posted
    // with singleShot(0), so it arrives after checking_ is cleared and closeEvent lets it through.
    struct EndOfCheck {
        TfrmWnd4* page;
        ~EndOfCheck()
        {
            page->checking_ = false;
            if (std::exchange(page->closeWaiting_, false))
                QTimer::singleShot(0, page, [p = page] { p->close(); });
        }
    } endOfCheck{this};
    // The check disables the focused button and may hide the focused list: the focus then
    // goes nowhere, and Enter would do nothing.
    const QPointer<QWidget> focusBefore = focusWidget();
    // A stop request left from an earlier visit must not stop this visit's downloads.
    AbortRequested = false;
    pnlVerify->show();
    SetEnabled({btnBack, btnCheckNow, btnCancel}, false);
    // The installed list is refilled. Each downloaded section is appended to its own list below,
    // only after its items have been checked.
    if (InstalledManifest)
        FillList(cbInstalled, *InstalledManifest);
    bool allSound = true;
    std::vector<std::string> refusals;
    try {
        // A refused manifest name throws before anything is loaded. The outer handler shows the
        // message and keeps Next disabled.
        DownloadedManifest = LoadManifest(DataFile(DownloadedManifestName, DataFileRole::DownloadedManifest));
        QCoreApplication::processEvents();
        const int total = TotalFileItems(*DownloadedManifest);
        // A maximum of at least 1 keeps an empty manifest from giving a 0..0 range, which
        // QProgressBar shows as a busy indicator.
        ProgressBarTotal->setMaximum(std::max(total, 1));
        ProgressBarTotal->setValue(0);
        int done = 0;
        // Nested clicks may run during the transfers; the manifest stays the one loaded here.
        TVersionIni& downloaded = *DownloadedManifest;
        for (std::size_t s = 0; s < downloaded.data.section.size(); ++s) {
            QCoreApplication::processEvents();
            const std::string name = downloaded.data.section[s].name;
            const std::int32_t n = downloaded.GetNumFileItems(name);
            for (std::int32_t j = 0; j < n; ++j) {
                QCoreApplication::processEvents();
                ShowOverallProgress(total);
                TFileItem item = downloaded.GetFileItem(name, j);
                // Only fetched types are verified, but every item advances the overall count.
                if (IsFetchedItemType(item.typename_)) {
                    // An exception is caught per item, so the remaining items are still checked.
                    try {
                        VerifyItem(item, allSound, refusals);
                    } catch (const EAbort&) {
                        allSound = false;
                    } catch (const std::exception& e) {
                        ShowMessage(e.what());
                        allSound = false;
                    }
                }
                CountItem(done);
            }
            // The section's line is added even if some of its items failed, and it is unchecked
            // and disabled.
            AddLine(cbDownloaded, name, false, false);
        }
    } catch (const EAbort&) {
        allSound = false;
    } catch (const std::exception& e) {
        ShowMessage(e.what());
        allSound = false;
    }
    QCoreApplication::processEvents();
    for (QListWidget* list : {cbOnline, cbDownloaded, cbInstalled})
        ScrollToEnd(list);
    // Next needs every file sound and the two lists to differ in length. For example, 4 downloaded
    // and 3 installed enables it, while 3 and 3 does not.
    EnableNextByCount(allSound);
    if (btnNext->isEnabled() && ServerList.empty())
        lbl3->setText("Press Next to continue installation.");
    SetEnabled({btnBack, btnCheckNow, btnCancel}, true);
    pnlVerify->hide();
    QApplication::restoreOverrideCursor();
    RestoreFocus(focusBefore);
    // A refused item keeps Next disabled, and the log that names it is not on view.
    if (!refusals.empty()) {
        std::string text;
        for (const std::string& refusal : refusals)
            text += (text.empty() ? "" : "\n") + refusal;
        ShowMessage(text);
    }
}

// A control that lost the focus during the check gets it back; when it can take it no more,
// the default button does, else the first button that can.
void TfrmWnd4::RestoreFocus(QWidget* before)
{
    // If the focus is still on a control that can hold it, nothing changes.
    if (CanTakeFocus(focusWidget()))
        return;
    // Candidates in order: the widget focused before, Next, Check Now, Back, Cancel.
    for (QWidget* widget : {before, static_cast<QWidget*>(btnNext), static_cast<QWidget*>(btnCheckNow),
                            static_cast<QWidget*>(btnBack), static_cast<QWidget*>(btnCancel)})
        if (CanTakeFocus(widget)) {
            widget->setFocus();
            return;
        }
}

void TfrmWnd4::VerifyItem(const TFileItem& item, bool& allSound, std::vector<std::string>& refusals)
{
    // An empty refusal means the name, size and hash passed the checks. A refused item is logged
    // and collected for the closing message.
    const std::string refusal = UpdateItemRefusal(item.filename, item.size, item.hash);
    const bool safe = refusal.empty();
    if (!safe) {
        Log("Error: " + refusal);
        refusals.push_back(refusal);
    }
    const std::string path = DataDir + item.filename;
    // Only an accepted item is compared with the file on disk. A match ends the check for that
    // item.
    if (safe && FileMatches(path, StrToInt(item.size), item.hash))
        return;
    // Without a server nothing can be fetched. The log names the file, Next and Check Now are
    // disabled, and the user is asked to extract the files again.
    if (ServerList.empty()) {
        ShowLog();
        lbl4->setText("File check");
        MemoStatus->show();
        Log("Corrupt file: \"" + NameInMessage(item.filename) + "\".");
        SetEnabled({btnNext, btnCheckNow}, false);
        lbl3->setText("One or more corrupt files have been detected. Please reextract all setup files and updates "
                      "(from oldest to latest).");
        allSound = false;
        return;
    }
    // With a server, a refused item is not fetched; it only marks the check as failed.
    if (!safe) {
        allSound = false;
        return;
    }
    // An accepted item whose file does not match is fetched again.
    RedownloadItem(item, path, allSound);
}

void TfrmWnd4::RedownloadItem(const TFileItem& item, const std::string& path, bool& allSound)
{
    // The mismatched file is deleted, so FetchItem downloads it anew.
    win::DeleteFile(path);
    SetVisible({lblProgress, ProgressBar, lblProgressTotal, ProgressBarTotal}, true);
    lbl3->hide();
    lbl3->setText("Please wait while the files are being downloaded.");
    SetEnabled({cbServer, btnBack, btnNext, btnCheckNow}, false);
    ShowLog();
    Log("Downloading file \"" + NameInMessage(item.filename) + "\"");
    // The page comes back to its lists however the attempts end.
    struct Restore {
        TfrmWnd4* page;
        ~Restore()
        {
            SetVisible({page->lblProgress, page->ProgressBar, page->lblProgressTotal, page->ProgressBarTotal}, false);
            page->lbl3->setText(kAfterRedownloadHint);
            page->lbl3->show();
            SetEnabled({page->cbServer, page->btnBack, page->btnNext, page->btnCancel, page->btnCheckNow}, true);
            SetVisible({page->MemoStatus, page->lbl4}, false);
            page->ShowLists();
        }
    } restore{this};
    if (FetchItem(item, false))
        Log("The file \"" + NameInMessage(item.filename) + "\" was downloaded successfully.");
    else
        allSound = false;
}

// Up to three attempts; true when the file matches in the end. With stopOnRequest (the
// download job) a stop request ends the attempts; the start-up check makes all three, since
// it has deleted the file.
bool TfrmWnd4::FetchItem(const TFileItem& item, bool stopOnRequest)
{
    // DataFile throws for a refused name before any download.
    const std::string path = DataFile(item.filename);
    const std::int32_t size = StrToInt(item.size);
    // The file is checked before each attempt, so an existing good file needs no download. Three
    // failed downloads give four checks: attempts 0 to 2 download, and attempt 3 returns false.
    for (int attempts = 0;; ++attempts) {
        if (FileMatches(path, size, item.hash))
            return true;
        // In the download job a stop request ends the attempts early, but only between attempts.
        if (attempts >= 3 || (stopOnRequest && AbortRequested))
            return false;
        // A failed download is logged and the loop tries again.
        if (!transfers_->DownloadFileWithResume(item.filename, path, size, item.hash))
            Log("Error: The file could not be downloaded.");
    }
}

void TfrmWnd4::EnableNextByCount(bool allSound)
{
    btnNext->setEnabled(allSound && cbInstalled->count() != cbDownloaded->count());
}

void TfrmWnd4::btnCheckNowClick()
{
    // The local path is checked first, so a refused name throws before the page changes.
    const std::string local = DataFile(OnlineManifestName, DataFileRole::OnlineManifest);
    const std::string notice = DataDir + "maintenance.txt";
    // A maintenance.on file on the server means its text is shown and the check ends there. The
    // copy is read and then deleted.
    if (transfers_->DownloadURLToFile(ServerUrl + "maintenance.on", notice)) {
        std::string text;
        win::ReadWholeFile(notice, text);
        win::DeleteFile(notice);
        ShowMessage(text);
        return;
    }
    // The lists are brought back if the log is on view.
    if (LogShown)
        btnHideLogClick();
    cbOnline->clear();
    btnCheckNow->setEnabled(false);
    SetHint(lbl3, "Retrieving version information...");
    SetVisible({lblProgress, ProgressBar}, true);
    SetEnabled({btnBack, btnNext, btnCancel, cbServer}, false);

    // Any stale copy is deleted, so FileExists reflects this fetch only.
    win::DeleteFile(local);
    bool fetched = false;
    try {
        fetched = transfers_->HttpGetToFile(ServerUrl + OnlineManifestName, local) && win::FileExists(local);
    } catch (const std::exception& e) {
        ShowMessage(e.what());
    }
    // On failure the controls return to their state before the check, and Next is recomputed.
    if (!fetched) {
        win::DeleteFile(local);
        ShowMessage("Unable to retrieve version information. Your internet connection might be down or your "
                    "firewall blocking communication.");
        SetEnabled({btnCheckNow, btnBack, cbServer, btnCancel}, true);
        EnableNextByCount();
        lbl3->setText(kCheckHint);
        SetVisible({lblProgress, ProgressBar}, false);
        return;
    }
    std::unique_ptr<TVersionIni> fresh;
    try {
        fresh = LoadManifest(local);
    } catch (const std::exception& e) {
        // A manifest too large for the table: said so, and no sections.
        ShowMessage(e.what());
        fresh = LoadManifest(local + ".none");
    }
    // The previous manifest is replaced only once a load has finished. The local file is then
    // deleted, and the manifest lives in memory.
    OnlineManifest = std::move(fresh);
    win::DeleteFile(local);

    // Lines are added checked and enabled without running the click rule; MarkOnlineLines then
    // greys those already downloaded.
    settingLines_ = true;
    for (const TIniSection& s : OnlineManifest->data.section)
        AddLine(cbOnline, s.name, true, true);
    settingLines_ = false;
    MarkOnlineLines();

    btnCheckNow->setEnabled(true);
    SetVisible({lblProgress, ProgressBar}, false);
    ShowLists();
    SetEnabled({btnBack, btnCancel, cbServer}, true);
    EnableNextByCount();
    // Compares counts, not names. For example, 5 online and 5 downloaded sections report nothing
    // to download, as does an empty online list.
    if (cbOnline->count() == cbDownloaded->count() || cbOnline->count() == 0) {
        lbl3->setText("There are no updates available that could be downloaded.");
    } else {
        lbl3->setText("In the \"Available online\" box, select all the components you do not have yet and press "
                      "Download to download the necessary files to your computer.");
        bool anyEnabled = false;
        for (const OnlineLine& line : OnlineLines())
            anyEnabled = anyEnabled || line.enabled;
        if (anyEnabled) {
            btnDownload->show();
            btnDownload->setEnabled(true);
        }
        // When Download is shown it takes Check Now's place.
        if (btnDownload->isVisible())
            btnCheckNow->hide();
    }
    ScrollToEnd(cbOnline);
}

// Every online update not yet downloaded is offered again, checked; the others are greyed.
void TfrmWnd4::MarkOnlineLines()
{
    // Line i matches section i, because cbOnline was filled in section order. The manifest's
    // ischecked and isinstalled keys are set to mirror each line.
    std::vector<OnlineLine> lines(OnlineManifest->data.section.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& name = OnlineManifest->data.section[i].name;
        const bool downloaded = DownloadedManifest && DownloadedManifest->SectionExists(name);
        lines[i] = {!downloaded, !downloaded};
        OnlineManifest->SetKey(name, "ischecked", downloaded ? "false" : "true");
        OnlineManifest->SetKey(name, "isinstalled", downloaded ? "true" : "false");
    }
    SetOnlineLines(lines);
}

// Reads each line's state back from the widget: enabled means ItemIsEnabled is set, and checked
// means Qt::Checked.
std::vector<OnlineLine> TfrmWnd4::OnlineLines() const
{
    std::vector<OnlineLine> lines;
    for (int i = 0; i < cbOnline->count(); ++i) {
        const QListWidgetItem* item = cbOnline->item(i);
        lines.push_back({(item->flags() & Qt::ItemIsEnabled) != 0, item->checkState() == Qt::Checked});
    }
    return lines;
}

void TfrmWnd4::SetOnlineLines(const std::vector<OnlineLine>& lines)
{
    settingLines_ = true;
    // Stops at the shorter of the list and the vector. settingLines_ keeps these changes from
    // running the click rule.
    for (int i = 0; i < cbOnline->count() && i < static_cast<int>(lines.size()); ++i) {
        QListWidgetItem* item = cbOnline->item(i);
        Qt::ItemFlags flags = Qt::ItemIsUserCheckable;
        if (lines[i].enabled)
            flags |= Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        item->setFlags(flags);
        item->setCheckState(lines[i].checked ? Qt::Checked : Qt::Unchecked);
    }
    settingLines_ = false;
}

void TfrmWnd4::cbServerChange(int index)
{
    // An index of -1, meaning no selection, or one beyond the configured servers changes nothing.
    if (index < 0 || index >= static_cast<int>(ServerList.size()))
        return;
    std::string name, url;
    SplitServerLine(ServerList[static_cast<std::size_t>(index)], name, url);
    // As at start-up: a URL without a host gives no server address at all.
    std::string host, path;
    SplitUrlHostPath(url, host, path);
    // A URL without a host clears the server URL and path.
    ServerUrl = host.empty() ? std::string() : url;
    ServerHost = host;
    ServerPath = host.empty() ? std::string() : path;
}

void TfrmWnd4::btnHideLogClick()
{
    // Each press flips between the log and the lists, and the label names the next action.
    LogShown = !LogShown;
    btnHideLog->setText(LogShown ? "Hide log" : "Show log");
    if (LogShown)
        ShowLog();
    else
        ShowLists();
}

void TfrmWnd4::ShowLog()
{
    SetVisible({lblOnline, lblDownloaded, lblInstalled, BevelOnline, BevelDownloaded, BevelInstalled, cbOnline,
                cbDownloaded, cbInstalled},
               false);
    SetVisible({MemoStatus, lbl4}, true);
}

void TfrmWnd4::ShowLists()
{
    SetVisible({lblOnline, lblDownloaded, lblInstalled, BevelOnline, BevelDownloaded, BevelInstalled, cbOnline,
                cbDownloaded, cbInstalled},
               true);
    // Without servers the online column stays hidden, as in the offline layout.
    if (ServerList.empty())
        SetVisible({lblOnline, BevelOnline, cbOnline}, false);
    SetVisible({MemoStatus, lbl4}, false);
}

void TfrmWnd4::cbOnlineClickCheck(int line)
{
    // Ignored before a check has loaded a manifest, or for a row beyond its sections.
    if (!OnlineManifest || line < 0 || line >= static_cast<int>(OnlineManifest->data.section.size()))
        return;
    std::vector<OnlineLine> lines = OnlineLines();
    // The lines changed before a bad numversion stopped the rule keep their new state.
    struct Apply {
        TfrmWnd4* page;
        std::vector<OnlineLine>& lines;
        ~Apply()
        {
            page->SetOnlineLines(lines);
        }
    } apply{this, lines};
    ApplySelectionRule(*OnlineManifest, lines, static_cast<std::size_t>(line));
    btnDownload->setEnabled(AnyLineChosen(lines));
}

void TfrmWnd4::btnDownloadClick()
{
    // Needs both manifests: a check must have loaded the online one, and the start-up check the
    // downloaded one.
    if (!OnlineManifest || !DownloadedManifest)
        return;
    // A choice that the downloaded-updates manifest could not record is refused before any
    // file is fetched: a manifest written beyond the limits would never load again.
    CheckChosenSectionsFit(*OnlineManifest, OnlineLines(), *DownloadedManifest,
                           DataFile(DownloadedManifestName, DataFileRole::DownloadedManifest));
    // The toggle is set to the log state so that Hide log reads correctly. The log is shown in
    // either case.
    if (!LogShown) {
        LogShown = true;
        btnHideLog->setText("Hide log");
        ShowLog();
    }
    ShowLog();
    btnDownload->hide();
    btnAbortDownload->show();
    // A stop request from an earlier job is cleared before this one starts.
    AbortRequested = false;
    SetVisible({lblProgress, ProgressBar, lblProgressTotal, ProgressBarTotal}, true);
    SetEnabled({btnBack, btnNext, btnCancel, cbServer}, false);
    lbl3->hide();

    const int total = ChosenFileItems(*OnlineManifest, OnlineLines());
    ProgressBarTotal->setMaximum(std::max(total, 1));
    ProgressBarTotal->setValue(0);
    ProgressBarTotal->repaint();
    int done = 0;

    // Row i matches section i, and the loop is bounded by both counts.
    for (int i = 0; i < cbOnline->count() && i < static_cast<int>(OnlineManifest->data.section.size()); ++i) {
        const QListWidgetItem* line = cbOnline->item(i);
        // Greyed or unchecked lines are skipped.
        if (!(line->flags() & Qt::ItemIsEnabled) || line->checkState() != Qt::Checked)
            continue;
        const std::string name = SectionName(*OnlineManifest, i);
        const std::int32_t n = OnlineManifest->GetNumFileItems(name);
        bool failed = false;   // a file is missing for a reason of its own
        bool aborted = false;  // the user's Abort (or closing the page) stopped the section
        bool stop = false;
        // Set by an exception, stop ends this section's items at once. A plain failure lets the
        // remaining files be fetched.
        for (std::int32_t j = 0; j < n && !stop; ++j) {
            ShowOverallProgress(total);
            const TFileItem item = OnlineManifest->GetFileItem(name, j);
            if (!IsFetchedItemType(item.typename_)) {
                CountItem(done);
                continue;
            }
            // A stop request is checked before each fetched item; within an item, FetchItem checks
            // it between attempts.
            if (AbortRequested) {
                aborted = true;
                break;
            }
            Log("Downloading file: " + NameInMessage(item.filename));
            try {
                if (const std::string refusal = UpdateItemRefusal(item.filename, item.size, item.hash);
                    !refusal.empty()) {
                    Log("Error: " + refusal);
                    failed = true;
                } else if (FileMatches(DataFile(item.filename), StrToInt(item.size), item.hash)) {
                    Log("The file already exists with the correct hash and will not be downloaded again.");
                } else if (!FetchItem(item, true)) {
                    // The section's other files are still fetched, unless the user stopped it.
                    if (AbortRequested)
                        aborted = true;
                    else
                        failed = true;
                }
            } catch (const EAbort&) {
                failed = stop = true;
            } catch (const std::exception& e) {
                // A local file that cannot be read or written, or a size that is no number:
                // the section fails and the job ends in its closing steps.
                ShowMessage(e.what());
                failed = stop = true;
            }
            // Every item, fetched or failed, advances the overall count.
            CountItem(done);
        }
        if (failed)
            Log("Error: One or more files could not be downloaded. Please check your Internet connection and "
                "firewall settings. " +
                NameInMessage(name));
        if (aborted)
            Log("The download was aborted by the user. " + NameInMessage(name));
        // The first failed or aborted section ends the job, so later sections are not fetched and
        // only complete sections are recorded.
        if (failed || aborted)
            break;
        // Reached only when every file of the section is present.
        AddSectionCopy(*OnlineManifest, name, *DownloadedManifest);
    }
    // The closing steps run however the loop ended, including after an abort.
    DownloadJobClosingSteps();
}

void TfrmWnd4::DownloadJobClosingSteps()
{
    try {
        // Written after every job. An EAbort leaves the message to the manifest, and other
        // exceptions are shown.
        DownloadedManifest->WriteFromMem(DataFile(DownloadedManifestName, DataFileRole::DownloadedManifest), true);
    } catch (const EAbort&) {
        // the manifest has said why
    } catch (const std::exception& e) {
        ShowMessage(e.what());
    }
    // The online manifest's local file is deleted only when its name passes the data-file check.
    if (DataFileNameRefusal(OnlineManifestName, DataFileRole::OnlineManifest).empty())
        win::DeleteFile(DataDir + OnlineManifestName);
    // The downloaded list is rebuilt from the manifest, and the sections just recorded become
    // greyed in the online list.
    FillList(cbDownloaded, *DownloadedManifest);
    MarkOnlineLines();
    Log("Done.");
    lbl3->setText("Download job done. Check above for errors. Press Next to continue.");
    lbl3->show();
    SetEnabled({cbServer, btnBack, btnCancel}, true);
    EnableNextByCount();
    for (QListWidget* list : {cbOnline, cbDownloaded, cbInstalled})
        ScrollToEnd(list);
    SetVisible({btnHideLog, btnCheckNow}, true);
    SetVisible({ProgressBar, lblProgress, lblProgressTotal, ProgressBarTotal, btnDownload, btnAbortDownload}, false);
}

void TfrmWnd4::btnAbortDownloadClick()
{
    // Only sets the flag. The job's loop checks it between items, and FetchItem checks it between
    // attempts.
    if (ConfirmMessage("Are you sure you want to abort the download?") == MsgAnswer::Yes)
        AbortRequested = true;
}

void TfrmWnd4::btnNextClick()
{
    // If checked online lines still hold file items, the user must confirm with Yes to go on
    // without them.
    if (OnlineManifest && ChosenFileItems(*OnlineManifest, OnlineLines()) > 0 &&
        AskMessage("There are updates available which have not been downloaded yet. Do you really want to continue "
                   "without downloading these updates?",
                   MsgButtons::YesNo) != MsgAnswer::Yes)
        return;
    // The downloaded manifest is handed over only when both manifests are loaded.
    if (DownloadedManifest && InstalledManifest)
        HandOverDownloaded(*DownloadedManifest, *InstalledManifest);
    ClosePage(2);
}

// Result 3 for an existing install, 1 otherwise.
void TfrmWnd4::btnBackClick() { ClosePage(ExistingInstall ? 3 : 1); }

void TfrmWnd4::btnCancelClick()
{
    // The flag is set before closing so that any download still running stops.
    AbortRequested = true;
    ClosePage(0);
}

void TfrmWnd4::Button1Click()
{
    if (InstalledManifest)
        InstalledManifest->WriteFromMem(ExeDir + "gini.txt", false);
}

void TfrmWnd4::closeEvent(QCloseEvent* event)
{
    // During the start-up check the close is ignored and marked as waiting; the check's end posts
    // it again.
    if (checking_) {
        closeWaiting_ = true;
        event->ignore();
        return;
    }
    // Any running transfer is told to stop before the page closes.
    AbortRequested = true;
    WizardPage::closeEvent(event);
}

void TfrmWnd4::FormClose()
{
    AbortRequested = true;
    WizardPage::FormClose();
}
