/*
 * Draws a growing list of text lines and lets the user scroll, select and copy them. New lines go
 * into lines_ at once, while shown_ counts those the scroll range and painting already know; a
 * single-shot timer, or a paint of the whole view, moves shown_ up to the full count. Painting,
 * hit testing and scroll arithmetic take line heights from one cache of layouts keyed by line
 * index, so a change of index, font or width has to empty it. Whether the view follows the end is
 * read from the scroll bar, which must happen before its range changes.
 */
#include "platform/vcl/qt/LogView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextLayout>
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

namespace vcl {

namespace {

QString ToQString(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Layouts kept beyond the lines on screen, before the farthest are forgotten.
constexpr std::size_t kKeptLayouts = 512;

}  // namespace

// The vertical scroll bar, which repaints only when what it shows changes: in a long log, the lines
// coming in change its range and value many times a second without moving the handle by a pixel. The
// changes that the view makes together (range, page and value) are weighed once they are all made.
class LogScrollBar final : public QScrollBar {
 public:
  using QScrollBar::QScrollBar;

  // Calls may nest; only the outermost EndChanges compares the bar with what was last painted and
  // asks for a repaint.
  void BeginChanges() { ++changing_; }
  void EndChanges() {
    if (--changing_ == 0 && Current() != shown_) update();
  }

 protected:
  void sliderChange(SliderChange change) override {
    // Only the base class's reaction, which repaints, is held back here. The slider has already
    // stored its new value or range, so reading it between BeginChanges and EndChanges gives
    // current numbers.
    if (changing_ > 0 && change != SliderOrientationChange) return;
    if (change != SliderOrientationChange && Current() == shown_) return;
    QScrollBar::sliderChange(change);
  }
  void paintEvent(QPaintEvent *event) override {
    // Recorded at paint time, so later comparisons are with what is really on screen and not with
    // an update still pending.
    shown_ = Current();
    QScrollBar::paintEvent(event);
  }

 private:
  // What the bar looks like, reduced to what can differ. The two flags matter because a style may
  // draw the arrows differently at the ends, even when the handle stays on the same pixels.
  struct Look {
    QRect handle;
    bool atStart = false, atEnd = false;
    bool operator==(const Look &) const = default;
  };
  Look Current() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            value() <= minimum(), value() >= maximum()};
  }

  int changing_ = 0;
  Look shown_;
};

LogView::LogView(QWidget *parent) : QAbstractScrollArea(parent) {
  bar_ = new LogScrollBar(Qt::Vertical, this);
  setVerticalScrollBar(bar_);
  // Opaque all through: a repaint of the log never repaints what lies under it.
  setAutoFillBackground(true);
  viewport()->setAutoFillBackground(true);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setCursor(Qt::IBeamCursor);
  verticalScrollBar()->setSingleStep(1);
  refresh_.setSingleShot(true);
  QObject::connect(&refresh_, &QTimer::timeout, this, [this] { Refresh(); });
  UpdateScrollRange(true);
}

LogView::~LogView() = default;

// ---- the lines

void LogView::Append(std::string_view line) {
  lines_.Append(line);
  ScheduleRefresh();
}

void LogView::Insert(std::size_t index, std::string_view line) {
  lines_.Insert(index, line);
  // Keeps shown_ on the same boundary between lines taken in and lines waiting. With shown_ at 10,
  // an insert at 3 makes it 11; an insert at 10 leaves it, and the line arrives with the next
  // refresh.
  if (index < shown_) ++shown_;
  // Layouts are keyed by index, so those from the insertion point on would now belong to other
  // lines. The selection holds indexes too and is dropped for the same reason.
  ForgetLayouts();
  ClearSelection();
  ScheduleRefresh();
  RepaintSoon();
}

void LogView::Remove(std::size_t index) {
  lines_.Remove(index);
  if (index < shown_) --shown_;
  ForgetLayouts();
  ClearSelection();
  ScheduleRefresh();
  RepaintSoon();
}

void LogView::Clear() {
  // The range is rebuilt right here, so a pending refresh has nothing left to do. shown_ must be
  // zero before UpdateScrollRange, which would otherwise measure lines that are gone.
  refresh_.stop();
  lines_.Clear();
  shown_ = 0;
  ForgetLayouts();
  widest_ = 0;
  anchor_ = cursor_ = Position{};
  selecting_ = false;
  UpdateScrollRange(true);
  RepaintSoon();
}

// ---- catching up

