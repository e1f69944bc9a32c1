#include "WizardPage.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "SetupState.h"
#include "UMessageName.h"
#include "UfrmMain.h"

namespace {

class PageRadioButton : public QRadioButton {
public:
    PageRadioButton(const QString& text, QWidget* parent) : QRadioButton(text, parent)
    {
        connect(this, &QAbstractButton::toggled, this, [this] { UpdateTabStops(parentWidget()); });
    }

    // Tab reaches the selected button of the group, and none of the others.
    static void UpdateTabStops(QWidget* parent)
    {
        const auto group = parent->findChildren<PageRadioButton*>(Qt::FindDirectChildrenOnly);
        bool anySelected = false;
        for (const PageRadioButton* b : group)
            anySelected = anySelected || b->isChecked();
        for (PageRadioButton* b : group)
            b->setFocusPolicy(b->isChecked() || !anySelected ? Qt::StrongFocus : Qt::ClickFocus);
    }

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace

WizardPage::WizardPage() : QDialog(nullptr)
{
    // A window of its own (own taskbar entry, owned by no other window), minimisable, never
    // maximised or resized.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(640, 480);
    setFont(PageFont());
    setWindowTitle("Setup");

    Image = new QLabel(this);
    Image->setObjectName("Image");
    Image->setGeometry(0, 0, 640, 480);
    Image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image->setScaledContents(false);
    if (frmMain && frmMain->Image)
        Image->setPixmap(frmMain->Image->pixmap());
    Image->lower();

    setWindowTitle(QString::fromLocal8Bit(SetupTitle.c_str()));
    move(PageLeft, PageTop);
    PageResult = 0;
}

WizardPage::~WizardPage() = default;

namespace {
// The first n characters of a text, then "..." when there is more.
QString Beginning(const std::string& text, std::size_t n)
{
    return QString::fromLocal8Bit(text.size() > n ? (text.substr(0, n) + "...").c_str() : text.c_str());
}
}  // namespace

QString WizardPage::ListLineText(const std::string& name) { return Beginning(name, 260); }

QString WizardPage::LogLineText(const std::string& line)
{
    if (line.size() <= LogLineLimit)
        return QString::fromLocal8Bit(line.c_str());
    return QString::fromLocal8Bit((TextBeginning(line, LogLineLimit) + "...").c_str());
}

QFont WizardPage::PageFont()
{
    // Where "MS Sans Serif" is missing, a sans of about its width and line height keeps each
    // text on the lines it was laid out for; a wider fallback would wrap single-line texts.
    QFont f("MS Sans Serif");
    f.setFamilies({"MS Sans Serif", "Liberation Sans", "Arimo", "Arial"});
    f.setPixelSize(11);
    return f;
}

QFont WizardPage::TitleFont()
{
    QFont f = PageFont();
    f.setPixelSize(13);
    f.setBold(true);
    return f;
}

QLabel* WizardPage::AddLabel(const QString& text, int x, int y, int width, bool bold)
{
    auto* label = new QLabel(text, this);
    // Texts are shown as they are: names from setup.cfg or a manifest are never markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(bold ? TitleFont() : PageFont());
    label->setWordWrap(true);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    int h = label->heightForWidth(width);
    label->setGeometry(x, y, width, h > 0 ? h : label->sizeHint().height());
    return label;
}

QPushButton* WizardPage::AddButton(const QString& text, int x, int y)
{
    auto* button = new QPushButton(text, this);
    button->setGeometry(x, y, 75, 25);
    button->setAutoDefault(false);
    return button;
}

QRadioButton* WizardPage::AddRadioButton(const QString& text, int x, int y, int width, QWidget* parent)
{
    if (!parent)
        parent = this;
    auto* button = new PageRadioButton(text, parent);
    button->setGeometry(x, y, width, 17);
    PageRadioButton::UpdateTabStops(parent);
    return button;
}

QFrame* WizardPage::AddSeparator(int y)
{
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(0, y, 640, 2);
    return line;
}

void WizardPage::ClosePage(int result)
{
    PageResult = result;
    close();
}

void WizardPage::FormClose()
{
    PageTop = y();
    PageLeft = x();
}

void WizardPage::done(int r)
{
    if (!closed_) {
        closed_ = true;
        FormClose();
    }
    QDialog::done(r);
}

void WizardPage::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_F4 && (event->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier) {
        event->accept();
        close();
        return;
    }
    // Enter presses the button that has the focus, as on Windows; elsewhere it goes to the
    // page's default button, if it has one.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        auto* button = qobject_cast<QPushButton*>(focusWidget());
        if (button && button->isEnabled() && button->isVisible()) {
            event->accept();
            button->click();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}
