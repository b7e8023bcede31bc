// The hour and informer timer driven pass by pass: the local wall time and
// the tick are inputs of each row, and each row says what the pass must
// ask for.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/nuv_jix_mngr_timers.h"
#include "foundation/nuv_ansi_unicode_converter.h"

namespace {

constexpr int64_t kDay = 20000;  // a day number since 1970 (in 2024)

// Milliseconds of local time since 1970. The int64_t day widens the product before it can overflow
// an int: At(kDay, 10, 7) is 28800607 minutes, or 1728036420000 ms. Callers also subtract from day
// 0, which gives negative times.
constexpr int64_t At(int64_t day, int h, int m, int s = 0, int ms = 0) {
  return ((day * 24 + h) * 60 + m) * 60000 + s * 1000 + ms;
}

// The units differ by field: interval in minutes, correction in milliseconds, guard in seconds.
// The cases below depend on this, for example a guard of 120 reaches back from 11:00 to 10:58.
TJIXHourSettings Hours(int32_t interval, bool debug = false, int32_t correction = 0,
                       int32_t guard = 120) {
  TJIXHourSettings h;
  h.Enabled = true;
  h.Interval = interval;
  h.Debug = debug;
  h.Correction = correction;
  h.GuardTime = guard;
  return h;
}

TJIXInformerWorkParams NoInformer() {
  return TJIXInformerWorkParams{};
}

// Rows are filled by position, so a new or moved member changes what existing rows mean. A row
// that leaves out Tick runs at tick 0, which keeps the informer clock still while the local time
// moves.
struct TPass {
  int64_t Local;
  // What the pass asks for: "" nothing, "informer", or the hour name.
  const char* Expect;
  TTickMs Tick = 0;
  int32_t Wake = 0;
  bool Barred = false;
};

// Reduces a step to one string a row can compare. Both requests at once is a failure in its own
// right; the check is non-fatal, so the hour name is still returned and compared.
std::string Outcome(const TJIXTimerStep& s) {
  if (s.Hour) {
    EXPECT_FALSE(s.Informer) << "an announcement and an informer in one pass";
    return UnicodeToUtf8(s.HourName);
  }
  return s.Informer ? "informer" : "";
}

// The timer keeps its state between passes and between calls, so the rows must stay in time order
// and a test may act on the timer between two calls. The pass number in a failure starts from 0
// again with each call.
void RunPasses(TJIXHourInformerTimer& timer, const std::vector<TPass>& passes) {
  for (size_t i = 0; i < passes.size(); ++i) {
    const TPass& p = passes[i];
    SCOPED_TRACE("pass " + std::to_string(i));
    EXPECT_EQ(Outcome(timer.Step(p.Tick, p.Local, p.Wake, p.Barred)), p.Expect);
  }
}

}  // namespace

