// Start-up: the failure table, the setup state it fills and the first page it opens.
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "Files.h"
#include "Handles.h"
#include "LastError.h"
#include "MessageBox.h"
#include "PageChain.h"
#include "Registry.h"
#include "ScriptedPages.h"
#include "SetupState.h"
#include "StartupHelpers.h"
#include "TempMachine.h"
#include "TreeSnapshot.h"
#include "TextCipher.h"
#include "UfrmMain.h"
#include "UfrmWnd1.h"

namespace fs = std::filesystem;

namespace {

// These are the message texts start-up must show. They are compared byte for byte with what the
// responder records, so any change to the program's wording must be made here too.
const char* const kMissingMsg = "setup.cfg is missing!";
const char* const kIncomplete = "Configuration file is incomplete!";
const char* const kTwice =
    "Only one instance of the setup program may be run at a time. Please finish your work in the other instance "
    "first.";
const char* const kCdRom = "You may not run Setup from a CD/DVD because the setup files must me modifiable.";

std::vector<std::string> PlainConfig()
{
    return {"Eridu Works", "Orbis", "anything at all", "Orbis 3-7", "bin\\orbis.exe", "orbis.exe",
            "installed.ver", "downloaded.ver", "online.ver", "not read either"};
}

// Removes a registry key and everything below it, depth first: each subkey's tree is deleted
// before the key itself. The key is closed before its own deletion.
void DeleteTree(win::HKEY root, const std::string& path)
{
    win::Registry reg;
    reg.RootKey = root;
    if (reg.OpenKey(path, false))
        for (const auto& sub : reg.GetKeyNames())
            DeleteTree(root, path + "\\" + sub);
    reg.CloseKey();
    reg.DeleteKey(path);
}

// Each test gets its own TempMachine with the setup folder and its data subfolder on drive C, a
// scripted page chain and a recorder for message boxes. Run starts the program as if from C:\Setup
// Files\Setup.exe, unless a test changes programFile or setupDir first.
class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The setup state is global and outlives a test, so each test starts and ends with it
        // cleared.
        ResetSetupState();
        setupDir = machine.DriveC() / "Setup Files";
        fs::create_directories(setupDir / "data");
        programFile = "C:\\Setup Files\\Setup.exe";
    }
    void TearDown() override
    {
        // The form goes before the state is cleared, which also lets go of the single-instance
        // mutex it holds.
        form.reset();
        ResetSetupState();
    }

    void WriteConfig(const std::vector<std::string>& plain, const std::string& eol = "\r\n",
                     const std::vector<int>& rawLines = {})
    {
        std::string text;
        for (std::size_t i = 0; i < plain.size(); ++i) {
            bool raw = std::find(rawLines.begin(), rawLines.end(), static_cast<int>(i)) != rawLines.end();
            text += (raw ? plain[i] : EncipherString(plain[i])) + eol;
        }
        TempMachine::WriteHostFile(setupDir / "data" / "setup.cfg", text);
    }

    // Creates the product's key under HKLM when needed and writes baseDir, the value start-up
    // reads to find an existing install. A failed ASSERT here returns only from this helper, not
    // from the test.
    void SetBaseDir(const std::string& value)
    {
        win::Registry reg;
        reg.RootKey = win::HKEY_LOCAL_MACHINE;
        ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Eridu Works\\Orbis 3-7", true));
        reg.WriteString("baseDir", value);
    }

    // Runs start-up with scripted pages that cancel at once.
    void Run()
    {
        form.reset();  // the previous run's form lets go of the mutex
        form = std::make_unique<TfrmMain>(false);
        form->ProgramFile = programFile;
        // FormCreate runs the whole start-up. Stopped is read right away, before a later Run
        // replaces the form.
        form->FormCreate();
        stopped = form->Stopped();
    }

    TempMachine machine;
    fs::path setupDir;
    std::string programFile;
    // One script lives through every run of a test, so tests that run start-up more than once
    // clear its visits between runs. No results are ever queued, so every page closes through its
    // close box.
    PageScript pages;
    // Collects the message boxes shown during the test, in order. Rows that run start-up again
    // clear it first.
    RecordingResponder messages;
    bool stopped = false;
    std::unique_ptr<TfrmMain> form;
};

