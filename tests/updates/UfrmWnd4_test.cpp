// The updates page on the offscreen platform: layouts, start-up verification, online check,
// choice of updates, download job with abort, Next and Back.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "HttpTransfer.h"
#include "LatePipeReader.h"
#include "MessageBox.h"
#include "PageChain.h"
#include "SetupState.h"
#include "StartupHelpers.h"
#include "TextCipher.h"
#include "TempMachine.h"
#include "TreeSnapshot.h"
#include "UMessageName.h"
#include "UfrmMain.h"
#include "UfrmWnd4.h"
#include "UpdateServer.h"
#include "UpdatesPages.h"
#include "Uversionini.h"

namespace fs = std::filesystem;

namespace {

// Each update file as a test describes it: the name it has in the data folder and on the server,
// its exact bytes, and its type. WriteManifest derives the size and MD5 hash keys from the bytes.
// The type defaults to "rar"; the tests give other types to files that the page counts or skips
// differently.
struct File {
    std::string filename;
    std::string bytes;
    std::string type = "rar";
};

// One manifest section. The name is used both as the section name and as its "version" value. The
// files are numbered in order as keys 0, 1, ….
struct Update {
    std::string name;
    std::string numversion;
    std::vector<File> files;
};

// Each test starts from a fresh temporary machine with a setup folder, a data folder under it and
// an install folder. The test update server is the only configured server, and the transfer limits
// are shortened. Tests that need something else change it through UseServers or the global names
// before they build a page.
class UpdatesPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The global setup state is cleared before anything is set, so values left by an earlier
        // test cannot leak into this one.
        ResetSetupState();
        ResetQuitRequest();
        form = std::make_unique<TfrmMain>(false);
        SetupTitle = "Orbis 3-7 Setup";
        setupDir = machine.DriveC() / "setup";
        dataDir = setupDir / "data";
        installDir = machine.DriveC() / "Games" / "Orbis";
        fs::create_directories(dataDir);
        fs::create_directories(installDir);
        // ExeDir and DataDir end with a backslash, so other code can append a file name directly,
        // as Downloaded() does. InstallDir has no trailing backslash, so Installed() inserts one.
        ExeDir = TempMachine::Win(setupDir) + "\\";
        DataDir = TempMachine::Win(dataDir) + "\\";
        // Start-up pins the data folder for the whole run.
        ASSERT_TRUE(PinDataFolder());
        InstallDir = TempMachine::Win(installDir);
        InstalledManifestName = "installed.ver";
        DownloadedManifestName = "downloaded.ver";
        OnlineManifestName = "online.ver";
        ArchiveExt = "xvp";
        UseServers({"Main server," + server.Url()});
        // DefaultLimits() hands out the shared limits that every transfer reads. The values are
        // saved here and restored in TearDown. The 2-second connect and low-speed limits let tests
        // against an unreachable server or a cut answer give up quickly.
        limits = THttpTransfer::DefaultLimits();
        THttpTransfer::DefaultLimits().connectTimeoutSeconds = 2;
        THttpTransfer::DefaultLimits().lowSpeedSeconds = 2;
        DownloadedManifest.reset();
        OnlineManifest.reset();
    }
    void TearDown() override
    {
        THttpTransfer::DefaultLimits() = limits;
        DownloadedManifest.reset();
        OnlineManifest.reset();
        // InstalledManifest is a plain pointer that the Next button fills in, so the fixture
        // deletes it and sets it to null itself.
        delete InstalledManifest;
        InstalledManifest = nullptr;
        ClearPages();
        ResetSetupState();
    }
    // Makes the given lines the configured server list and the first line the active server. URL,
    // host and path are cleared first, so an empty list leaves them empty and the page runs in its
    // offline layout.
    static void UseServers(const std::vector<std::string>& lines)
    {
        ServerList = lines;
        ServerUrl.clear();
        ServerHost.clear();
        ServerPath.clear();
        if (!lines.empty()) {
            std::string name;
            SplitServerLine(lines[0], name, ServerUrl);
            SplitUrlHostPath(ServerUrl, ServerHost, ServerPath);
        }
    }
    // A manifest file with the updates' sections, enciphered.
    static void WriteManifest(const std::string& path, const std::vector<Update>& updates, bool withSubof = false,
                              const std::function<void(TVersionIni&)>& edit = {})
    {
        // LoadToMem(true) loads any file already at the path, and the keys below are then added to
        // it. For that reason the tests remove a manifest before writing a new one when they want
        // only the new sections.
        TVersionIni ini(path);
        ini.LoadToMem(true);
        for (const Update& u : updates) {
            ini.AddKey(u.name, "version", u.name);
            ini.AddKey(u.name, "numversion", u.numversion);
            ini.AddKey(u.name, "date", "2026-01-01");
            ini.AddKey(u.name, "ischecked", "false");
            ini.AddKey(u.name, "isoptional", "false");
            ini.AddKey(u.name, "isinstalled", "false");
            // Only the online copy gets "subof" (OnServer passes true). The download job's record
            // then shows whether that key is carried over.
            if (withSubof)
                ini.AddKey(u.name, "subof", "0");
            // Each file's keys end with its index j. For example, the second file of a section
            // writes name1, filename1, size1, hash1 and so on. The size comes from the byte count,
            // and the hash comes from Md5Hex of the same bytes, so an unchanged file passes the
            // check.
            for (std::size_t j = 0; j < u.files.size(); ++j) {
                const File& f = u.files[j];
                std::string n = std::to_string(j);
                ini.AddKey(u.name, "name" + n, f.filename);
                // Online entries are located "www". The download job records its files as "HDD",
                // as DownloadJobFetchesRecordsAndRefreshes expects.
                ini.AddKey(u.name, "location" + n, "www");
                ini.AddKey(u.name, "filename" + n, f.filename);
                ini.AddKey(u.name, "type" + n, f.type);
                ini.AddKey(u.name, "cmdifexe" + n, "none");
                ini.AddKey(u.name, "runfileafterinstall" + n, "none");
                ini.AddKey(u.name, "runfileafterinstallcmd" + n, "none");
                ini.AddKey(u.name, "size" + n, std::to_string(f.bytes.size()));
                ini.AddKey(u.name, "hash" + n, Md5Hex(f.bytes));
            }
        }
        // The edit hook runs after the default keys are written, so SetKey there replaces a
        // generated value, such as a hash or a size, with one the page must refuse.
        if (edit)
            edit(ini);
        ini.WriteFromMem(path, true);
    }
    void Downloaded(const std::vector<Update>& updates) { WriteManifest(DataDir + DownloadedManifestName, updates); }
    void Installed(const std::vector<Update>& updates)
    {
        WriteManifest(InstallDir + "\\" + InstalledManifestName, updates);
    }
    // The online manifest on the server, and every file of it.
    void OnServer(const std::vector<Update>& updates, const std::string& folder = "updates/",
                  const std::function<void(TVersionIni&)>& edit = {})
    {
        // The manifest is written enciphered to a scratch file through its Windows path. Its raw
        // bytes are served, and the scratch file is deleted so it does not stay on the machine as
        // an extra file.
        fs::path scratch = machine.root / "online.ver";
        WriteManifest(TempMachine::Win(scratch), updates, true, edit);
        server.Put(folder + "online.ver", TempMachine::ReadHostFile(scratch));
        fs::remove(scratch);
        for (const Update& u : updates)
            for (const File& f : u.files)
                server.Put(folder + f.filename, f.bytes);
    }
    void PutLocal(const File& f) { TempMachine::WriteHostFile(dataDir / f.filename, f.bytes); }

    // Turns the list into one string per line. "d " marks an item that cannot be enabled, "x " a
    // checked item and ". " an unchecked item. Disabled is tested first, so a disabled, checked
    // item still reads "d ".
    static std::vector<std::string> Lines(const QListWidget* list)
    {
        std::vector<std::string> out;
        for (int i = 0; i < list->count(); ++i) {
            const QListWidgetItem* item = list->item(i);
            std::string mark = !(item->flags() & Qt::ItemIsEnabled) ? "d " : (item->checkState() == Qt::Checked ? "x " : ". ");
            out.push_back(mark + item->text().toStdString());
        }
        return out;
    }
    // Empty lines of the status memo are dropped, so the trailing newline after the last message
    // adds no entry.
    static std::vector<std::string> LogLines(const TfrmWnd4& page)
    {
        std::vector<std::string> out;
        const QStringList lines = page.MemoStatus->toPlainText().split('\n');
        for (const QString& l : lines)
            if (!l.isEmpty())
                out.push_back(l.toStdString());
        return out;
    }
    // Counts exact matches only: a line that merely contains the text is not counted.
    static int Count(const std::vector<std::string>& lines, const std::string& line)
    {
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    // Shows the page and runs its start-up verification.
    static void Open(TfrmWnd4& page)
    {
        page.show();
        // Runs the timer's handler at once instead of waiting for its 50 ms interval, so the
        // start-up verification has finished before Open returns.
        page.TimerTimer();
    }
    // Reads the downloaded manifest back from the data folder, to see what a job or a check
    // recorded there.
    std::unique_ptr<TVersionIni> ReadDownloaded() const { return LoadManifest(DataDir + DownloadedManifestName); }

    TempMachine machine;
    fs::path setupDir, dataDir, installDir;
    UpdateServer server;
    THttpTransfer::Limits limits;
    std::unique_ptr<TfrmMain> form;
};

// Three update files whose bytes TestBytes makes from a length and a seed, plus a "txt" file. Its
// bytes are never served as an update file, because the job does not fetch that type.
const File kBase{"base.rar", TestBytes(40000, 1)};
const File kPatch1{"patch1.rar", TestBytes(30000, 2)};
const File kPatch2{"patch2.xvp", TestBytes(20000, 3), "xvp"};
const File kReadme{"readme.txt", "not fetched", "txt"};