void LogView::ScheduleRefresh() {
  // A timer already set to 0 cannot fire any sooner. This keeps a burst of appends down to one
  // cheap test each.
  const bool soon = refresh_.isActive() && refresh_.interval() == 0;
  if (soon) return;
  // Before the first catch-up the clock is not valid; counting that as a full interval lets the
  // first line show without delay.
  const qint64 since = sinceRefresh_.isValid() ? sinceRefresh_.elapsed() : kRefreshMs;
  if (since >= kRefreshMs) {
    refresh_.start(0);  // in this wake-up, once control is back in the event loop
  } else if (!refresh_.isActive()) {
    // Example: 100 ms after the last catch-up the timer gets 250 - 100 + 100 = 250 ms, and so
    // would fire at 350. A line that comes at 260 ms takes the branch above and restarts it at 0.
    refresh_.start(static_cast<int>(kRefreshMs - since + kLateMs));
  }
}

void LogView::CatchUp() {
  refresh_.stop();
  if (shown_ == lines_.Count()) return;
  QScrollBar *bar = verticalScrollBar();
  // Must be read before shown_ and the range grow: afterwards the old value lies below the new
  // maximum and the view would seem to have left the end.
  const bool follow = bar->value() >= bar->maximum();
  shown_ = lines_.Count();
  // Tells scrollContentsBy, which setValue calls synchronously, that this scroll may shift pixels
  // instead of repainting the view.
  following_ = true;
  UpdateScrollRange(follow);
  following_ = false;
  sinceRefresh_.start();
}

void LogView::Refresh() {
  // CatchUp moves shown_, so the index of the first new line has to be saved first.
  const std::size_t before = shown_;
  CatchUp();  // a scroll to the newest line moves what is on screen (scrollContentsBy)
  RepaintFrom(before);
}

void LogView::RepaintFrom(std::size_t line) {
  if (painting_) return;
  const std::size_t top = TopLine();
  if (line < top) return RepaintSoon();
  const int height = viewport()->height();
  int y = kMargin;
  // Adds up heights from the top line to find where the given line starts. It stops at the bottom
  // edge, so a line below the view costs at most one screen of layouts and repaints nothing.
  for (std::size_t i = top; i < line && y < height; ++i) y += LayoutOf(i).height;
  if (y < height) viewport()->update(QRect(0, y, viewport()->width(), height - y));
}

int LogView::HeightOf(std::size_t from, std::size_t to, int limit) {
  int height = 0;
  for (std::size_t i = from; i < to && height < limit; ++i) height += LayoutOf(i).height;
  return height;
}

int LogView::LineSpacing() const {
  return std::max(1, QFontMetrics(font()).lineSpacing());
}

int LogView::TextWidth() const {
  // The -1 without wrap also serves LayoutOf as a width, so turning wrap on or off counts as a
  // change of width there.
  return wrap_ ? std::max(1, viewport()->width() - 2 * kMargin) : -1;
}

void LogView::UpdateScrollRange(bool follow) {
  QScrollBar *bar = verticalScrollBar();
  const int available = std::max(1, viewport()->height() - 2 * kMargin);
  std::size_t first = shown_;  // the first line of the last page
  if (!wrap_) {
    // Without wrap each line is one row high, so division is enough. A viewport 208 pixels high
    // leaves 200 inside the margins; with 16-pixel rows that is 12 lines, and 100 shown lines give
    // a maximum of 88.
    const auto perPage = static_cast<std::size_t>(std::max(1, available / LineSpacing()));
    first = shown_ > perPage ? shown_ - perPage : 0;
  } else {
    int height = 0;
    // Wrapped lines differ in height, so the last page is measured backwards from the end, which
    // lays out about one screen and not the whole log. With 100 pixels available and lines of 40,
    // two fit and the third stops the loop. The first < shown_ test takes the last line even when
    // it alone is taller than the view.
    while (first > 0) {
      const int h = LayoutOf(first - 1).height;
      if (height + h > available && first < shown_) break;
      height += h;
      --first;
    }
  }
  const auto maximum = static_cast<int>(std::min<std::size_t>(first, INT_MAX));
  bar_->BeginChanges();
  // The page step is the number of lines on the last page, and 1 for an empty log.
  bar->setPageStep(std::max(1, static_cast<int>(std::min<std::size_t>(shown_ - first, INT_MAX))));
  bar->setRange(0, maximum);
  if (follow) bar->setValue(maximum);
  bar_->EndChanges();

  UpdateSidewaysRange();
}