TEST_F(Startup, FreshMachineFillsTheStateAndOpensTheWelcomePage)
{
    auto cfg = PlainConfig();
    cfg.push_back("Main server,http://updates.example:8080/orbis/files/,ignored");
    cfg.push_back("Mirror,http://mirror.example/o/");
    WriteConfig(cfg);
    Run();
    EXPECT_FALSE(stopped);
    EXPECT_TRUE(messages.messages.empty());
    // ExeDir and DataDir come from the program path C:\Setup Files\Setup.exe, each with a trailing
    // backslash.
    EXPECT_EQ(ExeDir, "C:\\Setup Files\\");
    EXPECT_EQ(DataDir, "C:\\Setup Files\\data\\");
    EXPECT_EQ(SetupCfgName, "setup.cfg");
    EXPECT_EQ(ArchiveExt, "xvp");
    EXPECT_EQ(RegValueBaseDir, "baseDir");
    EXPECT_EQ(VendorName, "Eridu Works");
    EXPECT_EQ(ProductShortName, "Orbis");
    EXPECT_EQ(ProductName, "Orbis 3-7");
    EXPECT_EQ(MainExePath, "bin\\orbis.exe");
    EXPECT_EQ(IconExePath, "bin\\orbis.exe");
    EXPECT_EQ(BinExeName, "orbis.exe");
    EXPECT_EQ(InstalledManifestName, "installed.ver");
    EXPECT_EQ(DownloadedManifestName, "downloaded.ver");
    EXPECT_EQ(OnlineManifestName, "online.ver");
    EXPECT_EQ(SetupTitle, "Orbis 3-7 Setup");
    EXPECT_EQ(ApplicationTitle(), "Orbis 3-7 Setup");
    // With the machine's default Program Files folder, the install goes to the product name
    // directly under the root of that folder's drive. RegistryInstallDir holds the same path.
    EXPECT_EQ(InstallDir, "C:\\Orbis 3-7");
    EXPECT_EQ(RegistryInstallDir, "C:\\Orbis 3-7");
    EXPECT_FALSE(ExistingInstall);
    // ServerList keeps both server lines as written; the URL, host and path are taken from the
    // first one.
    ASSERT_EQ(ServerList.size(), 2u);
    EXPECT_EQ(ServerList[1], "Mirror,http://mirror.example/o/");
    EXPECT_EQ(ServerUrl, "http://updates.example:8080/orbis/files/");
    EXPECT_EQ(ServerHost, "updates.example:8080");
    EXPECT_EQ(ServerPath, "orbis/files/");
    QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The page is centred with offsets of 240 and 320 from the screen's middle. On a 1920x1080
    // screen, for example, top is 540 - 240 = 300 and left is 960 - 320 = 640.
    EXPECT_EQ(PageTop, screen.height() / 2 - 240);
    EXPECT_EQ(PageLeft, screen.width() / 2 - 320);
    // Only the welcome page opens, and its scripted page closes its window. QuitRequested is then
    // true and PageResult stays -1.
    EXPECT_EQ(pages.Pages(), std::vector<PageId>{PageId::Wnd1});
    EXPECT_TRUE(QuitRequested());
    EXPECT_EQ(PageResult, -1);
}

// A window's title as the window system shows it: Qt appends a display name, once one was
// set, to every title that does not already end with it.
QString ShownTitle(const QString& title)
{
    // Unset, the display name follows the application name.
    const QString name = QCoreApplication::applicationName();
    // Renaming the application probes whether a display name was set: an unset one follows the new
    // name, a set one does not. The original name is restored at once.
    QCoreApplication::setApplicationName(name + " probe");
    const bool set = QGuiApplication::applicationDisplayName() != QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(name);
    const QString display = QGuiApplication::applicationDisplayName();
    // With no display name set, or with a title that already ends in it, Qt shows the title
    // unchanged.
    if (!set || title.endsWith(display))
        return title;
    // Otherwise the display name follows the title after a dash, or stands alone when the title is
    // empty.
    return title.isEmpty() ? display : title + " \u2014 " + display;
}

TEST_F(Startup, WindowTitlesAreShownExactlyAsGiven)
{
    WriteConfig(PlainConfig());
    Run();
    ASSERT_FALSE(stopped);
    // Both boxes are raised after start-up, so their captions come from the filled state. A
    // confirmation is captioned Confirm, and a plain message takes SetupTitle.
    ConfirmMessage("Are you sure you want to abort the download?");
    ShowMessage("A plain message.");
    ASSERT_EQ(messages.messages.size(), 2u);
    // The confirmation, a plain box and a page.
    for (const std::string& title : {messages.messages[0].caption, messages.messages[1].caption, SetupTitle})
        EXPECT_EQ(ShownTitle(QString::fromStdString(title)).toStdString(), title);
    // None of the three titles may gain a display name from Qt.
    EXPECT_EQ(messages.messages[0].caption, "Confirm");
    EXPECT_EQ(messages.messages[1].caption, "Orbis 3-7 Setup");
}

