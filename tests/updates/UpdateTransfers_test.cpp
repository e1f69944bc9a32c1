// Transfers end to end against the test server: resume answers, error answers, broken and
// stalled bodies, encoded answers, refused names, and an event loop that keeps running.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <cstring>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

#include "FullDisk.h"
#include "HttpTransfer.h"
#include "LatePipeReader.h"
#include "MessageBox.h"
#include "SetupState.h"
#include "StartupHelpers.h"
#include "TempMachine.h"
#include "UpdateFiles.h"
#include "UpdateServer.h"
#include "UpdateTransfers.h"

namespace fs = std::filesystem;

namespace {

class Transfers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSetupState();
        SetupTitle = "Orbis 3-7 Setup";
        dataDir = machine.DriveC() / "setup" / "data";
        fs::create_directories(dataDir);
        DataDir = TempMachine::Win(dataDir) + "\\";
        // Start-up pins the data folder for the whole run.
        ASSERT_TRUE(PinDataFolder());
        UseServer(server.Url());
        limits = THttpTransfer::DefaultLimits();
        THttpTransfer::DefaultLimits().connectTimeoutSeconds = 2;
        THttpTransfer::DefaultLimits().lowSpeedSeconds = 2;
        AbortRequested = false;
        timer.setInterval(1000);
    }
    void TearDown() override
    {
        THttpTransfer::DefaultLimits() = limits;
        ResetSetupState();
    }
    static void UseServer(const std::string& url)
    {
        ServerUrl = url;
        SplitUrlHostPath(url, ServerHost, ServerPath);
    }
    std::string Local(const std::string& name) const { return DataDir + name; }
    std::string Read(const std::string& name) const { return TempMachine::ReadHostFile(dataDir / name); }
    bool Download(const std::string& name, const std::string& bytes)
    {
        return transfers.DownloadFileWithResume(name, Local(name), static_cast<std::int32_t>(bytes.size()), Md5Hex(bytes));
    }
    bool Logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }

    TempMachine machine;
    fs::path dataDir;
    UpdateServer server;
    THttpTransfer::Limits limits;
    RecordingResponder boxes;
    QLabel label;
    QProgressBar bar;
    QTimer timer;
    std::vector<std::string> log;
    TUpdateTransfers transfers{&label, &bar, &timer, [this](const std::string& line) { log.push_back(line); }};
};

