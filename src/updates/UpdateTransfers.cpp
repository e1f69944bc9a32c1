#include "UpdateTransfers.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "Files.h"
#include "HttpTransfer.h"
#include "LastError.h"
#include "Machine.h"
#include "MessageBox.h"
#include "SetupState.h"
#include "UMessageName.h"
#include "UpdateFiles.h"

bool AbortRequested = false;
std::int32_t BytesThisSecond = 0;
std::int32_t SpeedKBs = 0;

namespace {

constexpr std::size_t kBlock = 8192;
// How often the read loop shows the progress of the file, in milliseconds.
constexpr qint64 kShowEveryMs = 40;
constexpr std::size_t kSmallBlock = 1024;
// How long one read waits for data before the loop looks at events and the stop request again.
constexpr int kReadSliceMs = 20;

// The MD5 of a stream of pieces, taken on a thread of its own so that hashing overlaps the
// transfer instead of following it. Only a few pieces wait at a time, so memory stays bounded.
class TBackgroundMd5 {
public:
    TBackgroundMd5() : thread_([this] { Run(); }) {}
    ~TBackgroundMd5() { Finish(); }
    TBackgroundMd5(const TBackgroundMd5&) = delete;
    TBackgroundMd5& operator=(const TBackgroundMd5&) = delete;

    void Add(std::string piece)
    {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return waiting_.size() < kMaxWaiting; });
        waiting_.push_back(std::move(piece));
        ready_.notify_one();
    }
    // The upper-case hex text of everything added.
    std::string Result()
    {
        Finish();
        return hex_;
    }

private:
    static constexpr std::size_t kMaxWaiting = 8;
    void Finish()
    {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        ready_.notify_one();
        if (thread_.joinable())
            thread_.join();
    }
    void Run()
    {
        QCryptographicHash md5(QCryptographicHash::Md5);
        for (;;) {
            std::string piece;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !waiting_.empty() || ended_; });
                if (waiting_.empty())
                    break;
                piece = std::move(waiting_.front());
                waiting_.pop_front();
            }
            room_.notify_one();
            md5.addData(QByteArrayView(piece.data(), static_cast<qsizetype>(piece.size())));
        }
        hex_ = md5.result().toHex().toUpper().toStdString();
    }
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<std::string> waiting_;
    bool ended_ = false;
    std::string hex_;
    std::thread thread_;  // last: it starts once everything above is ready
};

// "Cannot write file "path". " and the system's reason for the error code.
std::string FileErrorText(const std::string& what, const std::string& path, win::DWORD code)
{
    return what + " \"" + NameInMessage(path) + "\". " + win::SystemErrorText(code);
}

// A link in the data folder is not the file it stands for: a transfer replaces the link and
// never writes through it to wherever it leads.
void DropLink(const std::string& path)
{
    const win::DWORD attributes = win::GetFileAttributes(path);
    if (attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_REPARSE_POINT))
        win::DeleteFile(path);
}

