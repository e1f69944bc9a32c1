#include "DFUnRar.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <optional>

#include "DiskSpace.h"
#include "Files.h"
#include "Machine.h"
#include "URelativeName.h"

using namespace untUnRar;

namespace {

constexpr std::size_t CommentBufferSize = 65536;
constexpr int PasswordMaxLength = 120;

// The component whose operation is running; the library's callback goes to it.
TDFUnRar* ActiveComponent = nullptr;

TRarDialogRunner& DialogRunner()
{
    static TRarDialogRunner runner;
    return runner;
}

// Texts for an open's comment state (and for a failed open's result).
const char* OpenMessage(int code)
{
    switch (code) {
    case ERAR_NO_MEMORY: return "Kein Speicher";
    case ERAR_BAD_DATA: return "Fehlerhafte Daten";
    case ERAR_UNKNOWN_FORMAT: return "Unbekanntes Datenformat";
    case ERAR_SMALL_BUF: return "Buffer zu klein";
    default: return nullptr;
    }
}

// Texts for an entry's result in the extraction loop.
const char* LoopMessage(int code)
{
    switch (code) {
    case ERAR_BAD_DATA: return "Fehlerhafte Daten";
    case ERAR_BAD_ARCHIVE: return "Fehlerhaftes Archiv";
    case ERAR_UNKNOWN_FORMAT: return "Unbekanntes Datenformat";
    case ERAR_EOPEN: return "Volumn-Fehler";
    case ERAR_ECREATE: return "Fehler beim Erstellen der Datei";
    case ERAR_ECLOSE: return "Fehler beim Schließen der Datei";
    case ERAR_EREAD: return "Lesefehler";
    case ERAR_EWRITE: return "Schreibfehler";
    default: return nullptr;
    }
}

// Why a run did not come out whole, as the installing page words it.
const char* const kWrongPassword = "The password is wrong.";
const char* const kNoSpace = "There is not enough space on the disk.";
const char* const kDamaged = "The archive is damaged.";
const char* const kMissingVolume = "A volume of the archive is missing.";
const char* const kCannotOpen = "The archive cannot be opened.";
const char* const kCannotDecrypt = "The RAR library cannot decrypt the archive.";
const char* const kStopped = "The extraction was stopped.";

// The library's result codes in plain words.
std::string CodeReason(int code)
{
    switch (code) {
    case ERAR_NO_MEMORY: return "There is not enough memory.";
    case ERAR_BAD_DATA:
    case ERAR_BAD_ARCHIVE: return kDamaged;
    case ERAR_UNKNOWN_FORMAT: return "The archive is in a format the RAR library does not know.";
    case ERAR_EOPEN: return kMissingVolume;
    case ERAR_ECREATE: return "A file could not be created.";
    case ERAR_ECLOSE: return "A file could not be closed.";
    case ERAR_EREAD: return "The archive could not be read.";
    case ERAR_EWRITE: return "A file could not be written.";
    case ERAR_SMALL_BUF: return "A buffer was too small.";
    case ERAR_UNKNOWN: return "The RAR library failed for an unknown reason.";
    case ERAR_MISSING_PASSWORD: return "The archive needs a password.";
    case ERAR_EREFERENCE: return "A file that the archive refers to is missing.";
    case ERAR_BAD_PASSWORD: return kWrongPassword;
    default: return "The RAR library reported error " + std::to_string(code) + ".";
    }
}

// The name of the current version when the entry's name is that of an older version: the
// library names one "name;N" (from the RAR 5 header's version record, or as RAR 4 stores it),
// N without a leading zero and never 0. Empty for any other name.
std::string CurrentVersionName(const std::string& name, bool directory)
{
    const std::size_t semicolon = name.rfind(';');
    if (directory || semicolon == std::string::npos || semicolon + 1 >= name.size() || name[semicolon + 1] == '0')
        return {};
    const bool number = std::all_of(name.begin() + static_cast<std::ptrdiff_t>(semicolon) + 1, name.end(),
                                    [](char c) { return c >= '0' && c <= '9'; });
    return number ? name.substr(0, semicolon) : std::string();
}

// A failed open is worded like the open's comment states, else like the loop's results.
const char* FailedOpenMessage(int code)
{
    if (const char* m = OpenMessage(code))
        return m;
    return LoopMessage(code);
}

std::optional<std::string> HostPathOf(const std::string& windowsPath)
{
    if (windowsPath.empty())
        return std::nullopt;
    auto host = win::ToHostPath(windowsPath);
    if (!host)
        return std::nullopt;
    return host->string();
}

// A fixed-size text field of the library, up to its zero.
std::string FieldText(const char* field, std::size_t size) { return std::string(field, ::strnlen(field, size)); }

// The library speaks host paths; the program sees Windows paths where a drive holds them.
std::string WindowsNameOf(const std::string& hostPath)
{
    if (hostPath.empty())
        return hostPath;
    std::string w = win::ToWindowsPath(hostPath);
    return w.empty() ? hostPath : w;
}

std::string WithBackslashes(std::string name)
{
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

bool ListContainsNoCase(const std::vector<std::string>& list, const std::string& item)
{
    QString wanted = QString::fromStdString(item);
    return std::any_of(list.begin(), list.end(), [&](const std::string& s) {
        return QString::fromStdString(s).compare(wanted, Qt::CaseInsensitive) == 0;
    });
}

void CopyFitting(char* buffer, std::size_t size, const std::string& text)
{
    if (!buffer || size == 0)
        return;
    std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

QDateTime DosDateTime(std::uint32_t stamp)
{
    unsigned date = stamp >> 16;
    unsigned time = stamp & 0xFFFF;
    QDate d(1980 + static_cast<int>(date >> 9), static_cast<int>((date >> 5) & 0x0F), static_cast<int>(date & 0x1F));
    QTime t(static_cast<int>(time >> 11), static_cast<int>((time >> 5) & 0x3F), static_cast<int>((time & 0x1F) * 2));
    if (!d.isValid() || !t.isValid())
        return {};
    // The stamp's own fields; held as UTC so that no zone rule shifts them.
    return QDateTime(d, t, Qt::UTC);
}

// The common layout of the two built-in dialogs.
struct PromptDialog {
    std::unique_ptr<QDialog> form;
    QLineEdit* edit = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
};

PromptDialog BuildPromptDialog(const QString& caption)
{
    PromptDialog p;
    p.form = std::make_unique<QDialog>(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    QDialog& f = *p.form;
    f.setWindowTitle(caption);
    f.move(192, 107);
    f.setFixedSize(168, 69);
    f.setAutoFillBackground(true);
    QPalette pal = f.palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    f.setPalette(pal);

    p.edit = new QLineEdit(&f);
    p.edit->setGeometry(8, 8, 153, 21);
    p.edit->setMaxLength(PasswordMaxLength);

    p.ok = new QPushButton(QStringLiteral("Ok"), &f);
    p.ok->setObjectName(QStringLiteral("btnOk"));
    p.ok->setGeometry(7, 37, 75, 25);
    p.ok->setDefault(true);

    p.cancel = new QPushButton(QStringLiteral("Abbrechen"), &f);
    p.cancel->setObjectName(QStringLiteral("btnCancel"));
    p.cancel->setGeometry(87, 37, 75, 25);

    QWidget::setTabOrder(p.edit, p.ok);
    QWidget::setTabOrder(p.ok, p.cancel);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        f.move(area.center() - QPoint(f.width() / 2, f.height() / 2));
    }
    p.edit->setFocus();
    return p;
}

void ShowPromptDialog(QDialog& form)
{
    form.setResult(QDialog::Rejected);
    if (DialogRunner())
        DialogRunner()(form);
    else
        form.exec();
}

bool CanShowDialogs() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// The binding is process-wide: another component's destruction unloads it under this one, and
// its entry points are gone then.
bool BindingUsable(bool isLoaded) { return isLoaded && IsUnrarLoaded(); }

}  // namespace

void SetRarDialogRunner(TRarDialogRunner runner) { DialogRunner() = std::move(runner); }

int UnrarCallback(unsigned int msg, long UserData, long P1, long P2)
{
    (void)UserData;
    TDFUnRar* c = ActiveComponent;
    if (!c || c->FPendingError)
        return -1;
    // A handler's error must not unwind through the library: remember it, end the library's
    // work, and raise it again once the library call has returned.
    try {
        return c->CallbackProc(msg, P1, P2);
    } catch (...) {
        c->FPendingError = std::current_exception();
        return -1;
    }
}

TDFUnRar::TDFUnRar(QObject* AOwner) : QObject(AOwner), hdrDataEx(std::make_unique<TRARHeaderDataEx>())
{
    LoadUnrarDll();
    IsLoaded = IsUnrarLoaded();
    if (IsLoaded)
        FDllVersion = RARGetDllVersion();
    // The per-entry operation follows the mode from the start, so a fresh component extracts.
    SetMode(DFRAR_EXTRACT);
}

TDFUnRar::~TDFUnRar()
{
    if (ActiveComponent == this)
        ActiveComponent = nullptr;
    if (IsLoaded)
        UnloadUnrarDll();
}

void TDFUnRar::SetMode(TDFRarMode value)
{
    FMode = value;
    RAROpenMode = value == DFRAR_LIST ? RAR_TEST : RAR_EXTRACT;
}

ExtractResult TDFUnRar::LastExtractResult() const
{
    return {FLastExtractComplete, FLastExtractComplete ? std::string() : FLastReason};
}

void TDFUnRar::Fail(const std::string& reason)
{
    if (FLastReason.empty())
        FLastReason = reason;
}

std::string TDFUnRar::OpenFailureReason(int code) const
{
    // No handle with no code, or the file could not be opened at all.
    if (code == ERAR_SUCCESS || code == ERAR_EOPEN)
        return kCannotOpen;
    return DataFailureReason(code, false);
}

std::string TDFUnRar::HeaderFailureReason(int code) const
{
    if (FVolumeRefused)
        return kMissingVolume;
    return DataFailureReason(code, (FArchiveFlags & ROADF_ENCHEADERS) != 0);
}

std::string TDFUnRar::EntryFailureReason(int code) const
{
    if (FVolumeRefused)
        return kMissingVolume;
    if (!FRefusal.empty())
        return FRefusal;
    if ((code == ERAR_EWRITE || code == ERAR_ECREATE) && DestinationFull())
        return kNoSpace;
    return DataFailureReason(code, (hdrData.Flags & RHDF_ENCRYPTED) || (FArchiveFlags & ROADF_ENCHEADERS));
}

std::string TDFUnRar::DataFailureReason(int code, bool encrypted) const
{
    // A wrong key decrypts to noise: RAR 4, and RAR 5 without a password check value, see a
    // CRC error where RAR 5 with one answers with its own code.
    if (code == ERAR_BAD_PASSWORD || (code == ERAR_BAD_DATA && encrypted && FPasswordGiven))
        return kWrongPassword;
    if (code == ERAR_UNKNOWN_FORMAT && encrypted)
        return kCannotDecrypt;
    return CodeReason(code);
}

bool TDFUnRar::DestinationFull() const
{
    // The library's write comes back short on a full disk and it removes what it wrote of the
    // file, so what is free now is what the entry had; the file system needs some room of its
    // own besides.
    constexpr std::uint64_t slack = 1u << 20;
    std::uint64_t available = 0;
    if (Directory.empty() || !win::GetDiskFreeSpaceEx(Directory, available))
        return false;
    return FEntrySize > available || available - FEntrySize < slack;
}

void TDFUnRar::DoError(const std::string& message, int id)
{
    ++FErrorReports;
    ReportToHandler(message, id);
}

void TDFUnRar::ReportToHandler(const std::string& message, int id)
{
    if (OnError)
        OnError(this, message, id);
}

void TDFUnRar::DoStatus(const std::string& message, TRarStatus status)
{
    if (OnRarStatus)
        OnRarStatus(this, message, status);
}

void TDFUnRar::BecomeActive() { ActiveComponent = this; }

void TDFUnRar::RethrowPending()
{
    if (FPendingError) {
        std::exception_ptr e = FPendingError;
        FPendingError = nullptr;
        std::rethrow_exception(e);
    }
}

void TDFUnRar::InitOpenData(std::uint32_t openMode)
{
    CommentResult = 0;
    FArchiveFlags = 0;
    FArchiveNames.reset();
    Comment.assign(CommentBufferSize, '\0');
    FHostArcName = HostFileName.empty() ? HostPathOf(FileName).value_or(std::string()) : HostFileName;
    openArchiveStruc = {};
    openArchiveStruc.ArcName = FHostArcName.data();
    openArchiveStruc.OpenMode = openMode;
    openArchiveStruc.OpenResult = 0;
    openArchiveStruc.CmtBuf = Comment.data();
    openArchiveStruc.CmtBufSize = static_cast<std::uint32_t>(Comment.size());
    openArchiveStruc.CmtSize = FCommentSize;
    openArchiveStruc.CmtState = 0;
}

bool TDFUnRar::OpenArchive()
{
    DoStatus(std::string(), RAR_ONBEFOREOPEN);
    if (FHostArcName.empty()) {
        // No host file answers to the name: nothing the library could open.
        ArchiveHandle = nullptr;
        openArchiveStruc.OpenResult = ERAR_EOPEN;
    } else if (RAROpenArchiveEx) {
        // The same open, which also tells whether the headers are encrypted.
        TRAROpenArchiveDataEx ex{};
        ex.ArcName = openArchiveStruc.ArcName;
        ex.OpenMode = openArchiveStruc.OpenMode;
        ex.CmtBuf = openArchiveStruc.CmtBuf;
        ex.CmtBufSize = openArchiveStruc.CmtBufSize;
        ex.CmtSize = openArchiveStruc.CmtSize;
        ArchiveHandle = RAROpenArchiveEx(&ex);
        openArchiveStruc.OpenResult = ex.OpenResult;
        openArchiveStruc.CmtSize = ex.CmtSize;
        openArchiveStruc.CmtState = ex.CmtState;
        FArchiveFlags = ex.Flags;
    } else {
        ArchiveHandle = RAROpenArchive(&openArchiveStruc);
    }
    try {
        DoStatus(std::string(), RAR_ONOPEN);
        if (!ArchiveHandle || openArchiveStruc.OpenResult != 0) {
            // A handle that came with an error is still the library's to release.
            if (ArchiveHandle)
                RARCloseArchive(ArchiveHandle);
            ArchiveHandle = nullptr;
            FArchivComment.clear();
            FCommentSize = 0;
            int result = static_cast<int>(openArchiveStruc.OpenResult);
            Fail(OpenFailureReason(result));
            if (const char* m = FailedOpenMessage(result))
                DoError(m, result);
            return false;
        }
        CommentResult = static_cast<int>(openArchiveStruc.CmtState);
        switch (openArchiveStruc.CmtState) {
        case 0:
            FArchivComment.clear();
            FCommentSize = 0;
            break;
        case 1:
            FArchivComment = FieldText(Comment.data(), Comment.size());
            FCommentSize = static_cast<Cardinal>(FArchivComment.size());
            if (OnComment)
                OnComment(this, FArchivComment);
            break;
        case ERAR_NO_MEMORY:
        case ERAR_BAD_DATA:
        case ERAR_UNKNOWN_FORMAT:
        case ERAR_SMALL_BUF:
            // Reported, but about the comment only: the files' own results say whether they
            // came out whole (a comment beyond the buffer still extracts every file).
            ReportToHandler(OpenMessage(static_cast<int>(openArchiveStruc.CmtState)),
                            static_cast<int>(openArchiveStruc.CmtState));
            break;
        default:
            break;
        }
    } catch (...) {
        // A handler's error right after the open must not leave the archive open.
        if (ArchiveHandle)
            RARCloseArchive(ArchiveHandle);
        ArchiveHandle = nullptr;
        throw;
    }
    return true;
}

void TDFUnRar::SetArchivePassword()
{
    if (!Password.empty()) {
        FPasswordGiven = true;
        std::string pw = Password;
        RARSetPassword(ArchiveHandle, pw.data());
    }
}

int TDFUnRar::CloseArchive()
{
    int r = RARCloseArchive(ArchiveHandle);
    ArchiveHandle = nullptr;
    if (r == ERAR_ECLOSE)
        DoError("Fehler beim Schließen", ERAR_ECLOSE);
    DoStatus(std::string(), RAR_AFTERCLOSE);
    RethrowPending();
    return r;
}

void TDFUnRar::FillHeaderData()
{
    TDFRARHeaderData& d = hdrDFData;
    const std::uint32_t flags = hdrData.Flags;
    d.ArchiveName = WindowsNameOf(FEntryArcName);
    d.FileName = WithBackslashes(FEntryName);
    d.FlagContinueNextVol = (flags & 0x02) != 0;
    d.FlagContinuePrevVol = (flags & 0x01) != 0;
    d.FlagNeedPassword = (flags & 0x04) != 0;
    // The library marks a folder with bit 0x20; its header no longer carries the dictionary.
    d.IsDirectory = (flags & 0x20) != 0;
    d.DictionarySize = 0;
    d.PackSize = hdrData.PackSize;
    d.UnpSize = hdrData.UnpSize;
    switch (hdrData.HostOS) {
    case 0: d.HostOS = "DOS"; break;
    case 1: d.HostOS = "IBM OS/2"; break;
    case 2: d.HostOS = "Windows"; break;
    case 3: d.HostOS = "Unix"; break;
    default: break;
    }
    char crc[16];
    std::snprintf(crc, sizeof crc, "%X", hdrData.FileCRC);
    d.FileCRC = crc;
    d.FileTime = DosDateTime(hdrData.FileTime);
    d.MajorVersionNeeded = hdrData.UnpVer / 10;
    d.MinorVersionNeeded = hdrData.UnpVer % 10;
    switch (hdrData.Method) {
    case 48: d.Method = "speichern"; break;
    case 49: d.Method = "sehr schnell"; break;
    case 50: d.Method = "schnell"; break;
    case 51: d.Method = "normal"; break;
    case 52: d.Method = "gut"; break;
    case 53: d.Method = "sehr gut"; break;
    default: break;
    }
    const std::uint32_t a = hdrData.FileAttr;
    d.FAArchive = (a & 0x20) != 0;
    d.FACompressed = (a & 0x800) != 0;
    d.FADirectory = (a & 0x10) != 0;
    d.FAHidden = (a & 0x02) != 0;
    d.FANormal = (a & 0x80) != 0;
    d.FAOffLine = (a & 0x1000) != 0;
    d.FAReadOnly = (a & 0x01) != 0;
    d.FASystem = (a & 0x04) != 0;
    d.FATempporary = (a & 0x100) != 0;
}

void TDFUnRar::DoHeader(int code)
{
    if (code == ERAR_BAD_DATA) {
        DoError("Datei-Header defekt", ERAR_BAD_DATA);
        return;
    }
    if (!OnFileProcessing && !OnProgress)
        return;
    FillHeaderData();
    if (OnFileProcessing)
        OnFileProcessing(this, hdrDFData, code);
    if (OnProgress) {
        FFilesProcessed += 1;
        FSizeProcessed += hdrData.UnpSize;
        OnProgress(this, FFilesProcessed, FFileCount, FSizeProcessed, FSizeCount);
    }
}

int TDFUnRar::ReadHeader()
{
    if (!RARReadHeaderEx) {
        int code = RARReadHeader(ArchiveHandle, &hdrData);
        FEntryName = FieldText(hdrData.FileName, sizeof hdrData.FileName);
        // A name that fills the field may have been cut short.
        FEntryNameWhole = FEntryName.size() < sizeof hdrData.FileName - 1;
        FEntryArcName = FieldText(hdrData.ArcName, sizeof hdrData.ArcName);
        FEntrySize = hdrData.UnpSize;
        return code;
    }
    TRARHeaderDataEx& x = *hdrDataEx;
    // The library wants the record's reserved room zeroed, and no link target asked for.
    std::memset(&x, 0, sizeof x);
    int code = RARReadHeaderEx(ArchiveHandle, &x);
    FEntryName = FieldText(x.FileName, sizeof x.FileName);
    FEntryArcName = FieldText(x.ArcName, sizeof x.ArcName);
    // Whole when neither of the name's two forms fills its field, and the 8-bit one (the name
    // the library writes) is there whenever the wide one is.
    const std::size_t wide = ::wcsnlen(x.FileNameW, std::size(x.FileNameW));
    FEntryNameWhole = wide < std::size(x.FileNameW) - 1 && FEntryName.size() < sizeof x.FileName - 1 &&
                      (wide == 0 || !FEntryName.empty());
    FEntrySize = (static_cast<std::uint64_t>(x.UnpSizeHigh) << 32) | x.UnpSize;
    // The plain record, as the library itself fills it from the extended one.
    hdrData = {};
    CopyFitting(hdrData.ArcName, sizeof hdrData.ArcName, FEntryArcName);
    CopyFitting(hdrData.FileName, sizeof hdrData.FileName, FEntryName);
    hdrData.Flags = x.Flags;
    hdrData.PackSize = x.PackSize;
    hdrData.UnpSize = x.UnpSize;
    hdrData.HostOS = x.HostOS;
    hdrData.FileCRC = x.FileCRC;
    hdrData.FileTime = x.FileTime;
    hdrData.UnpVer = x.UnpVer;
    hdrData.Method = x.Method;
    hdrData.FileAttr = x.FileAttr;
    return code;
}

bool TDFUnRar::IsOlderVersion()
{
    // The library extracts an older version under its "name;N", where its own extractor passes
    // it over unless asked for versions. Its records do not say which is which, so a name of
    // that form counts as a version when the archive also holds the current one: rar keeps that
    // one last, and a file of its own that is merely named so still comes out.
    const std::string current = CurrentVersionName(FEntryName, (hdrData.Flags & 0x20) != 0);
    if (current.empty())
        return false;
    if (!FArchiveNames)
        FArchiveNames = ListEntryNames();
    return FArchiveNames->count(current) != 0;
}

std::unordered_set<std::string> TDFUnRar::ListEntryNames()
{
    // A second look at the archive's headers, through a handle of its own with no callback, so
    // the walk that is running is left where it is and nobody is asked anything.
    std::unordered_set<std::string> names;
    TRAROpenArchiveData open{};
    open.ArcName = FHostArcName.data();
    open.OpenMode = RAR_OM_LIST;
    RARHANDLE h = RAROpenArchive(&open);
    if (!h)
        return names;
    if (open.OpenResult == 0) {
        if (!Password.empty()) {
            std::string pw = Password;
            RARSetPassword(h, pw.data());
        }
        auto ex = RARReadHeaderEx ? std::make_unique<TRARHeaderDataEx>() : nullptr;
        TRARHeaderData plain{};
        for (;;) {
            int code = ex ? (std::memset(ex.get(), 0, sizeof *ex), RARReadHeaderEx(h, ex.get()))
                          : RARReadHeader(h, &plain);
            if (code != 0)
                break;
            names.insert(ex ? FieldText(ex->FileName, sizeof ex->FileName)
                            : FieldText(plain.FileName, sizeof plain.FileName));
            if (RARProcessFile(h, RAR_SKIP, nullptr, nullptr) != 0)
                break;
        }
    }
    RARCloseArchive(h);
    return names;
}

int TDFUnRar::CallProcessFile(RARHANDLE handle, int operation)
{
    FRefusal.clear();
    std::optional<std::string> dest;
    if (!HostDirectory.empty() || !Directory.empty()) {
        dest = HostDirectory.empty() ? HostPathOf(Directory) : std::optional<std::string>(HostDirectory);
        // A destination with no host folder behind it cannot take files.
        if (!dest && operation == RAR_EXTRACT) {
            FRefusal = "The destination folder cannot be reached.";
            return ERAR_ECREATE;
        }
        if (operation == RAR_EXTRACT)
            FRefusal = EntryRefusal(*dest);
        if (!FRefusal.empty()) {
            // Passed over, and the run reports it as an entry that could not be made.
            RARProcessFile(handle, RAR_SKIP, nullptr, nullptr);
            RethrowPending();
            return ERAR_ECREATE;
        }
    }
    int r = RARProcessFile(handle, operation, dest ? dest->data() : nullptr, nullptr);
    RethrowPending();
    return r;
}

std::string TDFUnRar::EntryRefusal(const std::string& hostFolder) const
{
    // A name the library could not give whole: what it names is unknown.
    if (!FEntryNameWhole)
        return FEntryName.empty() ? "The name of an entry has characters the system's character set cannot hold."
                                  : "The name of an entry is too long for the RAR library.";
    // The library hands over a header it could not read as an entry without a name.
    if (FEntryName.empty())
        return kDamaged;
    // The library overwrites through a link that is already in the destination, and shortens a
    // name that leaves it to one that may meet such a link.
    if (!ArchiveEntryMayBeWritten(hostFolder, FEntryName))
        return "An entry would be written outside the destination folder.";
    return {};
}

int TDFUnRar::ProcessFile(RARHANDLE handle, int operation, const std::string& destFolder)
{
    if (operation != RAR_SKIP && IsOlderVersion())
        return CallProcessFile(handle, RAR_SKIP);
    if (OverrideEvent == OR_ALWAYS)
        return CallProcessFile(handle, operation);
    std::string dest = destFolder + "\\" + WithBackslashes(FEntryName);
    if (!FileList.empty() && !ListContainsNoCase(FileList, dest))
        return CallProcessFile(handle, RAR_SKIP);
    if (hdrData.Flags & 0x20)
        return CallProcessFile(handle, operation);
    if (operation == RAR_EXTRACT && win::FileExists(dest)) {
        if (OverrideEvent == OR_NEVER)
            return CallProcessFile(handle, RAR_SKIP);
        bool canOverride = false;
        if (OnOverride)
            OnOverride(this, dest, canOverride);
        return CallProcessFile(handle, canOverride ? operation : RAR_SKIP);
    }
    return CallProcessFile(handle, operation);
}

int TDFUnRar::WhileOpen(const std::function<void()>& work)
{
    try {
        work();
    } catch (...) {
        std::exception_ptr e = std::current_exception();
        try {
            CloseArchive();
        } catch (...) {
        }
        std::rethrow_exception(e);
    }
    return CloseArchive();
}

void TDFUnRar::Extract()
{
    StopProcessing = false;
    FLastExtractComplete = false;
    FLastReason.clear();
    FPasswordGiven = false;
    FErrorReports = 0;
    if (!BindingUsable(IsLoaded)) {
        Fail("The RAR library could not be loaded.");
        DoError("UnRar.Dll nicht geladen", 0);
        return;
    }
    FFilesProcessed = 0;
    FSizeProcessed = 0;
    if (CanProgress)
        CountFiles();
    // Only this pass's own volume requests tell why its entries failed.
    FVolumeRefused = false;
    BecomeActive();
    InitOpenData(FMode == DFRAR_LIST ? RAR_OM_LIST : RAR_OM_EXTRACT);
    if (StopProcessing) {
        Fail(kStopped);
        return;
    }
    if (!OpenArchive())
        return;
    bool reachedEnd = false;
    bool entriesOk = true;
    int closed = WhileOpen([&] {
        if (!StopProcessing) {
            RARSetCallback(ArchiveHandle, UnrarCallback, 0);
            SetArchivePassword();
            int r = 0;
            while (r == 0) {
                int code = ReadHeader();
                RethrowPending();
                if (code == ERAR_END_ARCHIVE) {
                    reachedEnd = true;
                    break;
                }
                DoHeader(code);
                if (StopProcessing)
                    break;
                if (code != 0) {
                    entriesOk = false;
                    Fail(HeaderFailureReason(code));
                    break;
                }
                r = ProcessFile(ArchiveHandle, RAROpenMode, Directory);
                if (r != 0) {
                    entriesOk = false;
                    Fail(StopProcessing ? kStopped : EntryFailureReason(r));
                }
                if (const char* m = LoopMessage(r))
                    DoError(m, r);
                if (StopProcessing)
                    break;
            }
        }
    });
    FLastExtractComplete = reachedEnd && entriesOk && closed == 0 && FErrorReports == 0;
    if (!FLastExtractComplete) {
        if (StopProcessing)
            Fail(kStopped);
        if (closed != 0)
            Fail("The archive could not be closed.");
        Fail("The RAR library did not extract every file.");
    }
}

void TDFUnRar::CountFiles()
{
    if (!BindingUsable(IsLoaded)) {
        DoError("UnRar.Dll nicht geladen", 0);
        return;
    }
    FFileCount = 0;
    FSizeCount = 0;
    InitOpenData(RAR_OM_EXTRACT);
    if (StopProcessing)
        return;
    if (!OpenArchive())
        return;
    WhileOpen([&] {
        if (!StopProcessing) {
            BecomeActive();
            RARSetCallback(ArchiveHandle, UnrarCallback, 0);
            SetArchivePassword();
            int r = 0;
            while (r == 0) {
                int code = ReadHeader();
                RethrowPending();
                if (code == ERAR_END_ARCHIVE || StopProcessing)
                    break;
                if (code != 0)
                    break;
                r = CallProcessFile(ArchiveHandle, RAR_SKIP);
                if (r == 0 && !(hdrData.Flags & 0x01)) {
                    FFileCount += 1;
                    FSizeCount += hdrData.UnpSize;
                }
                if (StopProcessing)
                    break;
            }
        }
    });
}

bool TDFUnRar::Test()
{
    if (!BindingUsable(IsLoaded)) {
        DoError("UnRar.Dll nicht geladen", 0);
        return false;
    }
    InitOpenData(RAR_OM_EXTRACT);
    if (StopProcessing)
        return false;
    if (!OpenArchive())
        return false;
    WhileOpen([&] {
        if (!StopProcessing) {
            BecomeActive();
            RARSetCallback(ArchiveHandle, UnrarCallback, 0);
            SetArchivePassword();
            int r = 0;
            while (r == 0) {
                int code = ReadHeader();
                RethrowPending();
                if (code == ERAR_END_ARCHIVE || StopProcessing)
                    break;
                if (code != 0)
                    break;
                r = ProcessFile(ArchiveHandle, RAR_SKIP, Directory);
                if (StopProcessing)
                    break;
            }
        }
    });
    return false;
}

int TDFUnRar::CallbackProc(unsigned int msg, long P1, long P2)
{
    int result = 0;
    switch (msg) {
    case UCM_CHANGEVOLUME:
        if (P2 == RAR_VOL_ASK) {
            char* name = reinterpret_cast<char*>(P1);
            if (OnVolChange) {
                OnVolChange(this, name, 0);
            } else if (PromptForVolumn) {
                const std::string& current = FEntryArcName;
                if (!PromptNextVolume(WindowsNameOf(current), name))
                    result = -1;
                else
                    result = (name && current != name) ? 0 : -1;
            } else {
                // Nobody can supply the missing volume; asking the library to look again
                // would only repeat the question.
                result = -1;
            }
            if (!name || name[0] == '\0')
                result = -1;
            if (result == -1)
                FVolumeRefused = true;
        }
        break;
    case UCM_PROCESSDATA:
        result = StopProcessing ? -1 : 0;
        break;
    case UCM_NEEDPASSWORD: {
        std::string pw = Password;
        if (OnPassword)
            OnPassword(this, pw);
        else if (PromptForPass)
            pw = PromptPassword();
        else {
            Fail("The archive needs a password.");
            DoError("Kein Passwort angegeben!", 0);
        }
        if (!pw.empty())
            FPasswordGiven = true;
        if (P2 > 0)
            CopyFitting(reinterpret_cast<char*>(P1), static_cast<std::size_t>(P2), pw);
        DoStatus("Verwendetes Passwort: " + pw, RAR_ONPASSWORD);
        break;
    }
    default:
        break;
    }
    if (StopProcessing)
        result = -1;
    return result;
}

void TDFUnRar::PassDialogButtonClick(QPushButton* Sender)
{
    if (frmPass)
        frmPass->done(Sender->objectName() == QLatin1String("btnOk") ? 1 : 2);
}

void TDFUnRar::VolDialogButtonClick(QPushButton* Sender)
{
    if (frmVol)
        frmVol->done(Sender->objectName() == QLatin1String("btnOk") ? 1 : 2);
}

std::string TDFUnRar::PromptPassword()
{
    if (!CanShowDialogs())
        return std::string();
    PromptDialog p = BuildPromptDialog(QStringLiteral("Passwort: ..."));
    p.edit->setEchoMode(QLineEdit::Password);
    p.edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    QObject::connect(p.ok, &QPushButton::clicked, this, [this, b = p.ok] { PassDialogButtonClick(b); });
    QObject::connect(p.cancel, &QPushButton::clicked, this, [this, b = p.cancel] { PassDialogButtonClick(b); });
    frmPass = p.form.get();
    ShowPromptDialog(*p.form);
    frmPass = nullptr;
    return p.edit->text().toStdString();
}

bool TDFUnRar::PromptNextVolume(const std::string& currentName, char* P1)
{
    if (!CanShowDialogs())
        return false;
    PromptDialog p = BuildPromptDialog(QString::fromUtf8("Nächstes Archiv: ..."));
    QString preset = QString::fromStdString(currentName);
    // Typing stops at 120 characters, but a longer current name is shown whole.
    p.edit->setMaxLength(std::max(PasswordMaxLength, static_cast<int>(preset.size())));
    p.edit->setText(preset);
    QObject::connect(p.ok, &QPushButton::clicked, this, [this, b = p.ok] { VolDialogButtonClick(b); });
    QObject::connect(p.cancel, &QPushButton::clicked, this, [this, b = p.cancel] { VolDialogButtonClick(b); });
    frmVol = p.form.get();
    ShowPromptDialog(*p.form);
    frmVol = nullptr;
    std::string typed = p.edit->text().toStdString();
    std::string host = typed.empty() ? typed : HostPathOf(typed).value_or(typed);
    CopyFitting(P1, RarVolumeNameSize, host);
    return p.form->result() == 1;
}