TEST_F(UpdatesPage, ControlsWithServers)
{
    // Two servers, so the page shows the server box, with "Mirror" as the second entry.
    UseServers({"Main server," + server.Url(), "Mirror," + server.Url("mirror/")});
    RecordingResponder boxes;
    TfrmWnd4 page;
    // PageResult has not been set by any button yet.
    EXPECT_EQ(PageResult, 0);
    EXPECT_EQ(page.lbl1->text(), "Product Updates");
    EXPECT_TRUE(page.lbl1->font().bold());
    EXPECT_EQ(page.lbl1->pos(), QPoint(40, 100));
    // The expected place of each control. Lists and memo share one area, and Check Now, Download
    // and Abort share one spot, so at most one of each group is shown at a time.
    const struct {
        QWidget* w;
        QRect place;
    } places[] = {
        {page.BevelOnline, {35, 155, 190, 198}},     {page.cbOnline, {40, 160, 180, 190}},
        {page.BevelDownloaded, {225, 155, 190, 198}}, {page.cbDownloaded, {230, 160, 180, 190}},
        {page.BevelInstalled, {415, 155, 190, 198}},  {page.cbInstalled, {420, 160, 180, 190}},
        {page.MemoStatus, {40, 160, 560, 190}},      {page.lbl3, {40, 365, 560, 73}},
        {page.ProgressBar, {40, 380, 560, 17}},      {page.ProgressBarTotal, {40, 415, 560, 17}},
        {page.pnlVerify, {105, 236, 430, 41}},       {page.btnCheckNow, {15, 447, 75, 25}},
        {page.btnDownload, {15, 447, 75, 25}},       {page.btnAbortDownload, {15, 447, 75, 25}},
        {page.btnHideLog, {100, 447, 75, 25}},       {page.cbServer, {184, 448, 185, 21}},
        {page.btnBack, {380, 447, 75, 25}},          {page.btnNext, {465, 447, 75, 25}},
        {page.btnCancel, {550, 447, 75, 25}},        {page.Button1, {530, 28, 75, 25}},
    };
    for (const auto& p : places)
        EXPECT_EQ(p.w->geometry(), p.place) << p.w->objectName().toStdString();
    EXPECT_EQ(page.lblOnline->text(), "Available online");
    EXPECT_EQ(page.lblDownloaded->pos(), QPoint(230, 132));
    EXPECT_EQ(page.lblInstalled->text(), "Currently installed");
    EXPECT_EQ(page.lbl3->text().toStdString(),
              "Press Check Now to check for new updates online. After the download, press Next to continue with "
              "installation.");
    EXPECT_EQ(page.pnlVerify->text(), "Verifying integrity of downloaded files...");
    EXPECT_EQ(page.btnDownload->text(), "Download");
    EXPECT_EQ(page.btnAbortDownload->text(), "Abort");
    // Green captions while they can be pressed; disabled, the grey of every other button.
    for (const QPushButton* green : {page.btnDownload, page.btnAbortDownload}) {
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            EXPECT_EQ(green->palette().color(group, QPalette::ButtonText), QColor(0, 128, 0));
        EXPECT_EQ(green->palette().color(QPalette::Disabled, QPalette::ButtonText),
                  page.btnCheckNow->palette().color(QPalette::Disabled, QPalette::ButtonText));
    }
    // Check Now keeps the ordinary button colours, so only the two buttons above were given the
    // green caption.
    EXPECT_NE(page.btnCheckNow->palette().color(QPalette::Disabled, QPalette::ButtonText), QColor(0, 128, 0));
    EXPECT_EQ(page.Button1->text(), "Write gini");
    EXPECT_EQ(page.cbServer->count(), 2);
    EXPECT_EQ(page.cbServer->itemText(1), "Mirror");
    EXPECT_EQ(page.cbServer->currentIndex(), 0);
    // The downloaded list cannot take the keyboard focus.
    EXPECT_EQ(page.cbDownloaded->focusPolicy(), Qt::NoFocus);
    // The 50 ms timer is already running after construction; it starts the verification once the
    // page is shown.
    EXPECT_EQ(page.Timer->interval(), 50);
    EXPECT_TRUE(page.Timer->isActive());
    EXPECT_FALSE(page.DLTimer->isActive());

    page.show();
    EXPECT_TRUE(page.cbServer->isVisible());
    EXPECT_TRUE(page.btnCheckNow->isVisible());
    // The "Write gini" button exists but is hidden on the page.
    EXPECT_FALSE(page.Button1->isVisible());
    EXPECT_FALSE(page.btnNext->isEnabled());
    for (QWidget* hidden : {static_cast<QWidget*>(page.btnDownload), static_cast<QWidget*>(page.btnAbortDownload),
                            static_cast<QWidget*>(page.btnHideLog), static_cast<QWidget*>(page.MemoStatus),
                            static_cast<QWidget*>(page.lbl4), static_cast<QWidget*>(page.pnlVerify),
                            static_cast<QWidget*>(page.ProgressBar)})
        EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
    page.TimerTimer();
    // The handler stops its own timer, so the verification runs once per page.
    EXPECT_FALSE(page.Timer->isActive());
    EXPECT_TRUE(boxes.messages.empty());

    // One server: no server box.
    UseServers({"Main server," + server.Url()});
    // A second page built after the list shrank to one entry: the server box is both hidden and
    // disabled.
    TfrmWnd4 single;
    single.show();
    EXPECT_FALSE(single.cbServer->isVisible());
    EXPECT_FALSE(single.cbServer->isEnabled());
}

TEST_F(UpdatesPage, OfflineLayoutAndCorruptFiles)
{
    // No servers. The layout drops the online column, and the other two lists widen to 270 pixels
    // each and move left.
    UseServers({});
    PutLocal(kBase);
    // Base is whole on disk. Patch 1's file holds other bytes, so its hash cannot match the
    // manifest's.
    TempMachine::WriteHostFile(dataDir / kPatch1.filename, "damaged");
    Downloaded({{"Base", "1", {kBase}}, {"Patch 1", "2", {kPatch1}}});
    RecordingResponder boxes;
    TfrmWnd4 page;
    page.show();
    EXPECT_FALSE(page.cbOnline->isVisible());
    EXPECT_FALSE(page.lblOnline->isVisible());
    EXPECT_FALSE(page.btnCheckNow->isVisible());
    EXPECT_FALSE(page.cbServer->isVisible());
    EXPECT_EQ(page.lblDownloaded->pos(), QPoint(40, 132));
    EXPECT_EQ(page.cbDownloaded->geometry(), QRect(45, 160, 270, 190));
    EXPECT_EQ(page.BevelDownloaded->geometry(), QRect(40, 155, 280, 198));
    EXPECT_EQ(page.lblInstalled->pos(), QPoint(320, 132));
    EXPECT_EQ(page.cbInstalled->geometry(), QRect(325, 160, 270, 190));
    EXPECT_EQ(page.BevelInstalled->geometry(), QRect(320, 155, 280, 198));
    EXPECT_EQ(page.lbl3->text().toStdString(), "Download and extract all product updates (oldest to latest) to your "
                                               "Setup folder and they will show up here as available to install.");

    page.TimerTimer();
    EXPECT_EQ(LogLines(page), std::vector<std::string>{"Corrupt file: \"patch1.rar\"."});
    EXPECT_TRUE(page.MemoStatus->isVisible());
    EXPECT_EQ(page.lbl4->text(), "File check");
    EXPECT_FALSE(page.btnNext->isEnabled());
    EXPECT_EQ(page.lbl3->text().toStdString(), "One or more corrupt files have been detected. Please reextract all "
                                               "setup files and updates (from oldest to latest).");
    // With no server to fetch it again, the damaged file is only reported and stays as it was.
    EXPECT_EQ(TempMachine::ReadHostFile(dataDir / kPatch1.filename), "damaged");  // left in place
    EXPECT_EQ(Lines(page.cbDownloaded), (std::vector<std::string>{"d Base", "d Patch 1"}));
    // Offline, the check sends no request at all.
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(page.pnlVerify->isVisible());
    EXPECT_TRUE(boxes.messages.empty());
}

TEST_F(UpdatesPage, OfflineAllSoundEnablesNext)
{
    UseServers({});
    PutLocal(kBase);
    // The readme is listed without being on disk. It still passes because only checked types are
    // hashed.
    Downloaded({{"Base", "1", {kBase, kReadme}}});
    TfrmWnd4 page;
    Open(page);
    EXPECT_TRUE(page.btnNext->isEnabled());
    EXPECT_EQ(page.lbl3->text(), "Press Next to continue installation.");
    // Two files are counted: base.rar is checked and readme.txt is only counted, so the total bar
    // ends at 2.
    EXPECT_EQ(page.ProgressBarTotal->value(), 2);  // the other type is counted, never checked
}

TEST_F(UpdatesPage, NextRuleAComparesCountsOnly)
{
    const struct {
        std::vector<Update> downloaded, installed;
        bool next;
    } rows[] = {
        {{{"A", "1", {}}, {"B", "2", {}}}, {{"C", "1", {}}, {"D", "2", {}}}, false},
        {{}, {{"A", "1", {}}, {"B", "2", {}}, {"C", "3", {}}}, true},
        {{{"A", "1", {}}}, {}, true},
    };
    for (const auto& row : rows) {
        // WriteManifest adds to a file already there, so both manifests are removed before each
        // row writes its own.
        fs::remove(dataDir / DownloadedManifestName);
        fs::remove(installDir / InstalledManifestName);
        if (!row.downloaded.empty())
            Downloaded(row.downloaded);
        if (!row.installed.empty())
            Installed(row.installed);
        TfrmWnd4 page;
        Open(page);
        EXPECT_EQ(page.btnNext->isEnabled(), row.next);
        // The installed list shows as many items as the installed manifest has sections, including
        // none.
        EXPECT_EQ(page.cbInstalled->count(), static_cast<int>(row.installed.size()));
    }
}

TEST_F(UpdatesPage, VerificationDownloadsABadFileAgain)
{
    OnServer({{"Patch 1", "2", {kPatch1}}});
    PutLocal(kBase);
    // The damaged copy on disk makes the check delete it and fetch it from the server, logging the
    // two lines below.
    TempMachine::WriteHostFile(dataDir / kPatch1.filename, "damaged");
    Downloaded({{"Base", "1", {kBase}}, {"Patch 1", "2", {kPatch1}}});
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    EXPECT_EQ(LogLines(page), (std::vector<std::string>{"Downloading file \"patch1.rar\"",
                                                        "The file \"patch1.rar\" was downloaded successfully."}));
    EXPECT_TRUE(TempMachine::ReadHostFile(dataDir / kPatch1.filename) == kPatch1.bytes);
    EXPECT_TRUE(page.btnNext->isEnabled());
    // After a good refetch the page returns to the lists and hides the log and the progress bar.
    EXPECT_TRUE(page.cbDownloaded->isVisible());
    EXPECT_FALSE(page.MemoStatus->isVisible());
    EXPECT_FALSE(page.ProgressBar->isVisible());
    EXPECT_EQ(page.lbl3->text().toStdString(),
              "Press Check Now to compare your version to the latest one available online. You must have downloaded "
              "at least one version which has not been already installed before being able to continue.");
    EXPECT_TRUE(boxes.messages.empty());
}