// A local file written by a transfer; input and output errors are thrown with the system's
// reason. Only a plain file is written: a pipe or a device in its place is refused, not waited on.
class TLocalFile {
public:
    ~TLocalFile()
    {
        // Leaving early: keep what arrived, so a later attempt can resume it.
        if (file_.IsOpen()) {
            if (!pending_.empty())
                file_.Write(pending_.data(), pending_.size());
            file_.Close();
        }
    }
    // Creates the file anew, empty. False with the last error set when it cannot be created.
    bool Create(const std::string& path)
    {
        path_ = path;
        DropLink(path);
        ForgetWrittenFile(path);
        md5_ = std::make_unique<TBackgroundMd5>();
        return file_.Open(path, win::WritableFile::Disposition::CreateAlways);
    }
    // Opens the existing file without truncating it and moves to position.
    void OpenAt(const std::string& path, std::int64_t position)
    {
        path_ = path;
        // Only a file written from its first byte has its digest from the writing.
        ForgetWrittenFile(path);
        md5_.reset();
        if (!file_.Open(path, win::WritableFile::Disposition::OpenExisting))
            Fail("Cannot open file");
        if (!file_.Seek(position))
            Fail("Cannot move in file");
        syncBase_ = position;
    }
    // Blocks are gathered and written in larger pieces; a failed write is thrown here or at Close.
    void Write(const char* data, std::size_t n)
    {
        pending_.append(data, n);
        if (pending_.size() >= kWriteChunk)
            Flush();
    }
    // Empties the file and writes from its start again.
    void Restart()
    {
        pending_.clear();
        written_ = synced_ = syncBase_ = 0;
        md5_ = std::make_unique<TBackgroundMd5>();
        if (!file_.Resize(0) || !file_.Seek(0))
            Fail("Cannot write file");
    }
    void Close()
    {
        if (!file_.IsOpen())
            return;
        Flush();
        // The identity of the very file written, whatever its name leads to by now.
        win::FileIdentity identity;
        const bool known = md5_ && win::GetFileIdentity(file_.Handle(), identity);
        if (!file_.Close())
            Fail("Cannot write file");
        if (known)
            RememberWrittenFile(identity, md5_->Result());
    }

private:
    // The text names the system's reason (a full disk, access denied); the file keeps what was
    // written before the failure.
    [[noreturn]] void Fail(const char* what)
    {
        const win::DWORD code = win::GetLastError();
        pending_.clear();
        file_.Close();
        throw std::runtime_error(FileErrorText(what, path_, code));
    }
    void Flush()
    {
        const std::size_t n = pending_.size();
        if (n > 0 && !file_.Write(pending_.data(), n))
            Fail("Cannot write file");
        // The bytes are hashed as they go out, so the check after the transfer reads nothing.
        if (md5_ && n > 0)
            md5_->Add(std::exchange(pending_, std::string()));
        pending_.clear();
        // Hand written pieces to the disk as they come, so dirty pages never pile up into a
        // long stall of the page inside one write.
        written_ += static_cast<std::int64_t>(n);
        if (written_ - synced_ >= kSyncStep) {
            ::sync_file_range(file_.Handle(), synced_ + syncBase_, written_ - synced_, SYNC_FILE_RANGE_WRITE);
            synced_ = written_;
        }
    }
    static constexpr std::int64_t kSyncStep = 8 * 1024 * 1024;
    std::int64_t written_ = 0;
    std::int64_t synced_ = 0;
    std::int64_t syncBase_ = 0;
    static constexpr std::size_t kWriteChunk = 256 * 1024;
    win::WritableFile file_;
    std::string path_;
    std::string pending_;
    // Only for a file written from its first byte.
    std::unique_ptr<TBackgroundMd5> md5_;
};

std::string EncodeUrlPart(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// The length the answer gives for the whole file; 0 for an error answer, -1 when unknown.
std::int64_t AnswerLength(const THttpTransfer& http)
{
    if (http.Status() >= 400 && http.Status() != 416)
        return 0;
    if (http.ContentRangeTotal() >= 0)
        return http.ContentRangeTotal();
    if (http.Status() == 416)
        return -1;
    if (http.ContentLength() >= 0)
        return http.Status() == 206 && http.ContentRangeStart() >= 0 ? http.ContentRangeStart() + http.ContentLength()
                                                                      : http.ContentLength();
    return -1;
}

// As above, with 0 also for a length that no update file has (beyond the manifest's 32-bit sizes).
std::int64_t BodyLength(const THttpTransfer& http)
{
    const std::int64_t length = AnswerLength(http);
    return length > INT_MAX ? 0 : length;
}

bool Encoded(const THttpTransfer& http)
{
    return !http.ContentEncoding().empty() && http.ContentEncoding() != "identity";
}

// An answer in an encoding (gzip, ...) is not the file as stored, and the transfer decodes
// nothing: none of it can have the file's size and hash.
std::string EncodedAnswerText(const THttpTransfer& http)
{
    return "Error: The server sent the file encoded (\"" + NameInMessage(http.ContentEncoding()) +
           "\"), not as stored.";
}

// No file to read: no length, or none where only the server's length says how far to read.
bool NoBody(const THttpTransfer& http, std::int32_t expectedSize)
{
    const std::int64_t length = BodyLength(http);
    return length == 0 || length < -1 || (length == -1 && expectedSize <= 0);
}

std::string BrokeOffText(const THttpTransfer& http) { return "The transfer broke off: " + http.ErrorText(); }

// Notices and manifests: decoded, and fresh from the server rather than from a cache.
THttpTransfer::Request SmallFileRequest(const std::string& url)
{
    THttpTransfer::Request request;
    request.url = url;
    request.userAgent = SetupTitle;
    request.decodeContent = true;
    request.fresh = true;
    request.small = true;
    return request;
}

}  // namespace