void LogView::UpdateSidewaysRange() {
  QScrollBar *across = horizontalScrollBar();
  across->setPageStep(std::max(1, viewport()->width()));
  across->setSingleStep(std::max(1, LineSpacing()));
  // Example: a widest line of 1000 pixels in a viewport of 600 gives 1000 + 8 - 600 = 408 pixels
  // to scroll.
  across->setRange(0, wrap_ ? 0 : std::max(0, widest_ + 2 * kMargin - viewport()->width()));
}

// Returns the cached layout of a line, building it on first use. The reference survives later
// insertions into the map, but not ForgetLayouts, a change of width or the trimming at the end of
// paintEvent.
LogView::Layout &LogView::LayoutOf(std::size_t line) {
  const int width = TextWidth();
  if (width != layoutWidth_) {
    layouts_.clear();
    layoutWidth_ = width;
  }
  auto it = layouts_.find(line);
  if (it != layouts_.end()) return it->second;

  Layout entry;
  entry.layout = std::make_unique<QTextLayout>(ToQString(lines_.Line(line)), font());
  QTextOption option;
  option.setWrapMode(wrap_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  entry.layout->setTextOption(option);
  entry.layout->setCacheEnabled(true);
  const int spacing = LineSpacing();
  int y = 0;
  entry.layout->beginLayout();
  for (QTextLine row = entry.layout->createLine(); row.isValid(); row = entry.layout->createLine()) {
    // Without wrap the row gets a width far beyond any usual line, and its natural width is
    // measured below instead.
    row.setLineWidth(wrap_ ? width : 1e7);
    row.setPosition(QPointF(0, y));
    y += spacing;
    widest_ = std::max(widest_, static_cast<int>(std::ceil(row.naturalTextWidth())));
  }
  entry.layout->endLayout();
  // A line takes at least one row of height, so loops that add up heights always advance.
  entry.height = std::max(y, spacing);
  return layouts_.emplace(line, std::move(entry)).first->second;
}

void LogView::ForgetLayouts() {
  layouts_.clear();
}

std::size_t LogView::TopLine() const {
  const int value = verticalScrollBar()->value();
  // The bar's value can exceed shown_ for a moment while lines are taken away; the clamp makes the
  // loops that start here simply find no line.
  return std::min(static_cast<std::size_t>(std::max(0, value)), shown_);
}

void LogView::SetWordWrap(bool wrap) {
  if (wrap == wrap_) return;
  QScrollBar *bar = verticalScrollBar();
  const bool follow = bar->value() >= bar->maximum();
  wrap_ = wrap;
  ForgetLayouts();
  UpdateScrollRange(follow);
  RepaintSoon();
}

void LogView::RepaintSoon() {
  if (!painting_) viewport()->update();
}

// ---- drawing

void LogView::paintEvent(QPaintEvent *event) {
  // While this is set, RepaintSoon, RepaintFrom and scrollContentsBy do nothing, so the CatchUp
  // below cannot ask for updates or shift pixels in the middle of a paint.
  painting_ = true;
  // A paint of the whole view shows every line added before it; one of a part draws what is there, as
  // the pixels around it do, and the next refresh brings the rest.
  const QRegion &region = event->region();
  if (region.rectCount() == 1 && region.boundingRect().contains(viewport()->rect())) {
    CatchUp();
  } else if (shown_ != lines_.Count()) {
    ScheduleRefresh();
  }
  QPainter painter(viewport());
  const QPalette &pal = palette();
  painter.setPen(pal.color(QPalette::Text));
  // The cursor may lie before the anchor after a backward drag, so the two are put in order first.
  const Position from = std::min(anchor_, cursor_), to = std::max(anchor_, cursor_);
  const bool selection = from != to;
  const int x = kMargin - horizontalScrollBar()->value();
  const int bottom = viewport()->height();
  // Read after CatchUp, which may have scrolled to a new top line.
  const std::size_t top = TopLine();
  const int widest = widest_;
  std::size_t line = top;
  for (int y = kMargin; line < shown_ && y < bottom; ++line) {
    Layout &entry = LayoutOf(line);
    // Lines above the damaged area are not drawn, but their layouts are still needed to know where
    // the next line starts.
    if (y + entry.height > event->rect().top()) {
      QList<QTextLayout::FormatRange> ranges;
      if (selection && line >= from.line && line <= to.line) {
        QTextLayout::FormatRange range;
        range.start = line == from.line ? from.column : 0;
        range.length =
            (line == to.line ? to.column : static_cast<int>(entry.layout->text().size())) - range.start;
        range.format.setBackground(pal.brush(QPalette::Highlight));
        range.format.setForeground(pal.brush(QPalette::HighlightedText));
        if (range.length > 0) ranges.append(range);
      }
      entry.layout->draw(&painter, QPointF(x, y), ranges);
    }
    y += entry.height;
  }
  if (widest_ != widest) UpdateSidewaysRange();  // a wider line came into view
  // Trimming waits until the loop has let go of its references. It keeps 128 lines on either side:
  // with top at 1000 and line at 1040, indexes 872 to 1168 stay.
  if (layouts_.size() > kKeptLayouts) {
    const std::size_t low = top > kKeptLayouts / 4 ? top - kKeptLayouts / 4 : 0,
                      high = line + kKeptLayouts / 4;
    std::erase_if(layouts_, [&](const auto &kv) { return kv.first < low || kv.first > high; });
  }
  painting_ = false;
}

void LogView::resizeEvent(QResizeEvent *event) {
  QScrollBar *bar = verticalScrollBar();
  // Sampled before the base class and the new range can change the answer. Layouts need no
  // clearing here, because LayoutOf notices a new wrap width by itself.
  const bool follow = bar->value() >= bar->maximum();
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollRange(follow);
}

void LogView::changeEvent(QEvent *event) {
  if (event->type() == QEvent::FontChange) {
    QScrollBar *bar = verticalScrollBar();
    const bool follow = bar->value() >= bar->maximum();
    // Cached layouts carry the old font and its row heights, and widest_ was measured with it, so
    // both must go before the range is worked out.
    ForgetLayouts();
    widest_ = 0;
    UpdateScrollRange(follow);
  }
  QAbstractScrollArea::changeEvent(event);
}

void LogView::scrollContentsBy(int dx, int dy) {
  // dy lines scrolled (up when above 0). When the view follows lines that came in, what stays in view
  // moves on the screen and only the lines that come into view are drawn. A paint under way draws
  // everything itself; any other scroll repaints the view.
  if (painting_) return;
  if (!following_) return RepaintSoon();
  const std::size_t top = TopLine();
  const int height = viewport()->height();
  if (dx != 0 || dy == 0 || (dy < 0 && static_cast<std::size_t>(-static_cast<long long>(dy)) > top))
    return RepaintSoon();
  const std::size_t before = dy < 0 ? top - static_cast<std::size_t>(-static_cast<long long>(dy))
                                    : top + static_cast<std::size_t>(dy);
  const int moved = HeightOf(std::min(top, before), std::max(top, before), height);
  // Nothing that was on screen stays in view, so there are no pixels worth moving.
  if (moved >= height - kMargin) return RepaintSoon();
  viewport()->scroll(0, dy < 0 ? -moved : moved, QRect(0, kMargin, viewport()->width(), height - kMargin));
}

// ---- selection and copy

void LogView::ClearSelection() {
  anchor_ = cursor_ = Position{};
  selecting_ = false;
}

void LogView::SelectAll() {
  // Lines still waiting are taken in first, so the selection ends on a line that is shown.
  CatchUp();
  if (lines_.Empty()) return;
  anchor_ = Position{};
  cursor_ = Position{lines_.Count() - 1, static_cast<int>(ToQString(lines_.Line(lines_.Count() - 1)).size())};
  RepaintSoon();
}

QString LogView::SelectedText() const {
  const Position from = std::min(anchor_, cursor_), to = std::max(anchor_, cursor_);
  if (from == to || lines_.Empty()) return {};
  const std::size_t last = std::min(to.line, lines_.Count() - 1);
  std::size_t bytes = 0;
  // One extra byte per line leaves room for the line breaks, so the string is allocated once.
  for (std::size_t i = from.line; i <= last; ++i) bytes += lines_.Line(i).size() + 1;
  std::string text;
  text.reserve(bytes);
  for (std::size_t i = from.line; i <= last; ++i) {
    const std::string_view line = lines_.Line(i);
    if (i == from.line || i == to.line) {
      // The ends of the selection are places in the UTF-16 text.
      const QString whole = ToQString(line);
      const int start = i == from.line ? std::min(from.column, static_cast<int>(whole.size())) : 0;
      const int end =
          i == to.line ? std::min(to.column, static_cast<int>(whole.size())) : static_cast<int>(whole.size());
      text += whole.mid(start, std::max(0, end - start)).toStdString();
    } else {
      text += line;
    }
    if (i != last) text += '\n';
  }
  return ToQString(text);
}

void LogView::Copy() const {
  const QString text = SelectedText();
  // With nothing selected the clipboard keeps what it had.
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

LogView::Position LogView::PositionAt(QPoint point) {
  if (shown_ == 0) return {};
  const int x = point.x() - kMargin + horizontalScrollBar()->value();
  const int spacing = LineSpacing();
  const int bottom = viewport()->height() + spacing;
  int y = kMargin;
  for (std::size_t line = TopLine(); line < shown_; ++line) {
    Layout &entry = LayoutOf(line);
    // Stops at the line under the point, at the last line, or once past the bottom edge. A point
    // far below the view therefore gives a nearby line without laying out the rest of the log.
    if (point.y() < y + entry.height || line + 1 == shown_ || y + entry.height > bottom) {
      const int rows = entry.layout->lineCount();
      // With the line starting at y 20 and rows of 16, a point at y 50 gives 30 / 16 = 1, the
      // second row. Points above or below the line are clamped to its first or last row.
      const int row = std::clamp((point.y() - y) / spacing, 0, std::max(0, rows - 1));
      if (rows == 0) return {line, 0};
      return {line, entry.layout->lineAt(row).xToCursor(x)};
    }
    y += entry.height;
  }
  return {shown_ - 1, 0};
}

void LogView::keyPressEvent(QKeyEvent *event) {
  QScrollBar *bar = verticalScrollBar();
  if (event->matches(QKeySequence::SelectAll)) {
    SelectAll();
  } else if (event->matches(QKeySequence::Copy) ||
             (event->key() == Qt::Key_Insert && event->modifiers() == Qt::ControlModifier)) {
    Copy();
  } else if (event->matches(QKeySequence::MoveToStartOfDocument)) {
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
  } else if (event->matches(QKeySequence::MoveToEndOfDocument)) {
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
  } else {
    QAbstractScrollArea::keyPressEvent(event);  // scrolling by line and page; the rest goes on
  }
}

void LogView::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) return;
  const Position at = PositionAt(event->position().toPoint());
  // With Shift the old anchor stays, so the selection stretches from there to the click.
  if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = at;
  cursor_ = at;
  selecting_ = true;
  RepaintSoon();
}