TEST_F(UpdatesPage, VerificationGivesUpAfterThreeAttempts)
{
    // The file is listed as downloaded but is on neither the disk nor the server. Each of three
    // attempts ends in a 404, so three requests and three pairs of error lines.
    Downloaded({{"Patch 1", "2", {kPatch1}}});
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    auto log = LogLines(page);
    EXPECT_EQ(Count(log, "Error: File not found!"), 3);
    EXPECT_EQ(Count(log, "Error: The file could not be downloaded."), 3);
    EXPECT_EQ(Count(log, "The file \"patch1.rar\" was downloaded successfully."), 0);
    EXPECT_EQ(server.Requests().size(), 3u);
    EXPECT_FALSE(page.btnNext->isEnabled());
    EXPECT_TRUE(page.btnBack->isEnabled());
    EXPECT_TRUE(page.btnCancel->isEnabled());
}

TEST_F(UpdatesPage, AFileThatMatchesAfterTheThirdAttemptIsSound)
{
    // Each answer breaks off after 700000 bytes; every attempt resumes 512 KiB before the end
    // of what it has, so the third attempt completes the file.
    File big{"big.rar", TestBytes(1000000, 6)};
    OnServer({{"Big", "2", {big}}});
    server.mode = UpdateServer::Mode::Cut;
    server.cutAt = 700000;
    Downloaded({{"Big", "2", {big}}});
    // The verification runs all its attempts even though the flag is set before the page exists.
    AbortRequested = true;  // left over from an earlier visit
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].range, "");
    EXPECT_EQ(seen[1].range, "bytes=175712-");
    EXPECT_EQ(seen[2].range, "bytes=351424-");
    EXPECT_TRUE(TempMachine::ReadHostFile(dataDir / big.filename) == big.bytes);
    EXPECT_EQ(Count(LogLines(page), "The file \"big.rar\" was downloaded successfully."), 1);
    EXPECT_TRUE(page.btnNext->isEnabled());
    EXPECT_TRUE(boxes.messages.empty());
}

TEST_F(UpdatesPage, AClosingRequestDuringTheCheckWaitsForIt)
{
    // Two damaged downloaded files, fetched again one after the other; the page is asked to
    // close on the way. Every file the check deletes must be fetched, and the window stays
    // until the check is over.
    const File a{"a.rar", TestBytes(200000, 1)};
    const File b{"b.rar", TestBytes(200000, 2)};
    OnServer({{"A", "1", {a}}, {"B", "2", {b}}});
    Downloaded({{"A", "1", {a}}, {"B", "2", {b}}});
    // The slow server keeps each transfer open long enough for a press to land inside it.
    server.mode = UpdateServer::Mode::Slow;
    enum class Press { CloseBox, Next, Cancel };
    const struct {
        const char* what;
        Press press;
        std::string after;  // the log line after which it is pressed
        bool inTransfer;    // once that file's transfer shows its progress
        // The PageResult each press should leave: 0 for the close box and Cancel, 2 for Next.
        int result;
    } rows[] = {
        {"the close box during a transfer", Press::CloseBox, "Downloading file \"a.rar\"", true, 0},
        {"Next between the two files", Press::Next, "The file \"a.rar\" was downloaded successfully.", false, 2},
        {"Cancel during the second transfer", Press::Cancel, "Downloading file \"b.rar\"", true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        for (const File& f : {a, b})
            TempMachine::WriteHostFile(dataDir / f.filename, "damaged");
        // Set to -1 so a row cannot pass on a result left by the row before.
        PageResult = -1;
        RecordingResponder boxes;
        TfrmWnd4 page;
        bool due = false, pressed = false;
        auto press = [&] {
            pressed = true;
            switch (row.press) {
            case Press::CloseBox: page.close(); break;
            case Press::Next: page.btnNext->click(); break;
            case Press::Cancel: page.btnCancel->click(); break;
            }
        };
        // Fires once, when the memo's text ends with the row's line. For a press between files,
        // the zero-delay timer delivers it the next time the check processes events.
        QObject::connect(page.MemoStatus, &QPlainTextEdit::textChanged, &page, [&] {
            if (!due && page.MemoStatus->toPlainText().endsWith(QString::fromStdString(row.after))) {
                due = true;
                if (!row.inTransfer)
                    QTimer::singleShot(0, &page, press);  // at the check's next look at events
            }
        });
        // Polled every 5 ms, so a press meant for the middle of a transfer lands once the caption
        // says a file is being fetched.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &page, [&] {
            if (due && !pressed && row.inTransfer && page.lblProgress->text().startsWith("Current file: "))
                press();
        });
        poll.start(5);
        Open(page);
        EXPECT_TRUE(pressed);
        // The press has been handled, yet the window is still open because the check's handler has
        // not returned.
        EXPECT_TRUE(page.isVisible());
        for (const File& f : {a, b})
            EXPECT_TRUE(TempMachine::ReadHostFile(dataDir / f.filename) == f.bytes) << f.filename;
        EXPECT_EQ(Count(LogLines(page), "The file \"b.rar\" was downloaded successfully."), 1);
        EXPECT_TRUE(boxes.messages.empty());
        // The page closes once the check's handler has returned.
        QCoreApplication::processEvents();
        EXPECT_FALSE(page.isVisible());
        EXPECT_EQ(PageResult, row.result);
        // After each of the three presses, including Next, the test expects the abort flag to be
        // set.
        EXPECT_TRUE(AbortRequested);
    }
}

TEST_F(UpdatesPage, HostileNamesAndBadSizesInTheDownloadedManifest)
{
    // A file beside the data folder that a "..\" name would reach.
    TempMachine::WriteHostFile(setupDir / "victim.rar", "keep me");
    File escape{"..\\victim.rar", "x"};
    File drive{"C:\\victim.rar", "x"};
    Downloaded({{"Evil", "1", {escape, drive}}});
    {
        // A second section whose size is "12x", added by hand to the downloaded manifest; it is
        // reached in the same check.
        TVersionIni ini(DataDir + DownloadedManifestName);
        ini.LoadToMem(true);
        ini.AddKey("Bad size", "name0", "b.rar");
        ini.AddKey("Bad size", "filename0", "b.rar");
        ini.AddKey("Bad size", "type0", "rar");
        ini.AddKey("Bad size", "size0", "12x");
        ini.AddKey("Bad size", "hash0", Md5Hex("x"));
        ini.WriteFromMem(DataDir + DownloadedManifestName, true);
    }
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    EXPECT_EQ(TempMachine::ReadHostFile(setupDir / "victim.rar"), "keep me");
    // No refused name or size leads to a request.
    EXPECT_TRUE(server.Requests().empty());
    auto log = LogLines(page);
    EXPECT_EQ(Count(log, "Error: The file name \"..\\victim.rar\" is refused: it is not a plain file name."), 1);
    EXPECT_EQ(Count(log, "Error: The file name \"C:\\victim.rar\" is refused: it is not a plain file name."), 1);
    // One box at the end of the check lists every refusal, one per line, in manifest order.
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{
                                 "The file name \"..\\victim.rar\" is refused: it is not a plain file name.\n"
                                 "The file name \"C:\\victim.rar\" is refused: it is not a plain file name.\n"
                                 "The size \"12x\" of the file \"b.rar\" is refused: it is not a whole number from 0 "
                                 "to 2147483647."});
    // The verification still ends: lists, buttons and cursor back.
    EXPECT_FALSE(page.btnNext->isEnabled());
    EXPECT_TRUE(page.btnBack->isEnabled());
    EXPECT_FALSE(page.pnlVerify->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Both sections stay listed, even though their files were refused.
    EXPECT_EQ(page.cbDownloaded->count(), 2);
}

TEST_F(UpdatesPage, ItemsRefusedByTheCheckAreNamedInABox)
{
    // Each local file is whole; the downloaded manifest names it in a way no file matches.
    const File lower{"lower.rar", TestBytes(3000, 1)};
    const File word{"word.rar", TestBytes(3000, 2)};
    const File negative{"negative.rar", TestBytes(3000, 3)};
    // The correct MD5 of the file, in lower case. WriteManifest writes the upper-case form that
    // the check accepts.
    const std::string lowerHash = QString::fromStdString(Md5Hex(lower.bytes)).toLower().toStdString();
    const struct {
        const File& file;
        const char* key;
        std::string value;
        std::string refusal;
    } rows[] = {
        {lower, "hash", lowerHash,
         "The hash \"" + lowerHash + "\" of the file \"lower.rar\" is refused: it is not 32 digits from 0 to 9 and A to F."},
        {word, "size", "3 KB",
         "The size \"3 KB\" of the file \"word.rar\" is refused: it is not a whole number from 0 to 2147483647."},
        {negative, "size", "-3000",
         "The size \"-3000\" of the file \"negative.rar\" is refused: it is not a whole number from 0 to "
         "2147483647."},
    };
    // The same three refusals, with a server configured and without one. Only the final layout
    // differs: the lists with servers, the log when offline.
    for (bool servers : {true, false}) {
        SCOPED_TRACE(servers ? "with servers" : "offline");
        UseServers(servers ? std::vector<std::string>{"Main server," + server.Url()} : std::vector<std::string>{});
        std::vector<File> files;
        for (const auto& row : rows) {
            PutLocal(row.file);
            files.push_back(row.file);
        }
        fs::remove(dataDir / DownloadedManifestName);
        // The rows' order matches the files' order, so row j's key with suffix j overwrites the
        // value that file j got from WriteManifest.
        WriteManifest(DataDir + DownloadedManifestName, {{"Odd", "2", files}}, false, [&](TVersionIni& ini) {
            for (std::size_t j = 0; j < std::size(rows); ++j)
                ini.SetKey("Odd", rows[j].key + std::to_string(j), rows[j].value);
        });
        server.ClearRequests();
        RecordingResponder boxes;
        TfrmWnd4 page;
        Open(page);
        std::string shown;
        // The expected box text: the refusals in row order, joined by newlines.
        for (const auto& row : rows)
            shown += (shown.empty() ? "" : "\n") + row.refusal;
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{shown});
        auto log = LogLines(page);
        for (const auto& row : rows) {
            EXPECT_EQ(Count(log, "Error: " + row.refusal), 1);
            // Every file stays on disk untouched, whole bytes though the manifest names it in a
            // way that cannot match.
            EXPECT_EQ(TempMachine::ReadHostFile(dataDir / row.file.filename), row.file.bytes);
        }
        EXPECT_TRUE(server.Requests().empty());
        EXPECT_FALSE(page.btnNext->isEnabled());
        // Otherwise the page ends its check as it always does.
        EXPECT_EQ(page.cbDownloaded->isVisible(), servers);
        EXPECT_EQ(page.MemoStatus->isVisible(), !servers);
        EXPECT_FALSE(page.pnlVerify->isVisible());
        EXPECT_TRUE(page.btnBack->isEnabled());
    }
}