TEST_F(Transfers, ResumeDecisions)
{
    const std::string file = TestBytes(1000000, 7);
    enum class Local { None, Prefix, WrongTail, Longer };
    const struct {
        const char* what;
        Local local;
        std::size_t localSize;
        UpdateServer::Mode mode;
        const char* range;       // the Range header the server saw first
        bool resumeFailed;
        std::size_t requests;
    } rows[] = {
        {"no local file", Local::None, 0, UpdateServer::Mode::Ranges, "", false, 1},
        {"550000 bytes are not resumed", Local::Prefix, 550000, UpdateServer::Mode::Ranges, "", false, 1},
        {"550001 bytes resume at 25713", Local::Prefix, 550001, UpdateServer::Mode::Ranges, "bytes=25713-", false, 1},
        {"full size, wrong tail", Local::WrongTail, 1000000, UpdateServer::Mode::Ranges, "bytes=475712-", false, 1},
        {"larger than expected", Local::Longer, 1000001, UpdateServer::Mode::Ranges, "", false, 1},
        {"200 to a range", Local::Prefix, 700000, UpdateServer::Mode::IgnoreRanges, "bytes=175712-", true, 1},
        {"206 from elsewhere", Local::Prefix, 700000, UpdateServer::Mode::OtherStart, "bytes=175712-", true, 2},
        {"416", Local::Prefix, 700000, UpdateServer::Mode::Refuse416, "bytes=175712-", true, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        log.clear();
        server.ClearRequests();
        server.mode = row.mode;
        server.Put("updates/u.rar", file);
        fs::remove(dataDir / "u.rar");
        if (row.local == Local::Prefix)
            TempMachine::WriteHostFile(dataDir / "u.rar", file.substr(0, row.localSize));
        if (row.local == Local::WrongTail)
            TempMachine::WriteHostFile(dataDir / "u.rar", file.substr(0, 900000) + std::string(100000, 'x'));
        if (row.local == Local::Longer)
            TempMachine::WriteHostFile(dataDir / "u.rar", file + "x");

        EXPECT_TRUE(Download("u.rar", file));
        EXPECT_TRUE(Read("u.rar") == file);
        auto seen = server.Requests();
        ASSERT_EQ(seen.size(), row.requests);
        EXPECT_EQ(seen[0].range, row.range);
        EXPECT_EQ(seen[0].path, "/updates/u.rar");
        EXPECT_EQ(seen[0].userAgent, "Orbis 3-7 Setup");
        EXPECT_EQ(seen[0].acceptEncoding, "identity");
        if (row.requests == 2) {
            EXPECT_EQ(seen[1].range, "");
        }
        if (*row.range) {
            std::string position(row.range + 6, std::strlen(row.range + 6) - 1);
            EXPECT_TRUE(Logged("Trying to resume download at position " + position));
        }
        EXPECT_EQ(Logged("Resume failed. Server may not support it."), row.resumeFailed);
    }
    EXPECT_TRUE(boxes.messages.empty());
}

TEST_F(Transfers, AResumedFileThatStaysWrongStartsOver)
{
    // A fault in the first half of a full-size file: fetching the tail again cannot mend it.
    const std::string file = TestBytes(1000000, 8);
    std::string damaged = file;
    damaged[1000] ^= 0x55;
    server.Put("updates/w.rar", file);
    TempMachine::WriteHostFile(dataDir / "w.rar", damaged);
    EXPECT_TRUE(Download("w.rar", file));
    EXPECT_EQ(server.Requests().back().range, "bytes=475712-");
    EXPECT_EQ(fs::file_size(dataDir / "w.rar"), 0u);
    EXPECT_TRUE(Logged("The resumed file does not match its hash; it will be downloaded again from the start."));
    EXPECT_TRUE(Download("w.rar", file));
    EXPECT_EQ(server.Requests().back().range, "");
    EXPECT_TRUE(Read("w.rar") == file);
}

// The check after a transfer uses the digest taken while the file was written; it must hold
// only for the file exactly as written, and for the bytes that arrived, not those asked for.
TEST_F(Transfers, TheDigestTakenWhileWritingHoldsOnlyForTheFileAsWritten)
{
    const std::string file = TestBytes(700000, 3);
    const auto size = static_cast<std::int32_t>(file.size());
    server.Put("updates/d.xvp", file);
    ASSERT_TRUE(Download("d.xvp", file));
    EXPECT_TRUE(FileMatches(Local("d.xvp"), size, Md5Hex(file)));
    EXPECT_FALSE(FileMatches(Local("d.xvp"), size, Md5Hex(file + "x")));

    // Changed in place by someone else, same size: read again.
    std::string changed = file;
    changed[123456] ^= 1;
    {
        std::FILE* f = std::fopen((dataDir / "d.xvp").c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, 123456, SEEK_SET);
        std::fputc(static_cast<unsigned char>(changed[123456]), f);
        std::fclose(f);
    }
    EXPECT_FALSE(FileMatches(Local("d.xvp"), size, Md5Hex(file)));
    EXPECT_TRUE(FileMatches(Local("d.xvp"), size, Md5Hex(changed)));

    // Replaced by another file of the same size under the same name.
    TempMachine::WriteHostFile(dataDir / "d.xvp", file);
    EXPECT_TRUE(FileMatches(Local("d.xvp"), size, Md5Hex(file)));

    // A server that sends other bytes than the manifest names: the written digest says no.
    const std::string other = TestBytes(700000, 4);
    server.Put("updates/e.xvp", other);
    EXPECT_FALSE(transfers.DownloadFileWithResume("e.xvp", Local("e.xvp"), size, Md5Hex(file)) &&
                 FileMatches(Local("e.xvp"), size, Md5Hex(file)));
    EXPECT_TRUE(FileMatches(Local("e.xvp"), size, Md5Hex(other)));
}

TEST_F(Transfers, AMatchingFileIsNotFetched)
{
    const std::string file = TestBytes(3000);
    TempMachine::WriteHostFile(dataDir / "a.rar", file);
    bar.setValue(7);
    EXPECT_TRUE(Download("a.rar", file));
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(bar.value(), 7);
}

TEST_F(Transfers, SizeZeroReachesTheServersLengthAndNegativeReadsNothing)
{
    const std::string file = TestBytes(20000);
    server.Put("updates/z.rar", file);
    TempMachine::WriteHostFile(dataDir / "z.rar", std::string(600000, 'q'));
    EXPECT_TRUE(transfers.DownloadFileWithResume("z.rar", Local("z.rar"), 0, "X"));
    EXPECT_TRUE(Read("z.rar") == file);
    EXPECT_EQ(server.Requests().at(0).range, "");

    EXPECT_TRUE(transfers.DownloadFileWithResume("z.rar", Local("z.rar"), -1, "X"));
    EXPECT_EQ(fs::file_size(dataDir / "z.rar"), 0u);
}

TEST_F(Transfers, ErrorAnswersAreNoFile)
{
    for (auto mode : {UpdateServer::Mode::NotFound404, UpdateServer::Mode::Error500}) {
        log.clear();
        server.mode = mode;
        TempMachine::WriteHostFile(dataDir / "e.rar", "old");
        EXPECT_FALSE(transfers.DownloadFileWithResume("e.rar", Local("e.rar"), 5000, "X"));
        EXPECT_EQ(log, std::vector<std::string>{"Error: File not found!"});
        EXPECT_EQ(Read("e.rar"), "");
    }
    // A missing file on a working server: the same.
    server.mode = UpdateServer::Mode::Ranges;
    log.clear();
    EXPECT_FALSE(transfers.DownloadFileWithResume("missing.rar", Local("missing.rar"), 5000, "X"));
    EXPECT_EQ(log, std::vector<std::string>{"Error: File not found!"});
}

TEST_F(Transfers, ACutBodyIsResumedWithTheRightBytes)
{
    const std::string file = TestBytes(1000000, 3);
    server.Put("updates/c.rar", file);
    server.mode = UpdateServer::Mode::Cut;
    server.cutAt = 700000;
    EXPECT_TRUE(Download("c.rar", file));
    EXPECT_EQ(Read("c.rar"), file.substr(0, 700000));
    EXPECT_FALSE(FileMatches(Local("c.rar"), 1000000, Md5Hex(file)));

    server.mode = UpdateServer::Mode::Ranges;
    EXPECT_TRUE(Download("c.rar", file));
    EXPECT_TRUE(Read("c.rar") == file);
    EXPECT_EQ(server.Requests().back().range, "bytes=175712-");
}

TEST_F(Transfers, AStalledServerEndsTheTransferAndAbortEndsItSooner)
{
    const std::string file = TestBytes(100000);
    server.Put("updates/s.rar", file);
    server.mode = UpdateServer::Mode::Stall;
    server.cutAt = 1000;
    THttpTransfer::DefaultLimits().lowSpeedSeconds = 1;
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(Download("s.rar", file));
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_EQ(Read("s.rar").size(), 1000u);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().rfind("The transfer broke off: ", 0), 0u) << log.back();

    // The stop request reaches the loop while nothing arrives.
    clock.restart();
    QTimer::singleShot(200, [] { AbortRequested = true; });
    EXPECT_TRUE(Download("s.rar", file));
    EXPECT_LT(clock.elapsed(), 1500);

    // A server that accepts and never answers: the set-up fails.
    server.mode = UpdateServer::Mode::StallHeader;
    clock.restart();
    EXPECT_FALSE(Download("s.rar", file));
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Error sending HTTP request!"});
}