TEST_F(Startup, ExactlyTenLinesGiveNoServerAndLinesTwoAndNineAreNeverRead)
{
    auto cfg = PlainConfig();
    cfg[2] = "[not cipher text = at all]";
    cfg[9] = "\x01\x02 ; junk";
    WriteConfig(cfg, "\r\n", {2, 9});
    Run();
    EXPECT_FALSE(stopped);
    // With no line at index 10 there is no server, so the list and all three server fields stay
    // empty.
    EXPECT_TRUE(ServerList.empty());
    EXPECT_EQ(ServerUrl, "");
    EXPECT_EQ(ServerHost, "");
    EXPECT_EQ(ServerPath, "");
    EXPECT_EQ(pages.Pages(), std::vector<PageId>{PageId::Wnd1});
}

TEST_F(Startup, LineEndsOfEveryKindAreRead)
{
    // Each line end is tried on its own: LF, CR and CRLF must all split the file into the same
    // lines, including the server line at index 10.
    for (const char* eol : {"\n", "\r", "\r\n"}) {
        // The state is cleared on each pass so that a value left by the previous pass cannot
        // satisfy the checks.
        ResetSetupState();
        auto cfg = PlainConfig();
        cfg.push_back("One,http://h.example/p/");
        WriteConfig(cfg, eol);
        Run();
        EXPECT_FALSE(stopped) << "line end " << int(eol[0]);
        EXPECT_EQ(ProductName, "Orbis 3-7");
        EXPECT_EQ(ServerList.size(), 1u);
        EXPECT_EQ(ServerHost, "h.example");
    }
}

TEST_F(Startup, ServerLinesWithoutUrlOrHostLeaveTheServerEmpty)
{
    struct Row {
        const char* line;
        const char* url;
        const char* host;
        const char* path;
    } rows[] = {
        {"Only a name", "", "", ""},
        {"Name,http://", "", "", ""},
        {"Name,http:", "", "", ""},
        {"Name,http://H/", "http://H/", "H", ""},
        {",,Name,,http://H/A/B/", "http://H/A/B/", "H", "A/B/"},
    };
    for (const auto& row : rows) {
        ResetSetupState();
        auto cfg = PlainConfig();
        cfg.push_back(row.line);
        WriteConfig(cfg);
        Run();
        EXPECT_FALSE(stopped) << row.line;
        EXPECT_EQ(ServerUrl, row.url) << row.line;
        EXPECT_EQ(ServerHost, row.host) << row.line;
        EXPECT_EQ(ServerPath, row.path) << row.line;
    }
}

TEST_F(Startup, MissingConfigurationStops)
{
    // No configuration is written, so start-up finds no setup.cfg. It shows one message, opens no
    // page and still asks to quit.
    Run();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{kMissingMsg});
    EXPECT_TRUE(pages.visits.empty());
    EXPECT_TRUE(QuitRequested());
}

TEST_F(Startup, NineLinesAreIncomplete)
{
    auto cfg = PlainConfig();
    // Dropping index 9, a line start-up never reads, still makes the file incomplete: the line
    // count alone decides.
    cfg.pop_back();
    for (const char* eol : {"\r\n", "\n", "\r"}) {
        // Messages are cleared for each line end, so each pass must show exactly one message.
        messages.messages.clear();
        WriteConfig(cfg, eol);
        Run();
        EXPECT_TRUE(stopped);
        EXPECT_EQ(messages.Texts(), std::vector<std::string>{kIncomplete});
    }
    EXPECT_TRUE(pages.visits.empty());
}

TEST_F(Startup, AConfigurationThatIsNoPlainFileOrTooLargeStops)
{
    // Each row puts something at the configuration's path that is either not a plain file or is 4
    // GiB large. Start-up must stop with that row's own message.
    const fs::path cfg = setupDir / "data" / "setup.cfg";
    const struct {
        const char* name;
        std::function<void()> make;
        const char* message;
    } rows[] = {
        // A pipe would hold start-up until someone wrote to it.
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(cfg.c_str(), 0600), 0); },
         "Unable to read setup.cfg: it is a pipe (FIFO), not a plain file."},
        {"a device", [&] { ASSERT_EQ(::mknod(cfg.c_str(), S_IFCHR | 0600, ::makedev(1, 5)), 0); },
         "Unable to read setup.cfg: it is a device, not a plain file."},
        // The data folder is pinned: no read in it follows a link.
        {"a link to a file", [&] {
             TempMachine::WriteHostFile(machine.root / "elsewhere.cfg", "lines\r\n");
             // The link points outside the data folder at a readable file, yet start-up refuses it
             // because it is a link.
             fs::create_symlink(machine.root / "elsewhere.cfg", cfg);
         }, "Unable to read setup.cfg: it is a link, not a plain file."},
        {"4 GiB", [&] {
             std::ofstream(cfg).close();
             // Resizing an empty file to 4 << 30 bytes gives it a 4 GiB size without writing its
             // contents.
             fs::resize_file(cfg, std::uintmax_t(4) << 30);
         }, "Unable to read setup.cfg (error 223)."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The previous row's pipe, device, link or file is removed first. For a link, only the
        // link itself goes, not its target.
        fs::remove(cfg);
        row.make();
        messages.messages.clear();
        Run();
        EXPECT_TRUE(stopped);
        EXPECT_EQ(messages.Texts(), std::vector<std::string>{row.message});
    }
    EXPECT_TRUE(pages.visits.empty());
}

