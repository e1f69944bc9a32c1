// The RAR extraction component against the scripted fake library: the calls it makes, its
// reports, the policies, the callback and the built-in dialogs.
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <algorithm>

#include "ArchiveTestSupport.h"
#include "DFUnRar.h"

using namespace archivetest;
using fakeunrar::Callback;
using fakeunrar::Entry;

namespace {

// FakeLibraryTest::SetUp resets the fake before every test; the helpers below build the component
// and the log lines the fake writes for it.
class Component : public FakeLibraryTest {
protected:
    // A component set up as the wizard sets it, plus recorders.
    std::unique_ptr<TDFUnRar> Make()
    {
        // The log is cleared only after the component exists, so expected logs begin with the
        // component's first call into the library during Extract or Test.
        auto c = std::make_unique<TDFUnRar>();
        Fake().log.clear();
        c->FileName = archiveWin;
        c->Directory = destWin;
        c->OverrideEvent = OR_ALWAYS;
        c->SetMode(DFRAR_EXTRACT);
        Record(*c);
        return c;
    }

    // The open line the fake logs: mode 1 when extracting, 0 when listing. cmtSize is the comment
    // length the component hands to the open; after a comment was read it keeps that length, 20
    // for a 20-character comment.
    std::string OpenLine(int mode, int cmtSize = 0) const
    {
        return "open " + archiveHost + " mode=" + std::to_string(mode) + " result=0 cmtbufsize=65536 cmtsize=" +
               std::to_string(cmtSize) + " cmtstate=0";
    }
    // One process call on the destination's host path with no name given; op is the unrar
    // operation: RAR_SKIP (0), RAR_TEST (1) or RAR_EXTRACT (2).
    std::string Process(int op) const { return "process " + std::to_string(op) + " " + destHost + " null"; }
};

// One scripted callback that the fake makes while processing an entry: msg is the UCM_ code, mode
// its parameter, preset the buffer's starting text and size the room the buffer offers, 260 bytes
// unless given.
Callback Cb(unsigned msg, long mode = 0, const std::string& preset = "", std::size_t size = 260)
{
    Callback c;
    c.msg = msg;
    c.mode = mode;
    c.preset = preset;
    c.bufferSize = size;
    return c;
}

// Answers the next dialog: the text to type (nullopt: leave it) and the button to click
// (nullptr: close the window otherwise).
struct DialogAnswer {
    std::optional<std::string> type;
    const char* button = "btnOk";
};

struct SeenDialog {
    std::string caption;
    std::string preset;
};

// Replaces the dialog runner with one that answers the component's dialogs in order and leaves any
// dialog past the list unanswered. The index lives in the mutable lambda, so each call starts
// again at the first answer. What each dialog showed comes back through seen; the returned list is
// always empty.
std::vector<SeenDialog> AnswerDialogs(std::vector<DialogAnswer> answers, std::vector<SeenDialog>* seen = nullptr)
{
    SetRarDialogRunner([answers, seen, i = std::size_t(0)](QDialog& d) mutable {
        auto* edit = d.findChild<QLineEdit*>();
        // The caption and the edit's text are read before the answer types anything, so preset is
        // what the component put into the field.
        if (seen)
            seen->push_back({d.windowTitle().toStdString(), edit->text().toStdString()});
        if (i >= answers.size())
            return;
        const DialogAnswer& a = answers[i++];
        if (a.type)
            edit->setText(QString::fromStdString(*a.type));
        if (a.button)
            d.findChild<QPushButton*>(a.button)->click();
        else
            d.reject();
    });
    return {};
}

// The header event gives names with backslashes, while the fake's names use slashes; expected
// names are turned the same way.
std::string WithBackslashesForTest(std::string name)
{
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

}  // namespace

// With the only candidate missing, neither Extract nor Test reaches the library: each adds one
// report with id 0, no status is sent, and the version reads 0. CanProgress is on, yet there is
// still one report per operation, so the counting pass adds none.
TEST_F(Component, WithoutTheLibraryEveryOperationOnlyReportsThatItIsMissing)
{
    win::SetLibraryCandidates("unrar.dll", {"/nonexistent/libunrar.so"});
    TDFUnRar c;
    Record(c);
    c.FileName = archiveWin;
    c.CanProgress = true;
    c.Extract();
    EXPECT_FALSE(c.Test());
    EXPECT_EQ(reports, (std::vector<Report>{{"UnRar.Dll nicht geladen", 0}, {"UnRar.Dll nicht geladen", 0}}));
    EXPECT_TRUE(statuses.empty());
    EXPECT_FALSE(c.LastExtractComplete());
    EXPECT_EQ(c.DllVersion(), 0);
}

// The wizard's settings: the password goes to the library right after the callback is set, each
// entry is read and then extracted, and the read answering 10 (end of archive) ends the loop
// before the close.
TEST_F(Component, TheWizardsRunHandsEveryEntryToTheLibraryWithTheFolderAndNothingElse)
{
    Fake().entries = {FileEntry("a.txt"), FileEntry("sub/b.txt")};
    auto c = Make();
    c->Password = "secret";
    c->FileList = {"C:\\elsewhere\\x"};  // ignored under OR_ALWAYS
    c->Extract();
    EXPECT_EQ(Fake().log, (std::vector<std::string>{OpenLine(1), "callback user=0", "password secret", "read 0 -> 0",
                                                     Process(RAR_EXTRACT), "read 1 -> 0", Process(RAR_EXTRACT),
                                                     "read 2 -> 10", "close"}));
    EXPECT_EQ(statuses, (std::vector<std::string>{"1", "0", "2"}));  // before open, open, after close
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(c->LastExtractComplete());
}

// DFRAR_LIST opens in list mode and tests each entry instead of extracting it.
TEST_F(Component, ListModeOpensForListingAndTestsEachEntry)
{
    Fake().entries = {FileEntry("a.txt")};
    auto c = Make();
    c->SetMode(DFRAR_LIST);
    c->Extract();
    EXPECT_EQ(Fake().log, (std::vector<std::string>{OpenLine(0), "callback user=0", "read 0 -> 0", Process(RAR_TEST),
                                                     "read 1 -> 10", "close"}));
}

// A component built directly, with no SetMode call, no override policy and no recorder, still
// extracts each entry.
TEST_F(Component, AFreshComponentExtractsWithoutItsModeBeingSet)
{
    Fake().entries = {FileEntry("a.txt")};
    TDFUnRar c;
    c.FileName = archiveWin;
    c.Directory = destWin;
    c.Extract();
    EXPECT_EQ(LogLines("process"), std::vector<std::string>{Process(RAR_EXTRACT)});
}

TEST_F(Component, EntryResultsAreReportedWithTheirTextsAndEndTheRun)
{
    struct Case {
        int result;
        std::vector<Report> expected;
    };
    // Process results 12 to 19 are reported with their own text and the code as id; 11, 20, 22 and
    // 24 end the run without a report. Either way, the second entry is never read, the archive is
    // closed, and the after-close status comes last.
    const std::vector<Case> cases = {
        {12, {{"Fehlerhafte Daten", 12}}},
        {13, {{"Fehlerhaftes Archiv", 13}}},
        {14, {{"Unbekanntes Datenformat", 14}}},
        {15, {{"Volumn-Fehler", 15}}},
        {16, {{"Fehler beim Erstellen der Datei", 16}}},
        {17, {{"Fehler beim Schließen der Datei", 17}}},
        {18, {{"Lesefehler", 18}}},
        {19, {{"Schreibfehler", 19}}},
        {11, {}},
        {20, {}},
        {22, {}},
        {24, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.result);
        Fake().Reset();
        Fake().entries = {FileEntry("a.txt"), FileEntry("b.txt")};
        Fake().entries[0].processResult = k.result;
        reports.clear();
        statuses.clear();
        auto c = Make();
        c->Extract();
        EXPECT_EQ(reports, k.expected);
        EXPECT_EQ(LogLines("process").size(), 1u);  // the second entry is never reached
        EXPECT_EQ(Fake().log.back(), "close");
        EXPECT_EQ(statuses.back(), "2");
        // A run that ends on a process result never counts as complete, whether it was reported or
        // not.
        EXPECT_FALSE(c->LastExtractComplete());
    }
}

// A failed header read stops before any process call. Code 12 is reported as a damaged header and
// fires no header event; 13 and 22 fire the event once with the code as status and are not
// reported.
TEST_F(Component, AHeaderCodeOtherThanSuccessEndsTheLoopOnlyCode12IsReported)
{
    for (int code : {12, 13, 22}) {
        SCOPED_TRACE(code);
        Fake().Reset();
        Fake().entries = {FileEntry("a.txt")};
        Fake().entries[0].headerCode = code;
        reports.clear();
        auto c = Make();
        int headerEvents = 0;
        c->OnFileProcessing = [&](TDFUnRar*, const TDFRARHeaderData&, int status) {
            ++headerEvents;
            EXPECT_EQ(status, code);
        };
        c->Extract();
        EXPECT_TRUE(LogLines("process").empty());
        EXPECT_EQ(Fake().log.back(), "close");
        EXPECT_FALSE(c->LastExtractComplete());
        if (code == 12) {
            EXPECT_EQ(reports, (std::vector<Report>{{"Datei-Header defekt", 12}}));
            EXPECT_EQ(headerEvents, 0);
        } else {
            EXPECT_TRUE(reports.empty());
            EXPECT_EQ(headerEvents, 1);
        }
    }
}

// A failed open ends the run after the open status, with no password sent, no read and no
// after-close status. A handle the library returned with the error is closed; when none came back,
// nothing is closed.
TEST_F(Component, AFailedOpenIsReportedAndGoesNoFurther)
{
    struct Case {
        bool noHandle;
        std::uint32_t result;
        std::vector<Report> expected;
        bool released;  // a handle that came with the error goes back to the library
    };
    // Without a handle, even result 0 counts as a failure, and like 22 it is not reported.
    const std::vector<Case> cases = {
        {true, 11, {{"Kein Speicher", 11}}, false},
        {true, 12, {{"Fehlerhafte Daten", 12}}, false},
        {true, 13, {{"Fehlerhaftes Archiv", 13}}, false},
        {true, 14, {{"Unbekanntes Datenformat", 14}}, false},
        {true, 15, {{"Volumn-Fehler", 15}}, false},
        {true, 18, {{"Lesefehler", 18}}, false},
        {true, 20, {{"Buffer zu klein", 20}}, false},
        {true, 22, {}, false},
        {true, 0, {}, false},
        {false, 13, {{"Fehlerhaftes Archiv", 13}}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.result) + (k.noHandle ? " without handle" : " with handle"));
        Fake().Reset();
        Fake().entries = {FileEntry("a.txt")};
        Fake().openGivesNoHandle = k.noHandle;
        Fake().openResult = k.result;
        reports.clear();
        statuses.clear();
        auto c = Make();
        c->Password = "pw";
        c->Extract();
        // Password "pw" is set, yet it never reaches the library: the log stops at the open, or at
        // the close of a returned handle.
        std::vector<std::string> expectedLog = {"open " + archiveHost + " mode=1 result=0 cmtbufsize=65536 cmtsize=0 cmtstate=0"};
        if (k.released)
            expectedLog.push_back("close");
        EXPECT_EQ(Fake().log, expectedLog);
        EXPECT_EQ(statuses, (std::vector<std::string>{"1", "0"}));
        EXPECT_EQ(reports, k.expected);
        EXPECT_FALSE(c->LastExtractComplete());
        // Test meets the same failing open and returns false too.
        EXPECT_FALSE(c->Test());
    }
}

