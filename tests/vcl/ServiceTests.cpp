// A program run as a service: SIGTERM and SIGINT reach it as requests handled on the user-interface thread.
#include <signal.h>

#include <QCoreApplication>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "VclTestSupport.h"
#include "platform/vcl/Service.h"

namespace vcl {
namespace {

using test::VclTest;

class StopRequestTest : public VclTest {
 protected:
  // Turns the message loop until the handler has seen `count` requests or a generous deadline passes.
  void ProcessUntil(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.size() < count && errors.size() < count && std::chrono::steady_clock::now() < deadline) {
      Application->ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::vector<int> seen;
};

TEST_F(StopRequestTest, EachSignalRunsTheHandlerOnceFromTheMessageLoopAndTheProcessGoesOn) {
  OnStopRequest([this](int signal) { seen.push_back(signal); });
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_TRUE(seen.empty()) << "the handler ran inside the signal handler";
  ProcessUntil(1);
  EXPECT_EQ(seen, std::vector<int>{SIGTERM});

  // A signal from another thread, and two at once: each is one request, in the order received.
  std::thread([] { kill(getpid(), SIGINT); }).join();
  ASSERT_EQ(raise(SIGTERM), 0);
  ProcessUntil(3);
  EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGINT, SIGTERM}));

  Application->ProcessMessages();
  EXPECT_EQ(seen.size(), 3u) << "a request was delivered twice";
}

TEST_F(StopRequestTest, ALaterCallReplacesTheHandlerAndItsErrorsGoToTheReport) {
  RecordErrors();
  OnStopRequest([this](int signal) { seen.push_back(signal); });
  OnStopRequest([](int) { throw std::runtime_error("parada falhou"); });
  ASSERT_EQ(raise(SIGINT), 0);
  ProcessUntil(1);
  EXPECT_TRUE(seen.empty()) << "the first handler still runs";
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "parada falhou");
}

}  // namespace
}  // namespace vcl