// The data folder reached through a link of the user's own layout is pinned as start-up finds
// it: what the link leads to later on is never read.
TEST_F(Startup, TheDataFolderIsTheOneStartUpFoundThroughALink)
{
    WriteConfig(PlainConfig());
    const fs::path real = machine.DriveC() / "Unpacked" / "data";
    fs::create_directories(real.parent_path());
    // The data folder moves to C:\Unpacked\data, and a link to it takes its old place.
    fs::rename(setupDir / "data", real);
    fs::create_directory_symlink(real, setupDir / "data");
    Run();
    EXPECT_FALSE(stopped);
    // Start-up pins the data folder it reached through the link.
    EXPECT_TRUE(DataFolderPinned());
    // The link now leads elsewhere: the licence is still read from the folder found at start-up.
    const fs::path other = machine.root / "other data";
    TempMachine::WriteHostFile(other / "license.txt", "someone else's");
    TempMachine::WriteHostFile(real / "license.txt", "the product's");
    // The link is turned to another folder that also holds a license.txt. A read through DataDir
    // must still return the pinned folder's copy.
    fs::remove(setupDir / "data");
    fs::create_directory_symlink(other, setupDir / "data");
    std::string text;
    ASSERT_TRUE(win::ReadWholeFile(DataDir + "license.txt", text));
    EXPECT_EQ(text, "the product's");
}

TEST_F(Startup, TextsAreUtf8WhenTheyAreValidUtf8ElseWindows1252)
{
    struct Case {
        const char* what;
        std::string product;   // the bytes setup.cfg holds
        std::string expected;  // the program's text, in UTF-8
    };
    const std::vector<Case> cases = {
        {"Windows-1252", "Caf\xE9 \x80 3-7 \x93" "Deluxe\x94", "Caf\xC3\xA9 \xE2\x82\xAC 3-7 \xE2\x80\x9C" "Deluxe\xE2\x80\x9D"},
        {"a byte Windows-1252 leaves undefined", "Orbis \x81", "Orbis \xC2\x81"},
        {"UTF-8", "Caf\xC3\xA9 3-7", "Caf\xC3\xA9 3-7"},
        {"ASCII", "Orbis 3-7", "Orbis 3-7"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto cfg = PlainConfig();
        cfg[3] = k.product;
        // In every case the vendor line holds a byte that is not valid UTF-8, so it is always
        // converted from Windows-1252, even where the product line is kept as UTF-8.
        cfg[0] = "Eridu \xC9" "ditions";  // each text is judged on its own
        cfg.push_back("Main server,http://updates.example/orbis/");
        WriteConfig(cfg);
        Run();
        EXPECT_FALSE(stopped);
        // The product name, and every text built from it below, holds the converted UTF-8.
        EXPECT_EQ(ProductName, k.expected);
        EXPECT_EQ(VendorName, "Eridu \xC3\x89" "ditions");
        EXPECT_EQ(SetupTitle, k.expected + " Setup");
        EXPECT_EQ(ApplicationTitle(), k.expected + " Setup");
        EXPECT_EQ(InstallDir, "C:\\" + k.expected);
        const QString title = QString::fromUtf8(k.expected + " Setup");
        EXPECT_EQ(form->windowTitle(), title);
        EXPECT_EQ(WelcomeTitle(ProductName), "Welcome to the " + QString::fromUtf8(k.expected) + " Setup Wizard");
        // No byte may turn into the replacement character, not even the one Windows-1252 leaves
        // undefined.
        EXPECT_FALSE(title.contains(QChar::ReplacementCharacter));
        EXPECT_EQ(ServerUrl, "http://updates.example/orbis/");
    }
}

TEST_F(Startup, LinesThatAreNoCipherTextAreTakenAsTheyAre)
{
    auto cfg = PlainConfig();
    cfg[1] = "plain, not enciphered";
    WriteConfig(cfg, "\r\n", {1});
    Run();
    EXPECT_FALSE(stopped);
    EXPECT_EQ(ProductShortName, "plain, not enciphered");
}

TEST_F(Startup, SecondInstanceStopsBeforeReadingTheConfiguration)
{
    WriteConfig(PlainConfig());
    // Takes the named setup mutex as a first instance would. GetLastError returning 0 shows that
    // this call created it.
    win::HANDLE first = win::CreateMutex(true, SetupMutexName);
    ASSERT_EQ(win::GetLastError(), 0u);
    Run();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{kTwice});
    EXPECT_TRUE(pages.visits.empty());
    // The product name stays empty because the instance check runs before the configuration is
    // read.
    EXPECT_EQ(ProductName, "");
    // The mutex is released so later tests can take it.
    win::CloseHandle(first);
}

