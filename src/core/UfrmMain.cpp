#include "UfrmMain.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QString>

#include "DFUnRar.h"
#include "Files.h"
#include "LastError.h"
#include "Machine.h"
#include "MessageBox.h"
#include "PageChain.h"
#include "Pinned.h"
#include "Registry.h"
#include "SetupState.h"
#include "Staging.h"
#include "StartupHelpers.h"
#include "TextCipher.h"
#include "UinstallFolder.h"
#include "URarExtract.h"
#include "WizardPage.h"


TfrmMain* frmMain = nullptr;

namespace {

std::string Utf8Of(char16_t c)
{
    return QString(QChar(c)).toUtf8().toStdString();
}

// What an extraction killed in an earlier run left in the install folder goes as soon as the
// folder passes the rule for an installed product and is pinned; anything else stays for later.
void RemoveStagingLeftovers()
{
    if (!InstallFolderRefusal(InstallDir, InstallFolderUse::InstalledProduct).empty())
        return;
    win::FolderPin pin(InstallDir);
    if (pin.Pinned())
        win::StagingFolder::RemoveLeftovers(InstallDir);
}

}  // namespace

extern const unsigned char kBannerPng[];
extern const std::size_t kBannerPngSize;

QPixmap BannerPixmap()
{
    QPixmap banner;
    banner.loadFromData(kBannerPng, static_cast<uint>(kBannerPngSize), "PNG");
    return banner;
}

TfrmMain::TfrmMain(bool runFormCreate) : QWidget(nullptr)
{
    frmMain = this;
    setWindowTitle("Setup");
    setFixedSize(640, 480);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    Image = new QLabel(this);
    Image->setGeometry(0, 0, 640, 480);
    Image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image->setPixmap(BannerPixmap());
    DFUnRar = new TDFUnRar(this);
    ProgramFile = win::GetModuleFileName();
    SetBeforePageHook([this] { HideApplicationTaskbarItem(); });
    if (runFormCreate)
        FormCreate();
}

TfrmMain::~TfrmMain()
{
    FormDestroy();
    // The system would close it when the process ends; a test run frees the name here.
    if (mutex_)
        win::CloseHandle(mutex_);
    SetBeforePageHook(nullptr);
    if (frmMain == this)
        frmMain = nullptr;
}

void TfrmMain::FormDestroy() { ServerList.clear(); }

void TfrmMain::Stop(const std::string& message)
{
    stopped_ = true;
    stopMessage_ = message;
    ShowMessage(message);
    QuitSetup();
}

