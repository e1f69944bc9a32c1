// RAR extraction component: extracts, tests or lists a RAR archive through the library binding.
#pragma once
#include <QDateTime>
#include <QObject>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "ExtractResult.h"
#include "untUnRar.h"

class QDialog;
class QPushButton;

using Cardinal = std::uint32_t;

enum TDFRarMode { DFRAR_EXTRACT = 0, DFRAR_LIST = 1 };
enum TRarStatus { RAR_ONOPEN = 0, RAR_ONBEFOREOPEN = 1, RAR_AFTERCLOSE = 2, RAR_ONPASSWORD = 3 };
enum TOverrideOptions { OR_ALWAYS = 0, OR_NEVER = 1, OR_EVENT = 2 };

// One entry's header as the events see it. Names use Windows separators; the volume name is a
// Windows path where a drive holds it.
struct TDFRARHeaderData {
    std::string ArchiveName;
    std::string FileName;
    bool FlagContinueNextVol = false;
    bool FlagContinuePrevVol = false;
    bool FlagNeedPassword = false;
    bool IsDirectory = false;
    int DictionarySize = 0;
    Cardinal PackSize = 0;
    Cardinal UnpSize = 0;
    std::string HostOS;
    std::string FileCRC;
    QDateTime FileTime;  // the DOS stamp's fields, no zone applied; invalid for an impossible stamp
    Cardinal MajorVersionNeeded = 0;
    Cardinal MinorVersionNeeded = 0;
    std::string Method;
    bool FAArchive = false;
    bool FACompressed = false;
    bool FADirectory = false;
    bool FAHidden = false;
    bool FANormal = false;
    bool FAOffLine = false;
    bool FAReadOnly = false;
    bool FASystem = false;
    bool FATempporary = false;
};

class TDFUnRar;
using TRarCommentEvent = std::function<void(TDFUnRar* Sender, const std::string& Comment)>;
using TRarErrorEvent = std::function<void(TDFUnRar* Sender, const std::string& Message, int MessageID)>;
using TRarHeaderEvent = std::function<void(TDFUnRar* Sender, const TDFRARHeaderData& hdrData, int status)>;
using TRAROverrideEvent = std::function<void(TDFUnRar* Sender, const std::string& FileName, bool& CanOverride)>;
using TRarPromptPassEvent = std::function<void(TDFUnRar* Sender, std::string& Password)>;
using TRARProgress = std::function<void(TDFUnRar* Sender, Cardinal FilesProcessed, Cardinal FileCount,
                                        Cardinal SizeProcessed, Cardinal SizeCount)>;
using TRarStatusEvent = std::function<void(TDFUnRar* Sender, const std::string& Message, TRarStatus status)>;
// ArcName is the library's buffer with the next volume's host path.
using TRarChangeVolEvent = std::function<void(TDFUnRar* Sender, char* ArcName, int Mode)>;

// How the built-in dialogs are shown: modally, unless a runner is set; a runner gets the
// ready dialog and answers it (fills the edit, clicks a button) instead of a user.
using TRarDialogRunner = std::function<void(QDialog& dialog)>;
void SetRarDialogRunner(TRarDialogRunner runner);

// The room the library gives the next volume's name; a longer name is cut to fit.
constexpr std::size_t RarVolumeNameSize = 260;

// Routes the library's callback to the component whose operation is running.
int UnrarCallback(unsigned int msg, long UserData, long P1, long P2);

class TDFUnRar : public QObject {
    Q_OBJECT
public:
    // Loads the library binding; destroyed with its owner.
    explicit TDFUnRar(QObject* AOwner = nullptr);
    ~TDFUnRar() override;
    TDFUnRar(const TDFUnRar&) = delete;
    TDFUnRar& operator=(const TDFUnRar&) = delete;

    void Extract();
    bool Test();

    // Read-only properties.
    const std::string& ArchivComment() const { return FArchivComment; }
    Cardinal CommentSize() const { return FCommentSize; }
    int DllVersion() const { return FDllVersion; }
    TDFRarMode Mode() const { return FMode; }
    void SetMode(TDFRarMode value);

    // True when the last Extract read the archive to its end, every entry's result was
    // success, the close succeeded and no error was reported on the way; a stop, a failed open
    // or any error leaves it false. The open's report on the archive comment is heard by
    // OnError like any other but concerns no file, so it leaves this as the files decide.
    bool LastExtractComplete() const { return FLastExtractComplete; }
    // LastExtractComplete with the reason why not: the first failure the last Extract met, as
    // a sentence ("The password is wrong.", "A volume of the archive is missing.").
    ExtractResult LastExtractResult() const;