// An encoded answer is not the file: one line says so, and what lay in the data folder stays
// as it was (a partial file kept for resume, a whole file of other bytes); none is made.
TEST_F(Transfers, EncodedAnswers)
{
    const std::string file = TestBytes(1000000, 9);
    const std::string encoded = "Error: The server sent the file encoded (\"gzip\"), not as stored.";
    const std::string resume = "Trying to resume download at position " + std::to_string(700000 - 524288);
    const std::string refused = "Resume failed. Server may not support it.";
    const struct {
        const char* what;
        UpdateServer::Mode mode;
        bool hasLocal;
        std::string local;
        std::vector<std::string> log;
    } rows[] = {
        {"no local file", UpdateServer::Mode::Gzip, false, "", {encoded}},
        {"a small file of other bytes", UpdateServer::Mode::Gzip, true, "old bytes", {encoded}},
        {"a partial file kept for resume", UpdateServer::Mode::Gzip, true, file.substr(0, 700000), {encoded}},
        {"a whole file of other bytes", UpdateServer::Mode::Gzip, true, TestBytes(1000000, 10), {encoded}},
        {"a refused resume, then encoded", UpdateServer::Mode::GzipAfter416, true, file.substr(0, 700000),
         {resume, refused, encoded}},
    };
    server.Put("updates/g.rar", file);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        log.clear();
        server.mode = row.mode;
        fs::remove(dataDir / "g.rar");
        if (row.hasLocal)
            TempMachine::WriteHostFile(dataDir / "g.rar", row.local);
        EXPECT_FALSE(Download("g.rar", file));
        EXPECT_EQ(log, row.log);
        EXPECT_EQ(fs::exists(dataDir / "g.rar"), row.hasLocal);
        if (row.hasLocal) {
            EXPECT_TRUE(Read("g.rar") == row.local);
        }
    }
    EXPECT_TRUE(boxes.messages.empty());

    // A partial file whose refused resume is met by an error answer without the range is kept
    // as well.
    server.mode = UpdateServer::Mode::Refuse416;
    int requests = 0;  // on the server's thread
    server.OnRequest([&](const std::string&) {
        if (++requests == 2)
            server.Remove("updates/g.rar");
    });
    log.clear();
    TempMachine::WriteHostFile(dataDir / "g.rar", file.substr(0, 700000));
    EXPECT_FALSE(Download("g.rar", file));
    server.OnRequest(nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{resume, refused, "Error: File not found!"}));
    EXPECT_TRUE(Read("g.rar") == file.substr(0, 700000));
    server.mode = UpdateServer::Mode::Gzip;

    // Small files by URL are decoded.
    server.Put("updates/online.ver", "[section]\r\nkey=value\r\n");
    EXPECT_TRUE(transfers.HttpGetToFile(server.Url() + "online.ver", Local("online.ver")));
    EXPECT_EQ(Read("online.ver"), "[section]\r\nkey=value\r\n");
}