// The late limit is 10 s: a slot first seen at 10:00:10.000 is announced, at 10:00:10.001 it is
// not. In the stall case the pass at 10:52 is 7 minutes into the 10:45 slot, so that one is silent
// too, and 11:00:02 is in time again.
TEST(HourTimer, AnnouncesEachSlotOnceWhenItBegins) {
  struct TCase {
    const char* Name;
    TJIXHourSettings Hours;
    // Local time at construction. The slot it falls in counts as already running, so most cases
    // start shortly before the slot they want to hear.
    int64_t Start;
    std::vector<TPass> Passes;
  };
  // An announcement is due at slot begin plus correction minus wake time: 2000 ms and 300 ms give
  // 10:00:01.700. With a correction of -1500 the first midnight is due at -1500 ms, and at -1501
  // the corrected time is -1 ms, which must count to the slot before; a division that truncates
  // toward zero would put it in slot 0. A barred pass does not use the slot up: refused at
  // 10:00:01 it still comes at 10:00:09, but 11:00:11 is past the limit.
  const std::vector<TCase> cases = {
      {"quarter hours",
       Hours(15),
       At(kDay, 10, 7),
       {{At(kDay, 10, 7), ""},
        {At(kDay, 10, 14, 59, 999), ""},
        {At(kDay, 10, 15), "10_15"},
        {At(kDay, 10, 15, 0, 100), ""},
        {At(kDay, 10, 29, 59), ""},
        {At(kDay, 10, 30, 0, 40), "10_30"},
        {At(kDay, 10, 45, 1), "10_45"},
        {At(kDay, 11, 0, 0, 5), "11_00"}}},
      {"debug names every slot after its hour",
       Hours(15, true),
       At(kDay, 10, 7),
       {{At(kDay, 10, 7), ""},
        {At(kDay, 10, 15), "10_00"},
        {At(kDay, 10, 30), "10_00"},
        {At(kDay, 11, 45), "11_00"}}},
      {"the slot running at the start is never announced",
       Hours(60),
       At(kDay, 10, 0),
       {{At(kDay, 10, 0, 0, 1), ""}, {At(kDay, 10, 30), ""}, {At(kDay, 11, 0), "11_00"}}},
      {"up to the late limit a slot is still announced",
       Hours(60),
       At(kDay, 9, 59),
       {{At(kDay, 9, 59), ""}, {At(kDay, 10, 0, 10, 0), "10_00"}}},
      {"past the late limit the slot stays silent, also later in it",
       Hours(60),
       At(kDay, 9, 59),
       {{At(kDay, 9, 59), ""},
        {At(kDay, 10, 0, 10, 1), ""},
        {At(kDay, 10, 0, 30), ""},
        {At(kDay, 11, 0), "11_00"}}},
      {"a stall over several slots announces none of them",
       Hours(15),
       At(kDay, 10, 1),
       {{At(kDay, 10, 1), ""}, {At(kDay, 10, 52), ""}, {At(kDay, 11, 0, 2), "11_00"}}},
      {"midnight begins the first slot of the next day",
       Hours(60),
       At(kDay, 23, 30),
       {{At(kDay, 23, 30), ""}, {At(kDay + 1, 0, 0, 1), "00_00"}, {At(kDay + 1, 1, 0), "01_00"}}},
      {"the same slot of another day is a new slot",
       Hours(60),
       At(kDay, 9, 59),
       {{At(kDay, 9, 59), ""}, {At(kDay, 10, 0, 5), "10_00"}, {At(kDay + 1, 10, 0, 5), "10_00"}}},
      {"two-hour slots",
       Hours(120),
       At(kDay, 9, 0),
       {{At(kDay, 9, 0), ""},
        {At(kDay, 10, 0), "10_00"},
        {At(kDay, 11, 0), ""},
        {At(kDay, 12, 0), "12_00"}}},
      {"the correction moves the announcement later",
       Hours(60, false, 2000),
       At(kDay, 9, 59),
       {{At(kDay, 9, 59), ""}, {At(kDay, 10, 0, 1, 999), ""}, {At(kDay, 10, 0, 2, 0), "10_00"}}},
      {"the CTCSS wake time moves it earlier",
       Hours(60, false, 2000),
       At(kDay, 9, 59),
       {{At(kDay, 9, 59), "", 0, 300},
        {At(kDay, 10, 0, 1, 699), "", 0, 300},
        {At(kDay, 10, 0, 1, 700), "10_00", 0, 300}}},
      {"a negative correction before midnight of the first day",
       Hours(60, false, -1500),
       At(0, 0, 0),
       {{At(0, 0, 0) - 60000, ""}, {At(0, 0, 0) - 1501, ""}, {At(0, 0, 0) - 1500, "00_00"}}},
      {"while barred nothing is due; the slot comes when allowed, within the limit",
       Hours(60),
       At(kDay, 9, 59),
       {{At(kDay, 9, 59), ""},
        {At(kDay, 10, 0, 1), "", 0, 0, true},
        {At(kDay, 10, 0, 9), "10_00"},
        {At(kDay, 10, 59), ""},
        {At(kDay, 11, 0, 1), "", 0, 0, true},
        {At(kDay, 11, 0, 11), ""}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh timer for each case, since the last slot seen would otherwise carry over into the
    // next one.
    TJIXHourInformerTimer timer(c.Hours, NoInformer(), 0, c.Start);
    RunPasses(timer, c.Passes);
  }
}

TEST(HourTimer, AStaleSlotIsLookedUpAgainWithoutAnAnnouncement) {
  // The wake time becomes 600 ms at 09:59:59.5: the corrected time is in the
  // 10:00 slot already. Looked up again, that slot counts as running.
  for (bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "marked stale" : "not marked");
    TJIXHourInformerTimer timer(Hours(60), NoInformer(), 0, At(kDay, 9, 50));
    RunPasses(timer, {{At(kDay, 9, 50), ""}});
    // The mark must come after the first pass has settled the 09:00 slot and before the wake time
    // jumps, because it decides how the next pass takes the new slot.
    if (stale) timer.MarkSlotStale();
    RunPasses(timer, {{At(kDay, 9, 59, 59, 500), stale ? "" : "10_00", 0, 600},
                      {At(kDay, 10, 30), "", 0, 600}});
  }
  // With the hour timer off, crossing 10:00 asks for nothing and no next slot is kept, which reads
  // as -1.
  TJIXHourInformerTimer disabled(TJIXHourSettings{}, NoInformer(), 0, At(kDay, 9, 50));
  RunPasses(disabled, {{At(kDay, 9, 50), ""}, {At(kDay, 10, 0), ""}});
  EXPECT_EQ(disabled.NextHourSlot(), -1);
}

TEST(InformerTimer, IntervalSilenceAndGuardTime) {
  TJIXInformerWorkParams every15;
  every15.Enabled = true;
  every15.Interval = 900000;
  TJIXInformerWorkParams silence;
  silence.SilenceEnabled = true;
  silence.SilenceInterval = 60000;
  silence.SilenceTime = 3000;
  // A 32-bit tick wraps 65536 ms after this start. The 900000 ms interval therefore ends beyond
  // the wrap, while the first silence of 60000 ms ends just before it and the second begins after
  // it.
  const TTickMs t0 = 0xFFFF0000u;  // the informer timers run across the wrap
  {
    SCOPED_TRACE("every interval from the start");
    TJIXHourInformerTimer timer(TJIXHourSettings{}, every15, t0, At(kDay, 10, 0));
    RunPasses(timer, {{At(kDay, 10, 0), "", t0 + 899999},
                      {At(kDay, 10, 15), "informer", t0 + 900000},
                      {At(kDay, 10, 20), "", t0 + 1200000},
                      {At(kDay, 10, 30), "informer", t0 + 1800000}});
  }
  {
    SCOPED_TRACE("after a silence; activity of the silence time restarts it, shorter does not");
    TJIXHourInformerTimer timer(TJIXHourSettings{}, silence, t0, At(kDay, 10, 0));
    // One millisecond short of SilenceTime, so the silence still counts from t0 and ends at t0 +
    // 60000.
    timer.NoteActivity(2999, t0 + 30000);
    RunPasses(timer, {{At(kDay, 10, 1), "informer", t0 + 60000}});
    // Long enough to restart the silence: it is due at t0 + 160000. Counted from the informer at
    // t0 + 60000 it would have come at t0 + 120000, and the pass at t0 + 159999 would not be
    // silent.
    timer.NoteActivity(3000, t0 + 100000);
    RunPasses(timer,
              {{At(kDay, 10, 2), "", t0 + 159999}, {At(kDay, 10, 3), "informer", t0 + 160000}});
  }
  {
    SCOPED_TRACE("within the guard time before the hour it waits, its timers restart");
    TJIXHourInformerTimer timer(Hours(60, false, 0, 120), every15, t0, At(kDay, 10, 40));
    // The interval runs out at t0 + 900000, 119.999 s before the hour, so the informer gives way.
    // The next one comes 900000 ms after the announcement at t0 + 1000000, not directly behind it.
    RunPasses(timer, {{At(kDay, 10, 40), "", t0},
                      {At(kDay, 10, 58, 0), "", t0 + 899999},
                      {At(kDay, 10, 58, 0, 1), "", t0 + 900000},
                      {At(kDay, 10, 59), "", t0 + 900001},
                      {At(kDay, 11, 0), "11_00", t0 + 1000000},
                      {At(kDay, 11, 10), "", t0 + 1899999},
                      {At(kDay, 11, 15), "informer", t0 + 1900000}});
  }
  {
    SCOPED_TRACE("just outside the guard time it starts");
    TJIXHourInformerTimer timer(Hours(60, false, 0, 120), every15, t0, At(kDay, 10, 40));
    // The same tick as above, but exactly 120 s before the hour: the edge itself is outside the
    // guard time.
    RunPasses(timer, {{At(kDay, 10, 40), "", t0}, {At(kDay, 10, 58, 0), "informer", t0 + 900000}});
  }
  {
    SCOPED_TRACE("barred passes keep it waiting");
    TJIXHourInformerTimer timer(TJIXHourSettings{}, every15, t0, At(kDay, 10, 0));
    // Unlike the guard time, a bar does not restart the interval; the informer due at t0 + 900000
    // comes with the first pass that is allowed.
    RunPasses(timer, {{At(kDay, 10, 15), "", t0 + 900000, 0, true},
                      {At(kDay, 10, 16), "informer", t0 + 960000}});
  }
}

namespace {

// A scripted directory whose content can change between calls. Listings needs at least one entry,
// since the index is capped at its size minus one; an empty directory is one entry without files.
struct TDir {
  std::vector<std::vector<AnsiString>> Listings;  // one per call; the last repeats
  size_t Calls = 0;
  TJIXHourInformerTimer::TFileLister Lister() {
    // The lister holds a pointer to this object, so the TDir must outlive it. Calls is counted
    // here and shared by every lister made from the same TDir.
    return [this](std::vector<AnsiString>& files) {
      files = Listings[std::min(Calls, Listings.size() - 1)];
      ++Calls;
    };
  }
};

// Makes n choices in a row, the tick moving on by 1000 ms each time. A refused choice becomes "-",
// so that it shows up in the compared list at its place.
std::vector<std::string> Choose(TJIXHourInformerTimer& timer, TDir& dir, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    UnicodeString chosen;
    if (!timer.ChooseInformerFile(dir.Lister(), static_cast<TTickMs>(1000 * i), chosen)) {
      out.push_back("-");
    } else {
      out.push_back(UnicodeToUtf8(chosen));
    }
  }
  return out;
}

// Enabled stays at its default because the tests call the file choice directly, without a timer
// pass. Mode 1 is the random one, 0 goes in order.
TJIXInformerWorkParams Mode(uint8_t mode) {
  TJIXInformerWorkParams p;
  p.Mode = mode;
  return p;
}

}  // namespace