TEST_F(UpdatesPage, MaintenanceNoticeStopsTheCheck)
{
    // With the notice present, Check Now shows its text in a box and goes no further.
    server.Put("updates/maintenance.on", "Servers are down until noon.\r\nSorry.");
    OnServer({{"Base", "1", {kBase}}});
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    page.btnCheckNow->click();
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Servers are down until noon.\r\nSorry."});
    // The notice's text is shown but not kept as a file in the data folder.
    EXPECT_FALSE(fs::exists(dataDir / "maintenance.txt"));
    EXPECT_EQ(page.cbOnline->count(), 0);
    // Only the notice was requested; the manifest was not fetched.
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(page.btnCheckNow->isEnabled());
}

TEST_F(UpdatesPage, CheckListsOnlineUpdatesAndOffersTheMissingOnes)
{
    OnServer({{"Base", "1", {kBase}}, {"Patch 1", "2", {kPatch1}}, {"Patch 2", "3", {kPatch2}}});
    PutLocal(kBase);
    Downloaded({{"Base", "1", {kBase}}});
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    page.btnCheckNow->click();
    EXPECT_TRUE(boxes.messages.empty());
    // Base is already downloaded, so it is disabled. The missing updates come checked.
    EXPECT_EQ(Lines(page.cbOnline), (std::vector<std::string>{"d Base", "x Patch 1", "x Patch 2"}));
    ASSERT_TRUE(OnlineManifest);
    // The page's copy of the online manifest marks the downloaded update as installed and not
    // checked, and the offered ones as checked.
    EXPECT_EQ(OnlineManifest->GetKey("Base", "isinstalled"), "true");
    EXPECT_EQ(OnlineManifest->GetKey("Base", "ischecked"), "false");
    EXPECT_EQ(OnlineManifest->GetKey("Patch 1", "ischecked"), "true");
    EXPECT_EQ(OnlineManifest->GetKey("Patch 1", "isinstalled"), "false");
    EXPECT_TRUE(page.btnDownload->isVisible());
    EXPECT_FALSE(page.btnCheckNow->isVisible());
    // Rule B: one update downloaded and none installed enables Next.
    EXPECT_TRUE(page.btnNext->isEnabled());  // rule B: one downloaded, none installed
    EXPECT_EQ(page.lbl3->text().toStdString(),
              "In the \"Available online\" box, select all the components you do not have yet and press Download to "
              "download the necessary files to your computer.");
    // The fetched online manifest is not left in the data folder after the check.
    EXPECT_FALSE(fs::exists(dataDir / "online.ver"));
    auto seen = server.Requests();
    // Exactly two requests, in this order: the notice first, then the manifest, sent with the
    // setup title as its user agent.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/updates/maintenance.on");
    EXPECT_EQ(seen[1].path, "/updates/online.ver");
    EXPECT_EQ(seen[1].userAgent, "Orbis 3-7 Setup");

    // The selection rule through the list: unchecking Patch 1 unchecks the later Patch 2.
    page.cbOnline->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(Lines(page.cbOnline), (std::vector<std::string>{"d Base", ". Patch 1", ". Patch 2"}));
    EXPECT_FALSE(page.btnDownload->isEnabled());
    page.cbOnline->item(2)->setCheckState(Qt::Checked);
    EXPECT_EQ(Lines(page.cbOnline), (std::vector<std::string>{"d Base", "x Patch 1", "x Patch 2"}));
    EXPECT_TRUE(page.btnDownload->isEnabled());
}

TEST_F(UpdatesPage, CheckOutcomesWithoutUpdates)
{
    PutLocal(kBase);
    Downloaded({{"Base", "1", {kBase}}});
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);

    // Everything downloaded already.
    OnServer({{"Base", "1", {kBase}}});
    page.btnCheckNow->click();
    EXPECT_EQ(page.lbl3->text(), "There are no updates available that could be downloaded.");
    EXPECT_FALSE(page.btnDownload->isVisible());

    // An error page sent as the manifest: no sections.
    server.Put("updates/online.ver", "<html><body>Server error</body></html>");
    page.btnCheckNow->click();
    EXPECT_EQ(page.cbOnline->count(), 0);
    EXPECT_EQ(page.lbl3->text(), "There are no updates available that could be downloaded.");
    EXPECT_TRUE(page.btnCheckNow->isEnabled());
    EXPECT_TRUE(boxes.messages.empty());

    // An error status is no answer: the manifest was not retrieved.
    const std::string notRetrieved = "Unable to retrieve version information. Your internet connection might be down "
                                     "or your firewall blocking communication.";
    // A 404 or a 500 for the manifest is a failure to retrieve it, shown in a box each time. The
    // log is cleared in between, so each mode is judged on its own box.
    for (auto mode : {UpdateServer::Mode::NotFound404, UpdateServer::Mode::Error500}) {
        server.mode = mode;
        page.btnCheckNow->click();
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{notRetrieved});
        EXPECT_EQ(page.cbOnline->count(), 0);
        EXPECT_EQ(page.lbl3->text().toStdString(),
                  "Press Check Now to check for new updates online. After the download, press Next to continue with "
                  "installation.");
        EXPECT_FALSE(fs::exists(dataDir / "online.ver"));
        boxes.messages.clear();
    }

    // No server at all: the check fails and says so; an earlier list is emptied.
    server.mode = UpdateServer::Mode::Ranges;
    OnServer({{"Base", "1", {kBase}}, {"Patch 1", "2", {kPatch1}}});
    page.btnCheckNow->click();
    EXPECT_EQ(page.cbOnline->count(), 2);
    UseServers({"Nowhere,http://127.0.0.1:1/updates/"});
    page.btnCheckNow->click();
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{notRetrieved});
    EXPECT_EQ(page.cbOnline->count(), 0);
    EXPECT_TRUE(page.btnCheckNow->isEnabled());
    EXPECT_TRUE(page.btnBack->isEnabled());
    EXPECT_FALSE(page.ProgressBar->isVisible());
    // Next stays enabled because one update is downloaded and none is installed.
    EXPECT_TRUE(page.btnNext->isEnabled());
    EXPECT_EQ(page.lbl3->text().toStdString(),
              "Press Check Now to check for new updates online. After the download, press Next to continue with "
              "installation.");
}

TEST_F(UpdatesPage, ConfiguredNamesThatLeaveTheDataFolderAreRefused)
{
    // The online manifest's local copy is deleted before each check: it must not be another of
    // Setup's files.
    SetupCfgName = "setup.cfg";
    OnServer({{"Patch 1", "2", {kPatch1}}});
    Downloaded({{"Base", "1", {kBase}}});
    PutLocal(kBase);
    TempMachine::WriteHostFile(dataDir / "setup.cfg", "config");
    const struct {
        std::string name;
        std::string reason;
    } cases[] = {
        {"..\\online.ver", "it is not a plain file name."},
        {"Setup.cfg.", "it names one of Setup's own files."},
        {"DOWNLOADED.VER", "it names one of Setup's own files."},
        {"license.txt", "it names one of Setup's own files."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OnlineManifestName = c.name;
        server.Put("updates/" + c.name, "from the server");
        server.ClearRequests();
        RecordingResponder boxes;
        TfrmWnd4 page;
        Open(page);
        page.btnCheckNow->click();
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"The file name \"" + c.name + "\" is refused: " + c.reason});
        // The name is refused before any request, even the one for the notice.
        EXPECT_TRUE(server.Requests().empty());
        EXPECT_TRUE(page.btnCheckNow->isEnabled());
        EXPECT_TRUE(page.btnBack->isEnabled());
        EXPECT_EQ(TempMachine::ReadHostFile(dataDir / "setup.cfg"), "config");
        // The downloaded manifest still has its one section, so nothing of Setup's was deleted or
        // replaced.
        EXPECT_EQ(ReadDownloaded()->data.section.size(), 1u);
    }
}

TEST_F(UpdatesPage, UpdateFilesNamedLikeSetupsOwnFilesAreRefused)
{
    SetupCfgName = "setup.cfg";
    TempMachine::WriteHostFile(dataDir / "setup.cfg", "config");
    TempMachine::WriteHostFile(dataDir / "license.txt", "licence");
    Downloaded({});
    // Each would be fetched over the data folder's own file: the server holds matching bytes.
    const std::vector<std::string> names = {"setup.cfg",      "SETUP.CFG",      "setup.cfg. ",    "License.txt",
                                            "downloaded.ver", "ONLINE.VER",     "maintenance.txt"};
    std::vector<File> files;
    for (const std::string& name : names)
        files.push_back({name, "evil", "rar"});
    OnServer({{"Evil", "2", files}});
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    page.btnCheckNow->click();
    page.btnDownload->click();
    EXPECT_EQ(TempMachine::ReadHostFile(dataDir / "setup.cfg"), "config");
    EXPECT_EQ(TempMachine::ReadHostFile(dataDir / "license.txt"), "licence");
    EXPECT_FALSE(fs::exists(dataDir / "maintenance.txt"));
    // Every file of the section was refused, so the section was not recorded.
    EXPECT_EQ(ReadDownloaded()->data.section.size(), 0u);
    auto log = LogLines(page);
    for (const std::string& name : names)
        EXPECT_EQ(Count(log, "Error: The file name \"" + name + "\" is refused: it names one of Setup's own files."), 1)
            << name;
    // Only the notice and the manifest were requested; no refused name reached the server.
    for (const auto& seen : server.Requests())
        EXPECT_TRUE(seen.path == "/updates/online.ver" || seen.path == "/updates/maintenance.on") << seen.path;

    // Listed in the downloaded manifest with a wrong hash, the licence is neither deleted nor
    // fetched again when the page checks the downloaded files.
    Downloaded({{"Evil", "2", {{"license.txt", "other", "rar"}}}});
    server.ClearRequests();
    TfrmWnd4 again;
    Open(again);
    EXPECT_EQ(TempMachine::ReadHostFile(dataDir / "license.txt"), "licence");
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(Count(LogLines(again), "Error: The file name \"license.txt\" is refused: it names one of Setup's own files."), 1);
    EXPECT_FALSE(again.btnNext->isEnabled());
}

// An enciphered manifest of n sections "Update 0", "Update 1", ..., written directly.
std::string ManyUpdates(std::uint32_t n)
{
    // Section names, keys and values are each enciphered on their own with TTextCipher, in the
    // same line layout the manifests use. This builds large manifests without going through
    // TVersionIni.
    TTextCipher c;
    std::string text;
    for (std::uint32_t i = 0; i < n; ++i) {
        text += "[" + c.EncipherString("Update " + std::to_string(i)) + "]\r\n";
        text += c.EncipherString("numversion") + "=" + c.EncipherString(std::to_string(i + 1)) + "\r\n";
    }
    return text;
}

