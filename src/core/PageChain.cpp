/*
 * Runs the setup wizard as one loop instead of nested page runners. RunPageChain looks up the
 * factory registered for the current page id, shows that page modally, then asks NextPage, a fixed
 * table keyed by page and the global PageResult, for the next page and for whether the installed
 * manifest must be reset. The factory map and the quit flag are file-local statics shared by
 * registration, the runner and the query functions. A hook set through SetBeforePageHook runs
 * before each page. A result with no successor, or a page with no factory, ends the chain through
 * QuitSetup.
 */
#include "PageChain.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <map>

#include "MessageBox.h"
#include "SetupState.h"
#include "Uversionini.h"
#include "WizardPage.h"

namespace {
std::map<PageId, PageFactory>& Factories()
{
    // A function-local static is built on first use, so a RegisterPage call made while other files
    // are still being initialised finds the map ready.
    static std::map<PageId, PageFactory> factories;
    return factories;
}
bool gQuit = false;
std::function<void()> gBeforePage;
}  // namespace

const char* PageName(PageId page)
{
    switch (page) {
    case PageId::Wnd1: return "welcome";
    case PageId::Wnd2: return "licence agreement";
    case PageId::Wnd3: return "install location";
    case PageId::Wnd4: return "product updates";
    case PageId::Wnd8: return "installation overview";
    case PageId::Wnd5: return "installing";
    case PageId::Wnd7: return "additional actions";
    case PageId::Wnd6: return "completion";
    case PageId::Wnd9: return "uninstall";
    case PageId::Wnd11: return "select setup action";
    }
    return "?";
}

PageStep NextPage(PageId page, int result, bool existingInstall)
{
    // A result of 0 ends the chain from any page before the table is read.
    if (result == 0)
        return {};
    switch (page) {
    case PageId::Wnd1:
        if (result == 1)
            return {PageId::Wnd2};
        break;
    case PageId::Wnd2:
        if (result == 1)
            return {PageId::Wnd1};
        if (result == 2)
            return {PageId::Wnd3};
        break;
    case PageId::Wnd3:
        if (result == 1)
            return {PageId::Wnd2};
        if (result == 2)
            return {PageId::Wnd4};
        break;
    case PageId::Wnd4:
        if (result == 1)
            return existingInstall ? PageStep{PageId::Wnd11} : PageStep{PageId::Wnd3, true};
        if (result == 2)
            return {PageId::Wnd8};
        // Result 3 also goes to Wnd11, but with the manifest reset that result 1 does not ask for.
        if (result == 3)
            return {PageId::Wnd11, true};
        break;
    case PageId::Wnd8:
        if (result == 1)
            return {PageId::Wnd5};
        if (result == 2)
            return {PageId::Wnd4};
        break;
    case PageId::Wnd5:
        if (result == 2)
            return {PageId::Wnd7};
        break;
    case PageId::Wnd7:
        if (result == 1)
            return {PageId::Wnd6};
        break;
    case PageId::Wnd6:
        break;  // the program ends after the completion page, whatever its result
    case PageId::Wnd9:
        if (result == 2)
            return {PageId::Wnd11};
        break;
    case PageId::Wnd11:
        if (result == 1)
            return {PageId::Wnd4};
        if (result == 2)
            return {PageId::Wnd9};
        break;
    }
    // A result the page never sets: nothing follows, as in the nested runners.
    return {};
}

void RegisterPage(PageId page, PageFactory factory) { Factories()[page] = std::move(factory); }
void ClearPages() { Factories().clear(); }
bool PageRegistered(PageId page) { return Factories().count(page) != 0; }

void SetBeforePageHook(std::function<void()> hook) { gBeforePage = std::move(hook); }

void QuitSetup()
{
    gQuit = true;
    // Without an application object only the flag is set; with one, the queued call makes the quit
    // happen on the next pass of the event loop, not inside the caller.
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

bool QuitRequested() { return gQuit; }
void ResetQuitRequest() { gQuit = false; }

void RunPageChain(PageId first)
{
    std::optional<PageId> page = first;
    while (page) {
        // The hook runs on every pass, the first included, and before the factory lookup, so it
        // also runs before the missing-page message.
        if (gBeforePage)
            gBeforePage();
        auto it = Factories().find(*page);
        if (it == Factories().end()) {
            ShowMessage(std::string("The ") + PageName(*page) + " page is not part of this build.");
            QuitSetup();
            return;
        }
        {
            std::unique_ptr<WizardPage> form = it->second();
            form->exec();
        }  // the page is freed before anything else happens
        PageStep step = NextPage(*page, PageResult, ExistingInstall);
        // The reset is done only when the step asks for it; a null manifest is skipped.
        if (step.resetInstalledManifest && InstalledManifest)
            InstalledManifest->Reset();
        // A page that closes without setting a result leaves -1, which is neither 0 nor any table
        // entry, so NextPage returns no next page and the chain quits.
        PageResult = -1;
        if (!step.next) {
            QuitSetup();
            return;
        }
        page = step.next;
    }
}
