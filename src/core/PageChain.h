// The chain of wizard pages: page ids, the navigation table, page factories and the runner loop.
#pragma once
#include <functional>
#include <memory>
#include <optional>

class WizardPage;

enum class PageId { Wnd1, Wnd2, Wnd3, Wnd4, Wnd8, Wnd5, Wnd7, Wnd6, Wnd9, Wnd11 };

const char* PageName(PageId page);

// What a runner does with the result of the page just closed.
struct PageStep {
    std::optional<PageId> next;   // none: QuitSetup
    bool resetInstalledManifest = false;
};
PageStep NextPage(PageId page, int result, bool existingInstall);

// Pages plug in by id; a test installs scripted pages the same way.
using PageFactory = std::function<std::unique_ptr<WizardPage>()>;
void RegisterPage(PageId page, PageFactory factory);
void ClearPages();
bool PageRegistered(PageId page);

// Runs pages from the first one until a result ends the program, then asks it to quit.
// The loop stands in for the nested runners: same pages, same order, same resets.
void RunPageChain(PageId first);

// Asks the application to end once the message loop runs again; returns at once.
void QuitSetup();
// Whether QuitSetup has been called (tests read it; start-up resets it).
bool QuitRequested();
void ResetQuitRequest();

// Called before each page is created (the taskbar rule); set by the main form.
void SetBeforePageHook(std::function<void()> hook);