TEST_F(Startup, SecondInstanceWhileAnotherProcessRuns)
{
    WriteConfig(PlainConfig());
    // Another process holds the mutex's lock file, as a first instance would.
    fs::path lock = win::MutexLockPath(SetupMutexName);
    fs::create_directories(lock.parent_path());
    fs::path ready = machine.root / "ready";
    // The shell takes an exclusive flock, creates the ready file and holds the lock for 3 seconds.
    // It runs in the background, so system returns at once.
    std::string cmd = "flock -x '" + lock.string() + "' sh -c 'touch \"" + ready.string() + "\"; sleep 3' &";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Waits up to 200 × 10 ms = 2 s for the ready file, so Run starts only once the lock is held.
    for (int i = 0; i < 200 && !fs::exists(ready); ++i)
        win::Sleep(10);
    ASSERT_TRUE(fs::exists(ready));
    Run();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{kTwice});
}

TEST_F(Startup, ALockThatCannotBeMadeStopsInsteadOfRunningUnguarded)
{
    WriteConfig(PlainConfig());
    fs::path lock = win::MutexLockPath(SetupMutexName);
    fs::path target = machine.root / "target";
    // Each row blocks the lock file's creation in a different way. Start-up must stop with the
    // matching error before it reads the configuration.
    struct Row {
        const char* what;
        std::string message;
    } rows[] = {
        {"another user's file", "Unable to create the setup lock (error 5)."},
        {"folder", "Unable to create the setup lock (error 5)."},
        {"link", "Unable to create the setup lock (error 1011)."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The lock's folder is recreated for each row, and the row's obstacle is placed at the
        // lock path itself.
        fs::create_directories(lock.parent_path());
        const std::string what = row.what;
        if (what == "another user's file") {
            TempMachine::WriteHostFile(lock, "");
            // The file is left writable by everyone; owned by uid and gid 65534, it must still be
            // refused.
            fs::permissions(lock, fs::perms(0666));
            if (::chown(lock.c_str(), 65534, 65534) != 0) {
                fs::remove(lock);
                continue;  // only root can hand a file to another user
            }
        } else if (what == "folder") {
            fs::create_directory(lock);
        } else {
            // This is a link to a path that does not exist yet.
            fs::create_symlink(target, lock);
        }
        messages.messages.clear();
        Run();
        EXPECT_TRUE(stopped);
        EXPECT_EQ(messages.Texts(), std::vector<std::string>{row.message});
        EXPECT_TRUE(pages.visits.empty());
        EXPECT_EQ(ProductName, "");
        // Start-up must not have created the link's target while trying to make the lock.
        EXPECT_FALSE(fs::exists(target));
        // The obstacle is removed so the next row starts from an empty lock path.
        fs::remove(lock);
    }
}

// Qt's warnings while a test runs.
std::vector<std::string>* gQtWarnings = nullptr;
// Records every message except debug ones while gQtWarnings points at a list. With no list set,
// messages are dropped.
void RecordQtMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (gQtWarnings && type != QtDebugMsg)
        gQtWarnings->push_back(text.toStdString());
}

TEST(RuntimeDir, WithoutTheSessionsTheMachineGivesAPrivateOne)
{
    TempMachine machine;
    // The caller's XDG_RUNTIME_DIR is saved and put back at the end, since the test changes the
    // process environment.
    const char* had = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = had ? had : "";
    std::vector<std::string> warnings;
    gQtWarnings = &warnings;
    // Qt's warnings are collected for the whole test and checked at its end.
    QtMessageHandler previous = qInstallMessageHandler(RecordQtMessage);

    ::unsetenv("XDG_RUNTIME_DIR");
    // With the variable unset, ProvideRuntimeDir points it at runtime under the machine's root. Qt
    // then reports that folder as its runtime location.
    win::ProvideRuntimeDir();
    const fs::path dir = machine.root / "runtime";
    const char* now = std::getenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(now ? fs::path(now) : fs::path(), dir);
    EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString(), dir.string());
    struct stat st {};
    // lstat examines the entry itself, so a link would not pass. The folder must be owner-only,
    // with mode 0700.
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A session's own folder is left alone.
    fs::path session = machine.root / "session";
    fs::create_directory(session);
    // An owner-only folder that the session already names is kept as it is.
    fs::permissions(session, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", session.c_str(), 1);
    win::ProvideRuntimeDir();
    EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), session.string());

    // The previous handler and the saved variable are put back.
    qInstallMessageHandler(previous);
    gQtWarnings = nullptr;
    if (had)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    // The streamed message is evaluated only when the expectation fails, so front() is never
    // called on an empty list.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