TEST_F(UpdatesPage, ThousandsOfOnlineSectionsAndAManifestBeyondTheLimits)
{
    // The most sections a manifest may have, one already downloaded.
    const auto manifest = ManyUpdates;
    const std::uint32_t n = TVersionIni::kMaxSections;
    // One downloaded section named as one of the generated ones, so its line shows disabled.
    Downloaded({{"Update 7", "8", {}}});
    server.Put("updates/online.ver", manifest(n));
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    page.btnCheckNow->click();
    ASSERT_EQ(page.cbOnline->count(), static_cast<int>(n));
    EXPECT_EQ(Lines(page.cbOnline)[7], "d Update 7");
    EXPECT_EQ(Lines(page.cbOnline)[n - 1], "x Update " + std::to_string(n - 1));
    // Giving up an update gives up the later ones.
    page.cbOnline->item(100)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(Lines(page.cbOnline)[n - 1], ". Update " + std::to_string(n - 1));
    EXPECT_EQ(Lines(page.cbOnline)[99], "x Update 99");
    EXPECT_TRUE(boxes.Texts().empty());

    // One section more than the limit. Loading refuses it with a box naming the local copy, and
    // the list is emptied.
    server.Put("updates/online.ver", manifest(n + 1));
    page.btnCheckNow->click();
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"The ini file you specified is too large! (" + DataDir + "online.ver)"});
    EXPECT_EQ(page.cbOnline->count(), 0);
    EXPECT_EQ(page.lbl3->text(), "There are no updates available that could be downloaded.");
    EXPECT_FALSE(fs::exists(dataDir / "online.ver"));
}

TEST_F(UpdatesPage, AChoiceTheDownloadedManifestCouldNotRecordIsRefusedBeforeTheJob)
{
    // Two updates downloaded that the server no longer lists, and as many online as loading
    // takes: recording them all would give a manifest that no later start could load.
    Downloaded({{"Old 1", "1", {}}, {"Old 2", "2", {}}});
    // The manifest's bytes before the click, to show the refused download recorded nothing.
    const std::string before = TempMachine::ReadHostFile(dataDir / "downloaded.ver");
    server.Put("updates/online.ver", ManyUpdates(TVersionIni::kMaxSections));
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    page.btnCheckNow->click();
    ASSERT_TRUE(page.btnDownload->isVisible());
    page.btnDownload->click();
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"The ini file you specified is too large! (" + DataDir +
                                                      "downloaded.ver)"});
    // Nothing recorded, no job run: the page still offers the download.
    EXPECT_EQ(TempMachine::ReadHostFile(dataDir / "downloaded.ver"), before);
    EXPECT_EQ(page.cbDownloaded->count(), 2);
    EXPECT_TRUE(LogLines(page).empty());
    EXPECT_TRUE(page.btnDownload->isVisible());
    EXPECT_TRUE(page.btnBack->isEnabled());

    // Giving up the last two updates makes the choice fit; the job records the rest.
    boxes.messages.clear();
    // Unchecking item kMaxSections − 2 also unchecks the last item after it. That leaves
    // kMaxSections − 2 online updates plus the 2 old ones, exactly kMaxSections, which the job
    // records.
    page.cbOnline->item(static_cast<int>(TVersionIni::kMaxSections) - 2)->setCheckState(Qt::Unchecked);
    page.btnDownload->click();
    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_EQ(ReadDownloaded()->data.n, TVersionIni::kMaxSections);
}

TEST_F(UpdatesPage, ALongSectionNameShowsItsBeginningAndIsKeptWhole)
{
    // A name of a megabyte: its line shows the first 260 characters; the manifests keep it all.
    const std::string name = "Update " + std::string(1 << 20, 'n');
    OnServer({{name, "2", {kPatch1}}});
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    page.btnCheckNow->click();
    ASSERT_EQ(page.cbOnline->count(), 1);
    EXPECT_EQ(page.cbOnline->item(0)->text().toStdString(), name.substr(0, 260) + "...");
    page.btnDownload->click();
    auto written = ReadDownloaded();
    ASSERT_EQ(written->data.section.size(), 1u);
    // The downloaded manifest keeps the whole name; only the list line is shortened.
    EXPECT_EQ(written->data.section[0].name, name);
    EXPECT_EQ(Lines(page.cbDownloaded), std::vector<std::string>{"d " + name.substr(0, 260) + "..."});
    EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(UpdatesPage, LongNamesAreShortenedInsideTheirLinesAndTheReasonStays)
{
    // A section of a megabyte's name whose files fail, one of them with a name of as many
    // characters: each line shows the names shortened and says all it has to say.
    const std::string name = "Update " + std::string(1 << 20, 'n');
    const File longName{std::string(1 << 20, 'f') + ".rar", "x"};
    // NameInMessage shortens the name for messages; its ".rar" ending is kept.
    const std::string shortName = NameInMessage(longName.filename);
    const std::string refusal = "The file name \"" + shortName + "\" is refused: it is not a plain file name.";
    EXPECT_EQ(shortName.substr(shortName.size() - 4), ".rar");
    OnServer({{name, "2", {{"missing.rar", "m"}, longName}}});
    // The first file is missing on the server and the second has a name that is refused, so both
    // files of the section fail.
    server.Remove("updates/missing.rar");
    {
        RecordingResponder boxes;
        TfrmWnd4 page;
        Open(page);
        page.btnCheckNow->click();
        page.btnDownload->click();
        auto log = LogLines(page);
        EXPECT_EQ(Count(log, "Downloading file: " + shortName), 1);
        EXPECT_EQ(Count(log, "Error: " + refusal), 1);
        EXPECT_EQ(Count(log, "Error: One or more files could not be downloaded. Please check your Internet "
                             "connection and firewall settings. " + NameInMessage(name)),
                  1);
        // Every log line, even the ones naming both long names, stays under the page's log line
        // limit.
        for (const std::string& line : log)
            EXPECT_LT(line.size(), WizardPage::LogLineLimit);
        EXPECT_EQ(log.back(), "Done.");
    }
    // The start-up check names the refused item in a box as well.
    fs::remove(dataDir / DownloadedManifestName);
    Downloaded({{"Long", "2", {longName}}});
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{refusal});
    EXPECT_EQ(Count(LogLines(page), "Error: " + refusal), 1);
}

TEST_F(UpdatesPage, TheSecondServerIsUsedOnceChosen)
{
    UseServers({"Main server," + server.Url(), "Mirror," + server.Url("mirror/")});
    OnServer({{"Patch 1", "2", {kPatch1}}}, "mirror/");
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    // setCurrentIndex does not emit activated(), which Qt sends only for user choices, so the
    // signal is emitted here by hand.
    page.cbServer->setCurrentIndex(1);
    emit page.cbServer->activated(1);
    EXPECT_EQ(ServerUrl, server.Url("mirror/"));
    EXPECT_EQ(ServerPath, "mirror/");
    page.btnCheckNow->click();
    EXPECT_EQ(Lines(page.cbOnline), std::vector<std::string>{"x Patch 1"});
    page.btnDownload->click();
    EXPECT_TRUE(TempMachine::ReadHostFile(dataDir / kPatch1.filename) == kPatch1.bytes);
    // Every request, the notice's included, went to the mirror's folder.
    for (const auto& seen : server.Requests())
        EXPECT_EQ(seen.path.rfind("/mirror/", 0), 0u) << seen.path;

    // A second visit shows the first entry again, yet keeps the server chosen before.
    TfrmWnd4 again;
    // A new page selects the first entry again, but the server chosen before stays in use.
    EXPECT_EQ(again.cbServer->currentIndex(), 0);
    EXPECT_EQ(ServerUrl, server.Url("mirror/"));
}

// A chosen server whose URL has no host gives no server address, as at start-up: the notice's
// address would otherwise be "http://maintenance.on", a host named after the file.
TEST_F(UpdatesPage, AChosenServerWithoutAHostIsNotConnectedTo)
{
    UseServers({"Main server," + server.Url(), "Broken,http://"});
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    page.cbServer->setCurrentIndex(1);
    emit page.cbServer->activated(1);
    EXPECT_EQ(ServerUrl, "");
    EXPECT_EQ(ServerHost, "");
    EXPECT_EQ(ServerPath, "");
    page.btnCheckNow->click();
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Unable to retrieve version information. Your internet "
                                                      "connection might be down or your firewall blocking "
                                                      "communication."});
}

TEST_F(UpdatesPage, DownloadJobFetchesRecordsAndRefreshes)
{
    // Patch 1 carries a "txt" file, Patch 2's file is already on disk, and "Empty" has no files.
    // So the job fetches one file, skips two and still records all four sections.
    OnServer({{"Base", "1", {kBase}}, {"Patch 1", "2", {kPatch1, kReadme}}, {"Patch 2", "3", {kPatch2}}, {"Empty", "4", {}}});
    PutLocal(kBase);
    Downloaded({{"Base", "1", {kBase}}});
    Installed({{"Base", "1", {kBase}}});
    PutLocal(kPatch2);  // already there with the right hash
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    // One update downloaded and one installed, so the counts are equal and Next is off.
    EXPECT_FALSE(page.btnNext->isEnabled());
    page.btnCheckNow->click();
    page.btnDownload->click();

    auto log = LogLines(page);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "Downloading file: patch1.rar",
                       "Downloading file: patch2.xvp",
                       "The file already exists with the correct hash and will not be downloaded again.",
                       "Done.",
                   }));
    EXPECT_TRUE(TempMachine::ReadHostFile(dataDir / kPatch1.filename) == kPatch1.bytes);
    // The txt file is recorded but not fetched.
    EXPECT_FALSE(fs::exists(dataDir / kReadme.filename));
    EXPECT_FALSE(fs::exists(dataDir / "online.ver"));

    auto written = ReadDownloaded();
    std::vector<std::string> names;
    for (const auto& s : written->data.section)
        names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Base", "Patch 1", "Patch 2", "Empty"}));
    EXPECT_EQ(written->GetKey("Patch 1", "location0"), "HDD");
    EXPECT_EQ(written->GetKey("Patch 1", "location1"), "HDD");
    EXPECT_EQ(written->GetKey("Patch 1", "type1"), "txt");
    EXPECT_EQ(written->GetKey("Patch 1", "ischecked"), "true");
    EXPECT_EQ(written->GetKey("Patch 1", "isinstalled"), "false");
    EXPECT_EQ(written->GetKey("Patch 1", "subof"), "");
    // The Empty section keeps only the six keys WriteManifest writes before any file key. The
    // online "subof" is not carried over.
    EXPECT_EQ(written->data.section[3].key.size(), 6u);

    EXPECT_EQ(Lines(page.cbOnline), (std::vector<std::string>{"d Base", "d Patch 1", "d Patch 2", "d Empty"}));
    EXPECT_EQ(Lines(page.cbDownloaded), (std::vector<std::string>{"d Base", "d Patch 1", "d Patch 2", "d Empty"}));
    EXPECT_EQ(page.lbl3->text(), "Download job done. Check above for errors. Press Next to continue.");
    EXPECT_TRUE(page.lbl3->isVisible());
    EXPECT_TRUE(page.btnNext->isEnabled());
    EXPECT_TRUE(page.btnCheckNow->isVisible());
    EXPECT_TRUE(page.btnHideLog->isVisible());
    EXPECT_EQ(page.btnHideLog->text(), "Hide log");
    EXPECT_TRUE(page.MemoStatus->isVisible());
    EXPECT_FALSE(page.btnAbortDownload->isVisible());
    EXPECT_FALSE(page.ProgressBarTotal->isVisible());
    // The total bar counted three files: patch1.rar, readme.txt and patch2.xvp.
    EXPECT_EQ(page.ProgressBarTotal->value(), 3);
    EXPECT_TRUE(boxes.messages.empty());

    // The log button switches back and forth; Check Now returns to the lists.
    page.btnHideLog->click();
    EXPECT_EQ(page.btnHideLog->text(), "Show log");
    EXPECT_TRUE(page.cbOnline->isVisible());
    page.btnHideLog->click();
    // Check Now leaves the log hidden and the button on "Show log".
    page.btnCheckNow->click();
    EXPECT_EQ(page.btnHideLog->text(), "Show log");
    EXPECT_TRUE(page.cbOnline->isVisible());
    EXPECT_FALSE(page.MemoStatus->isVisible());
}

