#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <string>
#include <vector>

#include "VclTestSupport.h"
#include "platform/vcl/StdCtrls.h"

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
  QPlainTextEdit *Edit() const { return static_cast<QPlainTextEdit *>(memo->Widget()); }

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
  Application->ProcessMessages();
  EXPECT_EQ(Edit()->toPlainText().toStdString(), "Vers\xC3\xA3o DLL -> Falha");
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
  Application->ProcessMessages();
  Edit()->setFocus();
  QTest::keyClicks(Edit(), "xyz");
  QTest::keyClick(Edit(), Qt::Key_Backspace);
  QTest::keyClick(Edit(), Qt::Key_Delete);
  EXPECT_EQ(LinesOf(*memo->Lines), (std::vector<std::string>{"linha um", "linha dois"}));
  QTest::keyClick(Edit(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(Edit(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "linha um\nlinha dois");
}

TEST_F(MemoTest, TheViewFollowsNewLinesOnlyWhileShowingTheEnd) {
  for (int i = 0; i < 200; ++i) memo->Lines->Add("linha " + std::to_string(i));
  Application->ProcessMessages();
  QScrollBar *bar = Edit()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  bar->setValue(10);  // the user reads further up
  memo->Lines->Add("nova");
  Application->ProcessMessages();
  EXPECT_EQ(bar->value(), 10);
  bar->setValue(bar->maximum());
  memo->Lines->Add("outra");
  Application->ProcessMessages();
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(Edit()->document()->lastBlock().text().toStdString(), "outra");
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
  Application->ProcessMessages();
  memo->Lines->Add("dois");
  memo->Lines->Add("tr\xC3\xAAs\nquatro");
  EXPECT_EQ(memo->Lines->Count(), 4);
  EXPECT_EQ(memo->Lines->Strings(3), "quatro");
  EXPECT_EQ(memo->Lines->Text(), "um\ndois\ntr\xC3\xAAs\nquatro\n");
  EXPECT_EQ(Edit()->document()->blockCount(), 1);
  Application->ProcessMessages();
  EXPECT_EQ(Edit()->toPlainText().toStdString(), "um\ndois\ntr\xC3\xAAs\nquatro");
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

}  // namespace
}  // namespace vcl