// A drive the machine does not have cannot be turned into a host path: the component reports a
// volume error (15) without calling the library's open at all.
TEST_F(Component, AnArchiveNameWithNoHostFileBehindItCountsAsAFailedOpen)
{
    auto c = Make();
    c->FileName = "Q:\\no\\such\\drive.rar";
    c->Extract();
    EXPECT_TRUE(Fake().log.empty());
    EXPECT_EQ(reports, (std::vector<Report>{{"Volumn-Fehler", 15}}));
}

// The archive itself opens, but the destination maps to no host folder, so no entry is processed
// and the run reports a create error (16).
TEST_F(Component, ADestinationWithNoHostFolderCannotTakeFiles)
{
    Fake().entries = {FileEntry("a.txt")};
    auto c = Make();
    c->Directory = "Q:\\no\\such\\drive";
    c->Extract();
    EXPECT_TRUE(LogLines("process").empty());
    EXPECT_EQ(reports, (std::vector<Report>{{"Fehler beim Erstellen der Datei", 16}}));
}

// States 11, 12, 14 and 20 of the comment read are reported with their text, while 13 and 0 are
// not. None of them fires the comment event, stops the run or makes it incomplete.
TEST_F(Component, CommentStatesOfTheOpen)
{
    struct Case {
        std::uint32_t state;
        std::vector<Report> expected;
    };
    for (const Case& k : std::vector<Case>{{11, {{"Kein Speicher", 11}}},
                                           {12, {{"Fehlerhafte Daten", 12}}},
                                           {14, {{"Unbekanntes Datenformat", 14}}},
                                           {20, {{"Buffer zu klein", 20}}},
                                           {13, {}},
                                           {0, {}}}) {
        SCOPED_TRACE(k.state);
        Fake().Reset();
        Fake().cmtState = k.state;
        reports.clear();
        auto c = Make();
        int comments = 0;
        c->OnComment = [&](TDFUnRar*, const std::string&) { ++comments; };
        c->Extract();
        EXPECT_EQ(reports, k.expected);
        EXPECT_EQ(comments, 0);
        EXPECT_EQ(LogLines("read").size(), 1u);  // the run goes on
        EXPECT_TRUE(c->LastExtractComplete());    // and the report is no fault of the files
    }

    // A comment read: the event, the text and its length; the next open passes that length on.
    Fake().Reset();
    Fake().cmtState = 1;
    Fake().comment = "Willkommen im Archiv";
    auto c = Make();
    std::vector<std::string> comments;
    c->OnComment = [&](TDFUnRar*, const std::string& text) { comments.push_back(text); };
    c->Extract();
    EXPECT_EQ(comments, std::vector<std::string>{"Willkommen im Archiv"});
    EXPECT_EQ(c->ArchivComment(), "Willkommen im Archiv");
    EXPECT_EQ(c->CommentSize(), 20u);
    Fake().log.clear();
    Fake().cmtState = 0;
    // With no comment this time, the open still shows the previous length of 20, and after the run
    // the stored comment is empty and its size 0.
    c->Extract();
    EXPECT_EQ(LogLines("open").front(), OpenLine(1, 20));
    EXPECT_EQ(c->ArchivComment(), "");
    EXPECT_EQ(c->CommentSize(), 0u);
}