std::string UpdateFileUrl(const std::string& serverUrl, const std::string& host, const std::string& path,
                          const std::string& fileName)
{
    std::string scheme = StartsWithNoCase(serverUrl, "https://") ? "https://" : "http://";
    std::string p = path;
    if (p.empty() || p.front() != '/')
        p = "/" + p;
    return scheme + host + p + EncodeUrlPart(fileName);
}

TUpdateTransfers::TUpdateTransfers(QLabel* progressLabel, QProgressBar* progressBar, QTimer* dlTimer,
                                   std::function<void(const std::string&)> log)
    : lblProgress(progressLabel), ProgressBar(progressBar), DLTimer(dlTimer), log_(std::move(log))
{
}

void TUpdateTransfers::Log(const std::string& line)
{
    if (log_)
        log_(line);
}

void TUpdateTransfers::SetBar(std::int64_t position, std::int64_t maximum)
{
    if (maximum >= 0) {
        barShift_ = 0;
        while ((maximum >> barShift_) > INT_MAX)
            ++barShift_;
        ProgressBar->setMaximum(static_cast<int>(maximum >> barShift_));
    }
    ProgressBar->setValue(static_cast<int>(std::min<std::int64_t>(position >> barShift_, ProgressBar->maximum())));
}

void TUpdateTransfers::ClearProgress()
{
    ProgressBar->setValue(0);
    lblProgress->setText(QString());
}

void TUpdateTransfers::DLTimerTimer()
{
    SpeedKBs = SpeedFromBytes(BytesThisSecond);
    BytesThisSecond = 0;
}

