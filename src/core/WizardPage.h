// The page form contract: fixed 640x480 window, banner, caption, position and page result.
#pragma once
#include <QDialog>
#include <QFont>
#include <string>

class QLabel;
class QPushButton;
class QRadioButton;
class QFrame;
class QKeyEvent;

class WizardPage : public QDialog {
    Q_OBJECT
public:
    // Takes the banner, the caption SetupTitle and the position PageTop/PageLeft, and sets
    // PageResult to 0, so that closing the window any other way than by a button is Cancel.
    WizardPage();
    ~WizardPage() override;

    QLabel* Image = nullptr;

    // Sets PageResult and closes the page: what every page button does.
    void ClosePage(int result);

    // The page look: 11-pixel "MS Sans Serif", titles 13 pixels bold.
    static QFont PageFont();
    static QFont TitleFont();
    // A section name as a list line shows it: its first 260 characters, then "...". A list
    // lays out the whole text of every line, which took seconds for a name of megabytes from a
    // manifest; no list is wide enough to show more.
    static QString ListLineText(const std::string& name);
    // A line of a page's log as the log box shows it: its first LogLineLimit characters, then
    // "...". The box lays out each line whole, which froze a page for a minute and more on a
    // name of a megabyte. Lines name what comes from outside through NameInMessage, so that
    // their reason stays in view; this cut is the last guard.
    static constexpr std::size_t LogLineLimit = 1000;
    static QString LogLineText(const std::string& line);

    // Controls placed as every page places them.
    QLabel* AddLabel(const QString& text, int x, int y, int width, bool bold = false);
    QPushButton* AddButton(const QString& text, int x, int y = 447);
    // A radio button as Windows has it: a click anywhere on the control selects it, and of
    // the page's radio buttons only the selected one is a tab stop (any of them while none
    // is selected). The group is the button's parent: the page, unless another is given.
    QRadioButton* AddRadioButton(const QString& text, int x, int y, int width, QWidget* parent = nullptr);
    QFrame* AddSeparator(int y);

protected:
    // Stores the page's position into PageTop/PageLeft. Every way of closing ends in done():
    // a button after setting PageResult, the close box with the 0 set at creation.
    virtual void FormClose();
    void done(int r) override;
    // Escape does nothing: a page closes through its buttons or its window, never by a stray
    // key in the middle of long work. Alt+F4 is the window's close command, as on Windows,
    // also where no window manager takes it first. Enter presses the focused button.
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool closed_ = false;
};