// A close result of 17 is reported with a text of its own, unlike the process result 17, and comes
// after the on-open status but before the after-close one; the run then is not complete.
TEST_F(Component, CloseErrorIsReportedBeforeTheAfterCloseStatus)
{
    Fake().closeResult = 17;
    auto c = Make();
    std::vector<std::string> order;
    c->OnError = [&](TDFUnRar*, const std::string& m, int id) { order.push_back(m + " " + std::to_string(id)); };
    c->OnRarStatus = [&](TDFUnRar*, const std::string&, TRarStatus s) { order.push_back("status " + std::to_string(s)); };
    c->Extract();
    EXPECT_EQ(order, (std::vector<std::string>{"status 1", "status 0", "Fehler beim Schließen 17", "status 2"}));
    EXPECT_FALSE(c->LastExtractComplete());
}

// Entries in order: the existing old.txt, the missing new.txt, the existing folder dir (flag
// 0x20), and dir/OLD.TXT, which is not on disk. ops gives the expected operation for each: 0 to
// skip, 2 to extract.
TEST_F(Component, OverwritePoliciesAndTheFileList)
{
    // On disk: an existing file "old.txt" and an existing folder "dir".
    TempMachine::WriteHostFile(fs::path(destHost) / "old.txt", "old");
    fs::create_directories(fs::path(destHost) / "dir");
    auto entries = [] {
        Entry dir = FileEntry("dir");
        dir.flags = 0x20;
        return std::vector<Entry>{FileEntry("old.txt"), FileEntry("new.txt"), dir, FileEntry("dir/OLD.TXT")};
    };
    struct Case {
        const char* what;
        TOverrideOptions policy;
        std::vector<std::string> fileList;
        int overrideAnswer;  // -1: no handler
        std::vector<int> ops;
    };
    // File list entries are full Windows paths under the destination, compared without regard to
    // case, so "dir\old.txt" matches the entry dir/OLD.TXT.
    const std::string d = destWin + "\\";
    // With a file list, any entry not in it is skipped whether it exists or not, the folder dir
    // included.
    const std::vector<Case> cases = {
        {"never: existing skipped, missing and folders extracted", OR_NEVER, {}, -1, {0, 2, 2, 2}},
        {"event without handler skips existing", OR_EVENT, {}, -1, {0, 2, 2, 2}},
        {"event handler allows", OR_EVENT, {}, 1, {2, 2, 2, 2}},
        {"event handler refuses", OR_EVENT, {}, 0, {0, 2, 2, 2}},
        {"file list: only listed, case ignored, folders too", OR_NEVER, {d + "NEW.txt", d + "dir\\old.txt"}, -1,
         {0, 2, 0, 2}},
        {"always ignores the list", OR_ALWAYS, {d + "new.txt"}, -1, {2, 2, 2, 2}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Fake().Reset();
        Fake().entries = entries();
        auto c = Make();
        c->OverrideEvent = k.policy;
        c->FileList = k.fileList;
        std::vector<std::string> asked;
        if (k.overrideAnswer >= 0)
            c->OnOverride = [&](TDFUnRar*, const std::string& name, bool& can) {
                asked.push_back(name);
                // The handler is asked with permission off and decides by setting it.
                EXPECT_FALSE(can);
                can = k.overrideAnswer == 1;
            };
        c->Extract();
        std::vector<std::string> expected;
        for (int op : k.ops)
            expected.push_back(Process(op));
        EXPECT_EQ(LogLines("process"), expected);
        if (k.overrideAnswer >= 0) {
            // Only the existing file is asked about: a missing file and an existing folder are
            // extracted without asking.
            EXPECT_EQ(asked, std::vector<std::string>{d + "old.txt"});
        }
        // Skipped entries do not make a run incomplete.
        EXPECT_TRUE(c->LastExtractComplete());
    }
}

// One password request with a buffer of room bytes. With no stored password, no handler and no
// prompt, the request is reported and nothing is written. Otherwise the handler's or the typed
// password is written, cut so that it and its end fit: room 6 takes "handl". A size argument of 0
// leaves the preset "keep" unchanged even though the buffer has room 8. Every request is answered
// 0, and the status shows the full password used.
TEST_F(Component, PasswordRequestsAndTheirSources)
{
    struct Case {
        const char* what;
        std::string password;
        bool handler;
        bool prompt;
        std::size_t room;
        long sizeArgument;
        std::string written;
        std::vector<Report> expected;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"no password, no source", "", false, false, 128, -1, "", {{"Kein Passwort angegeben!", 0}},
         "3 Verwendetes Passwort: "},
        {"the handler's password", "stored", true, false, 128, -1, "handler pw", {}, "3 Verwendetes Passwort: handler pw"},
        {"the prompt's password", "", false, true, 128, -1, "typed pw", {}, "3 Verwendetes Passwort: typed pw"},
        {"cut to the buffer", "", true, false, 6, -1, "handl", {}, "3 Verwendetes Passwort: handler pw"},
        {"no room at all", "", true, false, 8, 0, "keep", {}, "3 Verwendetes Passwort: handler pw"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Fake().Reset();
        Fake().entries = {FileEntry("secret.txt")};
        Callback pw = Cb(UCM_NEEDPASSWORD, 0, "", k.room);
        pw.sizeArgument = k.sizeArgument;
        if (k.sizeArgument == 0)
            pw.preset = "keep";
        Fake().entries[0].onProcess = {pw};
        reports.clear();
        statuses.clear();
        auto c = Make();
        c->Password = k.password;
        if (k.handler)
            c->OnPassword = [&](TDFUnRar*, std::string& p) {
                EXPECT_EQ(p, k.password);
                p = "handler pw";
            };
        c->PromptForPass = k.prompt;
        AnswerDialogs({{std::string("typed pw"), "btnOk"}});
        c->Extract();
        // Only a stored password is handed to the library before the entries; the handler and the
        // prompt are asked only when the library asks.
        EXPECT_EQ(LogLines("password"), k.password.empty() ? std::vector<std::string>{}
                                                           : std::vector<std::string>{"password " + k.password});
        const Callback& made = Fake().played.at(0).onProcess.at(0);
        EXPECT_TRUE(made.made);
        EXPECT_EQ(made.answer, 0);
        EXPECT_EQ(made.written, k.written);
        // overflow stays false, so nothing was written past the room the callback offered.
        EXPECT_FALSE(made.overflow);
        EXPECT_EQ(reports, k.expected);
        // The third status, after the before-open and open ones, names the password used.
        EXPECT_EQ(statuses.at(2), k.status);
        EXPECT_EQ(LogLines("process").size(), 1u);  // and the run goes on
    }
}

// Three requests are answered in turn through OK, Cancel and closing the window. The dialog looks
// the same each time, and the typed text is written to the library whichever way the dialog ended.
TEST_F(Component, PasswordDialogLayoutAndItsTextWhicheverButton)
{
    Fake().entries = {FileEntry("secret.txt")};
    Fake().entries[0].onProcess = {Cb(UCM_NEEDPASSWORD, 0, "", 128), Cb(UCM_NEEDPASSWORD, 0, "", 128),
                                   Cb(UCM_NEEDPASSWORD, 0, "", 128)};
    auto c = Make();
    c->PromptForPass = true;
    struct Look {
        std::string caption;
        QSize size;
        QRect edit, ok, cancel;
        int maxLength;
        QLineEdit::EchoMode echo;
        bool okDefault;
        QString okText, cancelText;
        int result;
    };
    std::vector<Look> looks;
    const std::vector<std::pair<std::string, const char*>> answers = {
        {"erstes", "btnOk"}, {"zweites", "btnCancel"}, {"drittes", nullptr}};
    std::size_t i = 0;
    SetRarDialogRunner([&](QDialog& d) {
        auto* edit = d.findChild<QLineEdit*>();
        auto* ok = d.findChild<QPushButton*>("btnOk");
        auto* cancel = d.findChild<QPushButton*>("btnCancel");
        ASSERT_TRUE(edit && ok && cancel);
        // Tab goes from the edit to OK, then to Cancel.
        EXPECT_EQ(edit->nextInFocusChain(), ok);
        EXPECT_EQ(ok->nextInFocusChain(), cancel);
        edit->setText(QString::fromStdString(answers[i].first));
        if (answers[i].second)
            d.findChild<QPushButton*>(answers[i].second)->click();
        else
            d.reject();
        looks.push_back({d.windowTitle().toStdString(), d.size(), edit->geometry(), ok->geometry(), cancel->geometry(),
                         edit->maxLength(), edit->echoMode(), ok->isDefault(), ok->text(), cancel->text(), d.result()});
        ++i;
    });
    c->Extract();
    ASSERT_EQ(looks.size(), 3u);
    for (const Look& l : looks) {
        EXPECT_EQ(l.caption, "Passwort: ...");
        EXPECT_EQ(l.size, QSize(168, 69));
        EXPECT_EQ(l.edit, QRect(8, 8, 153, 21));
        EXPECT_EQ(l.ok, QRect(7, 37, 75, 25));
        EXPECT_EQ(l.cancel, QRect(87, 37, 75, 25));
        EXPECT_EQ(l.maxLength, 120);
        EXPECT_EQ(l.echo, QLineEdit::Password);
        EXPECT_TRUE(l.okDefault);
        EXPECT_EQ(l.okText, "Ok");
        EXPECT_EQ(l.cancelText, "Abbrechen");
    }
    // OK ends with result 1, Cancel with 2, and closing with something other than 1.
    EXPECT_EQ(looks[0].result, 1);
    EXPECT_EQ(looks[1].result, 2);
    EXPECT_NE(looks[2].result, 1);
    const auto& made = Fake().played.at(0).onProcess;
    EXPECT_EQ(made[0].written, "erstes");
    EXPECT_EQ(made[1].written, "zweites");
    EXPECT_EQ(made[2].written, "drittes");
}

// One volume request per case, with the next volume's host name preset in a buffer of
// RarVolumeNameSize. A notice is answered 0 without asking anyone. When the library asks, the
// answer is 0 only if a handler or the dialog gives a new, non-empty name. An empty name, a
// cancelled or closed dialog, the current volume confirmed unchanged, or nobody to ask all answer
// -1.
TEST_F(Component, VolumeRequests)
{
    const std::string currentHost = (machine.DriveC() / "Setup" / "product.part1.rar").string();
    const std::string currentWin = "C:\\Setup\\product.part1.rar";
    const std::string nextHost = (machine.DriveC() / "Setup" / "product.part2.rar").string();
    const std::string otherHost = (machine.DriveC() / "Setup" / "moved.rar").string();
    struct Case {
        const char* what;
        long mode;
        int source;  // 0 none, 1 handler, 2 prompt
        std::optional<std::string> handlerWrites;
        DialogAnswer dialog;
        int answer;
        std::string written;
    };
    // Confirming the dialog unchanged writes the current volume's host name, and Cancel or closing
    // still writes the typed name, though all of these answer -1.
    const std::vector<Case> cases = {
        {"notice of the next volume", RAR_VOL_NOTIFY, 1, std::string("ignored"), {}, 0, nextHost},
        {"handler names a volume", RAR_VOL_ASK, 1, otherHost, {}, 0, otherHost},
        {"handler leaves the name", RAR_VOL_ASK, 1, std::nullopt, {}, 0, nextHost},
        {"handler empties the name", RAR_VOL_ASK, 1, std::string(), {}, -1, ""},
        {"dialog with a new name", RAR_VOL_ASK, 2, {}, {std::string("C:\\Setup\\moved.rar"), "btnOk"}, 0, otherHost},
        {"dialog confirmed unchanged", RAR_VOL_ASK, 2, {}, {std::nullopt, "btnOk"}, -1, currentHost},
        {"dialog confirmed empty", RAR_VOL_ASK, 2, {}, {std::string(), "btnOk"}, -1, ""},
        {"dialog cancelled", RAR_VOL_ASK, 2, {}, {std::string("C:\\Setup\\moved.rar"), "btnCancel"}, -1, otherHost},
        {"dialog closed", RAR_VOL_ASK, 2, {}, {std::string("C:\\Setup\\moved.rar"), nullptr}, -1, otherHost},
        {"nobody to ask", RAR_VOL_ASK, 0, {}, {}, -1, nextHost},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Fake().Reset();
        Entry e = FileEntry("big.bin");
        e.arcName = currentHost;
        e.onProcess = {Cb(UCM_CHANGEVOLUME, k.mode, nextHost, RarVolumeNameSize)};
        Fake().entries = {e};
        auto c = Make();
        std::vector<std::pair<std::string, int>> handlerSaw;
        if (k.source == 1)
            c->OnVolChange = [&](TDFUnRar*, char* name, int mode) {
                // The handler is called with the preset name of the next volume and mode 0.
                handlerSaw.push_back({name, mode});
                if (k.handlerWrites)
                    std::strcpy(name, k.handlerWrites->c_str());
            };
        c->PromptForVolumn = k.source == 2;
        std::vector<SeenDialog> seen;
        AnswerDialogs({k.dialog}, &seen);
        c->Extract();
        const Callback& made = Fake().played.at(0).onProcess.at(0);
        EXPECT_EQ(made.answer, k.answer);
        EXPECT_EQ(made.written, k.written);
        if (k.source == 1 && k.mode == RAR_VOL_ASK) {
            EXPECT_EQ(handlerSaw, (std::vector<std::pair<std::string, int>>{{nextHost, 0}}));
        }
        if (k.source == 2) {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].caption, "Nächstes Archiv: ...");
            EXPECT_EQ(seen[0].preset, currentWin);  // the current volume
        } else {
            EXPECT_TRUE(seen.empty());
        }
        if (k.mode == RAR_VOL_NOTIFY) {
            // A notice never reaches the handler.
            EXPECT_TRUE(handlerSaw.empty());
        }
    }
}