TEST_F(Startup, ProgramPathOutsidePrintableAsciiStops)
{
    WriteConfig(PlainConfig());
    struct Row {
        std::string path;
        std::string shown;
        int position;
    } rows[] = {
        {"C:\\Setup Files\\Set\tup.exe", "\t", 19},
        {"C:\\Setup Files\\Setup.ex\x7F", "\x7F", 24},
        {"C:\\S\xC3\xA9tup\\Setup.exe", "\xC3\xA9", 5},
    };
    for (const auto& row : rows) {
        messages.messages.clear();
        programFile = row.path;
        Run();
        EXPECT_TRUE(stopped);
        ASSERT_EQ(messages.messages.size(), 1u);
        EXPECT_EQ(messages.messages[0].text,
                  "Setup cannot run from a path with non-ASCII characters. The current path contains such a character (" +
                      row.shown + ") at position " + std::to_string(row.position) + ". Path: " + row.path);
        EXPECT_TRUE(pages.visits.empty());
    }
}

TEST_F(Startup, CdRomDriveWarnsAndGoesOn)
{
    // Drive E is added as a CD drive backed by the disc folder. setupDir moves there so that
    // WriteConfig writes the disc's setup.cfg.
    fs::path disc = machine.root / "disc";
    fs::create_directories(disc / "data");
    auto drives = win::Drives();
    drives.push_back({'E', disc, win::DRIVE_CDROM, "SETUP"});
    ASSERT_TRUE(win::WriteDrives(drives));
    setupDir = disc;
    programFile = "E:\\Setup.exe";
    WriteConfig(PlainConfig());
    Run();
    EXPECT_FALSE(stopped);
    // The warning is shown once, and start-up goes on to the welcome page.
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{kCdRom});
    EXPECT_EQ(pages.Pages(), std::vector<PageId>{PageId::Wnd1});
}

TEST_F(Startup, CdRomDriveWithoutConfigurationWarnsThenStops)
{
    fs::path disc = machine.root / "disc";
    fs::create_directories(disc);
    auto drives = win::Drives();
    drives.push_back({'E', disc, win::DRIVE_CDROM, "SETUP"});
    ASSERT_TRUE(win::WriteDrives(drives));
    programFile = "E:\\Setup.exe";
    Run();
    // The CD warning comes before the missing configuration is noticed.
    EXPECT_EQ(messages.Texts(), (std::vector<std::string>{kCdRom, kMissingMsg}));
}

TEST_F(Startup, ExistingInstallationOpensTheSelectActionPage)
{
    WriteConfig(PlainConfig());
    // Only the folder is created. A baseDir that names an existing folder is enough for an
    // existing install here.
    fs::create_directories(machine.DriveC() / "Games" / "Orbis");
    struct Row {
        std::string value;
        std::string installDir;
    } rows[] = {
        {"C:\\Games\\Orbis", "C:\\Games\\Orbis"},
        {"C:\\Games\\Orbis\\", "C:\\Games\\Orbis"},
        {"c:\\games\\ORBIS", "c:\\games\\ORBIS"},
        {"C:\\Games\\Orbis\\\\", "C:\\Games\\Orbis\\"},  // of two backslashes one stays
    };
    // One trailing backslash is dropped, and letter case is kept as written.
    for (const auto& row : rows) {
        ResetSetupState();
        // The script lives through all rows, so its visits are cleared for each one.
        pages.visits.clear();
        SetBaseDir(row.value);
        Run();
        EXPECT_FALSE(stopped) << row.value;
        EXPECT_TRUE(ExistingInstall);
        EXPECT_EQ(InstallDir, row.installDir);
        EXPECT_EQ(pages.Pages(), std::vector<PageId>{PageId::Wnd11});
    }
    EXPECT_TRUE(messages.messages.empty());
}