    // Read/write properties.
    bool CanProgress = false;
    std::string Directory;              // destination folder (Windows path)
    // When set, the destination as the library sees it (a host path), in place of Directory's:
    // the wizard's staging folder, which has no Windows path.
    std::string HostDirectory;
    std::vector<std::string> FileList;  // destination paths to extract; empty: all
    std::string FileName;               // the archive (Windows path)
    // When set, the archive as the library opens it (a host path), in place of FileName's: a
    // link to the descriptor that was checked.
    std::string HostFileName;
    TOverrideOptions OverrideEvent = OR_ALWAYS;
    std::string Password;
    bool PromptForPass = false;
    bool PromptForVolumn = false;
    bool StopProcessing = false;

    // Events, in their declaration order.
    TRarCommentEvent OnComment;
    TRarErrorEvent OnError;
    TRarHeaderEvent OnFileProcessing;
    TRAROverrideEvent OnOverride;
    TRarPromptPassEvent OnPassword;
    TRARProgress OnProgress;
    TRarStatusEvent OnRarStatus;
    TRarChangeVolEvent OnVolChange;

private:
    friend int UnrarCallback(unsigned int msg, long UserData, long P1, long P2);

    void InitOpenData(std::uint32_t openMode);
    bool OpenArchive();
    void SetArchivePassword();
    void DoHeader(int code);
    int ProcessFile(RARHANDLE handle, int operation, const std::string& destFolder);
    int CloseArchive();
    void CountFiles();
    // Runs the work on the open archive and closes it on every way out; the close's result.
    int WhileOpen(const std::function<void()>& work);
    void FillHeaderData();
    int CallbackProc(unsigned int msg, long P1, long P2);
    std::string PromptPassword();
    bool PromptNextVolume(const std::string& currentName, char* P1);
    void PassDialogButtonClick(QPushButton* Sender);
    void VolDialogButtonClick(QPushButton* Sender);
    void DoError(const std::string& message, int id);
    // OnError without counting the report against the run.
    void ReportToHandler(const std::string& message, int id);
    void DoStatus(const std::string& message, TRarStatus status);

    // Reads the next header into hdrData, through the extended record when the library has it,
    // and takes the entry's whole name and size from it.
    int ReadHeader();
    int CallProcessFile(RARHANDLE handle, int operation);
    // Whether the entry just read is an older version of a file that the archive also holds.
    bool IsOlderVersion();
    std::unordered_set<std::string> ListEntryNames();
    // Empty when the entry may be written below the folder, else why not.
    std::string EntryRefusal(const std::string& hostFolder) const;
    // The reasons for a failed open, header and entry, from the library's code and what the
    // component saw on the way; the first failure of a run is kept.
    std::string OpenFailureReason(int code) const;
    std::string HeaderFailureReason(int code) const;
    std::string EntryFailureReason(int code) const;
    std::string DataFailureReason(int code, bool encrypted) const;
    bool DestinationFull() const;
    void Fail(const std::string& reason);
    void BecomeActive();
    void RethrowPending();

    QDialog* frmPass = nullptr;
    QDialog* frmVol = nullptr;
    std::vector<char> Comment;
    int CommentResult = 0;
    RARHANDLE ArchiveHandle = nullptr;
    int RAROpenMode = RAR_EXTRACT;
    bool IsLoaded = false;
    // The records are byte-packed; aligned here so their pointers sit on natural boundaries.
    alignas(8) TRAROpenArchiveData openArchiveStruc{};
    alignas(8) TRARHeaderData hdrData{};
    // Room behind the record: a library that aligns the record's last fields naturally, not
    // byte-packed, writes up to 8 bytes past it.
    unsigned char hdrDataTail[16]{};
    TDFRARHeaderData hdrDFData;
    std::unique_ptr<TRARHeaderDataEx> hdrDataEx;  // large: kept off the stack, zeroed before each read
    std::string FEntryName;     // the entry's name as the library writes it, whole when FEntryNameWhole
    bool FEntryNameWhole = false;
    std::string FEntryArcName;  // the volume that holds it
    std::uint64_t FEntrySize = 0;
    std::uint32_t FArchiveFlags = 0;  // the extended open's archive flags
    std::optional<std::unordered_set<std::string>> FArchiveNames;  // read when a version turns up

    std::string FArchivComment;
    Cardinal FCommentSize = 0;
    int FDllVersion = 0;
    TDFRarMode FMode = DFRAR_EXTRACT;
    Cardinal FFileCount = 0;
    Cardinal FSizeCount = 0;
    Cardinal FFilesProcessed = 0;
    Cardinal FSizeProcessed = 0;

    bool FLastExtractComplete = false;
    std::string FLastReason;            // the first failure since Extract began
    std::string FRefusal;               // why the component passed the current entry over itself
    bool FPasswordGiven = false;        // a password went to the library, set or asked for
    bool FVolumeRefused = false;        // a next volume was asked for and nobody supplied it
    int FErrorReports = 0;              // DoError reports since Extract began
    std::string FHostArcName;           // the archive's host path, handed to the library
    std::exception_ptr FPendingError;   // raised by a handler inside the callback
};

// The wizard's use of the component (ExtractRarWith) comes with it.
#include "URarExtract.h"