TEST_F(Component, ALongVolumeNameIsCutToTheLibrarysBuffer)
{
    Entry e = FileEntry("big.bin");
    e.onProcess = {Cb(UCM_CHANGEVOLUME, RAR_VOL_ASK, "/vol/next.rar", RarVolumeNameSize)};
    Fake().entries = {e};
    auto c = Make();
    c->PromptForVolumn = true;
    // A current name longer than the edit's typing limit shows whole; a typed name on drive C:
    // grows on its way to the host path and no longer fits.
    std::string tail = std::string(240, 'v') + ".rar";
    Fake().entries[0].arcName = "/vol/" + tail;
    std::string typed = "C:\\" + std::string(240, 'n') + ".rar";
    std::vector<SeenDialog> seen;
    AnswerDialogs({{typed, "btnOk"}}, &seen);
    c->Extract();
    ASSERT_EQ(seen.size(), 1u);
    // A host path outside the machine's drives is shown under Z:.
    EXPECT_EQ(seen[0].preset, "Z:\\vol\\" + tail);
    const Callback& made = Fake().played.at(0).onProcess.at(0);
    EXPECT_FALSE(made.overflow);
    // The written name is cut to one byte less than the buffer, leaving room for its end, and the
    // answer stays 0.
    EXPECT_EQ(made.written.size(), RarVolumeNameSize - 1);
    EXPECT_EQ(made.answer, 0);
}

