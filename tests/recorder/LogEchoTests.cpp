// The log's echo (the service mode's standard output): every line the log gets, as the log shows it.
#include <string>
#include <vector>

#include "recorder/MainWindow.h"
#include "tests/recorder/RecorderFixture.h"

namespace recordertest {
namespace {

using LogEchoTest = RecorderTest;

TEST_F(LogEchoTest, EveryLineOfTheLogIsEchoedWholeInOrderUntilTheEchoEnds) {
  std::vector<std::string> echoed;
  // The version lines, written while the window was created, come first.
  Form1->DefineEcoDoLog([&echoed](const std::string &line) { echoed.push_back(line); });
  Form1->Mensagem(3, "Ring...");
  Form1->Mensagem(0, "");
  const std::vector<std::string> before = LogLines();
  EXPECT_EQ(echoed, before);
  ASSERT_EQ(echoed.size(), 4u);
  EXPECT_EQ(echoed[2], Line(3, "Ring..."));

  Press(Form1->btnLimpar);  // clearing writes no line, in the log or in the echo
  Form1->Mensagem(2, " Ligação Entrante");
  ASSERT_EQ(echoed.size(), 5u);
  EXPECT_EQ(echoed.back(), Line(2, " Ligação Entrante"));
  EXPECT_EQ(LogLines(), std::vector<std::string>{echoed.back()});

  Form1->DefineEcoDoLog({});
  Form1->Mensagem(1, "Ring...");
  EXPECT_EQ(echoed.size(), 5u);
  EXPECT_EQ(LogLines().size(), 2u);
}

}  // namespace
}  // namespace recordertest