// What an update killed during extraction left in the install folder goes at the next start,
// once the folder passes the rule for an installed product; nothing outside it changes, and a
// folder that does not pass keeps everything.
TEST_F(Startup, StagingLeftoversGoWhenTheInstalledFolderPassesTheRule)
{
    WriteConfig(PlainConfig());
    const fs::path outside = machine.DriveC() / "Outside";
    TempMachine::WriteHostFile(outside / "dir" / "kept", "kept");
    const auto outsideBefore = ContentSnapshot(outside);
    auto leaveLeftovers = [&](const fs::path& folder) {
        // The leftovers are one staging folder with a half-written file and a link to a folder
        // outside, and a second staging folder owned by uid and gid 65534 with a file and another
        // such link. lchown changes the links themselves. The product's program goes in bin.
        TempMachine::WriteHostFile(folder / ".setup-staging:5f3a0c2e9b7d4161" / "bin" / "half.exe", "");
        fs::create_directory_symlink(outside / "dir", folder / ".setup-staging:5f3a0c2e9b7d4161" / "link");
        const fs::path others = folder / ".setup-staging:another user's";
        TempMachine::WriteHostFile(others / "file", "theirs");
        fs::create_directory_symlink(outside / "dir", others / "link");
        for (const fs::path& p : {others, others / "file", others / "link"})
            ASSERT_EQ(::lchown(p.c_str(), 65534, 65534), 0);
        TempMachine::WriteHostFile(folder / "bin" / "orbis.exe", "product");
    };
    const fs::path installed = machine.DriveC() / "Games" / "Orbis";
    // An ASSERT inside the lambda leaves only the lambda. ASSERT_NO_FATAL_FAILURE stops the test
    // when one failed, for example when lchown is refused.
    ASSERT_NO_FATAL_FAILURE(leaveLeftovers(installed));
    // This copy of setup.cfg is all that sets this folder apart from the unmarked one below.
    TempMachine::WriteHostFile(installed / "setup.cfg", "the install's copy");
    SetBaseDir("C:\\Games\\Orbis");
    Run();
    EXPECT_FALSE(stopped);
    EXPECT_EQ(pages.Pages(), std::vector<PageId>{PageId::Wnd11});
    // Both staging folders are gone, the other owner's one too, and only the product's files
    // remain.
    EXPECT_EQ(Snapshot(installed), (std::set<std::string>{"bin/", "bin/orbis.exe", "setup.cfg"}));
    // Nothing reached through the leftover links was touched.
    EXPECT_EQ(ContentSnapshot(outside), outsideBefore);

    // Without the install's mark the folder may be anyone's: start-up leaves it as it is.
    const fs::path unmarked = machine.DriveC() / "Games" / "Unmarked";
    ASSERT_NO_FATAL_FAILURE(leaveLeftovers(unmarked));
    // The snapshot is taken after the leftovers are made, so any change by start-up would show.
    const auto unmarkedBefore = ContentSnapshot(unmarked);
    ResetSetupState();
    pages.visits.clear();
    SetBaseDir("C:\\Games\\Unmarked");
    Run();
    EXPECT_EQ(pages.Pages(), std::vector<PageId>{PageId::Wnd11});
    EXPECT_EQ(ContentSnapshot(unmarked), unmarkedBefore);
    EXPECT_TRUE(messages.messages.empty());
}

TEST_F(Startup, RegistryEntryWithoutItsFolderStops)
{
    WriteConfig(PlainConfig());
    fs::create_directories(machine.DriveC() / "Games" / "Orbis");
    struct Row {
        std::string value;
        std::string shownPath;
    } rows[] = {
        {"C:\\Games\\Gone", "C:\\Games\\Gone\\"},
        {"", "\\"},                                        // empty: an entry whose folder is missing
        {"Q:\\No\\Drive", "Q:\\No\\Drive\\"},
    };
    // The rows name a path on an existing drive, an empty value, and a drive that does not exist.
    // The message shows the value with a backslash added, so the empty value shows a lone
    // backslash.
    for (const auto& row : rows) {
        messages.messages.clear();
        pages.visits.clear();
        SetBaseDir(row.value);
        Run();
        EXPECT_TRUE(stopped) << row.value;
        EXPECT_EQ(messages.Texts(),
                  std::vector<std::string>{
                      "The registry entry points to a folder that does not contain a valid Orbis 3-7 install. Please "
                      "restore the missing files and try again or remove the registry entry (HKLM\\SOFTWARE\\Eridu "
                      "Works\\Orbis 3-7) to be able to install the product again. Path: " +
                      row.shownPath});
        EXPECT_TRUE(pages.visits.empty());
    }
}