// Data notices are answered 0 until a handler sets StopProcessing. The password request whose
// handler set it is already answered -1, and so is every request after it, the unknown message 7
// included. The run then ends after the first entry and closes.
TEST_F(Component, ProcessDataAnswersContinueUntilAStopIsRequested)
{
    Entry e = FileEntry("a.bin");
    e.onProcess = {Cb(UCM_PROCESSDATA), Cb(UCM_NEEDPASSWORD, 0, "", 64), Cb(UCM_PROCESSDATA), Cb(7)};
    Fake().entries = {e, FileEntry("b.bin")};
    auto c = Make();
    c->OnPassword = [](TDFUnRar* sender, std::string&) { sender->StopProcessing = true; };
    c->Extract();
    const auto& made = Fake().played.at(0).onProcess;
    EXPECT_EQ(made[0].answer, 0);
    EXPECT_EQ(made[1].answer, -1);  // the stop applies to the request that set it
    EXPECT_EQ(made[2].answer, -1);
    EXPECT_EQ(made[3].answer, -1);
    EXPECT_EQ(LogLines("process").size(), 1u);
    EXPECT_EQ(Fake().log.back(), "close");
    // The password status is sent with an empty password, because the handler changed nothing.
    EXPECT_EQ(statuses, (std::vector<std::string>{"1", "0", "3 Verwendetes Passwort: ", "2"}));
}

