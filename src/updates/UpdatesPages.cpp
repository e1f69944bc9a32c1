#include "UpdatesPages.h"

#include "PageChain.h"
#include "UfrmWnd4.h"

void RegisterUpdatesPages()
{
    RegisterPage(PageId::Wnd4, []() -> std::unique_ptr<WizardPage> {
        // The form variable holds the page while it is shown.
        struct Tracked : TfrmWnd4 {
            Tracked() { frmWnd4 = this; }
            ~Tracked() override { frmWnd4 = nullptr; }
        };
        return std::make_unique<Tracked>();
    });
}