TEST(InformerTimer, TheFileChoice) {
  using V = std::vector<std::string>;
  struct {
    const char* Name;
    uint8_t Mode;
    std::vector<AnsiString> Files;
    V Want;
  } const cases[] = {
      {"an empty directory plays nothing", 0, {}, {"-", "-"}},
      {"one file is played every time", 1, {"/i/a.wav"}, {"/i/a.wav", "/i/a.wav", "/i/a.wav"}},
      {"two files alternate",
       0,
       {"/i/a.wav", "/i/b.wav"},
       {"/i/a.wav", "/i/b.wav", "/i/a.wav", "/i/b.wav"}},
      {"random mode with three files goes in order",
       1,
       {"/i/a", "/i/b", "/i/c"},
       {"/i/a", "/i/b", "/i/c", "/i/a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TJIXHourInformerTimer timer(TJIXHourSettings{}, Mode(c.Mode), 0, At(kDay, 10, 0));
    TDir dir{{c.Files}};
    // The length of Want sets how many choices are made, so a longer expectation also tests
    // further repeats.
    EXPECT_EQ(Choose(timer, dir, static_cast<int>(c.Want.size())), c.Want);
  }
  {
    SCOPED_TRACE("random mode: never the same file twice in a row, every file in time");
    TJIXHourInformerTimer timer(TJIXHourSettings{}, Mode(1), 0, At(kDay, 10, 0));
    TDir dir{{{"/i/1", "/i/2", "/i/3", "/i/4", "/i/5"}}};
    const V got = Choose(timer, dir, 200);
    // Starts at 1 because each choice is compared with the one before it. Only neighbours must
    // differ; the set below then shows that none of the five files was left out over the 200
    // choices.
    for (size_t i = 1; i < got.size(); ++i) ASSERT_NE(got[i], got[i - 1]) << i;
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), 5u);
  }
  {
    SCOPED_TRACE("a choice that repeats the last file lists the directory again");
    TJIXHourInformerTimer timer(TJIXHourSettings{}, Mode(0), 0, At(kDay, 10, 0));
    // The first choice takes /i/a from the first listing. The second listing has /i/a in second
    // place, where the order has got to, so the choice would repeat; the third listing then gives
    // /i/x. That makes three calls for two choices.
    TDir dir{{{"/i/a", "/i/b"}, {"/i/x", "/i/a"}, {"/i/x", "/i/a"}}};
    EXPECT_EQ(Choose(timer, dir, 2), (V{"/i/a", "/i/x"}));
    EXPECT_EQ(dir.Calls, 3u);
  }
}