// A stop set in the header event ends the run before the entry is processed, still closes the
// archive and sends the after-close status, and leaves a reason.
TEST_F(Component, AStopEndsTheRunAfterTheCurrentStepAndTheArchiveIsStillClosed)
{
    Fake().entries = {FileEntry("a.txt"), FileEntry("b.txt")};
    auto c = Make();
    c->OnFileProcessing = [](TDFUnRar* sender, const TDFRARHeaderData&, int) { sender->StopProcessing = true; };
    c->Extract();
    EXPECT_TRUE(LogLines("process").empty());
    EXPECT_EQ(Fake().log.back(), "close");
    EXPECT_EQ(statuses.back(), "2");
    EXPECT_FALSE(c->LastExtractComplete());
    EXPECT_EQ(c->LastExtractResult().reason, "The extraction was stopped.");

    // Test does not clear the request: it opens nothing until the request is cleared.
    Fake().log.clear();
    // While StopProcessing stays set, Test returns false without opening anything.
    EXPECT_FALSE(c->Test());
    EXPECT_TRUE(Fake().log.empty());
    c->StopProcessing = false;
    EXPECT_FALSE(c->Test());
    EXPECT_EQ(LogLines("open").size(), 1u);

    // A stop right after the open closes again without reading.
    Fake().log.clear();
    c->OnFileProcessing = nullptr;
    // The on-open status comes between the open and the first read, so a stop set there closes the
    // archive without setting the callback or reading.
    c->OnRarStatus = [](TDFUnRar* sender, const std::string&, TRarStatus s) {
        if (s == RAR_ONOPEN)
            sender->StopProcessing = true;
    };
    c->Extract();
    EXPECT_EQ(Fake().log, (std::vector<std::string>{OpenLine(1), "close"}));
}

// With CanProgress on, a first pass opens the archive and skips every entry to count them, then a
// second open extracts. The entry continuing from the previous volume (flag 0x01) is not counted,
// so the totals are 2 files and 300 bytes. During extraction, though, it still advances the file
// counter and adds its 1000 bytes, so the size runs 100, 1100, 1300 against 300.
TEST_F(Component, CountingPassBeforeTheExtraction)
{
    Entry cont = FileEntry("part.bin", 1000);
    cont.flags = 0x01;  // goes on from the previous volume
    Fake().entries = {FileEntry("a.bin", 100), cont, FileEntry("b.bin", 200)};
    Fake().cmtState = 1;
    Fake().comment = "c";
    auto c = Make();
    c->CanProgress = true;
    c->Password = "pw";
    int comments = 0;
    c->OnComment = [&](TDFUnRar*, const std::string&) { ++comments; };
    std::vector<std::vector<Cardinal>> progress;
    c->OnProgress = [&](TDFUnRar*, Cardinal files, Cardinal count, Cardinal size, Cardinal sizeCount) {
        progress.push_back({files, count, size, sizeCount});
    };
    c->Extract();
    const std::string skip = Process(RAR_SKIP);
    // The second open passes cmtsize=1, the length of the comment read in the counting pass; both
    // passes fire the comment event and send their statuses.
    EXPECT_EQ(Fake().log, (std::vector<std::string>{OpenLine(1), "callback user=0", "password pw", "read 0 -> 0", skip,
                                                     "read 1 -> 0", skip, "read 2 -> 0", skip, "read 3 -> 10", "close",
                                                     OpenLine(1, 1), "callback user=0", "password pw", "read 0 -> 0",
                                                     Process(2), "read 1 -> 0", Process(2), "read 2 -> 0", Process(2),
                                                     "read 3 -> 10", "close"}));
    EXPECT_EQ(progress, (std::vector<std::vector<Cardinal>>{{1, 2, 100, 300}, {2, 2, 1100, 300}, {3, 2, 1300, 300}}));
    EXPECT_EQ(comments, 2);
    EXPECT_EQ(statuses, (std::vector<std::string>{"1", "0", "2", "1", "0", "2"}));

    // Entries whose skip fails are not counted, and the count stops there.
    Fake().Reset();
    Fake().entries = {FileEntry("a.bin", 100), FileEntry("b.bin", 200)};
    Fake().entries[1].processResult = 18;
    progress.clear();
    c->Extract();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress[0][1], 1u);
    EXPECT_EQ(progress[0][3], 100u);
}

// The counters start afresh for each run: the second run, the first with a handler, reports 1 file
// and 100 bytes, then 2 and 300.
TEST_F(Component, WithoutProgressHandlerTheCountersDoNotMove)
{
    Fake().entries = {FileEntry("a.bin", 100), FileEntry("b.bin", 200)};
    auto c = Make();
    c->Extract();  // no handler: nothing counted
    std::vector<Cardinal> seen;
    c->OnProgress = [&](TDFUnRar*, Cardinal files, Cardinal, Cardinal size, Cardinal) {
        seen.push_back(files);
        seen.push_back(size);
    };
    c->Extract();
    EXPECT_EQ(seen, (std::vector<Cardinal>{1, 100, 2, 300}));
}

// Test skips both entries, even though a.txt exists under OR_NEVER and b.txt is listed. It fires
// no header event, reports nothing and still returns false.
TEST_F(Component, TestSkipsEveryEntryThroughThePolicyAndReturnsFalse)
{
    TempMachine::WriteHostFile(fs::path(destHost) / "a.txt", "x");
    Fake().entries = {FileEntry("a.txt"), FileEntry("b.txt")};
    auto c = Make();
    c->OverrideEvent = OR_NEVER;
    c->FileList = {destWin + "\\b.txt"};
    c->Password = "pw";
    int headerEvents = 0;
    c->OnFileProcessing = [&](TDFUnRar*, const TDFRARHeaderData&, int) { ++headerEvents; };
    EXPECT_FALSE(c->Test());
    EXPECT_EQ(Fake().log, (std::vector<std::string>{OpenLine(1), "callback user=0", "password pw", "read 0 -> 0",
                                                     Process(0), "read 1 -> 0", Process(0), "read 2 -> 10", "close"}));
    EXPECT_EQ(headerEvents, 0);
    EXPECT_TRUE(reports.empty());
}

