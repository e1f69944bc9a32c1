// Test helpers that drive pages shown modally, one page or a chain of them.
#pragma once
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "SetupState.h"

// Runs the page modally; act runs once it is shown. The page result.
template <class Page>
int RunModal(Page& page, const std::function<void(std::type_identity_t<Page>&)>& act)
{
    QTimer::singleShot(0, &page, [&page, act] { act(page); });
    page.exec();
    return PageResult;
}

// Runs the chain that run starts; each step acts on the next page shown. The object names of
// the pages in the order shown.
inline std::vector<std::string> DrivePages(const std::function<void()>& run,
                                           const std::vector<std::function<void(QWidget*)>>& steps)
{
    std::vector<std::string> seen;
    std::size_t next = 0;
    QTimer driver;
    QPointer<QWidget> last;  // empty again once that page is freed
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == last || next >= steps.size())
            return;
        last = modal;
        seen.push_back(modal->objectName().toStdString());
        steps[next++](modal);
    });
    driver.start(5);
    run();
    driver.stop();
    return seen;
}
