/*
 * Keeps the log as a vector of line strings and draws only the rows in view. The vertical scroll
 * bar counts lines, and its value is the top row's index; the horizontal one counts pixels up to
 * an estimated width of the longest line. The selection is a range of whole lines held as anchor
 * and current indices, both -1 when there is none.
 */
#include "LogMemo.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace {
// Pixels of blank space around the text, shared by layout, hit-testing and painting.
constexpr int kMargin = 4;
}

TLogMemo::TLogMemo(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(1);
}

void TLogMemo::appendPlainText(const QString& text)
{
    QScrollBar* bar = verticalScrollBar();
    // Taken before adding: only a view already at the last line follows the new end, so a reader
    // scrolled up stays put.
    const bool atEnd = bar->value() >= bar->maximum();
    qsizetype start = 0;
    for (;;) {
        qsizetype end = text.indexOf(u'\n', start);
        const qsizetype stop = end < 0 ? text.size() : end;
        qsizetype cut = stop;
        // A CR before each LF is dropped; "a\nb\n" adds "a", "b" and an empty line, and an empty
        // text adds one empty line.
        if (cut > start && text[cut - 1] == u'\r')
            --cut;
        lines_.push_back(text.mid(start, cut - start));
        // Counted in characters and later multiplied by the average character width, so the
        // horizontal range is an estimate.
        widestChars_ = std::max(widestChars_, static_cast<int>(cut - start));
        if (end < 0)
            break;
        start = end + 1;
    }
    UpdateScrollBars();
    if (atEnd)
        bar->setValue(bar->maximum());
    viewport()->update();
}

void TLogMemo::clear()
{
    lines_.clear();
    widestChars_ = 0;
    // Indices would outlive their lines, so the selection goes with them.
    anchor_ = current_ = -1;
    UpdateScrollBars();
    viewport()->update();
}

QString TLogMemo::toPlainText() const
{
    QString all;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i)
            all += u'\n';
        all += lines_[i];
    }
    return all;
}

QString TLogMemo::SelectedText() const
{
    // No selection means everything, which Copy relies on.
    if (anchor_ < 0 || current_ < 0)
        return toPlainText();
    QString text;
    for (int i = std::min(anchor_, current_); i <= std::max(anchor_, current_); ++i) {
        if (!text.isEmpty() || i != std::min(anchor_, current_))
            text += u'\n';
        text += lines_[static_cast<std::size_t>(i)];
    }
    return text;
}

void TLogMemo::SelectAll()
{
    if (lines_.empty())
        return;
    anchor_ = 0;
    current_ = blockCount() - 1;
    viewport()->update();
}

int TLogMemo::LineHeight() const { return std::max(1, fontMetrics().height()); }

int TLogMemo::VisibleLines() const { return std::max(1, (viewport()->height() - 2 * kMargin) / LineHeight()); }

int TLogMemo::LineAt(int y) const
{
    // With 15-pixel rows, y = 34 on a bar at 10 gives 10 + (34 - 4) / 15 = 12, which is then
    // clamped into the lines held.
    const int line = verticalScrollBar()->value() + (y - kMargin) / LineHeight();
    return std::clamp(line, 0, std::max(0, blockCount() - 1));
}

void TLogMemo::UpdateScrollBars()
{
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(VisibleLines());
    bar->setRange(0, std::max(0, blockCount() - VisibleLines()));
    QScrollBar* across = horizontalScrollBar();
    const int widest = widestChars_ * fontMetrics().averageCharWidth() + 2 * kMargin;
    across->setPageStep(viewport()->width());
    across->setSingleStep(std::max(1, fontMetrics().averageCharWidth()));
    across->setRange(0, std::max(0, widest - viewport()->width()));
}

void TLogMemo::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const int height = LineHeight();
    const int first = verticalScrollBar()->value();
    // One row beyond the visible count is painted so that a partly shown bottom row is drawn.
    const int last = std::min(blockCount() - 1, first + VisibleLines());
    const int x = kMargin - horizontalScrollBar()->value();
    const int low = std::min(anchor_, current_), high = std::max(anchor_, current_);
    const QPalette& colours = palette();
    for (int i = first; i <= last; ++i) {
        const QRect row(0, kMargin + (i - first) * height, viewport()->width(), height);
        // low is negative when either end is unset, so nothing is highlighted then.
        const bool selected = low >= 0 && i >= low && i <= high;
        if (selected)
            painter.fillRect(row, colours.brush(QPalette::Highlight));
        painter.setPen(colours.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter.drawText(QRect(x, row.y(), row.width() - x + horizontalScrollBar()->value() + 10000, height),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, lines_[static_cast<std::size_t>(i)]);
    }
}

void TLogMemo::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    QScrollBar* bar = verticalScrollBar();
    // A view at the end stays there after the number of rows in view changes.
    const bool atEnd = bar->value() >= bar->maximum();
    UpdateScrollBars();
    if (atEnd)
        bar->setValue(bar->maximum());
}

void TLogMemo::mousePressEvent(QMouseEvent* event)
{
    if (lines_.empty() || event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const int line = LineAt(event->position().toPoint().y());
    // Shift extends from the existing anchor; otherwise a click starts a one-line selection.
    if (!(event->modifiers() & Qt::ShiftModifier) || anchor_ < 0)
        anchor_ = line;
    current_ = line;
    viewport()->update();
}

void TLogMemo::mouseMoveEvent(QMouseEvent* event)
{
    if (lines_.empty() || anchor_ < 0 || !(event->buttons() & Qt::LeftButton))
        return;
    current_ = LineAt(event->position().toPoint().y());
    viewport()->update();
}

void TLogMemo::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copy = menu.addAction(tr("&Copy"));
    QAction* all = menu.addAction(tr("Select &All"));
    copy->setEnabled(!lines_.empty());
    all->setEnabled(!lines_.empty());
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == copy)
        QApplication::clipboard()->setText(SelectedText());
    else if (chosen == all)
        SelectAll();
}

void TLogMemo::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    // Row height and character width both feed the scroll ranges.
    if (event->type() == QEvent::FontChange)
        UpdateScrollBars();
}