// Flags 0x01, 0x02 and 0x04 set the continue-previous, continue-next and password flags. Version
// 29 splits into 2 and 9, host 3 is Unix, and method 0x33 is "normal". The CRC shows as upper-case
// hex without leading zeros. The DOS time packs years since 1980, month, day, hours, minutes and
// halved seconds.
TEST_F(Component, HeaderEventCarriesTheDecodedHeader)
{
    Entry a = FileEntry("docs/readme.txt", 1234);
    a.arcName = (machine.DriveC() / "Setup" / "product.rar").string();
    a.flags = 0x01 | 0x02 | 0x04;
    a.packSize = 999;
    a.hostOS = 3;
    a.fileCRC = 0x00ABCDEF;
    a.fileTime = (30u << 25 | 6u << 21 | 15u << 16) | (13u << 11 | 45u << 5 | 30u / 2);  // 2010-06-15 13:45:30
    a.unpVer = 29;
    a.method = 0x33;
    a.fileAttr = 0x20 | 0x01 | 0x02 | 0x04 | 0x80 | 0x100 | 0x800 | 0x1000;
    Entry b = FileEntry("folder", 0);
    b.flags = 0x20 | 0x40 | 0x80;  // a folder, also in the older layout
    b.hostOS = 9;                  // unknown: keeps the last value
    b.method = 0x40;               // unknown: keeps the last value
    b.fileTime = 0;                // no valid stamp
    b.fileAttr = 0x10;
    b.unpVer = 20;
    Fake().entries = {a, b};
    auto c = Make();
    std::vector<TDFRARHeaderData> seen;
    c->OnFileProcessing = [&](TDFUnRar*, const TDFRARHeaderData& h, int status) {
        EXPECT_EQ(status, 0);
        seen.push_back(h);
    };
    c->Extract();
    ASSERT_EQ(seen.size(), 2u);
    const TDFRARHeaderData& h = seen[0];
    EXPECT_EQ(h.ArchiveName, "C:\\Setup\\product.rar");
    EXPECT_EQ(h.FileName, "docs\\readme.txt");
    EXPECT_TRUE(h.FlagContinuePrevVol);
    EXPECT_TRUE(h.FlagContinueNextVol);
    EXPECT_TRUE(h.FlagNeedPassword);
    EXPECT_FALSE(h.IsDirectory);
    EXPECT_EQ(h.PackSize, 999u);
    EXPECT_EQ(h.UnpSize, 1234u);
    EXPECT_EQ(h.HostOS, "Unix");
    EXPECT_EQ(h.FileCRC, "ABCDEF");
    EXPECT_EQ(h.FileTime.date(), QDate(2010, 6, 15));
    EXPECT_EQ(h.FileTime.time(), QTime(13, 45, 30));
    EXPECT_EQ(h.MajorVersionNeeded, 2u);
    EXPECT_EQ(h.MinorVersionNeeded, 9u);
    EXPECT_EQ(h.Method, "normal");
    EXPECT_TRUE(h.FAArchive && h.FAReadOnly && h.FAHidden && h.FASystem && h.FANormal && h.FATempporary &&
                h.FACompressed && h.FAOffLine);
    EXPECT_FALSE(h.FADirectory);

    const TDFRARHeaderData& f = seen[1];
    EXPECT_TRUE(f.IsDirectory);
    EXPECT_TRUE(f.FADirectory);
    EXPECT_FALSE(f.FAArchive);
    EXPECT_EQ(f.HostOS, "Unix");
    EXPECT_EQ(f.Method, "normal");
    EXPECT_FALSE(f.FileTime.isValid());
    // A CRC of 0 shows as "0".
    EXPECT_EQ(f.FileCRC, "0");
    EXPECT_EQ(f.MajorVersionNeeded, 2u);
    // Version 20 gives 2 and 0.
    EXPECT_EQ(f.MinorVersionNeeded, 0u);

    // The names of the host and the method, each in turn.
    const std::vector<std::pair<std::uint32_t, std::string>> hosts = {{0, "DOS"}, {1, "IBM OS/2"}, {2, "Windows"}, {3, "Unix"}};
    const std::vector<std::string> methods = {"speichern", "sehr schnell", "schnell", "normal", "gut", "sehr gut"};
    Fake().Reset();
    // Six entries take methods 48 to 53 and hosts 0 to 3 in turn, so each method name and each
    // host name is seen at least once.
    for (std::size_t i = 0; i < methods.size(); ++i) {
        Entry e = FileEntry("f" + std::to_string(i));
        e.hostOS = hosts[i % hosts.size()].first;
        e.method = static_cast<std::uint32_t>(48 + i);
        Fake().entries.push_back(e);
    }
    seen.clear();
    c->Extract();
    ASSERT_EQ(seen.size(), methods.size());
    for (std::size_t i = 0; i < methods.size(); ++i) {
        EXPECT_EQ(seen[i].Method, methods[i]);
        EXPECT_EQ(seen[i].HostOS, hosts[i % hosts.size()].second);
    }
}

// A handler that throws inside the library's callback makes that request and every later one
// answer -1. The entry's process returns, the archive is closed, the after-close status is sent,
// and only then does the exception leave Extract.
TEST_F(Component, AnErrorInAHandlerInsideTheCallbackEndsTheRunAfterTheClose)
{
    Entry e = FileEntry("a.txt");
    e.onProcess = {Cb(UCM_NEEDPASSWORD, 0, "", 32), Cb(UCM_PROCESSDATA)};
    Fake().entries = {e, FileEntry("b.txt")};
    auto c = Make();
    c->OnPassword = [](TDFUnRar*, std::string&) { throw std::runtime_error("handler failed"); };
    EXPECT_THROW(c->Extract(), std::runtime_error);
    const auto& made = Fake().played.at(0).onProcess;
    EXPECT_EQ(made[0].answer, -1);
    EXPECT_EQ(made[1].answer, -1);
    EXPECT_EQ(LogLines("process").size(), 1u);
    EXPECT_EQ(Fake().log.back(), "close");
    EXPECT_EQ(statuses.back(), "2");

    // A handler failing right after the open leaves nothing open either.
    Fake().Reset();
    Fake().cmtState = 1;
    Fake().comment = "c";
    c->OnComment = [](TDFUnRar*, const std::string&) { throw std::runtime_error("comment handler failed"); };
    EXPECT_THROW(c->Extract(), std::runtime_error);
    // The comment handler throws right after the open, so the log holds only the open and the
    // close.
    EXPECT_EQ(Fake().log, (std::vector<std::string>{OpenLine(1, 0), "close"}));

    // The component is fine afterwards.
    c->OnComment = nullptr;
    c->OnPassword = nullptr;
    Fake().entries = {FileEntry("a.txt")};
    // Neither failure leaves anything behind: with the handlers gone, the next run completes.
    c->Extract();
    EXPECT_TRUE(c->LastExtractComplete());
}

// Each run's callbacks reach the handlers of the component that runs it: the second component's
// password is written, although the first one was bound before it.
TEST_F(Component, TheCallbackGoesToTheComponentWhoseOperationRuns)
{
    Entry e = FileEntry("a.txt");
    e.onProcess = {Cb(UCM_NEEDPASSWORD, 0, "", 32)};
    Fake().entries = {e};
    auto first = Make();
    first->OnPassword = [](TDFUnRar*, std::string& p) { p = "first"; };
    first->Extract();
    EXPECT_EQ(Fake().played.at(0).onProcess.at(0).written, "first");
    first.reset();  // one component at a time: the unload ends the binding for the process

    auto second = Make();
    second->OnPassword = [](TDFUnRar*, std::string& p) { p = "second"; };
    second->Extract();
    EXPECT_EQ(Fake().played.at(0).onProcess.at(0).written, "second");
}

