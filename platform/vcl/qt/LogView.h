// The view of a log (the memo's widget): a read-only list of lines that grows without limit. The lines
// are kept in a LineStore; only the lines on screen are laid out (and their layouts kept while they stay
// there), so a million lines cost their text and a few bytes each, and a new line costs the same at line
// one million as at line one.
//
// New lines reach the screen at most four times a second: appends only mark the view out of date,
// and the view catches up (scroll range, the scroll to the newest line when it showed the end, a
// repaint of what changed on screen) once control is back in the event loop and at least kRefreshMs after
// the last time. It catches up in the wake-up of the process that brings lines once it is due, so that it
// never wakes the process on its own while lines keep coming; lines that came before it was due and are
// followed by none wait at most kLateMs more. A paint of the whole view shows every line added before it.
// A scroll moves the pixels of the lines that stay in view and draws only those that come in.
//
// The vertical scroll bar counts lines: its value is the first line shown. The user selects with the
// mouse (drag, shift+click, double click for a word) or selects all (ctrl+A), and copies (ctrl+C,
// ctrl+Insert, the context menu); lines are joined by "\n" in the copy.
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <cstddef>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "platform/vcl/LineStore.h"

class QTextLayout;

namespace vcl {

class LogScrollBar;

class LogView final : public QAbstractScrollArea {
 public:
  static constexpr int kRefreshMs = 250;
  static constexpr int kLateMs = 100;
  static constexpr int kMargin = 4;  // around the text, in pixels

  explicit LogView(QWidget *parent = nullptr);
  ~LogView() override;

  const LineStore &Lines() const { return lines_; }
  // One line of text each (no line breaks).
  void Append(std::string_view line);
  void Insert(std::size_t index, std::string_view line);
  void Remove(std::size_t index);
  void Clear();

  // The lines the view has taken in so far (the others are on their way).
  std::size_t ShownCount() const { return shown_; }
  // Takes in every line now, as the next refresh would (scroll range, following the end).
  void CatchUp();

  void SetWordWrap(bool wrap);
  bool WordWrap() const { return wrap_; }

  void SelectAll();
  bool HasSelection() const { return anchor_ != cursor_; }
  // The selected text, lines joined by "\n".
  QString SelectedText() const;
  void Copy() const;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void changeEvent(QEvent *event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;

 private:
  // A place in the text: a line and a position in its UTF-16 text.
  struct Position {
    std::size_t line = 0;
    int column = 0;
    bool operator==(const Position &) const = default;
    bool operator<(const Position &o) const { return line < o.line || (line == o.line && column < o.column); }
  };
  struct Layout {
    std::unique_ptr<QTextLayout> layout;
    int height = 0;
  };

  void ScheduleRefresh();
  void Refresh();
  // Repaints from the given line (when on screen) to the bottom.
  void RepaintFrom(std::size_t line);
  // The height of the lines [from, to), counted up to limit.
  int HeightOf(std::size_t from, std::size_t to, int limit);
  // Brings the scroll bars in line with the lines shown; follows the end when the view showed it.
  void UpdateScrollRange(bool follow);
  void UpdateSidewaysRange();
  Layout &LayoutOf(std::size_t line);
  void ForgetLayouts();
  int TextWidth() const;
  int LineSpacing() const;
  std::size_t TopLine() const;
  Position PositionAt(QPoint point);
  void ClearSelection();
  void RepaintSoon();

  LogScrollBar *bar_ = nullptr;  // the vertical one, owned by the view
  LineStore lines_;
  std::size_t shown_ = 0;
  bool wrap_ = true;
  std::unordered_map<std::size_t, Layout> layouts_;
  int layoutWidth_ = -1;
  int widest_ = 0;  // the widest line laid out so far (for the horizontal scroll bar without wrap)
  QTimer refresh_;
  QElapsedTimer sinceRefresh_;
  bool painting_ = false;
  bool following_ = false;  // the scroll to the newest line after lines came in
  Position anchor_, cursor_;
  bool selecting_ = false;
};

}  // namespace vcl