TEST_F(Transfers, RefusedNamesTouchNeitherNetworkNorDisk)
{
    for (const char* name : {"..\\x", "C:\\x", "../x", "sub/x", ""}) {
        log.clear();
        EXPECT_FALSE(transfers.DownloadFileWithResume(name, DataDir + "x", 10, "X")) << name;
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find("is refused"), std::string::npos);
    }
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(fs::exists(dataDir / "x"));
}

TEST_F(Transfers, NoServerShowsTheSendErrorWithCurlsReason)
{
    UseServer("http://127.0.0.1:1/updates/");
    EXPECT_FALSE(transfers.DownloadFileWithResume("a.rar", Local("a.rar"), 10, "X"));
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Error sending HTTP request!"});
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("Error: ", 0), 0u);
    EXPECT_GT(log[0].size(), 8u);
}

TEST_F(Transfers, SmallFilesByUrl)
{
    server.Put("updates/maintenance.on", "Back at noon.");
    EXPECT_TRUE(transfers.DownloadURLToFile(server.Url() + "maintenance.on", Local("maintenance.txt")));
    EXPECT_EQ(Read("maintenance.txt"), "Back at noon.");
    fs::remove(dataDir / "maintenance.txt");

    // An error answer, a missing file or a broken body leaves no file.
    EXPECT_FALSE(transfers.DownloadURLToFile(server.Url() + "absent.on", Local("maintenance.txt")));
    EXPECT_FALSE(fs::exists(dataDir / "maintenance.txt"));
    server.mode = UpdateServer::Mode::Cut;
    server.cutAt = 5;
    EXPECT_FALSE(transfers.DownloadURLToFile(server.Url() + "maintenance.on", Local("maintenance.txt")));
    EXPECT_FALSE(fs::exists(dataDir / "maintenance.txt"));

    // HttpGetToFile keeps the body of a success, an error page sent with 200 too; an error
    // status is no manifest, and no server gives an empty file.
    server.mode = UpdateServer::Mode::Ranges;
    server.Put("updates/online.ver", "<html>Not Found</html>");
    EXPECT_TRUE(transfers.HttpGetToFile(server.Url() + "online.ver", Local("online.ver")));
    EXPECT_EQ(Read("online.ver"), "<html>Not Found</html>");
    for (auto [mode, status] : {std::pair{UpdateServer::Mode::NotFound404, "404"},
                                std::pair{UpdateServer::Mode::Error500, "500"}}) {
        server.mode = mode;
        log.clear();
        EXPECT_FALSE(transfers.HttpGetToFile(server.Url() + "online.ver", Local("online.ver")));
        EXPECT_EQ(Read("online.ver"), "");
        EXPECT_EQ(log, std::vector<std::string>{std::string("Error: The server answered with status ") + status + "."});
    }
    EXPECT_FALSE(transfers.HttpGetToFile("http://127.0.0.1:1/online.ver", Local("online.ver")));
    EXPECT_EQ(Read("online.ver"), "");
    // An address without a scheme (no server URL configured) is not guessed at.
    EXPECT_FALSE(transfers.DownloadURLToFile("maintenance.on", Local("maintenance.txt")));
    EXPECT_FALSE(transfers.HttpGetToFile("ftp://127.0.0.1/online.ver", Local("online.ver")));

    // A manifest whose body breaks off or stalls is no manifest: the part that came is not kept.
    for (auto mode : {UpdateServer::Mode::Cut, UpdateServer::Mode::Stall}) {
        server.mode = mode;
        server.cutAt = 300;
        server.Put("updates/online.ver", std::string(5000, 'm'));
        log.clear();
        EXPECT_FALSE(transfers.HttpGetToFile(server.Url() + "online.ver", Local("online.ver")));
        EXPECT_EQ(Read("online.ver"), "");
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].rfind("The transfer broke off: ", 0), 0u) << log[0];
    }

    // An endless answer is cut off, not written to the end of the disk.
    server.mode = UpdateServer::Mode::Ranges;
    server.Put("updates/huge", std::string(TUpdateTransfers::SmallFileLimit + 1, 'h'));
    log.clear();
    EXPECT_FALSE(transfers.HttpGetToFile(server.Url() + "huge", Local("online.ver")));
    EXPECT_EQ(Read("online.ver"), "");
    EXPECT_EQ(log, std::vector<std::string>{"Error: The answer is larger than 16 MiB."});
    EXPECT_FALSE(transfers.DownloadURLToFile(server.Url() + "huge", Local("maintenance.txt")));
    EXPECT_FALSE(fs::exists(dataDir / "maintenance.txt"));
    EXPECT_TRUE(boxes.messages.empty());
}