TEST_F(UpdatesPage, AFailedSectionStopsTheJobAndStaysOffered)
{
    // Patch 1's first file will be missing on the server; its second file is fine.
    File missing{"missing.rar", TestBytes(1000, 9)};
    OnServer({{"Patch 1", "2", {missing, kPatch1}}, {"Patch 2", "3", {kPatch2}}});
    server.Remove("updates/missing.rar");
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    page.btnCheckNow->click();
    // Patch 2 is given up, then chosen again before the job.
    page.cbOnline->item(1)->setCheckState(Qt::Unchecked);  // given up, yet offered again afterwards
    page.cbOnline->item(1)->setCheckState(Qt::Checked);
    page.btnDownload->click();
    auto log = LogLines(page);
    EXPECT_EQ(Count(log, "Error: The file could not be downloaded."), 3);
    EXPECT_EQ(Count(log, "Error: One or more files could not be downloaded. Please check your Internet connection "
                         "and firewall settings. Patch 1"),
              1);
    // The failing file does not stop the rest of its own section, but the failed section stops the
    // job before Patch 2.
    EXPECT_EQ(Count(log, "Downloading file: patch1.rar"), 1);  // the section's other file still came
    EXPECT_EQ(Count(log, "Downloading file: patch2.xvp"), 0);
    EXPECT_TRUE(TempMachine::ReadHostFile(dataDir / kPatch1.filename) == kPatch1.bytes);
    // A section with a failed file is not recorded, so neither section is.
    EXPECT_EQ(ReadDownloaded()->data.section.size(), 0u);
    // Both updates stay checked and offered after the job.
    EXPECT_EQ(Lines(page.cbOnline), (std::vector<std::string>{"x Patch 1", "x Patch 2"}));
    EXPECT_EQ(OnlineManifest->GetKey("Patch 2", "ischecked"), "true");
    EXPECT_FALSE(page.btnNext->isEnabled());
}

TEST_F(UpdatesPage, HostileNamesFromTheServerWriteNothingOutside)
{
    TempMachine::WriteHostFile(setupDir / "x", "keep me");
    // "..\x" would reach setupDir/x from the data folder, and "C:\x" the root of the machine's
    // drive.
    File up{"..\\x", "evil"};
    File drive{"C:\\x", "evil"};
    File ok{"ok.rar", TestBytes(500, 4)};
    OnServer({{"Evil", "2", {up, drive, ok}}});
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    page.btnCheckNow->click();
    page.btnDownload->click();
    EXPECT_EQ(TempMachine::ReadHostFile(setupDir / "x"), "keep me");
    EXPECT_FALSE(fs::exists(machine.DriveC() / "x"));
    auto log = LogLines(page);
    EXPECT_EQ(Count(log, "Error: The file name \"..\\x\" is refused: it is not a plain file name."), 1);
    EXPECT_EQ(Count(log, "Error: The file name \"C:\\x\" is refused: it is not a plain file name."), 1);
    // Two of the section's three files were refused, so the section is not recorded even though
    // ok.rar came.
    EXPECT_EQ(ReadDownloaded()->data.section.size(), 0u);
    for (const auto& seen : server.Requests())
        EXPECT_EQ(seen.path.find(".."), std::string::npos);
    EXPECT_TRUE(page.btnBack->isEnabled());
    EXPECT_EQ(page.lbl3->text(), "Download job done. Check above for errors. Press Next to continue.");
}

TEST_F(UpdatesPage, LinksInTheDataFolderAreReplacedNotWrittenThrough)
{
    // Links that a setup folder may bring along, to files outside the data folder: one large
    // enough for the download to resume into it, one it would start anew, and the notice's file.
    const std::string small = "keep me";
    const std::string large = TestBytes(600000, 9);
    TempMachine::WriteHostFile(setupDir / "small", small);
    TempMachine::WriteHostFile(setupDir / "large", large);
    const File resumed{"a.rar", TestBytes(700000, 5)};
    const File fresh{"b.rar", TestBytes(1000, 6)};
    fs::create_symlink(setupDir / "large", dataDir / resumed.filename);
    fs::create_symlink(setupDir / "small", dataDir / fresh.filename);
    fs::create_symlink(setupDir / "small", dataDir / "maintenance.txt");
    OnServer({{"Patch", "2", {resumed, fresh}}});
    server.Put("updates/maintenance.on", "Closed for maintenance.");
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    page.btnCheckNow->click();
    // The notice is still shown even though its file's place is a link.
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Closed for maintenance."});
    server.Remove("updates/maintenance.on");
    page.btnCheckNow->click();
    page.btnDownload->click();
    EXPECT_EQ(TempMachine::ReadHostFile(setupDir / "small"), small);
    EXPECT_EQ(TempMachine::ReadHostFile(setupDir / "large"), large);
    for (const File& f : {resumed, fresh}) {
        // Each link was replaced by a real file holding the server's bytes, while its target
        // stayed unchanged.
        EXPECT_FALSE(fs::is_symlink(dataDir / f.filename)) << f.filename;
        EXPECT_EQ(TempMachine::ReadHostFile(dataDir / f.filename), f.bytes) << f.filename;
    }
    EXPECT_EQ(ReadDownloaded()->data.section.size(), 1u);
}

// Pipes where the notice and an update file go: neither the check nor the job waits on them.
TEST_F(UpdatesPage, PipesInTheDataFolderHoldNeitherTheCheckNorTheJob)
{
    OnServer({{"Patch 1", "2", {kPatch1}}});
    server.Put("updates/maintenance.on", "Closed for maintenance.");
    // Named pipes where the notice and the update file would be written. Opening one for writing
    // with no reader present would block.
    for (const char* name : {"maintenance.txt", "patch1.rar"})
        ASSERT_EQ(::mkfifo((dataDir / name).c_str(), 0600), 0);
    // The readers open their pipes later. Came() reports whether a write reached them.
    LatePipeReader noticeReader(dataDir / "maintenance.txt");
    LatePipeReader fileReader(dataDir / "patch1.rar");
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    // The notice cannot be kept, so the check goes on as without one.
    page.btnCheckNow->click();
    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_EQ(Lines(page.cbOnline), std::vector<std::string>{"x Patch 1"});
    page.btnDownload->click();
    noticeReader.Stop();
    fileReader.Stop();
    EXPECT_FALSE(noticeReader.Came() || fileReader.Came()) << "a write waited for a reader";
    // Each of the three attempts fails to create the file and shows its own box.
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>(3, "File create error"));
    auto log = LogLines(page);
    EXPECT_EQ(Count(log, "Error: Cannot create file \"" + DataDir + "patch1.rar\". Access is denied."), 3);
    EXPECT_EQ(Count(log, "Error: The file could not be downloaded."), 3);
    EXPECT_EQ(ReadDownloaded()->data.section.size(), 0u);
    // The pipe stays in place; it is neither removed nor replaced.
    EXPECT_TRUE(fs::is_fifo(dataDir / "patch1.rar"));
    EXPECT_TRUE(page.btnBack->isEnabled());
}

// The job works in the data folder it pinned: the folder swapped for a link to another one while
// a request is under way leads no file there.
TEST_F(UpdatesPage, ADataFolderSwappedForALinkDuringTheJobLeadsNowhereElse)
{
    OnServer({{"Patch 1", "2", {kPatch1}}, {"Patch 2", "3", {kPatch2}}});
    const fs::path elsewhere = machine.root / "elsewhere";
    const fs::path pinned = setupDir / "data.pinned";
    fs::create_directories(elsewhere);
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    page.btnCheckNow->click();
    std::atomic<bool> swapped{false};
    // Runs once, on the first request for patch1.rar: the real data folder is renamed and a link
    // to another folder takes its name.
    server.OnRequest([&](const std::string& path) {
        if (path == "updates/" + kPatch1.filename && !swapped.exchange(true)) {
            fs::rename(dataDir, pinned);
            fs::create_directory_symlink(elsewhere, dataDir);
        }
    });
    page.btnDownload->click();
    server.OnRequest(nullptr);
    ASSERT_TRUE(swapped);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // Both files and the manifest land in the renamed, original folder that the job had pinned.
    EXPECT_TRUE(TempMachine::ReadHostFile(pinned / kPatch1.filename) == kPatch1.bytes);
    EXPECT_TRUE(TempMachine::ReadHostFile(pinned / kPatch2.filename) == kPatch2.bytes);
    auto written = LoadManifest(TempMachine::Win(pinned / DownloadedManifestName));
    EXPECT_EQ(written->data.section.size(), 2u);
    EXPECT_TRUE(boxes.Texts().empty());
}

