#include "core/base/progress.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace kavro;
using namespace std::chrono_literals;

namespace {

struct Recorder {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::mutex mutex;
  std::vector<ProgressSnapshot> sent;
  std::shared_ptr<ProgressReporter> reporter;

  explicit Recorder(std::string task = "install") {
    reporter = ProgressReporter::create(
        std::move(task),
        [this](const ProgressSnapshot& s) {
          std::lock_guard lock(mutex);
          sent.push_back(s);
        },
        clock);
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return sent.size();
  }
};

}  // namespace

TEST(ProgressReporter, CreatingSendsNothingAndFirstTickIsImmediate) {
  Recorder r;
  EXPECT_EQ(r.count(), 0u);
  r.reporter->tick();
  ASSERT_EQ(r.count(), 1u);
  EXPECT_EQ(r.sent[0], (ProgressSnapshot{"install", "", "", 0, 0, 0, 0, false}));
}

TEST(ProgressReporter, TickThrottle) {
  // Each step: advance the clock, then one operation; whether it reached the sink.
  enum class Op { tick, emit, stage, finish };
  const struct Step {
    std::chrono::nanoseconds advance;
    Op op;
    bool sent;
  } steps[] = {
      {0ns, Op::tick, true},    {50ms, Op::tick, false},
      {69ms, Op::tick, false},  {119'999'999ns - 119ms, Op::tick, false},  // 119,999,999 ns after the last update
      {1ns, Op::tick, true},                                               // exactly 120 ms
      {1ms, Op::emit, true},                                               // emit ignores the window...
      {119ms, Op::tick, false},                                            // ...and restarts it
      {1ms, Op::tick, true},    {1ms, Op::stage, true},
      {60ms, Op::tick, false},  {60ms, Op::tick, true},
      {10ms, Op::finish, true},  // finish does not restart the window
      {1ms, Op::tick, false},   {109ms, Op::tick, true},
      {-5s, Op::tick, false},  // a clock reading before the last update counts as no time passed
  };
  Recorder r;
  std::size_t expected = 0;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const auto& step = steps[i];
    r.clock->advance(step.advance);
    switch (step.op) {
      case Op::tick: r.reporter->tick(); break;
      case Op::emit: r.reporter->emit("note"); break;
      case Op::stage: r.reporter->set_stage("assets", 1, 2); break;
      case Op::finish: r.reporter->finish("done"); break;
    }
    if (step.sent) ++expected;
    EXPECT_EQ(r.count(), expected) << "step " << i;
  }
}

TEST(ProgressReporter, SetStageResetsDoneCountersAndSetsTotals) {
  Recorder r;
  r.reporter->set_stage("libraries", 10, 5000);
  r.reporter->add_bytes(300);
  r.reporter->add_items(2);
  r.reporter->emit("halfway");
  r.reporter->set_stage("assets", 7, 900);
  ASSERT_EQ(r.count(), 3u);  // the ticks of the two adds fall inside the window
  EXPECT_EQ(r.sent[1], (ProgressSnapshot{"install", "libraries", "halfway", 300, 5000, 2, 10, false}));
  EXPECT_EQ(r.sent[2], (ProgressSnapshot{"install", "assets", "", 0, 900, 0, 7, false}));
}

TEST(ProgressReporter, NegativeDoneBytesShowAsZero) {
  Recorder r;
  r.reporter->set_stage("download", 1, 100);
  r.reporter->add_bytes(40);
  r.reporter->add_bytes(-70);  // a failed attempt takes back more than this stage added
  EXPECT_EQ(r.reporter->done_bytes.load(), -30);
  r.reporter->emit("retry");
  EXPECT_EQ(r.sent.back().done_bytes, 0u);
  r.reporter->add_bytes(50);
  EXPECT_EQ(r.reporter->snapshot("").done_bytes, 20u);
}

TEST(ProgressReporter, FinishCarriesFlagAndLaterUpdatesDoNot) {
  Recorder r;
  r.reporter->finish("all done");
  ASSERT_EQ(r.count(), 1u);
  EXPECT_TRUE(r.sent[0].finished);
  EXPECT_EQ(r.sent[0].message, "all done");
  r.reporter->emit("after");
  EXPECT_FALSE(r.sent[1].finished);
  EXPECT_FALSE(r.reporter->snapshot("x").finished);
}

TEST(ProgressReporter, SinkMayUseTheReporter) {
  auto clock = std::make_shared<ManualClock>();
  std::shared_ptr<ProgressReporter> reporter;
  std::vector<std::string> stages;
  reporter = ProgressReporter::create(
      "pack", [&](const ProgressSnapshot&) { stages.push_back(reporter->snapshot("").stage); }, clock);
  reporter->set_stage("overrides", 0, 0);
  reporter->tick();
  reporter->finish("");
  EXPECT_EQ(stages, (std::vector<std::string>{"overrides", "overrides"}));
}

TEST(ProgressReporter, SimultaneousTicksSendOneUpdate) {
  Recorder r;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) r.reporter->add_items(1);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(r.count(), 1u);
  EXPECT_EQ(r.reporter->done_items.load(), 16000u);
}

TEST(ProgressReporter, ReporterWithoutSinkIsHarmless) {
  auto reporter = ProgressReporter::create("official", nullptr, std::make_shared<ManualClock>());
  reporter->set_stage("x", 1, 1);
  reporter->tick();
  reporter->finish("done");
  EXPECT_EQ(reporter->snapshot("m").stage, "x");
}

TEST(ProgressSnapshotJson, CompactFormInKeyOrderWithEscapes) {
  const ProgressSnapshot s{"content:install", "Mods \"A\"\\B", "line\nnext\x01 Über", 5, 10, 1, 2, true};
  EXPECT_EQ(progress_snapshot_json(s),
            R"({"task":"content:install","stage":"Mods \"A\"\\B","message":"line\nnext\u0001 Über",)"
            R"("done_bytes":5,"total_bytes":10,"done_items":1,"total_items":2,"finished":true})");
  EXPECT_EQ(progress_snapshot_json(ProgressSnapshot{"t", "", "\xff", 0, 0, 0, 0, false}),
            "{\"task\":\"t\",\"stage\":\"\",\"message\":\"\xEF\xBF\xBD\",\"done_bytes\":0,\"total_bytes\":0,"
            "\"done_items\":0,\"total_items\":0,\"finished\":false}");
}