TEST_F(Transfers, RedirectsLeadOnlyToWebAddresses)
{
    // A file of the machine that a redirect to file: would read into the data folder.
    const fs::path secret = machine.root / "secret.txt";
    TempMachine::WriteHostFile(secret, "secret");
    const std::string file = TestBytes(5000, 3);
    server.Put("updates/elsewhere.rar", file);
    server.Redirect("updates/moved.rar", server.Url() + "elsewhere.rar");
    server.Redirect("updates/online.ver", "file://" + secret.string());
    server.Redirect("updates/maintenance.on", "ftp://127.0.0.1:1/maintenance.on");
    server.Redirect("updates/local.rar", "file://" + secret.string());
    // Redirects in a loop end after a few.
    server.Redirect("updates/loop.rar", server.Url() + "loop.rar");

    EXPECT_TRUE(Download("moved.rar", file));
    EXPECT_EQ(Read("moved.rar"), file);

    EXPECT_FALSE(transfers.HttpGetToFile(server.Url() + "online.ver", Local("online.ver")));
    EXPECT_EQ(Read("online.ver"), "");
    EXPECT_FALSE(transfers.DownloadURLToFile(server.Url() + "maintenance.on", Local("maintenance.txt")));
    EXPECT_FALSE(fs::exists(dataDir / "maintenance.txt"));
    for (const char* name : {"local.rar", "loop.rar"}) {
        transfers.DownloadFileWithResume(name, Local(name), 6, Md5Hex("secret"));
        EXPECT_FALSE(FileMatches(Local(name), 6, Md5Hex("secret"))) << name;
        EXPECT_EQ(Read(name).find("secret"), std::string::npos) << name;
    }
    EXPECT_EQ(TempMachine::ReadHostFile(secret), "secret");
}

