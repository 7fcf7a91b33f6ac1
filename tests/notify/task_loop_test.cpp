// The task's rhythm: a look every 60 s, every 5 s while rows are held, the list asked at most
// once a minute unless notify_start wakes it; and one task however often it is started.

#include "notify_fixture.hpp"

namespace notifytest {
namespace {

class TaskLoop : public NotifyTest {
 protected:
  std::size_t asked() { return fake.requests_to(kList).size(); }
  // Lets the wait in progress run out and blocks until the task waits again.
  std::chrono::seconds tick(std::size_t next_wait) {
    test_clock->tick();
    return test_clock->nth_wait(next_wait);
  }
};

TEST_F(TaskLoop, AsksOnceAMinuteAndAtOnceWhenWoken) {
  list(nlohmann::json::array({row("n1", "2026-03-01T10:00:00Z")}));
  EXPECT_TRUE(notifier->start(rt));
  EXPECT_FALSE(notifier->start(rt));
  EXPECT_EQ(test_clock->nth_wait(1), 60s);
  EXPECT_EQ(asked(), 1u);
  EXPECT_EQ(tick(2), 60s);
  EXPECT_EQ(asked(), 2u);

  // A wake-up ends the wait at once and the look asks although no time has passed.
  notifier->wake();
  EXPECT_EQ(test_clock->nth_wait(3), 60s);
  EXPECT_EQ(asked(), 3u);
}

TEST_F(TaskLoop, WhileRowsAreHeldItLooksEveryFiveSecondsButAsksOnceAMinute) {
  stamped(nlohmann::json::array({row("n1", "2026-03-01T10:00:00Z")}));
  windows->set({true, true, false});
  list(nlohmann::json::array({row("n1", "2026-03-01T10:00:00Z"), row("h1", "2026-03-05T10:00:00Z")}));
  notifier->start(rt);
  EXPECT_EQ(test_clock->nth_wait(1), 5s);
  EXPECT_EQ(asked(), 2u);
  for (std::size_t i = 2; i <= 12; ++i) EXPECT_EQ(tick(i), 5s);
  EXPECT_EQ(asked(), 2u);  // 55 s since the last ask
  EXPECT_EQ(tick(13), 5s);
  EXPECT_EQ(asked(), 3u);  // 60 s

  // The exam window goes: the next look raises the held row and the task goes back to 60 s.
  windows->set({false, true, false});
  EXPECT_EQ(tick(14), 60s);
  EXPECT_EQ(toasts->notices().size(), 1u);
}

}  // namespace
}  // namespace notifytest