bool TUpdateTransfers::DownloadFileWithResume(const std::string& remoteName, const std::string& localPath,
                                              std::int32_t expectedSize, const std::string& expectedHash)
{
    if (FileMatches(localPath, expectedSize, expectedHash))
        return true;
    ClearProgress();
    if (const std::string refusal = DataFileNameRefusal(remoteName); !refusal.empty()) {
        Log("Error: " + refusal);
        return false;
    }

    // A server line whose URL names no host gives nothing to connect to; an address made of
    // the path and the name alone would reach a host named after them.
    if (ServerHost.empty()) {
        ShowMessage("Unable to connect to download server!");
        return false;
    }

    DropLink(localPath);
    std::int64_t resumeAt = ResumePosition(LocalFileSize(localPath), expectedSize);
    THttpTransfer::Request request;
    request.url = UpdateFileUrl(ServerUrl, ServerHost, ServerPath, remoteName);
    request.userAgent = SetupTitle;
    request.identityOnly = true;
    request.rangeStart = resumeAt;

    THttpTransfer http;
    // The set-up messages of the transfer, and curl's reason in the log.
    auto open = [&]() -> bool {
        switch (http.Open(request)) {
        case THttpTransfer::OpenResult::Opened:
            return true;
        case THttpTransfer::OpenResult::NoLibrary:
            ShowMessage("Unable to initialize wininet.dll!");
            return false;
        case THttpTransfer::OpenResult::BadUrl:
            Log("Error: " + http.ErrorText());
            ShowMessage("Unable to connect to download server!");
            return false;
        case THttpTransfer::OpenResult::Failed:
            break;
        }
        Log("Error: " + http.ErrorText());
        ShowMessage("Error sending HTTP request!");
        return false;
    };
    if (!open())
        return false;
    // Without a length the expected size alone says how far to read.
    const bool noFile = NoBody(http, expectedSize);
    // Refused before the local file is touched: what lies there, a whole file or a part kept
    // for resume, stays as it was, and no empty file is left behind.
    auto refuseEncoded = [&] {
        Log(EncodedAnswerText(http));
        http.Close();
        return false;
    };
    if (!noFile && Encoded(http))
        return refuseEncoded();

    TLocalFile file;
    if (resumeAt >= 0) {
        file.OpenAt(localPath, resumeAt);
    } else if (!file.Create(localPath)) {
        const win::DWORD code = win::GetLastError();
        http.Close();
        Log("Error: " + FileErrorText("Cannot create file", localPath, code));
        ShowMessage("File create error");
        return false;
    }

    auto noBody = [&] {
        file.Close();
        http.Close();
        Log("Error: File not found!");
        return false;
    };
    if (noFile)
        return noBody();
    const std::int64_t bodyLength = BodyLength(http);

    std::int64_t sizeToReach = expectedSize == 0 ? bodyLength : expectedSize;
    SetBar(0, std::max<std::int64_t>(sizeToReach, 0));
    QCoreApplication::processEvents();

    std::int64_t count = 0;
    bool resumed = false;
    if (resumeAt >= 0) {
        Log("Trying to resume download at position " + std::to_string(resumeAt));
        if (http.Status() == 206 && http.ContentRangeStart() == resumeAt) {
            count = resumeAt;
            resumed = true;
        } else {
            // Only bytes from the start may go to the start of the file: a full answer is
            // read from 0, any other answer is asked for again without a range. The part kept
            // for resume is emptied only once an answer from the start is there to replace it.
            Log("Resume failed. Server may not support it.");
            if (http.Status() != 200) {
                request.rangeStart = -1;
                if (!open())
                    return false;
                if (NoBody(http, expectedSize))
                    return noBody();
                if (Encoded(http)) {
                    file.Close();
                    return refuseEncoded();
                }
            }
            file.Restart();
        }
    }

    struct TimerRun {
        QTimer* timer;
        explicit TimerRun(QTimer* t) : timer(t) { timer->start(); }
        ~TimerRun() { timer->stop(); }
    } timerRun(DLTimer);
    BytesThisSecond = 0;
    AbortRequested = false;

    char buffer[kBlock];
    QElapsedTimer shown;
    std::int64_t shownCount = -1;
    const QString total = QString::fromStdString(FormatSize(static_cast<std::int32_t>(std::min<std::int64_t>(sizeToReach, INT_MAX))));
    auto showProgress = [&] {
        shown.start();
        shownCount = count;
        SetBar(count, -1);
        char speed[32];
        std::snprintf(speed, sizeof speed, "%d KB/s, ", SpeedKBs);
        lblProgress->setText(
            "Current file: " + QString::fromLatin1(speed) +
            QString::fromStdString(FormatSize(static_cast<std::int32_t>(std::min<std::int64_t>(count, INT_MAX)))) +
            " / " + total);
        lblProgress->repaint();
        ProgressBar->repaint();
    };
    while (count < sizeToReach) {
        QCoreApplication::processEvents();
        if (AbortRequested)
            break;
        std::size_t got = 0;
        auto r = http.Read(buffer, sizeof buffer, got, kReadSliceMs);
        if (r == THttpTransfer::ReadResult::Pending) {
            // Blocks left unshown when the data stopped are shown once their time has come,
            // so a stalled transfer shows what it has received.
            if (shownCount != count && shown.elapsed() >= kShowEveryMs)
                showProgress();
            continue;
        }
        if (r == THttpTransfer::ReadResult::Failed) {
            Log(BrokeOffText(http));
            break;
        }
        if (r == THttpTransfer::ReadResult::End)
            break;
        file.Write(buffer, got);
        count += static_cast<std::int64_t>(got);
        BytesThisSecond += static_cast<std::int32_t>(got);
        // Shown at once, but not more often than the eye can follow: painting after every
        // 8 KiB block held a download under an X server to a few MB/s.
        if (count >= sizeToReach || !shown.isValid() || shown.elapsed() >= kShowEveryMs)
            showProgress();
    }
    file.Close();
    http.Close();
    // A resumed file that is complete and still wrong has a fault before the resume position,
    // which resuming would never reach: it starts over on the next attempt.
    if (resumed && count >= sizeToReach && !FileMatches(localPath, expectedSize, expectedHash)) {
        Log("The resumed file does not match its hash; it will be downloaded again from the start.");
        TLocalFile empty;
        if (!empty.Create(localPath))
            throw std::runtime_error(FileErrorText("Cannot create file", localPath, win::GetLastError()));
        empty.Close();
    }
    ClearProgress();
    lblProgress->repaint();
    ProgressBar->repaint();
    return true;
}

