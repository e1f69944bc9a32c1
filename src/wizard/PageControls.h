// Small control helpers the wizard pages share: object names in one line, caption labels.
#pragma once
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>

class WizardPage;

// Gives a control its object name (the name tests and the Parts use) and hands it back.
template <class Control>
Control* Named(Control* control, const char* name)
{
    control->setObjectName(name);
    return control;
}

// The caption beside a bare check box or radio button: a left click on it acts like a click on
// the box.
class CaptionLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A caption label at (x, y) of its parent (the page or a panel on it) in the page's font, sized
// to its text.
CaptionLabel* AddCaption(QWidget* parent, const QString& text, int x, int y, const char* name);

// A bare check box (14 by 14) at (x, y).
QCheckBox* AddBareCheckBox(WizardPage* page, int x, int y, const char* name);

// A progress bar whose range of 0 to 0 shows an empty bar: nothing to do is no work under way,
// where Qt would draw its busy animation.
class PageProgressBar : public QProgressBar {
    Q_OBJECT
public:
    using QProgressBar::QProgressBar;

protected:
    void paintEvent(QPaintEvent* event) override;
};