// Start-up pinned the data folder: swapped for a link to a folder only root may enter once
// Setup runs, the start-up check, Check Now (with and without a notice) and the job all work in
// the folder start-up found, and nothing in the other folder changes.
TEST_F(UpdatesPage, ADataFolderSwappedForALinkAfterStartUpLeadsNowhereElse)
{
    OnServer({{"Patch 1", "2", {kPatch1}}});
    PutLocal(kBase);
    Downloaded({{"Base", "1", {kBase}}});
    const fs::path victim = machine.root / "root only";
    fs::create_directories(victim);
    // Only the owner may enter this folder; it stands for a folder Setup could enter but the user
    // could not.
    fs::permissions(victim, fs::perms::owner_all);
    TempMachine::WriteHostFile(victim / "keep.txt", "root's own");
    const auto before = ContentSnapshot(victim);
    const fs::path pinned = setupDir / "data.pinned";
    // The real data folder moves away and its name becomes a link to the restricted folder. Every
    // part of the page must still use the folder pinned in SetUp.
    fs::rename(dataDir, pinned);
    fs::create_directory_symlink(victim, dataDir);

    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    EXPECT_EQ(Lines(page.cbDownloaded), std::vector<std::string>{"d Base"});
    server.Put("updates/maintenance.on", "Back soon.");
    page.btnCheckNow->click();
    server.Remove("updates/maintenance.on");
    page.btnCheckNow->click();
    page.btnDownload->click();

    // Nothing in the restricted folder changed across the check, both Check Now runs and the job.
    EXPECT_EQ(ContentSnapshot(victim), before);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Back soon."});
    EXPECT_TRUE(TempMachine::ReadHostFile(pinned / kPatch1.filename) == kPatch1.bytes);
    EXPECT_EQ(LoadManifest(TempMachine::Win(pinned / DownloadedManifestName))->data.section.size(), 2u);
    // Neither the notice nor the online manifest is left in the pinned folder.
    EXPECT_FALSE(fs::exists(pinned / "maintenance.txt"));
    EXPECT_FALSE(fs::exists(pinned / OnlineManifestName));
}

// A link put in place of a partial file while its resume is asked for: the resume refuses it
// with the file's error and writes nothing through it.
TEST_F(UpdatesPage, ALinkPlantedAtAResumedFileIsNotWrittenThrough)
{
    const File big{"big.rar", TestBytes(700000, 8)};
    OnServer({{"Patch 1", "2", {big}}});
    // 600000 of 700000 bytes on disk, so the resume asks from 600000 − 524288 = 75712.
    TempMachine::WriteHostFile(dataDir / big.filename, big.bytes.substr(0, 600000));
    const std::string other = TestBytes(650000, 9);
    TempMachine::WriteHostFile(setupDir / "other", other);
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    page.btnCheckNow->click();
    std::atomic<bool> planted{false};
    // On the first request for the file, its partial copy is replaced by a link to another file.
    server.OnRequest([&](const std::string& path) {
        if (path == "updates/" + big.filename && !planted.exchange(true)) {
            fs::remove(dataDir / big.filename);
            fs::create_symlink(setupDir / "other", dataDir / big.filename);
        }
    });
    page.btnDownload->click();
    server.OnRequest(nullptr);
    ASSERT_TRUE(planted);
    EXPECT_EQ(server.Requests().back().range, "bytes=75712-");
    EXPECT_TRUE(TempMachine::ReadHostFile(setupDir / "other") == other);
    // The open through the link is refused with the file's own error. The link's target keeps its
    // bytes, and the section is not recorded.
    EXPECT_EQ(boxes.Texts(),
              std::vector<std::string>{"Cannot open file \"" + DataDir + big.filename + "\". Access is denied."});
    EXPECT_EQ(ReadDownloaded()->data.section.size(), 0u);
    EXPECT_EQ(page.lbl3->text(), "Download job done. Check above for errors. Press Next to continue.");
}

TEST_F(UpdatesPage, HashesThatCanNeverMatchAreRefusedBeforeAnyTransfer)
{
    // The file check compares 32 upper-case hexadecimal digits: other hashes would have each
    // file fetched three times and then reported as not downloaded.
    const File lower{"lower.rar", TestBytes(3000, 1)};
    const File shortHash{"short.rar", TestBytes(3000, 2)};
    const File notHex{"nothex.rar", TestBytes(3000, 3)};
    const struct {
        const File& file;
        std::string hash;
    } odd[] = {
        {lower, QString::fromStdString(Md5Hex(lower.bytes)).toLower().toStdString()},
        {shortHash, "123"},
        {notHex, std::string(32, 'G')},
    };
    OnServer({{"Odd", "2", {lower, shortHash, notHex}}}, "updates/", [&](TVersionIni& ini) {
        // Hash key j belongs to file j, in the order the section lists them.
        for (std::size_t j = 0; j < std::size(odd); ++j)
            ini.SetKey("Odd", "hash" + std::to_string(j), odd[j].hash);
    });
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    page.btnCheckNow->click();
    server.ClearRequests();
    page.btnDownload->click();
    // All three are refused before any request, and no file is created.
    EXPECT_TRUE(server.Requests().empty());
    auto log = LogLines(page);
    for (const auto& o : odd) {
        EXPECT_EQ(Count(log, "Error: The hash \"" + o.hash + "\" of the file \"" + o.file.filename +
                                 "\" is refused: it is not 32 digits from 0 to 9 and A to F."),
                  1);
        EXPECT_FALSE(fs::exists(dataDir / o.file.filename));
    }
    EXPECT_EQ(ReadDownloaded()->data.section.size(), 0u);

    // Listed so in the downloaded manifest, the file is neither deleted nor fetched again.
    Downloaded({{"Odd", "2", {lower}}});
    {
        TVersionIni ini(DataDir + DownloadedManifestName);
        ini.LoadToMem(true);
        ini.SetKey("Odd", "hash0", odd[0].hash);
        ini.WriteFromMem(DataDir + DownloadedManifestName, true);
    }
    PutLocal(lower);
    server.ClearRequests();
    TfrmWnd4 again;
    Open(again);
    EXPECT_EQ(TempMachine::ReadHostFile(dataDir / lower.filename), lower.bytes);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(again.btnNext->isEnabled());
}

TEST_F(UpdatesPage, ABadSizeFromTheServerEndsTheJobInItsClosingSteps)
{
    File bad{"bad.rar", "x"};
    // The size of Patch 2's file is no number.
    OnServer({{"Patch 1", "2", {kPatch1}}, {"Patch 2", "3", {bad}}, {"Patch 3", "4", {kPatch2}}}, "updates/",
             [](TVersionIni& ini) { ini.SetKey("Patch 2", "size0", "1e3"); });
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    page.btnCheckNow->click();
    page.btnDownload->click();
    // During the job, the refusal goes to the log only, not to a box.
    EXPECT_TRUE(boxes.Texts().empty());
    auto log = LogLines(page);
    EXPECT_EQ(Count(log, "Error: The size \"1e3\" of the file \"bad.rar\" is refused: it is not a whole number from "
                         "0 to 2147483647."),
              1);
    EXPECT_EQ(Count(log, "Error: One or more files could not be downloaded. Please check your Internet connection "
                         "and firewall settings. Patch 2"),
              1);
    EXPECT_EQ(log.back(), "Done.");
    auto written = ReadDownloaded();
    ASSERT_EQ(written->data.section.size(), 1u);
    EXPECT_EQ(written->data.section[0].name, "Patch 1");
    // Patch 3's file was never fetched.
    EXPECT_FALSE(fs::exists(dataDir / kPatch2.filename));
    EXPECT_TRUE(page.btnBack->isEnabled());
    EXPECT_TRUE(page.btnCancel->isEnabled());
    EXPECT_TRUE(page.btnCheckNow->isVisible());
    EXPECT_FALSE(page.btnAbortDownload->isVisible());
}

TEST_F(UpdatesPage, AManifestThatCannotBeWrittenStillEndsTheJob)
{
    OnServer({{"Patch 1", "2", {kPatch1}}});
    Downloaded({});
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    page.btnCheckNow->click();
    // Write permission is removed from the downloaded manifest after the check, so only the job's
    // recording fails.
    fs::permissions(dataDir / DownloadedManifestName, fs::perms::owner_write | fs::perms::group_write |
                                                          fs::perms::others_write,
                    fs::perm_options::remove);
    page.btnDownload->click();
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_NE(boxes.messages[0].text.find("downloaded.ver"), std::string::npos) << boxes.messages[0].text;
    EXPECT_EQ(LogLines(page).back(), "Done.");
    // The list still shows Patch 1 even though the file could not record it.
    EXPECT_EQ(Lines(page.cbDownloaded), std::vector<std::string>{"d Patch 1"});
    EXPECT_TRUE(page.btnBack->isEnabled());
    EXPECT_TRUE(page.btnCheckNow->isVisible());
}

TEST_F(UpdatesPage, AbortAsksAndStopsTheRunningTransfer)
{
    File big{"big.rar", TestBytes(2000000, 5)};
    OnServer({{"Big", "2", {big}}, {"Patch 2", "3", {kPatch2}}});
    server.mode = UpdateServer::Mode::Slow;
    // 16384 bytes every 20 ms takes about 122 chunks, roughly 2.4 seconds, for 2000000 bytes. So
    // the Abort press at 300 ms falls inside the first transfer.
    server.slowChunk = 16384;
    server.slowDelayMs = 20;
    // The box is answered No first, then Yes. No lets the job finish both sections; Yes stops it
    // with the big file short and nothing recorded.
    for (MsgAnswer answer : {MsgAnswer::No, MsgAnswer::Yes}) {
        SCOPED_TRACE(answer == MsgAnswer::Yes ? "Yes" : "No");
        // Each answer starts with no partial file and no downloaded manifest.
        fs::remove(dataDir / big.filename);
        fs::remove(dataDir / DownloadedManifestName);
        RecordingResponder boxes(answer);
        TfrmWnd4 page;
        Open(page);
        page.btnCheckNow->click();
        bool sawRunning = false;
        // Fires while the job runs inside the Download click. It records that Abort is shown and
        // the other buttons are disabled, then presses Abort.
        QTimer::singleShot(300, &page, [&] {
            sawRunning = page.btnAbortDownload->isVisible() && !page.btnBack->isEnabled() &&
                         !page.btnCancel->isEnabled() && !page.btnNext->isEnabled();
            page.btnAbortDownload->click();
        });
        page.btnDownload->click();
        EXPECT_TRUE(sawRunning);
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_EQ(boxes.messages[0].text, "Are you sure you want to abort the download?");
        EXPECT_EQ(boxes.messages[0].caption, "Confirm");
        EXPECT_EQ(boxes.messages[0].buttons, MsgButtons::YesNo);
        auto log = LogLines(page);
        bool aborted = answer == MsgAnswer::Yes;
        // The user's own Abort is no failure of the connection.
        EXPECT_EQ(Count(log, "The download was aborted by the user. Big"), aborted ? 1 : 0);
        for (const std::string& line : log)
            EXPECT_EQ(line.find("firewall"), std::string::npos) << line;
        EXPECT_EQ(ReadDownloaded()->data.section.size(), aborted ? 0u : 2u);
        EXPECT_EQ(fs::file_size(dataDir / big.filename) < big.bytes.size(), aborted);
        EXPECT_TRUE(page.btnBack->isEnabled());
        EXPECT_FALSE(page.btnAbortDownload->isVisible());
    }
}