// The library binding is shared by the whole process, and destroying any component ends it. A
// surviving component then reports the library as not loaded for Extract and Test alike and calls
// nothing in the fake.
TEST_F(Component, AComponentWhoseLibraryAnotherOneUnloadedReportsItMissingInsteadOfCallingIt)
{
    Fake().entries = {FileEntry("a.txt")};
    auto survivor = Make();
    {
        TDFUnRar other;  // its destruction ends the binding for the whole process
    }
    survivor->CanProgress = true;
    Fake().log.clear();
    survivor->Extract();
    EXPECT_FALSE(survivor->Test());
    EXPECT_TRUE(Fake().log.empty());
    EXPECT_EQ(reports, (std::vector<Report>{{"UnRar.Dll nicht geladen", 0}, {"UnRar.Dll nicht geladen", 0}}));
    EXPECT_FALSE(survivor->LastExtractComplete());
}

// A 400-byte name comes whole from the extended header and is extracted. Three entries are passed
// over: a 1023-byte name that fills that field, a name with only a wide form, and an empty name.
// Each is processed with neither folder nor name and reported as a create error (16). The run ends
// before the next entry, and the reason tells which case it was.
TEST_F(Component, NamesAreJudgedWholeFromTheExtendedHeader)
{
    // Past the plain record's 260 bytes the name still comes whole; one that fills the extended
    // record's field may have been cut, and is passed over like a name that leaves the folder.
    const std::string longName = std::string(200, 'd') + "/" + std::string(199, 'f');
    const std::string fillsField = std::string(200, 'd') + "/" + std::string(822, 'g');
    ASSERT_EQ(fillsField.size(), 1023u);
    Entry wideOnly = FileEntry("");
    wideOnly.fileNameW = L"\u5854.txt";  // the library found no 8-bit form for it
    // A header the library could not read comes as an entry without a name.
    struct Case {
        Entry entry;
        std::string reason;  // empty: extracted
    };
    for (const Case& k : {Case{FileEntry(longName), ""}, Case{FileEntry(fillsField), "The name of an entry is too long for the RAR library."},
                          Case{wideOnly, "The name of an entry has characters the system's character set cannot hold."},
                          Case{FileEntry(""), "The archive is damaged."}}) {
        SCOPED_TRACE(k.entry.fileName.size());
        Fake().Reset();
        reports.clear();
        Fake().entries = {k.entry, FileEntry("next.txt")};
        auto c = Make();
        std::string seen;
        c->OnFileProcessing = [&](TDFUnRar*, const TDFRARHeaderData& h, int) {
            if (seen.empty())
                seen = h.FileName;
        };
        c->Extract();
        // The header event still carries the entry's name, with slashes turned to backslashes.
        EXPECT_EQ(seen, WithBackslashesForTest(k.entry.fileName));
        if (k.reason.empty()) {
            EXPECT_EQ(LogLines("process"), (std::vector<std::string>{Process(RAR_EXTRACT), Process(RAR_EXTRACT)}));
            EXPECT_TRUE(c->LastExtractComplete());
        } else {
            EXPECT_EQ(LogLines("process"), std::vector<std::string>{"process 0 null null"});
            EXPECT_EQ(reports, (std::vector<Report>{{"Fehler beim Erstellen der Datei", 16}}));
            EXPECT_EQ(c->LastExtractResult().reason, k.reason);
        }
    }
}

// The build without the extended calls reads names from the plain 260-byte field. A 258-byte name
// fits with room to spare, while 259 bytes plus the end fill the field and may have been cut, so
// that entry is passed over.
TEST_F(Component, WithoutTheExtendedHeaderANameThatFillsThePlainFieldIsPassedOver)
{
    win::SetLibraryCandidates("unrar.dll", {FAKE_UNRAR_NOUNCALLED_PATH});
    fakeunrar::State& fake = FakeWithoutExtended();
    fake.Reset();
    fake.entries = {FileEntry(std::string(258, 'n')), FileEntry(std::string(259, 'n'))};
    auto c = Make();
    c->Extract();
    std::vector<std::string> processed;
    for (const std::string& line : fake.log)
        if (line.rfind("process", 0) == 0)
            processed.push_back(line);
    EXPECT_EQ(processed, (std::vector<std::string>{Process(RAR_EXTRACT), "process 0 null null"}));
    EXPECT_EQ(c->LastExtractResult().reason, "The name of an entry is too long for the RAR library.");
}

// A ";N" suffix marks an older version only when N is a number other than 0 without a leading zero
// and the archive also holds the plain name. Both versions of bin/2to3 are skipped, while bin;1,
// lone;2, zero;0, lead;01 and word;x are extracted.
TEST_F(Component, OlderVersionsOfAFileArePassedOverWhenTheArchiveHoldsTheCurrentOne)
{
    // The library names older versions "name;N" and keeps the current one after them.
    Entry folder = FileEntry("bin;1");
    folder.flags = 0x20;
    Fake().entries = {FileEntry("bin/2to3;1"), FileEntry("bin/2to3;12"), folder,        FileEntry("bin/2to3"),
                      FileEntry("lone;2"),     FileEntry("zero;0"),      FileEntry("lead;01"), FileEntry("zero"),
                      FileEntry("lead"),       FileEntry("word;x"),      FileEntry("word")};
    auto c = Make();
    c->Extract();
    std::vector<std::string> ops;
    // Only the extraction's process lines carry the destination; the character after "process " is
    // the operation.
    for (const std::string& line : LogLines("process"))
        if (line.find(destHost) != std::string::npos)
            ops.push_back(line.substr(8, 1));
    EXPECT_EQ(ops, (std::vector<std::string>{"0", "0", "2", "2", "2", "2", "2", "2", "2", "2", "2"}));
    EXPECT_TRUE(c->LastExtractComplete());
    // The names were read once, through a handle of their own, in list mode.
    EXPECT_EQ(LogLines("open").size(), 2u);
    // The look at the names opens in list mode with no comment buffer.
    EXPECT_EQ(LogLines("open")[1], OpenLine(0).replace(OpenLine(0).find("cmtbufsize=65536"), 16, "cmtbufsize=0"));

    // Testing passes everything over anyway: no second look.
    Fake().log.clear();
    // Test skips every entry anyway, so it opens the archive only once.
    c->Test();
    EXPECT_EQ(LogLines("open").size(), 1u);
}
