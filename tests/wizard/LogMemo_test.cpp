// The log memo: lines in, the same lines out, the view at the end while it is there, and the
// selection that the context menu copies.
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "LogMemo.h"

TEST(LogMemo, HoldsEveryLineAsItCameAndFollowsTheEnd)
{
    TLogMemo memo;
    memo.setGeometry(0, 0, 300, 120);
    memo.show();
    EXPECT_EQ(memo.blockCount(), 0);
    EXPECT_EQ(memo.toPlainText(), "");
    // Line ends as a file gives them: LF, CR LF, an empty line, a line without an end.
    memo.appendPlainText("first\r\nsecond\n\nlast");
    memo.appendPlainText("appended");
    EXPECT_EQ(memo.blockCount(), 5);
    EXPECT_EQ(memo.toPlainText(), "first\nsecond\n\nlast\nappended");
    for (int i = 0; i < 1000; ++i)
        memo.appendPlainText(QString("Z:\\some\\folder\\file %1.bin").arg(i));
    QScrollBar* bar = memo.verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // Scrolled back, the view stays where the user put it.
    bar->setValue(10);
    memo.appendPlainText("more");
    EXPECT_EQ(bar->value(), 10);
    EXPECT_TRUE(memo.isReadOnly());
    memo.clear();
    EXPECT_EQ(memo.blockCount(), 0);
    EXPECT_EQ(bar->maximum(), 0);
}

TEST(LogMemo, ADragSelectsWholeLinesAndNothingSelectedCopiesAll)
{
    TLogMemo memo;
    memo.setGeometry(0, 0, 300, 200);
    memo.show();
    memo.appendPlainText("one\ntwo\nthree\nfour");
    EXPECT_EQ(memo.SelectedText(), "one\ntwo\nthree\nfour");
    const int line = memo.fontMetrics().height();
    QWidget* view = memo.viewport();
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(10, 4 + line + line / 2));
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 4 + 2 * line + line / 2), view->mapToGlobal(QPointF(10, 4 + 2 * line + line / 2)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    EXPECT_EQ(memo.SelectedText(), "two\nthree");
    memo.SelectAll();
    EXPECT_EQ(memo.SelectedText(), "one\ntwo\nthree\nfour");
}