bool TUpdateTransfers::HttpGetToFile(const std::string& url, const std::string& localPath)
{
    TLocalFile file;
    if (!file.Create(localPath))
        throw std::runtime_error(FileErrorText("Cannot create file", localPath, win::GetLastError()));
    THttpTransfer::Request request = SmallFileRequest(url);
    THttpTransfer http;
    // The caller's message blames the connection; the log says what it was (a certificate
    // nobody vouches for, a refused connection, an error answer).
    if (http.Open(request) != THttpTransfer::OpenResult::Opened) {
        Log("Error: " + http.ErrorText());
        return false;
    }
    // An error answer (404, 500, ...) is no manifest either: its page, read as one, would say
    // that the server offers no updates.
    if (http.Status() >= 400) {
        Log("Error: The server answered with status " + std::to_string(http.Status()) + ".");
        return false;
    }
    char buffer[kSmallBlock];
    std::int64_t total = 0;
    for (;;) {
        std::size_t got = 0;
        auto r = http.Read(buffer, sizeof buffer, got, 1000);
        if (r == THttpTransfer::ReadResult::Pending)
            continue;
        if (r == THttpTransfer::ReadResult::End)
            break;
        total += static_cast<std::int64_t>(got);
        // A body broken off (a cut connection, a silent or too slow server) is no manifest:
        // the part that came would list some updates, or some files of one, as all there is.
        if (r != THttpTransfer::ReadResult::Data || total > SmallFileLimit) {
            Log(r != THttpTransfer::ReadResult::Data
                    ? BrokeOffText(http)
                    : "Error: The answer is larger than " + std::to_string(SmallFileLimit >> 20) + " MiB.");
            file.Restart();
            return false;
        }
        file.Write(buffer, got);
    }
    file.Close();
    return true;
}

bool TUpdateTransfers::DownloadURLToFile(const std::string& url, const std::string& localPath)
{
    bool ok = false;
    bool created = false;
    try {
        THttpTransfer::Request request = SmallFileRequest(url);
        THttpTransfer http;
        if (http.Open(request) == THttpTransfer::OpenResult::Opened && http.Status() < 400) {
            TLocalFile file;
            created = file.Create(localPath);
            if (created) {
                std::int64_t length = http.ContentLength();
                std::int64_t total = 0;
                char buffer[kBlock];
                for (;;) {
                    std::size_t got = 0;
                    auto r = http.Read(buffer, sizeof buffer, got, 1000);
                    if (r == THttpTransfer::ReadResult::Pending)
                        continue;
                    if (r == THttpTransfer::ReadResult::End) {
                        ok = true;
                        break;
                    }
                    if (r == THttpTransfer::ReadResult::Failed)
                        break;
                    total += static_cast<std::int64_t>(got);
                    if (total > SmallFileLimit)
                        break;
                    file.Write(buffer, got);
                    DownloadProgress(total, length > 0 ? length : total);
                }
                file.Close();
            }
        }
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        if (created)
            win::DeleteFile(localPath);
        return false;
    }
    return win::FileExists(localPath);
}

void TUpdateTransfers::DownloadProgress(std::int64_t progress, std::int64_t progressMax)
{
    SetBar(progress, progressMax);
    ProgressBar->repaint();
}
