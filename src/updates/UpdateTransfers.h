// The updates page's transfers: update files with resume, small files by URL, the speed ticks.
#pragma once
#include <QObject>
#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QProgressBar;
class QTimer;

// Shared by the page's handlers and the transfers: the stop request and the speed counters.
extern bool AbortRequested;
extern std::int32_t BytesThisSecond;
extern std::int32_t SpeedKBs;

// The URL of an update file on the chosen server: the scheme of the server's base URL
// (plain HTTP when it names none), its host with any port, its path and the name.
std::string UpdateFileUrl(const std::string& serverUrl, const std::string& host, const std::string& path,
                          const std::string& fileName);

// The transfer operations over the page's progress controls and log. The page owns one; tests
// give it controls of their own.
class TUpdateTransfers {
public:
    TUpdateTransfers(QLabel* progressLabel, QProgressBar* progressBar, QTimer* dlTimer,
                     std::function<void(const std::string&)> log);

    // Fetches ServerPath + remoteName from ServerHost into localPath. False when the transfer
    // could not be set up (a message box or a log line says why); true once the read loop
    // was reached, however it ended: FileMatches tells the caller whether the file is whole.
    bool DownloadFileWithResume(const std::string& remoteName, const std::string& localPath,
                                std::int32_t expectedSize, const std::string& expectedHash);
    // The URL's body into the file; true when the URL could be opened and its whole body came
    // (a body broken off, stalled or beyond the small-file limit leaves the file empty). An
    // error status (400 and above) leaves the file empty as well; an error page sent with
    // status 200 cannot be told apart and ends up in the file. A failure logs its reason.
    bool HttpGetToFile(const std::string& url, const std::string& localPath);
    // True when the URL answered with a file and it lies at localPath; an error answer, a
    // broken transfer or an oversized body leave no file.
    bool DownloadURLToFile(const std::string& url, const std::string& localPath);
    void DownloadProgress(std::int64_t progress, std::int64_t progressMax);
    void DLTimerTimer();

    // Small files (notices, manifests) larger than this are refused: an endless answer must
    // not fill the disk.
    static constexpr std::int64_t SmallFileLimit = 16 * 1024 * 1024;

private:
    void SetBar(std::int64_t position, std::int64_t maximum);
    void ClearProgress();
    void Log(const std::string& line);

    QLabel* lblProgress;
    QProgressBar* ProgressBar;
    QTimer* DLTimer;
    std::function<void(const std::string&)> log_;
    int barShift_ = 0;
};
