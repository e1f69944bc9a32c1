// Log memo: a read-only box of text lines that takes a hundred thousand lines as fast as they
// come, for pages that log every path they delete.
#pragma once
#include <QAbstractScrollArea>
#include <QString>
#include <vector>

// Holds its lines as they are and lays out only those in view, so that a line costs the same
// whether the box holds ten or a million (a text document costs several microseconds a line,
// more than deleting the file it names). Lines are not wrapped; the horizontal scroll bar
// reaches the longest. A click or a drag selects whole lines; the context menu copies them (or
// everything when nothing is selected) and selects all.
class TLogMemo : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TLogMemo(QWidget* parent = nullptr);

    // Appends the text as lines (split at line ends); the view follows the end while it is at
    // the end.
    void appendPlainText(const QString& text);
    void clear();
    QString toPlainText() const;
    int blockCount() const { return static_cast<int>(lines_.size()); }
    bool isReadOnly() const { return true; }
    // The selected lines, or all of them when none are selected.
    QString SelectedText() const;
    void SelectAll();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int LineHeight() const;
    int VisibleLines() const;
    int LineAt(int y) const;
    void UpdateScrollBars();

    std::vector<QString> lines_;
    int widestChars_ = 0;  // the longest line's length, for the horizontal range
    int anchor_ = -1;      // the selection: lines anchor_ to current_, both included
    int current_ = -1;
};