void TfrmMain::FormCreate()
{
    ResetQuitRequest();
    // One instance at a time.
    mutex_ = win::CreateMutex(true, SetupMutexName);
    const win::DWORD mutexError = win::GetLastError();
    if (mutexError == win::ERROR_ALREADY_EXISTS) {
        Stop("Only one instance of the setup program may be run at a time. Please finish your work in the other "
             "instance first.");
        return;
    }
    // Without the lock a second instance could not be kept out: never run unguarded.
    if (!mutex_) {
        Stop("Unable to create the setup lock (error " + std::to_string(mutexError) + ").");
        return;
    }
    win::ReleaseMutex(mutex_);

    // The program's path must be printable ASCII.
    std::u16string path16 = QString::fromUtf8(ProgramFile.c_str()).toStdU16String();
    int position = 0;
    char16_t bad = 0;
    if (!FindNonAsciiChar(path16, position, bad)) {
        Stop("Setup cannot run from a path with non-ASCII characters. The current path contains such a character (" +
             Utf8Of(bad) + ") at position " + std::to_string(position) + ". Path: " + ProgramFile);
        return;
    }

    // 3.
    ExeDir = win::ExtractFilePath(ProgramFile);
    // 4.
    HideApplicationTaskbarItem();
    // 5.
    QRect screen(0, 0, 1024, 768);
    if (auto* s = QGuiApplication::primaryScreen())
        screen = s->geometry();
    PageTop = screen.height() / 2 - 240;
    PageLeft = screen.width() / 2 - 320;
    // 6.
    DataDir = ExeDir + "data\\";
    SetupCfgName = "setup.cfg";
    ArchiveExt = "xvp";
    RegValueBaseDir = "baseDir";
    RegRootKey = win::HKEY_LOCAL_MACHINE;
    // The data folder found now is the one Setup works in for the whole run: another user who
    // can write the setup folder may swap it for a link later on.
    const bool dataPinned = PinDataFolder();
    const win::DWORD pinError = win::GetLastError();

    // A CD/DVD cannot hold the files setup changes.
    if (win::GetDriveType(win::ExtractFileDrive(ExeDir) + "\\") == win::DRIVE_CDROM)
        ShowMessage("You may not run Setup from a CD/DVD because the setup files must me modifiable.");

    if (!dataPinned && pinError != win::ERROR_FILE_NOT_FOUND && pinError != win::ERROR_PATH_NOT_FOUND) {
        Stop("Unable to open the data folder " + DataDir + ": " + win::SystemErrorText(pinError));
        return;
    }
    if (!dataPinned || !win::FileExists(DataDir + SetupCfgName)) {
        Stop(SetupCfgName + " is missing!");
        return;
    }
    // 9.
    ServerList.clear();
    std::string bytes;
    // A few hundred bytes in practice; the limit keeps a huge file from filling the memory.
    constexpr std::size_t kSetupCfgLimit = 1024 * 1024;
    if (!win::ReadWholeFile(DataDir + SetupCfgName, bytes, kSetupCfgLimit)) {
        const win::DWORD error = win::GetLastError();
        const std::string why = win::NotPlainFileReason(DataDir + SetupCfgName);
        Stop("Unable to read " + SetupCfgName +
             (why.empty() ? " (error " + std::to_string(error) + ")." : ": " + why + "."));
        return;
    }
    std::vector<std::string> lines = SplitTextLines(bytes);
    if (lines.size() < 10) {
        Stop("Configuration file is incomplete!");
        return;
    }
    // The program keeps its texts in UTF-8; a maintainer's file may hold Windows-1252.
    TTextCipher cipher;
    auto text = [&](std::size_t line) {
        const std::string plain = cipher.DecipherString(lines[line]);
        return DecodeSetupText(QByteArrayView(plain.data(), static_cast<qsizetype>(plain.size()))).toStdString();
    };
    VendorName = text(0);
    ProductShortName = text(1);
    ProductName = text(3);
    MainExePath = text(4);
    BinExeName = text(5);
    InstalledManifestName = text(6);
    DownloadedManifestName = text(7);
    IconExePath = MainExePath;
    // 11.
    SetupTitle = ProductName + " Setup";
    // 12.
    InstallDir = win::ExtractFileDrive(GetProgramFilesDir()) + "\\" + ProductName;
    RegistryInstallDir = InstallDir;
    // 13.
    OnlineManifestName = text(8);
    // 14.
    // The title captions the message boxes. It is not made Qt's display name: Qt appends that
    // to every window title that does not end with it, so "Confirm" would read
    // "Confirm — <title>".
    SetApplicationTitle(SetupTitle);
    setWindowTitle(QString::fromLocal8Bit(SetupTitle.c_str()));
    // 15.
    for (std::size_t i = 10; i < lines.size(); ++i)
        ServerList.push_back(text(i));
    // A line without a URL, or a URL without a host, gives no server address.
    ServerUrl.clear();
    ServerHost.clear();
    ServerPath.clear();
    if (!ServerList.empty()) {
        std::string name, url, host, path;
        SplitServerLine(ServerList[0], name, url);
        SplitUrlHostPath(url, host, path);
        if (!host.empty()) {
            ServerUrl = url;
            ServerHost = host;
            ServerPath = path;
        }
    }
    // An existing installation: a "baseDir" string value. A value of another type
    // counts as none.
    bool entryFound = false;
    {
        win::Registry reg(win::KEY_ALL_ACCESS);
        reg.RootKey = RegRootKey;
        // Names the engine would not write a key under name no installation of this product.
        if (ProductKeyNamesUsable(VendorName, ProductName) &&
            reg.OpenKey("SOFTWARE\\" + VendorName + "\\" + ProductName, false)) {
            if (reg.GetDataType(RegValueBaseDir) == win::REG_SZ) {
                RegistryInstallDir = reg.ReadString(RegValueBaseDir);
                if (!RegistryInstallDir.empty() && RegistryInstallDir.back() == '\\')
                    RegistryInstallDir.pop_back();
                entryFound = true;
            }
            reg.CloseKey();
        }
    }
    // 18.
    if (entryFound && win::DirectoryExists(RegistryInstallDir)) {
        InstallDir = RegistryInstallDir;
        ExistingInstall = true;
        RemoveStagingLeftovers();
        ShowFrmWnd11();
    } else if (entryFound) {
        Stop("The registry entry points to a folder that does not contain a valid " + ProductName + " install. " +
             "Please restore the missing files and try again or remove the registry entry (" + "HKLM\\SOFTWARE\\" +
             VendorName + "\\" + ProductName + ") to be able to install the product again." + " Path: " +
             RegistryInstallDir + "\\");
        return;
    } else {
        ExistingInstall = false;
        ShowFrmWnd1();
    }
    // The chain has ended and asked to quit.
}

void TfrmMain::HideApplicationTaskbarItem()
{
    // Qt has no separate application window: the main form stands for it. It is never
    // shown and marked as a tool window, so it never gets a taskbar entry; each page is a
    // top-level window of its own with its own entry.
    setWindowFlag(Qt::Tool, true);
    hide();
}

void TfrmMain::ShowFrmWnd1() { RunPageChain(PageId::Wnd1); }
void TfrmMain::ShowFrmWnd2() { RunPageChain(PageId::Wnd2); }
void TfrmMain::ShowFrmWnd3() { RunPageChain(PageId::Wnd3); }
void TfrmMain::ShowFrmWnd4() { RunPageChain(PageId::Wnd4); }
void TfrmMain::ShowFrmWnd8() { RunPageChain(PageId::Wnd8); }
void TfrmMain::ShowFrmWnd5() { RunPageChain(PageId::Wnd5); }
void TfrmMain::ShowFrmWnd7() { RunPageChain(PageId::Wnd7); }
void TfrmMain::ShowFrmWnd6() { RunPageChain(PageId::Wnd6); }
void TfrmMain::ShowFrmWnd9() { RunPageChain(PageId::Wnd9); }
void TfrmMain::ShowFrmWnd11() { RunPageChain(PageId::Wnd11); }

ExtractResult TfrmMain::ExtractRar(const std::string& archive) { return ExtractRarWith(*DFUnRar, archive); }

ExtractResult TfrmMain::ExtractRar(const TCheckedFile& checked, const std::string& archive)
{
    return ExtractRarWith(*DFUnRar, checked, archive);
}
