#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <string>
#include <vector>

#include "VclTestSupport.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/qt/LogView.h"

namespace vcl {
namespace {

std::vector<std::string> LinesOf(const TStrings &s) {
  std::vector<std::string> out;
  for (int i = 0; i < s.Count(); ++i) out.push_back(s.Strings(i));
  return out;
}

class MemoTest : public test::VclTest {
 protected:
  void SetUp() override {
    VclTest::SetUp();
    form = new TForm(nullptr);
    form->ClientWidth = 400;
    form->ClientHeight = 200;
    memo = new TMemo(form);
    memo->Parent = form;
    memo->SetBounds(3, 8, 393, 186);
    memo->ReadOnly = true;
    memo->ScrollBars = ssVertical;
    form->Show();
  }
  void TearDown() override {
    delete form;
    VclTest::TearDown();
  }
  LogView *View() const { return static_cast<LogView *>(memo->Widget()); }
  // Lets the view take in the lines added so far, as the event loop does.
  void Settle() {
    Application->ProcessMessages();
    ASSERT_TRUE(QTest::qWaitFor([&] { return View()->ShownCount() == View()->Lines().Count(); }));
  }
  // The lines the view has taken in.
  std::string ShownText() const {
    std::string text;
    for (std::size_t i = 0; i < View()->ShownCount(); ++i)
      text += (i ? "\n" : "") + std::string(View()->Lines().Line(i));
    return text;
  }