// A server that sends every file gzip-encoded: each attempt says so once, and no file is made or
// spoilt, neither by the start-up check nor by the download job.
TEST_F(UpdatesPage, AnEncodedAnswerIsOneErrorAndLeavesNoFile)
{
    const File big{"big.rar", TestBytes(1000000, 7)};
    OnServer({{"Base", "1", {kBase}}, {"Patch", "2", {kPatch1, big}}});
    Downloaded({{"Base", "1", {kBase}}});
    const std::string partial = big.bytes.substr(0, 700000);
    TempMachine::WriteHostFile(dataDir / big.filename, partial);
    server.mode = UpdateServer::Mode::Gzip;
    const std::string encoded = "Error: The server sent the file encoded (\"gzip\"), not as stored.";
    const std::string notDownloaded = "Error: The file could not be downloaded.";
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    // The start-up check tries base.rar three times. Each attempt logs the encoding error and the
    // failure once, and no file is made.
    EXPECT_EQ(LogLines(page), (std::vector<std::string>{"Downloading file \"base.rar\"", encoded, notDownloaded,
                                                        encoded, notDownloaded, encoded, notDownloaded}));
    EXPECT_FALSE(fs::exists(dataDir / kBase.filename));

    // The manifest, a small file, is decoded and read.
    page.btnCheckNow->click();
    ASSERT_TRUE(page.btnDownload->isVisible());
    page.btnDownload->click();
    auto log = LogLines(page);
    // Three lines from the start-up check, plus six from the job: two files times three attempts.
    EXPECT_EQ(Count(log, encoded), 3 + 6);
    EXPECT_EQ(Count(log, notDownloaded), 3 + 6);
    EXPECT_EQ(Count(log, "Error: File not found!"), 0);
    EXPECT_FALSE(fs::exists(dataDir / kPatch1.filename));
    // The partial big file on disk keeps its 700000 bytes.
    EXPECT_TRUE(TempMachine::ReadHostFile(dataDir / big.filename) == partial);
    EXPECT_TRUE(boxes.messages.empty());
    EXPECT_EQ(log.back(), "Done.");
}

// A server whose certificate nobody vouches for is refused with the design's box; the log
// says why.
TEST_F(UpdatesPage, AnUntrustedCertificateKeepsTheBoxAndLogsItsReason)
{
    const fs::path certDir = machine.root / "tls";
    // The test is skipped where openssl cannot make the certificate.
    if (!MakeTestCertificate(certDir))
        GTEST_SKIP() << "openssl cannot make a test certificate";
    UpdateServer tls(certDir);
    fs::path scratch = machine.root / "online.ver";
    WriteManifest(TempMachine::Win(scratch), {{"Patch 1", "2", {kPatch1}}});
    tls.Put("updates/online.ver", TempMachine::ReadHostFile(scratch));
    UseServers({"Secure," + tls.Url()});
    RecordingResponder boxes;
    TfrmWnd4 page;
    Open(page);
    page.btnCheckNow->click();
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Unable to retrieve version information. Your internet "
                                                      "connection might be down or your firewall blocking "
                                                      "communication."});
    const auto log = LogLines(page);
    // The log holds one error line, which names the certificate as the cause.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("Error: ", 0), 0u) << log[0];
    EXPECT_NE(log[0].find("certificate"), std::string::npos) << log[0];
    EXPECT_EQ(page.cbOnline->count(), 0);
    // The handshake fails before any request reaches the server.
    EXPECT_TRUE(tls.Requests().empty());
}

// The check disables the focused button, or hides the focused list while it fetches a file
// again; afterwards the focus is back, so Enter presses a button at once.
TEST_F(UpdatesPage, AfterTheCheckTheFocusIsBackAndEnterPressesTheButton)
{
    enum class Layout { Offline, RefetchWithServers };
    const struct {
        const char* what;
        Layout layout;
        bool noFocusBefore;
        const char* before;  // the control that has the focus when the check starts
        const char* after;
        // The expected PageResult after Enter: 1 for Back, 2 for Next.
        int result;  // what Enter then gives: 1 Back, 2 Next
    } rows[] = {
        {"offline, Back had it", Layout::Offline, false, "btnBack", "btnBack", 1},
        {"a file fetched again, the online list had it", Layout::RefetchWithServers, false, "cbOnline", "cbOnline", 2},
        {"nothing had it", Layout::Offline, true, "", "btnNext", 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(dataDir / kBase.filename);
        // Offline, the base file is whole. With a server, it is damaged, so the check hides the
        // list and fetches the file again.
        if (row.layout == Layout::Offline) {
            UseServers({});
            PutLocal(kBase);
        } else {
            UseServers({"Main server," + server.Url()});
            OnServer({{"Base", "1", {kBase}}});
            TempMachine::WriteHostFile(dataDir / kBase.filename, "damaged");
        }
        Downloaded({{"Base", "1", {kBase}}});
        PageResult = -1;
        RecordingResponder boxes;
        TfrmWnd4 page;
        page.show();
        // The page must be the active window for the focus to be read and restored.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
        if (row.noFocusBefore && page.focusWidget())
            page.focusWidget()->clearFocus();
        EXPECT_EQ(page.focusWidget() ? page.focusWidget()->objectName().toStdString() : "", row.before);
        page.TimerTimer();
        ASSERT_TRUE(page.btnNext->isEnabled());
        QWidget* focus = page.focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(focus->objectName().toStdString(), row.after);
        // Enter goes to the focused control, and presses the focused button or the page's default
        // button.
        QTest::keyClick(focus, Qt::Key_Return);
        EXPECT_EQ(PageResult, row.result);
        EXPECT_FALSE(page.isVisible());
        EXPECT_TRUE(boxes.messages.empty());
    }
}

TEST_F(UpdatesPage, NextAsksAboutChosenUpdatesAndHandsOverTheDownloaded)
{
    OnServer({{"Base", "1", {kBase}}, {"Patch 1", "2", {kPatch1}}});
    PutLocal(kBase);
    Downloaded({{"Base", "1", {kBase}}});
    {
        // No keeps the page open with result 0, and hands over an empty installed manifest.
        RecordingResponder boxes(MsgAnswer::No);
        TfrmWnd4 page;
        Open(page);
        page.btnCheckNow->click();
        page.btnNext->click();
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"There are updates available which have not been "
                                                          "downloaded yet. Do you really want to continue without "
                                                          "downloading these updates?"});
        EXPECT_TRUE(page.isVisible());
        EXPECT_EQ(PageResult, 0);
        // The box is asked before the manifest is handed over.
        EXPECT_EQ(InstalledManifest->data.section.size(), 0u);
    }
    RecordingResponder boxes(MsgAnswer::Yes);
    TfrmWnd4 page;
    Open(page);
    page.btnCheckNow->click();
    page.btnNext->click();
    // Yes gives one box, result 2 and a closed page. InstalledManifest holds the downloaded Base
    // with its files now marked "HDD".
    EXPECT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(PageResult, 2);
    EXPECT_FALSE(page.isVisible());
    ASSERT_EQ(InstalledManifest->data.section.size(), 1u);
    EXPECT_EQ(InstalledManifest->GetKey("Base", "filename0"), "base.rar");
    EXPECT_EQ(InstalledManifest->GetKey("Base", "location0"), "HDD");
    // Nothing is written here.
    EXPECT_FALSE(fs::exists(installDir / InstalledManifestName));
}

TEST_F(UpdatesPage, BackAndCancel)
{
    for (bool existing : {false, true}) {
        // Back leads to result 3 when an install exists and to 1 otherwise.
        ExistingInstall = existing;
        TfrmWnd4 page;
        Open(page);
        // The page is moved before Back.
        page.move(33, 44);
        page.btnBack->click();
        EXPECT_EQ(PageResult, existing ? 3 : 1);
    }
    TfrmWnd4 page;
    Open(page);
    // Both Cancel and the close box must set the flag, so it is cleared before each.
    AbortRequested = false;
    page.btnCancel->click();
    EXPECT_EQ(PageResult, 0);
    EXPECT_TRUE(AbortRequested);
    AbortRequested = false;
    TfrmWnd4 closed;
    Open(closed);
    closed.close();
    EXPECT_TRUE(AbortRequested);
}

TEST_F(UpdatesPage, WriteGiniWritesTheInstalledManifestPlain)
{
    Installed({{"Base", "1", {kBase}}});
    TfrmWnd4 page;
    // The button's handler is called directly, since the button is hidden on the page. It writes
    // the installed manifest as readable text to gini.txt in the setup folder.
    page.Button1Click();
    std::string text = TempMachine::ReadHostFile(setupDir / "gini.txt");
    EXPECT_NE(text.find("[Base]"), std::string::npos);
    EXPECT_NE(text.find("filename0=base.rar"), std::string::npos);
}

TEST_F(UpdatesPage, RunsInThePageChainAndHandsOverOnNext)
{
    PutLocal(kBase);
    Downloaded({{"Base", "1", {kBase}}});
    // The updates page runs inside the page chain, which creates frmWnd4 and deletes it once the
    // page is left.
    RegisterUpdatesPages();
    RecordingResponder boxes;
    bool verified = false;
    // The page's own timer runs the check once it is on screen; Next follows.
    QTimer::singleShot(500, [&] {
        ASSERT_NE(frmWnd4, nullptr);
        verified = frmWnd4->btnNext->isEnabled() && !frmWnd4->pnlVerify->isVisible();
        frmWnd4->btnNext->click();
    });
    RunPageChain(PageId::Wnd4);
    EXPECT_TRUE(verified);
    EXPECT_EQ(frmWnd4, nullptr);
    // Next leads on to the overview page. It is not in this build, so a box says so and the chain
    // ends.
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"The installation overview page is not part of this build."});
    ASSERT_NE(InstalledManifest, nullptr);
    // The downloaded Base was handed over as the installed manifest.
    EXPECT_TRUE(InstalledManifest->SectionExists("Base"));
}

}  // namespace
