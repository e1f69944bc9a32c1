/*
 * Scripted pages for the wizard's page chain, used by the start-up tests. The PageScript
 * constructor registers a factory for each of ten page ids. Each page built from one logs its id
 * and the installed manifest's section count, then closes with the next queued result, or through
 * its close box once the queue is empty. Pages() reads the log back as ids, in order.
 */
#include "ScriptedPages.h"

#include <QTimer>

#include "SetupState.h"
#include "Uversionini.h"
#include "WizardPage.h"

namespace {
class ScriptedPage : public WizardPage {
public:
    ScriptedPage(PageScript& script, PageId id)
    {
        script.visits.push_back({id, InstalledManifest ? static_cast<int>(InstalledManifest->data.n) : -1});
        bool haveResult = !script.results.empty();
        int result = haveResult ? script.results.front() : 0;
        if (haveResult)
            script.results.pop_front();
        // The close is deferred to the event loop, so it comes after the constructor and the
        // factory have returned.
        QTimer::singleShot(0, this, [this, haveResult, result] {
            if (haveResult)
                ClosePage(result);
            else
                close();  // the window's close box
        });
    }
};
}  // namespace

PageScript::PageScript()
{
    for (PageId id : {PageId::Wnd1, PageId::Wnd2, PageId::Wnd3, PageId::Wnd4, PageId::Wnd8, PageId::Wnd5, PageId::Wnd7,
                      PageId::Wnd6, PageId::Wnd9, PageId::Wnd11})
        RegisterPage(id, [this, id] { return std::make_unique<ScriptedPage>(*this, id); });
}

PageScript::~PageScript() { ClearPages(); }

std::vector<PageId> PageScript::Pages() const
{
    std::vector<PageId> out;
    for (const auto& v : visits)
        out.push_back(v.page);
    return out;
}