TEST_F(Transfers, HttpsVerifiesTheServersCertificate)
{
    // A server with a certificate nobody vouches for: every transfer fails, and the log says why.
    const fs::path certDir = machine.root / "tls";
    if (!MakeTestCertificate(certDir))
        GTEST_SKIP() << "openssl cannot make a test certificate";
    UpdateServer tls(certDir);
    tls.Put("updates/a.rar", "secret");
    tls.Put("updates/online.ver", "[a]\r\n");
    UseServer(tls.Url());
    auto certificateReason = [&] {
        return log.size() == 1 && log[0].rfind("Error: ", 0) == 0 && log[0].find("certificate") != std::string::npos;
    };
    EXPECT_FALSE(transfers.DownloadFileWithResume("a.rar", Local("a.rar"), 6, Md5Hex("secret")));
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Error sending HTTP request!"});
    EXPECT_TRUE(certificateReason()) << ::testing::PrintToString(log);

    // The manifest fetch shows nothing itself; its caller's message needs the reason beside it.
    boxes.messages.clear();
    log.clear();
    EXPECT_FALSE(transfers.HttpGetToFile(tls.Url() + "online.ver", Local("online.ver")));
    EXPECT_EQ(Read("online.ver"), "");
    EXPECT_TRUE(certificateReason()) << ::testing::PrintToString(log);
    EXPECT_TRUE(boxes.messages.empty());
    EXPECT_TRUE(tls.Requests().empty());
}

TEST_F(Transfers, ProgressAndSpeedLine)
{
    const std::string file = TestBytes(300000);
    server.Put("updates/p.rar", file);
    server.mode = UpdateServer::Mode::Slow;
    server.slowChunk = 16384;
    server.slowDelayMs = 20;
    SpeedKBs = 42;
    std::vector<QString> labels;
    QObject::connect(&timer, &QTimer::timeout, [&] { transfers.DLTimerTimer(); });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!label.text().isEmpty())
            labels.push_back(label.text());
    });
    watch.start(10);
    EXPECT_TRUE(Download("p.rar", file));
    ASSERT_FALSE(labels.empty());
    // Until the first tick the previous transfer's speed shows.
    EXPECT_TRUE(labels.front().startsWith("Current file: 42 KB/s, ")) << labels.front().toStdString();
    EXPECT_TRUE(labels.back().endsWith(" / 292.97 KB") || labels.back().endsWith(" / 292,97 KB"))
        << labels.back().toStdString();
    EXPECT_EQ(label.text(), "");
    EXPECT_EQ(bar.value(), 0);
    EXPECT_FALSE(timer.isActive());
}

TEST_F(Transfers, AStalledTransferShowsWhatItHasReceived)
{
    // 12000 bytes come at once (a block and a half), then nothing until the transfer gives up:
    // the progress line must not keep the figure of the first block through the stall.
    const std::string file = TestBytes(1000000, 2);
    server.Put("updates/s.rar", file);
    server.mode = UpdateServer::Mode::Stall;
    server.cutAt = 12000;
    THttpTransfer::DefaultLimits().lowSpeedSeconds = 1;
    bool shownWhole = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QString text = label.text();
        shownWhole = shownWhole || text.endsWith("11.72 KB / 976.56 KB") || text.endsWith("11,72 KB / 976,56 KB");
        if (shownWhole)
            AbortRequested = true;  // seen: no need to wait for the end of the stall
    });
    watch.start(10);
    EXPECT_TRUE(Download("s.rar", file));
    EXPECT_EQ(Read("s.rar").size(), 12000u);
    EXPECT_TRUE(shownWhole);
}

