// The main form: start-up, the banner every page shows, the page runners, RAR extraction.
#pragma once
#include <QWidget>
#include <string>

#include "ExtractResult.h"
#include "Handles.h"

class QLabel;
class TCheckedFile;
class TDFUnRar;

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    // Makes the never-shown form with its banner and, unless told otherwise, runs start-up
    // (and with it the whole wizard).
    explicit TfrmMain(bool runFormCreate = true);
    ~TfrmMain() override;

    QLabel* Image = nullptr;
    TDFUnRar* DFUnRar = nullptr;

    // The program file's full Windows path; start-up checks it (tests place it elsewhere).
    std::string ProgramFile;

    void FormCreate();
    void FormDestroy();

    // True when start-up stopped with a fatal message.
    bool Stopped() const { return stopped_; }
    // The stop message, when start-up stopped.
    const std::string& StopMessage() const { return stopMessage_; }

    void HideApplicationTaskbarItem();

    void ShowFrmWnd1();
    void ShowFrmWnd2();
    void ShowFrmWnd3();
    void ShowFrmWnd4();
    void ShowFrmWnd8();
    void ShowFrmWnd5();
    void ShowFrmWnd7();
    void ShowFrmWnd6();
    void ShowFrmWnd9();
    void ShowFrmWnd11();

    // Extracts a RAR archive into InstallDir; true when the archive came out whole.
    ExtractResult ExtractRar(const std::string& archive);
    // The same from the descriptor of the archive at that path that was opened and checked.
    ExtractResult ExtractRar(const TCheckedFile& checked, const std::string& archive);

private:
    void Stop(const std::string& message);
    bool stopped_ = false;
    std::string stopMessage_;
    win::HANDLE mutex_ = nullptr;
};

extern TfrmMain* frmMain;

// The banner picture (640 by 75, RGBA) compiled into the program.
QPixmap BannerPixmap();