  TForm *form = nullptr;
  TMemo *memo = nullptr;
};

TEST_F(MemoTest, LinesKeepEmptyLinesAndSplitLineBreaks) {
  EXPECT_EQ(memo->Lines->Count(), 0);
  EXPECT_EQ(memo->Lines->Add(""), 0);  // an empty first line is a line
  EXPECT_EQ(memo->Lines->Add("<09:15:40> - (Porta 3) - Ring..."), 1);
  EXPECT_EQ(memo->Lines->Add("a\r\nb"), 2);
  EXPECT_EQ(LinesOf(*memo->Lines),
            (std::vector<std::string>{"", "<09:15:40> - (Porta 3) - Ring...", "a", "b"}));
  EXPECT_EQ(memo->Lines->Text(), "\n<09:15:40> - (Porta 3) - Ring...\na\nb\n");
  EXPECT_EQ(memo->Lines->Strings(1), "<09:15:40> - (Porta 3) - Ring...");
  EXPECT_THROW(memo->Lines->Strings(4), EStringListError);
}

TEST_F(MemoTest, ClearingStartsTheLogAgain) {
  memo->Lines->Clear();  // an empty log stays empty
  EXPECT_EQ(memo->Lines->Count(), 0);
  memo->Lines->Add("um");
  memo->Lines->Add("dois");
  memo->Lines->Clear();
  EXPECT_EQ(memo->Lines->Count(), 0);
  EXPECT_EQ(memo->Lines->Add("Vers\xC3\xA3o DLL -> Falha"), 0);
  EXPECT_EQ(LinesOf(*memo->Lines), std::vector<std::string>{"Vers\xC3\xA3o DLL -> Falha"});
  Settle();
  EXPECT_EQ(ShownText(), "Vers\xC3\xA3o DLL -> Falha");
}

// Editing in the middle behaves as on a plain list of strings.
TEST_F(MemoTest, InsertAndDeleteAgreeWithAStringList) {
  struct Op {
    bool insert;
    int index;
    const char *text;
  };
  const std::vector<std::vector<Op>> cases = {
      {{false, 0, ""}},
      {{false, 1, ""}},
      {{false, 2, ""}},
      {{true, 0, "x"}},
      {{true, 1, "x"}},
      {{true, 3, "x"}},
      {{false, 0, ""}, {false, 0, ""}, {false, 0, ""}, {true, 0, "y"}},
      {{false, 2, ""}, {true, 2, "z"}, {false, 0, ""}},
  };
  for (const auto &ops : cases) {
    TStringList expected;
    memo->Lines->Clear();
    for (const char *s : {"a", "b", "c"}) {
      expected.Add(s);
      memo->Lines->Add(s);
    }
    for (const Op &op : ops) {
      if (op.insert) {
        expected.Insert(op.index, op.text);
        memo->Lines->Insert(op.index, op.text);
      } else {
        expected.Delete(op.index);
        memo->Lines->Delete(op.index);
      }
    }
    EXPECT_EQ(LinesOf(*memo->Lines), LinesOf(expected));
    EXPECT_EQ(memo->Lines->Text(), expected.Text());
  }
  EXPECT_THROW(memo->Lines->Delete(memo->Lines->Count()), EStringListError);
  EXPECT_THROW(memo->Lines->Insert(-1, "x"), EStringListError);
}

TEST_F(MemoTest, TheUserCanSelectAndCopyButNotEdit) {
  memo->Lines->Add("linha um");
  memo->Lines->Add("linha dois");
  Settle();
  View()->setFocus();
  QTest::keyClicks(View(), "xyz");
  QTest::keyClick(View(), Qt::Key_Backspace);
  QTest::keyClick(View(), Qt::Key_Delete);
  EXPECT_EQ(LinesOf(*memo->Lines), (std::vector<std::string>{"linha um", "linha dois"}));
  QTest::keyClick(View(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(View(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "linha um\nlinha dois");
}

TEST_F(MemoTest, TheViewFollowsNewLinesOnlyWhileShowingTheEnd) {
  for (int i = 0; i < 200; ++i) memo->Lines->Add("linha " + std::to_string(i));
  Settle();
  QScrollBar *bar = View()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  bar->setValue(10);  // the user reads further up
  memo->Lines->Add("nova");
  Settle();
  EXPECT_EQ(bar->value(), 10);
  bar->setValue(bar->maximum());
  memo->Lines->Add("outra");
  Settle();
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(View()->Lines().Line(View()->ShownCount() - 1), "outra");
}

TEST_F(MemoTest, NoLineLimit) {
  for (int i = 0; i < 20000; ++i) memo->Lines->Add(std::to_string(i));
  EXPECT_EQ(memo->Lines->Count(), 20000);
  EXPECT_EQ(memo->Lines->Strings(0), "0");
  EXPECT_EQ(memo->Lines->Strings(19999), "19999");
}

// Lines reach the view once control is back in the event loop; reading them never waits for that.
TEST_F(MemoTest, LinesOnTheirWayAreReadLikeTheOthers) {
  memo->Lines->Add("um");
  Settle();
  memo->Lines->Add("dois");
  memo->Lines->Add("tr\xC3\xAAs\nquatro");
  EXPECT_EQ(memo->Lines->Count(), 4);
  EXPECT_EQ(memo->Lines->Strings(3), "quatro");
  EXPECT_EQ(memo->Lines->Text(), "um\ndois\ntr\xC3\xAAs\nquatro\n");
  EXPECT_EQ(View()->ShownCount(), 1u);
  Settle();
  EXPECT_EQ(ShownText(), "um\ndois\ntr\xC3\xAAs\nquatro");
  memo->Lines->Add("cinco");
  delete form;  // with a line still on its way
  form = nullptr;
  Application->ProcessMessages();
}

TEST_F(MemoTest, TextReplacesTheLines) {
  memo->Text = "a\nb\n";
  EXPECT_EQ(LinesOf(*memo->Lines), (std::vector<std::string>{"a", "b"}));
  memo->Text = "";
  EXPECT_EQ(memo->Lines->Count(), 0);
  memo->Lines->Add("c");
  EXPECT_EQ(memo->Text.Get(), "c\n");
}

// The log of a long run: everything is selected and copied as the user sees it, a million lines and all;
// clearing leaves nothing to copy.
TEST_F(MemoTest, SelectAllCopiesAMillionLines) {
  std::string expected;
  for (int i = 0; i < 1000000; ++i) {
    const std::string line =
        "<09:15:40> - (Porta " + std::to_string(i % 60 + 1) + ") - Gravando.... " + std::to_string(i);
    memo->Lines->Add(line);
    expected += (i ? "\n" : "") + line;
  }
  Settle();
  QTest::mouseClick(View()->viewport(), Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_TRUE(View()->hasFocus());
  QTest::keyClick(View(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(View(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(QApplication::clipboard()->text().toStdString() == expected);
  QScrollBar *bar = View()->verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_GT(bar->maximum(), 999900);

  QApplication::clipboard()->setText("antes");
  memo->Lines->Clear();
  Settle();
  EXPECT_EQ(bar->maximum(), 0);
  QTest::keyClick(View(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "antes");
}

// Selecting with the mouse: a drag across lines, shift+click, a double click on a word, a drag beyond the
// last line.
TEST_F(MemoTest, TheMouseSelectsWhatItCrosses) {
  const std::vector<std::string> lines = {"alfa beta", "gama delta", "epsilon"};
  for (const auto &line : lines) memo->Lines->Add(line);
  Settle();
  const QFontMetrics metrics(View()->font());
  const auto at = [&](int line, int column) {
    const QString text = QString::fromStdString(lines[static_cast<std::size_t>(line)]);
    return QPoint(LogView::kMargin + metrics.horizontalAdvance(text.left(column)),
                  LogView::kMargin + line * metrics.lineSpacing() + metrics.lineSpacing() / 2);
  };
  enum Gesture { kDrag, kShiftClick, kDoubleClick };
  struct Case {
    Gesture gesture;
    QPoint from, to;
    const char *copied;
  };
  const std::vector<Case> cases = {
      {kDrag, at(0, 5), at(1, 4), "beta\ngama"},
      {kDrag, at(1, 4), at(0, 5), "beta\ngama"},  // backwards
      {kShiftClick, at(2, 0), at(2, 7), "epsilon"},
      {kDoubleClick, at(1, 7), {}, "delta"},
      {kDrag, at(0, 0), QPoint(100, View()->viewport()->height() - 2), "alfa beta\ngama delta\nepsilon"},
  };
  QWidget *port = View()->viewport();
  for (const Case &c : cases) {
    QApplication::clipboard()->setText("nada");
    QTest::mouseClick(port, Qt::LeftButton, {}, QPoint(1, 1));  // no selection
    switch (c.gesture) {
      case kDrag:
        QTest::mousePress(port, Qt::LeftButton, {}, c.from);
        QTest::mouseMove(port, c.to);
        QTest::mouseRelease(port, Qt::LeftButton, {}, c.to);
        break;
      case kShiftClick:
        QTest::mouseClick(port, Qt::LeftButton, {}, c.from);
        QTest::mouseClick(port, Qt::LeftButton, Qt::ShiftModifier, c.to);
        break;
      case kDoubleClick:
        QTest::mouseDClick(port, Qt::LeftButton, {}, c.from);
        break;
    }
    QTest::keyClick(View(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), c.copied) << c.copied;
  }
}

// Lines that arrive one event-loop turn after another reach the screen in at most about 30 repaints a
// second, and all of them do.
TEST_F(MemoTest, RepaintsAreFewWhileLinesPourIn) {
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject *, QEvent *e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  Settle();
  View()->viewport()->installEventFilter(&counter);
  QElapsedTimer clock;
  clock.start();
  int n = 0;
  while (clock.elapsed() < 300) {
    memo->Lines->Add("linha " + std::to_string(n++));
    QCoreApplication::processEvents();
  }
  const qint64 elapsed = clock.elapsed();
  Settle();
  QCoreApplication::processEvents();
  View()->viewport()->removeEventFilter(&counter);
  EXPECT_GE(counter.paints, 1);
  EXPECT_LE(counter.paints, elapsed / LogView::kRefreshMs + 3) << n << " lines";
  EXPECT_EQ(View()->ShownCount(), static_cast<std::size_t>(n));
}

// The view never wakes the process for lines on its own while lines keep coming: lines that come before
// it is due are taken in by the wake-up that brings lines after it is due, and without one they wait only
// a little longer.
TEST_F(MemoTest, EarlyLinesWaitForTheNextLinesOnceTheViewIsDue) {
  memo->Lines->Add("um");
  Settle();  // taken in now: the view is due again kRefreshMs later
  QElapsedTimer since;
  since.start();
  memo->Lines->Add("dois");
  QTest::qWait(LogView::kRefreshMs + LogView::kLateMs / 4);
  if (since.elapsed() < LogView::kRefreshMs + LogView::kLateMs / 2) {
    EXPECT_EQ(View()->ShownCount(), 1u);  // (a machine too busy to tell is not asked)
  }
  memo->Lines->Add("tr\xC3\xAAs");  // taken in by the turn of the loop that brought it, with "dois"
  EXPECT_TRUE(QTest::qWaitFor([&] { return View()->ShownCount() == 3u; }, LogView::kLateMs / 2));

  since.start();
  memo->Lines->Add("quatro");  // early, and no line follows
  ASSERT_TRUE(QTest::qWaitFor([&] { return View()->ShownCount() == 4u; }, 2000));
  EXPECT_GE(since.elapsed(), LogView::kRefreshMs - 5);
  EXPECT_EQ(ShownText(), "um\ndois\ntr\xC3\xAAs\nquatro");
}

// While lines come in (the view scrolled by moving what stays in view, new lines drawn alone, the scroll
// bar drawn when its handle moves), and while the user scrolls, the screen shows what a drawing of the
// whole view afresh shows.
TEST_F(MemoTest, TheScreenShowsWhatTheViewDrawnAfreshShows) {
  QWidget *view = View();
  const auto screen = [&] {
    QCoreApplication::processEvents();
    const QPoint at = view->mapTo(view->window(), QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(view->window()->winId(), at.x(), at.y(), view->width(), view->height())
        .toImage();
  };
  const auto afresh = [&] {
    view->repaint();
    return screen();
  };
  QScrollBar *bar = View()->verticalScrollBar();
  int n = 0;
  for (int turn = 0; turn < 24; ++turn) {
    // One to four lines a turn, some of them folded over two or three rows.
    for (int i = 0; i <= turn % 4; ++i, ++n)
      memo->Lines->Add("linha " + std::to_string(n) + " " +
                       std::string(static_cast<std::size_t>(n * 37 % 90), 'x'));
    if (turn == 14) bar->setValue(bar->value() - 3);  // the user reads further up, then comes back
    if (turn == 18) bar->setValue(bar->maximum());
    QTest::qWait(LogView::kRefreshMs + 5);
    const QImage shown = screen();
    ASSERT_FALSE(shown.isNull());
    ASSERT_TRUE(shown == afresh()) << "turn " << turn << ", " << n << " lines";
  }
  EXPECT_EQ(bar->value(), bar->maximum());
}

// A wrapped line takes as many rows as it needs, so fewer lines fit on a page; without wrapping a long
// line scrolls sideways instead.
TEST_F(MemoTest, WordWrapFoldsLongLines) {
  memo->ScrollBars = ssBoth;
  const std::string long_line(400, 'x');
  for (int i = 0; i < 100; ++i) memo->Lines->Add(i % 2 ? long_line : "curta");
  Settle();
  QScrollBar *bar = View()->verticalScrollBar();
  const int wrappedPage = bar->pageStep();
  EXPECT_EQ(View()->horizontalScrollBar()->maximum(), 0);
  memo->WordWrap = false;
  Settle();
  QCoreApplication::processEvents();
  EXPECT_LT(wrappedPage, bar->pageStep());
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_TRUE(View()->horizontalScrollBar()->isVisible());
  EXPECT_GT(View()->horizontalScrollBar()->maximum(), 0);
}

}  // namespace
}  // namespace vcl