TEST_F(Transfers, EventLoopStaysResponsiveDuringAThrottledDownload)
{
    const std::string file = TestBytes(400000);
    server.Put("updates/t.rar", file);
    server.mode = UpdateServer::Mode::Slow;
    server.slowChunk = 4096;
    server.slowDelayMs = 2;
    QElapsedTimer clock;
    qint64 last = -1, longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        qint64 now = clock.elapsed();
        if (last >= 0)
            longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(1);
    clock.start();
    EXPECT_TRUE(Download("t.rar", file));
    EXPECT_TRUE(Read("t.rar") == file);
    EXPECT_GE(last, 0);
    EXPECT_LT(longest, 500);
}

// A pipe where a transfer writes its file: refused at once, the pipe left as it is. Waiting
// for a reader would hold the page for good, out of reach of Abort.
TEST_F(Transfers, APipeInTheFilesPlaceIsRefusedWithoutWaiting)
{
    const std::string file = TestBytes(5000, 2);
    server.Put("updates/p.rar", file);
    server.Put("updates/maintenance.on", "Closed.");
    server.Put("updates/online.ver", "[a]\r\n");
    const std::string denied = "\". Access is denied.";
    const struct {
        const char* name;
        std::function<void()> call;
    } rows[] = {
        {"p.rar",
         [&] {
             EXPECT_FALSE(Download("p.rar", file));
             EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"File create error"});
             EXPECT_TRUE(Logged("Error: Cannot create file \"" + Local("p.rar") + denied));
         }},
        {"maintenance.txt",
         [&] {
             EXPECT_FALSE(transfers.DownloadURLToFile(server.Url() + "maintenance.on", Local("maintenance.txt")));
             EXPECT_TRUE(boxes.Texts().empty());
         }},
        {"online.ver",
         [&] {
             try {
                 transfers.HttpGetToFile(server.Url() + "online.ver", Local("online.ver"));
                 ADD_FAILURE() << "no error";
             } catch (const std::runtime_error& e) {
                 EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + Local("online.ver") + denied);
             }
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        boxes.messages.clear();
        log.clear();
        ASSERT_EQ(::mkfifo((dataDir / row.name).c_str(), 0600), 0);
        LatePipeReader reader(dataDir / row.name);
        row.call();
        reader.Stop();
        EXPECT_FALSE(reader.Came()) << "the transfer waited for a reader";
        EXPECT_TRUE(fs::is_fifo(dataDir / row.name));
    }
}

// A server line whose URL has no host: nothing to connect to. Joined as it stands, the path
// would become the host ("http:///127.0.0.1:PORT/updates/p.rar").
TEST_F(Transfers, AServerWithoutAHostIsNotConnectedTo)
{
    const std::string file = TestBytes(700000, 4);
    server.Put("updates/p.rar", file);
    ServerUrl = "http:///127.0.0.1:" + std::to_string(server.Port()) + "/updates/";
    ServerHost.clear();
    ServerPath = "127.0.0.1:" + std::to_string(server.Port()) + "/updates/";
    const std::string partial = file.substr(0, 600000);
    TempMachine::WriteHostFile(dataDir / "p.rar", partial);
    EXPECT_FALSE(Download("p.rar", file));
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Unable to connect to download server!"});
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(Read("p.rar") == partial);
}

// A disk that fills up during a download: the message names the system's reason, and what
// arrived stays for the resume of a later attempt.
TEST_F(Transfers, AFullDiskIsNamedAndThePartialFileIsResumedLater)
{
    const std::string file = TestBytes(1200000, 6);
    server.Put("updates/f.rar", file);
    auto disk = std::make_unique<FullDisk>(800000);
    try {
        Download("f.rar", file);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot write file \"" + Local("f.rar") + "\". There is not enough space on the disk.");
    }
    EXPECT_FALSE(timer.isActive());
    EXPECT_TRUE(Read("f.rar") == file.substr(0, 800000));

    disk.reset();
    EXPECT_TRUE(Download("f.rar", file));
    EXPECT_EQ(server.Requests().back().range, "bytes=" + std::to_string(800000 - 524288) + "-");
    EXPECT_TRUE(Read("f.rar") == file);
}

}  // namespace
