/*
 * Drives a bridge from a work thread while the test's own thread plays the window's and serves
 * events inside runOffThreadAndWait. The scripted prompt answers questions on that thread, and its
 * answer function is also where the tests look at the state in mid-run or disturb the event loop.
 * Results are compared only after the wait has returned, when the work has ended.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <thread>

#include "patchfetch/ui/engine_bridge.h"
#include "patchfetch/ui/off_thread.h"
#include "patchfetch/ui/tests/scripted_prompt.h"

namespace lh::patchfetch {
namespace {

// What the window's thread saw, in the order it saw it.
struct Screen {
  QStringList events;
  SpeedDisplay speed;
};

void watch(EngineBridge& bridge, Screen& screen) {
  // Without a context object a handler runs on the thread that emits: log lines on the work
  // thread, speed on the bridge's. The work is blocked during a question, so the answer function
  // can read both.
  QObject::connect(&bridge, &EngineBridge::logLineAdded, [&](const QString& line) { screen.events << "log " + line; });
  QObject::connect(&bridge, &EngineBridge::speedChanged, [&](const SpeedDisplay& speed) { screen.speed = speed; });
}

TEST(EngineBridge, ReportsFromATransferThreadArriveInOrderAndQuestionsWaitForTheirAnswer) {
  testing::ScriptedPrompt prompt;
  EngineBridge bridge(prompt);
  Screen screen;
  watch(bridge, screen);
  SpeedDisplay speedAtQuestion;
  QStringList eventsAtQuestion;
  prompt.answer = [&](const Message&) {
    eventsAtQuestion = screen.events;
    speedAtQuestion = screen.speed;
    return Answer::no;
  };
  Answer answer = Answer::ok;
  runOffThreadAndWait([&] {
    bridge.log_line_added("a.dll   成功下载!");
    bridge.speed_bar_changed(true, 0, 0);  // size not known yet: the bar keeps its range
    // These 40000 reports share at most one waiting update. The last one is delivered before the
    // question, so the snapshot must show 20000 however many were merged.
    for (int bytes = 1; bytes <= 20000; ++bytes) {
      bridge.speed_bar_changed(true, bytes, 20000);
      bridge.speed_label_changed(true, "当前下载速度:" + std::to_string(bytes));
    }
    bridge.log_line_added("b.dll   成功下载!");
    answer = bridge.ask({MessageId::confirm_cancel, "确认是否中断退出?", "", MessageIcon::question,
                         MessageButtons::yes_no});
    // A maximum of 0 changes only the visibility; position and maximum stay at 20000.
    bridge.speed_bar_changed(false, 0, 0);
    bridge.speed_label_changed(false, "");
    bridge.log_line_added("c.dll   成功下载!");
  });

  EXPECT_EQ(answer, Answer::no);
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_TRUE(prompt.asked[0].onWindowThread);
  EXPECT_EQ(eventsAtQuestion, QStringList({"log a.dll   成功下载!", "log b.dll   成功下载!"}));
  EXPECT_TRUE(speedAtQuestion.barVisible);
  EXPECT_EQ(speedAtQuestion.position, 20000);
  EXPECT_EQ(speedAtQuestion.maximum, 20000);
  EXPECT_EQ(speedAtQuestion.text, "当前下载速度:20000");
  EXPECT_EQ(screen.events.size(), 3);
  EXPECT_FALSE(screen.speed.barVisible);
  EXPECT_FALSE(screen.speed.labelVisible);
  EXPECT_EQ(screen.speed.maximum, 20000) << "a hidden bar keeps its last range";
}

TEST(OffThread, TheWaitOutlastsAQuitOfEveryEventLoopAndHandsBackWhatTheWorkThrew) {
  testing::ScriptedPrompt prompt;
  EngineBridge bridge(prompt);
  prompt.answer = [](const Message&) {
    QCoreApplication::exit(0);  // as when the last window closes
    return Answer::ok;
  };
  bool ended = false;
  runOffThreadAndWait([&] {
    bridge.ask({MessageId::offline, "在线升级失败", "提示", MessageIcon::warning, MessageButtons::ok});
    // Keeps the work going after the exit has ended the local event loop, so a wait that relied on
    // that loop alone would return with `ended` still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ended = true;
  });
  EXPECT_TRUE(ended);
  // Event loops still refuse to run here, so the exception also has to come back through the
  // fallback wait.
  EXPECT_THROW(runOffThreadAndWait([] { throw std::runtime_error("磁盘已满"); }), std::runtime_error);
  // Only the application's own loop lets event loops run again after an exit.
  QTimer::singleShot(0, [] { QCoreApplication::quit(); });
  QCoreApplication::exec();
}

}  // namespace
}  // namespace lh::patchfetch