TEST_F(Startup, BaseDirThatIsNoStringCountsAsNoInstallation)
{
    WriteConfig(PlainConfig());
    {
        win::Registry reg;
        reg.RootKey = win::HKEY_LOCAL_MACHINE;
        ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Eridu Works\\Orbis 3-7", true));
        // baseDir is written as a number, not a string.
        reg.WriteInteger("baseDir", 7);
    }
    Run();
    EXPECT_FALSE(stopped);
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_FALSE(ExistingInstall);
    EXPECT_EQ(pages.Pages(), std::vector<PageId>{PageId::Wnd1});
}

TEST_F(Startup, KeyWithoutBaseDirCountsAsNoInstallation)
{
    WriteConfig(PlainConfig());
    {
        win::Registry reg;
        reg.RootKey = win::HKEY_LOCAL_MACHINE;
        ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Eridu Works\\Orbis 3-7", true));
        reg.WriteString("other", "x");
    }
    Run();
    EXPECT_EQ(pages.Pages(), std::vector<PageId>{PageId::Wnd1});
}

TEST_F(Startup, UnopenableInstallKeyCountsAsNoInstallation)
{
    WriteConfig(PlainConfig());
    fs::create_directories(machine.DriveC() / "Games" / "Orbis");
    SetBaseDir("C:\\Games\\Orbis");
    // The gate refuses any key whose path contains the product's short name, so the product's key
    // cannot be opened even though baseDir names an existing folder.
    struct Refuse : win::RegistryGate {
        bool MayOpen(win::HKEY, const std::string& path, win::DWORD) override { return path.find("Orbis") == std::string::npos; }
    } gate;
    win::SetRegistryGate(&gate);
    Run();
    // The gate is cleared right after the run so that later registry calls are not refused.
    win::SetRegistryGate(nullptr);
    EXPECT_FALSE(ExistingInstall);
    EXPECT_EQ(pages.Pages(), std::vector<PageId>{PageId::Wnd1});
}

TEST_F(Startup, ProgramFilesFolderOnAnotherDriveGivesThatDrive)
{
    WriteConfig(PlainConfig());
    {
        win::Registry reg;
        reg.RootKey = win::HKEY_LOCAL_MACHINE;
        ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", false));
        reg.WriteString("ProgramFilesDir", "D:\\Programs");
    }
    Run();
    EXPECT_EQ(InstallDir, "D:\\Orbis 3-7");
    EXPECT_TRUE(messages.messages.empty());
}

// The three warnings of the Program Files lookup, each followed by the default.
TEST_F(Startup, ProgramFilesWarnings)
{
    // Each row damages the ProgramFilesDir lookup in one way. GetProgramFilesDir must still return
    // C:\Program Files and show exactly that row's warning. A missing value and an empty value
    // share the same wording but not the code in parentheses.
    struct Row {
        const char* name;
        std::function<void()> damage;
        std::string message;
    } rows[] = {
        {"value missing",
         [] {
             win::Registry reg;
             reg.RootKey = win::HKEY_LOCAL_MACHINE;
             reg.OpenKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", false);
             reg.DeleteValue("ProgramFilesDir");
         },
         "WARNING (2): The system registry entry 'ProgramFilesDir' is missing from "
         "'HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion'. Defaulting to 'C:\\Program Files'."},
        {"value empty",
         [] {
             win::Registry reg;
             reg.RootKey = win::HKEY_LOCAL_MACHINE;
             reg.OpenKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", false);
             reg.WriteString("ProgramFilesDir", "");
         },
         "WARNING (0): The system registry entry 'ProgramFilesDir' is missing from "
         "'HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion'. Defaulting to 'C:\\Program Files'."},
        {"key missing",
         [] { DeleteTree(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion"); },
         "WARNING (2): Unable to open registry key 'HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion'. "
         "Defaulting to 'ProgramFilesDir' to 'C:\\Program Files'."},
        {"value not a string",
         [] {
             win::Registry reg;
             reg.RootKey = win::HKEY_LOCAL_MACHINE;
             reg.OpenKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", false);
             reg.WriteInteger("ProgramFilesDir", 12);
         },
         "WARNING: Failed to get Program Files directory from registry (13). Defaulting to 'C:\\Program Files'."},
    };
    for (const auto& row : rows) {
        TempMachine fresh;
        ::setenv("XDG_RUNTIME_DIR", fresh.root.c_str(), 1);
        ResetSetupState();
        messages.messages.clear();
        row.damage();
        // The lookup is called directly rather than through Run, so only its own message is
        // recorded.
        EXPECT_EQ(GetProgramFilesDir(), "C:\\Program Files") << row.name;
        EXPECT_EQ(messages.Texts(), std::vector<std::string>{row.message}) << row.name;
    }
}

}  // namespace
