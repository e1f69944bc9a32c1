/*
 * Builds the shared caption labels, bare check boxes and a progress bar that draws an empty bar
 * for a 0-to-0 range.
 */
#include "PageControls.h"

#include <QMouseEvent>
#include <QStyleOptionProgressBar>
#include <QStylePainter>

#include "WizardPage.h"

void CaptionLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // Only a left release inside the label counts, so dragging off it cancels the click; the event
    // still reaches QLabel.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

CaptionLabel* AddCaption(QWidget* parent, const QString& text, int x, int y, const char* name)
{
    auto* label = Named(new CaptionLabel(text, parent), name);
    label->setTextFormat(Qt::PlainText);
    label->setFont(WizardPage::PageFont());
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setCursor(Qt::PointingHandCursor);
    label->move(x, y);
    label->adjustSize();
    return label;
}

QCheckBox* AddBareCheckBox(WizardPage* page, int x, int y, const char* name)
{
    auto* box = Named(new QCheckBox(page), name);
    box->setGeometry(x, y, 14, 14);
    return box;
}

void PageProgressBar::paintEvent(QPaintEvent* event)
{
    if (minimum() != 0 || maximum() != 0) {
        QProgressBar::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    // A range of 0 to 0 is drawn as 0 of 1, an empty bar, instead of the style's busy indicator.
    option.maximum = 1;
    option.progress = 0;
    painter.drawControl(QStyle::CE_ProgressBar, option);
}
