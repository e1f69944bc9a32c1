// Product updates page: downloaded-file check, online check, choice of updates, download job.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "UpdateSelection.h"
#include "UpdateTransfers.h"
#include "WizardPage.h"

class QCloseEvent;
class QComboBox;
class QFrame;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class TVersionIni;
struct TFileItem;

// The page unit's manifests and log flag; they outlive a visit of the page.
extern std::unique_ptr<TVersionIni> DownloadedManifest;
extern std::unique_ptr<TVersionIni> OnlineManifest;
extern bool LogShown;

class TfrmWnd4 : public WizardPage {
    Q_OBJECT
public:
    TfrmWnd4();
    ~TfrmWnd4() override;

    QLabel* lbl1;
    QLabel* lblOnline;
    QFrame* BevelOnline;
    QListWidget* cbOnline;
    QLabel* lblDownloaded;
    QFrame* BevelDownloaded;
    QListWidget* cbDownloaded;
    QLabel* lblInstalled;
    QFrame* BevelInstalled;
    QListWidget* cbInstalled;
    QLabel* lbl4;
    QPlainTextEdit* MemoStatus;
    QLabel* lbl3;
    QLabel* lblProgress;
    QProgressBar* ProgressBar;
    QLabel* lblProgressTotal;
    QProgressBar* ProgressBarTotal;
    QLabel* pnlVerify;
    QPushButton* btnCheckNow;
    QPushButton* btnDownload;
    QPushButton* btnAbortDownload;
    QPushButton* btnHideLog;
    QComboBox* cbServer;
    QPushButton* btnBack;
    QPushButton* btnNext;
    QPushButton* btnCancel;
    QPushButton* Button1;
    QTimer* Timer;
    QTimer* DLTimer;

    void FormCreate();
    void TimerTimer();
    void btnCheckNowClick();
    void cbServerChange(int index);
    void btnHideLogClick();
    void ShowLog();
    void ShowLists();
    void cbOnlineClickCheck(int line);
    void btnDownloadClick();
    void btnAbortDownloadClick();
    void btnNextClick();
    void btnBackClick();
    void btnCancelClick();
    void Button1Click();

    // Appends one line to the log.
    void Log(const std::string& line);

    TUpdateTransfers& Transfers() { return *transfers_; }

protected:
    void closeEvent(QCloseEvent* event) override;  // FormCloseQuery
    void FormClose() override;

private:
    void RestoreFocus(QWidget* before);
    void VerifyItem(const TFileItem& item, bool& allSound, std::vector<std::string>& refusals);
    void RedownloadItem(const TFileItem& item, const std::string& path, bool& allSound);
    bool FetchItem(const TFileItem& item, bool stopOnRequest);
    void DownloadJobClosingSteps();
    void MarkOnlineLines();
    void EnableNextByCount(bool allSound = true);
    std::vector<OnlineLine> OnlineLines() const;
    void SetOnlineLines(const std::vector<OnlineLine>& lines);
    void ShowOverallProgress(int total);
    void CountItem(int& done);

    std::unique_ptr<TUpdateTransfers> transfers_;
    bool settingLines_ = false;
    // While the start-up check runs, a request to close the page waits for it to end.
    bool checking_ = false;
    bool closeWaiting_ = false;
};

extern TfrmWnd4* frmWnd4;

// The item types that the page fetches and checks; any other type is only counted.
bool IsFetchedItemType(const std::string& type);
// Loads a manifest with decipherment; a body that holds no manifest gives one without sections.
std::unique_ptr<TVersionIni> LoadManifest(const std::string& path);
