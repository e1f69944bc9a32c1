/*
 * Registers one factory per wizard page with the page chain. Each factory builds a subclass of the
 * page whose constructor stores the new object in the page's global form variable and whose
 * destructor sets it back to null, so the global points at the page only while it exists.
 */
#include "WizardPages.h"

#include "PageChain.h"
#include "UfrmWnd1.h"
#include "UfrmWnd2.h"
#include "UfrmWnd9.h"
#include "UfrmWnd11.h"
#include "UfrmWnd3.h"
#include "UfrmWnd5.h"
#include "UfrmWnd6.h"
#include "UfrmWnd7.h"
#include "UfrmWnd8.h"

namespace {
// The form variable holds the page while it is shown.
template <class Page>
PageFactory FactoryFor(Page*& formVariable)
{
    // The global is captured by reference, so the factory writes the variable itself and not a
    // copy.
    return [&formVariable]() -> std::unique_ptr<WizardPage> {
        struct Tracked : Page {
            Page*& var;
            explicit Tracked(Page*& v) : var(v) { var = this; }
            ~Tracked() override { var = nullptr; }
        };
        return std::make_unique<Tracked>(formVariable);
    };
}
}  // namespace

void RegisterWizardPages()
{
    RegisterPage(PageId::Wnd1, FactoryFor(frmWnd1));
    RegisterPage(PageId::Wnd2, FactoryFor(frmWnd2));
    RegisterPage(PageId::Wnd9, FactoryFor(frmWnd9));
    RegisterPage(PageId::Wnd11, FactoryFor(frmWnd11));
    RegisterPage(PageId::Wnd3, FactoryFor(frmWnd3));
    RegisterPage(PageId::Wnd8, FactoryFor(frmWnd8));
    RegisterPage(PageId::Wnd5, FactoryFor(frmWnd5));
    RegisterPage(PageId::Wnd7, FactoryFor(frmWnd7));
    RegisterPage(PageId::Wnd6, FactoryFor(frmWnd6));
}
