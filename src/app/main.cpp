// Program entry: the application, its title, the never-shown main form and the message loop.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "Machine.h"
#include "MessageBox.h"
#include "UfrmMain.h"
#include "UpdatesPages.h"
#include "WizardPages.h"

namespace {
bool HaveDisplay()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform)
        return true;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}
}  // namespace

int main(int argc, char** argv)
{
    if (!HaveDisplay()) {
        std::fprintf(stderr,
                     "Setup needs a graphical display, and none is available: DISPLAY and WAYLAND_DISPLAY are "
                     "not set.\nStart it from a desktop session, under Xvfb (xvfb-run ./Setup), or set "
                     "QT_QPA_PLATFORM=offscreen to run without showing anything.\n");
        return 1;
    }
    win::ProvideRuntimeDir();
    win::ProvideUtf8Names();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Setup");
    SetApplicationTitle("Setup");
    // Pages come and go; only the quit request ends the program.
    app.setQuitOnLastWindowClosed(false);
    RegisterWizardPages();
    RegisterUpdatesPages();

    int rc = 0;
    {
        TfrmMain mainForm;  // start-up runs the whole wizard
        rc = mainForm.Stopped() ? 1 : 0;
        app.exec();         // processes the pending quit request
    }
    return rc;
}
