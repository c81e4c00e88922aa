/*
 * Checks the channel, once-cell and thread helpers by driving each one through a short scenario.
 * The channel tests push values through the sender and receiver from make_channel and check what
 * send, recv and recv_for report. The receiver sees the end only after every Sender copy is gone,
 * including the one make_channel returned, so each test replaces tx with a default Sender before
 * it waits for the end. The later tests check that OnceCell keeps its first value, that
 * spawn_detached gives a thread a large stack and that fatal ends the process with its message.
 */
#include "orvane/win/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "orvane/win/once_cell.hpp"
#include "orvane/win/thread.hpp"

namespace orvane {
namespace {

TEST(Channel, DeliversInOrderAndReportsWhenEverySenderIsGone) {
  auto [tx, rx] = make_channel<int>();
  {
    Sender<int> copy = tx;
    EXPECT_TRUE(copy.send(1));
    EXPECT_TRUE(tx.send(2));
  }
  // The copy is already out of scope, so replacing tx releases the last hold on the sending side.
  tx = Sender<int>();  // drop the last sender
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  // nullopt comes only after both queued values, so a disconnect does not discard items that were
  // already sent.
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, SenderLearnsWhenTheReceiverIsGone) {
  auto channel = make_channel<int>();
  Sender<int> tx = channel.sender;
  { Receiver<int> gone = std::move(channel.receiver); }
  EXPECT_FALSE(tx.send(1));
  EXPECT_FALSE(tx.connected());
}

TEST(Channel, ManyProducersLoseNothing) {
  auto [tx, rx] = make_channel<int>();
  constexpr int producers = 8, each = 2000;
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p)
    threads.emplace_back([s = tx] {
      for (int i = 0; i < each; ++i) s.send(i);
    });
  // Without dropping tx here, the loop below would never see the end, because recv would keep
  // waiting on this unused sender.
  tx = Sender<int>();
  long sum = 0, count = 0;
  while (auto v = rx.recv()) {
    sum += *v;
    ++count;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(count, producers * each);
  // Each producer sends 0..1999, whose sum is 2000*1999/2 = 1999000. Eight producers give
  // 15992000, computed in long.
  EXPECT_EQ(sum, long{producers} * each * (each - 1) / 2);
}

TEST(Channel, RecvForTellsTimeoutFromDisconnect) {
  auto [tx, rx] = make_channel<int>();
  RecvStatus status{};
  // While tx is alive an empty wait is a timeout. The same call after the drop below reports
  // disconnected.
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(10), &status), std::nullopt);
  EXPECT_EQ(status, RecvStatus::timeout);
  tx = Sender<int>();
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(10), &status), std::nullopt);
  EXPECT_EQ(status, RecvStatus::disconnected);
}

TEST(OnceCell, KeepsTheFirstValue) {
  OnceCell<int> cell;
  EXPECT_EQ(cell.get(), std::nullopt);
  EXPECT_TRUE(cell.set(1));
  EXPECT_FALSE(cell.set(2));
  EXPECT_EQ(cell.get(), 1);
}

TEST(Thread, DetachedThreadRunsWithItsOwnStack) {
  auto [tx, rx] = make_channel<int>();
  spawn_detached([s = tx] {
    volatile char big[1 << 20] = {};  // needs more than a small default stack
    // The array is zero-filled, so big[0] is 0 and the thread sends 7.
    s.send(big[0] + 7);
  });
  tx = Sender<int>();
  EXPECT_EQ(rx.recv(), 7);
}

TEST(Thread, FatalEndsTheProcessWithTheMessage) {
  EXPECT_EXIT(fatal("failed to spawn thread"), ::testing::ExitedWithCode(1),
              "failed to spawn thread");
}

#ifdef _WIN32
// A program of the GUI subsystem: while a title is set, the stop's text is also shown in a
// message box owned by no window, and the process ends once it is dismissed.
TEST(Thread, FatalShowsItsTextInABoxWhileTitled) {
  // Searches from another thread because fatal blocks on the box until it is dismissed. It gives
  // up after 30 seconds with "no box", so the test fails instead of hanging.
  auto box = std::async(std::launch::async, []() -> std::string {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    HWND found = nullptr;
    while (!(found = FindWindowW(L"#32770", L"Stop test"))) {
      if (std::chrono::steady_clock::now() >= deadline) return "no box";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    char text[256] = {};
    GetWindowTextA(GetDlgItem(found, 0xFFFF), text, sizeof text);
    // Appending " (owned)" makes the final comparison fail if the box has an owner window.
    std::string owner = GetWindow(found, GW_OWNER) ? " (owned)" : "";
    // The posted click dismisses the box, so the child process can exit with code 1.
    PostMessageW(found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return text + owner;
  });
  EXPECT_EXIT(
      {
        show_stops_titled("Stop test");
        fatal("a monitor");
      },
      ::testing::ExitedWithCode(1), "a monitor");
  // The box's static text must equal the message passed to fatal.
  EXPECT_EQ(box.get(), "a monitor");
}
#endif

}  // namespace
}  // namespace orvane