void LogView::mouseMoveEvent(QMouseEvent *event) {
  if (!selecting_ || !(event->buttons() & Qt::LeftButton)) return;
  const QPoint point = event->position().toPoint();
  QScrollBar *bar = verticalScrollBar();
  // Each move outside the view scrolls one line. This comes before PositionAt, so the cursor is
  // found against the new top line.
  if (point.y() < 0) bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
  if (point.y() > viewport()->height()) bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  cursor_ = PositionAt(point);
  RepaintSoon();
}

void LogView::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton || !selecting_) return;
  selecting_ = false;
  QClipboard *clipboard = QGuiApplication::clipboard();
  // The separate mouse selection exists only on some platforms, such as X11; the ordinary
  // clipboard is left alone here.
  if (HasSelection() && clipboard->supportsSelection())
    clipboard->setText(SelectedText(), QClipboard::Selection);
}

void LogView::mouseDoubleClickEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton || shown_ == 0) return;
  const Position at = PositionAt(event->position().toPoint());
  const QString text = ToQString(lines_.Line(at.line));
  // False outside the text, which is what stops both loops below at its ends. In "err: disk01
  // full" a click at column 7 gives 5 to 11; between two characters that are not letters or digits
  // the selection is empty.
  const auto word = [&](int i) { return i >= 0 && i < text.size() && text[i].isLetterOrNumber(); };
  int start = at.column, end = at.column;
  while (word(start - 1)) --start;
  while (word(end)) ++end;
  anchor_ = Position{at.line, start};
  cursor_ = Position{at.line, end};
  // Moves with the button still held after the double click then leave the word selected.
  selecting_ = false;
  RepaintSoon();
}

void LogView::contextMenuEvent(QContextMenuEvent *event) {
  QMenu menu(this);
  QAction *copy =
      menu.addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy") + QLatin1Char('\t') +
                     QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText));
  copy->setEnabled(HasSelection());
  QObject::connect(copy, &QAction::triggered, this, [this] { Copy(); });
  QAction *all =
      menu.addAction(QCoreApplication::translate("QWidgetTextControl", "Select All") + QLatin1Char('\t') +
                     QKeySequence(QKeySequence::SelectAll).toString(QKeySequence::NativeText));
  all->setEnabled(!lines_.Empty());
  QObject::connect(all, &QAction::triggered, this, [this] { SelectAll(); });
  menu.exec(event->globalPos());
}

}  // namespace vcl
