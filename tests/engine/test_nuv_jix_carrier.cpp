// The carrier detector driven by tables: one row per capture status (the
// tick, the raw carrier, the radio switch) or per event that arms the
// detector (hold-off, rejection), with the edges, the capture request and
// the carrier state each row must produce.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/nuv_jix_carrier.h"

namespace {

// CHECK and IGNORE go through Evaluate and have their outcome compared; the other rows call one
// method of the detector that returns nothing the table looks at, so their effect shows only in
// the carrier state and in the rows that follow.
enum class TOp {
  CHECK,       // a capture status: At, Cos, Radio
  IGNORE,      // a capture status while the input is ignored
  HOLD_OWN,    // own transmission or control sound ended at At
  HOLD_PLAY,   // playback ended at At
  CLEAR_HOLD,  // an incoming transmission began
  REJECT,      // the server refused the request at At
  WITHDRAW,    // the active capture of the last check could not start
};

// Rows are filled by position, so a new field belongs at the end with a default, as Radio has. On
// rows other than CHECK and IGNORE, Cos, Expect and Radio are not used, and CLEAR_HOLD and
// WITHDRAW use At only in the failure trace.
struct TRow {
  TOp Op;
  TTickMs At;
  bool Cos;
  // What a CHECK or IGNORE row gives: "held" (not admitted, COS not read),
  // else the words "active", "back", "on", "off" in that order, or "".
  const char* Expect;
  // Compared after every row, the arming ones included: it tells an event that drops the carrier
  // at once from one that takes effect at the next status.
  bool CarrierAfter;
  bool Radio = true;
};

struct TCase {
  const char* Name;
  TJIXCarrierSettings Settings;
  std::vector<TRow> Rows;
};

// Turns a step into one string so that a row compares everything at once: an edge the row does not
// name fails the test too. A capture request for ACTIVE together with the carrier edge gives
// "active on"; a step that was checked but changed nothing gives "".
std::string Outcome(const TJIXCarrierStep& s) {
  if (!s.Checked) return "held";
  std::string out;
  auto add = [&](const char* w) { out += out.empty() ? w : std::string(" ") + w; };
  if (s.Capture == TJIXCaptureRequest::ACTIVE) add("active");
  if (s.Capture == TJIXCaptureRequest::BACK) add("back");
  if (s.CarrierOn) add("on");
  if (s.CarrierOff) add("off");
  return out;
}

// One detector lives through all rows of a case, so each row depends on those before it, and
// inserting or moving one changes what the later ones must give. Every case starts with a fresh
// detector.
void RunCase(const TCase& c) {
  SCOPED_TRACE(c.Name);
  TJIXCarrierDetector det(c.Settings);
  for (size_t i = 0; i < c.Rows.size(); ++i) {
    const TRow& r = c.Rows[i];
    SCOPED_TRACE("row " + std::to_string(i) + " at " + std::to_string(r.At));
    int reads = 0;
    // The input is handed over as a callback, so the count shows whether Evaluate asked for it:
    // once in a checked step, not at all in a held one.
    auto read = [&] {
      ++reads;
      return r.Cos;
    };
    switch (r.Op) {
      case TOp::CHECK:
      case TOp::IGNORE: {
        const TJIXCarrierStep s = det.Evaluate(r.At, r.Radio, r.Op == TOp::IGNORE, read);
        EXPECT_EQ(Outcome(s), r.Expect);
        EXPECT_EQ(reads, s.Checked ? 1 : 0) << "the input is read only when it is looked at";
        break;
      }
      case TOp::HOLD_OWN:
        det.HoldOffAfterOwnTx(r.At);
        break;
      case TOp::HOLD_PLAY:
        det.HoldOffAfterPlayback(r.At);
        break;
      case TOp::CLEAR_HOLD:
        det.ClearHoldOff();
        break;
      case TOp::REJECT:
        det.TxRejected(r.At);
        break;
      case TOp::WITHDRAW:
        det.WithdrawCatch();
        break;
    }
    EXPECT_EQ(det.CarrierOn(), r.CarrierAfter);
  }
}

// Sets only the debounce times; the settling and reset settings keep their defaults unless a test
// fills them in afterwards.
TJIXCarrierSettings Times(int32_t catchMs, int32_t lostMs) {
  TJIXCarrierSettings s;
  s.CatchTime = catchMs;
  s.LostTime = lostMs;
  return s;
}

constexpr TOp C = TOp::CHECK;

}  // namespace

// The capture is requested as soon as the raw carrier appears, the "on" edge follows after the
// catch time: with 200 ms and a start at 1000, 1199 gives nothing and 1200 gives "on". An
// interruption restarts the count, so a carrier back at 150 is caught at 350. The lost time works
// alike: the return at 1200 cancels the drop of 1000, and the one of 1500 ends the carrier at
// 1800. In the wrap case 0xFFFFFF00 + 500 is 0xF4, so the catch completes past zero.
TEST(CarrierDetector, DebounceByCatchAndLostTimes) {
  const std::vector<TCase> cases = {
      {"catch and lost 0 follow the input at once",
       Times(0, 0),
       {{C, 0, false, "", false},
        {C, 40, true, "active on", true},
        {C, 80, true, "", true},
        {C, 120, false, "off", false},
        {C, 160, false, "", false}}},
      {"the catch time must pass with the carrier present",
       Times(200, 0),
       {{C, 1000, true, "active", false},
        {C, 1100, true, "", false},
        {C, 1199, true, "", false},
        {C, 1200, true, "on", true},
        {C, 1240, true, "", true},
        {C, 1300, false, "off", false}}},
      {"a blip shorter than the catch time raises nothing and sends the capture back",
       Times(200, 0),
       {{C, 0, true, "active", false},
        {C, 100, false, "back", false},
        {C, 150, true, "active", false},
        {C, 349, true, "", false},
        {C, 350, true, "on", true}}},
      {"the lost time must pass without the carrier; its return cancels the drop",
       Times(0, 300),
       {{C, 0, true, "active on", true},
        {C, 1000, false, "", true},
        {C, 1200, true, "", true},
        {C, 1400, true, "", true},
        {C, 1500, false, "", true},
        {C, 1799, false, "", true},
        {C, 1800, false, "off", false},
        {C, 1840, false, "", false}}},
      {"a gap shorter than the lost time keeps the carrier without a new capture request",
       Times(100, 300),
       {{C, 0, true, "active", false},
        {C, 100, true, "on", true},
        {C, 500, false, "", true},
        {C, 700, true, "", true},
        {C, 1100, true, "", true}}},
      {"without the radio interface both times count as 0",
       Times(500, 500),
       {{C, 0, true, "active on", true, false}, {C, 40, false, "off", false, false}}},
      {"the timers run across the wrap of the tick",
       Times(500, 500),
       {{C, 0xFFFFFF00u, true, "active", false},
        {C, 0xFFFFFF00u + 499, true, "", false},
        {C, 0xFFFFFF00u + 500, true, "on", true},
        {C, 0x00000100u, false, "", true},
        {C, 0x00000100u + 499, false, "", true},
        {C, 0x00000100u + 500, false, "off", false}}},
  };
  for (const TCase& c : cases) RunCase(c);
}

// A hold-off armed at 1000 ends exactly at its limit: 2999 is held and 3000 is admitted. Arming
// leaves the carrier state alone; the next held status clears it, and reports no "off". With the
// radio off the input is read despite the hold-off, which still holds at 2000 once the radio is
// back. Own audio at 500 replaces the hold-off of 0, so the end moves from 700 to 2500.
TEST(CarrierDetector, HoldOffAfterOwnAudioAndIgnoredInput) {
  TJIXCarrierSettings s = Times(0, 0);
  // SettlingTimeIn is the hold-off after an own transmission, SettlingTime the one after playback;
  // the values differ so that a mix-up fails.
  s.SettlingTimeIn = 2000;
  s.SettlingTime = 700;
  const std::vector<TCase> cases = {
      {"after an own transmission a carrier within the settling time raises nothing",
       s,
       {{TOp::HOLD_OWN, 1000, false, "", false},
        {C, 1040, true, "held", false},
        {C, 2999, true, "held", false},
        {C, 3000, true, "active on", true}}},
      {"after playback the shorter settling time applies",
       s,
       {{TOp::HOLD_PLAY, 1000, false, "", false},
        {C, 1699, true, "held", false},
        {C, 1700, true, "active on", true}}},
      {"a hold-off resets a running carrier without an off edge",
       s,
       {{C, 0, true, "active on", true},
        {TOp::HOLD_PLAY, 100, false, "", true},
        {C, 140, true, "held", false},
        {C, 800, true, "active on", true}}},
      {"an expired hold-off is disarmed and does not come back",
       s,
       {{TOp::HOLD_PLAY, 0, false, "", false},
        {C, 700, false, "", false},
        {C, 0xFFFFFF00u, true, "active on", true},
        // 100 ms past the wrap: inside the old window, were it still armed
        {C, 0x00000064u, true, "", true}}},
      {"without the radio interface the hold-off waits, armed, until it is enabled",
       s,
       {{TOp::HOLD_OWN, 1000, false, "", false},
        {C, 1500, false, "", false, false},
        {C, 2000, true, "held", false},
        {C, 3000, true, "active on", true}}},
      {"an incoming transmission clears the hold-off",
       s,
       {{TOp::HOLD_OWN, 1000, false, "", false},
        {TOp::CLEAR_HOLD, 1100, false, "", false},
        {C, 1140, true, "active on", true}}},
      {"an ignored input resets the detector; the carrier is caught anew after",
       Times(200, 0),
       {{C, 0, true, "active", false},
        {C, 200, true, "on", true},
        {TOp::IGNORE, 240, true, "held", false},
        {C, 280, true, "active", false},
        {C, 480, true, "on", true}}},
      {"the hold-off starts again from the latest own audio",
       s,
       {{TOp::HOLD_PLAY, 0, false, "", false},
        {TOp::HOLD_OWN, 500, false, "", false},
        {C, 1000, true, "held", false},
        {C, 2499, true, "held", false},
        {C, 2500, true, "active on", true}}},
  };
  for (const TCase& c : cases) RunCase(c);
}

// With a delay the refusal keeps the carrier on and repeats only the "on" edge, with no "off" and
// no new capture request: refused at 1000, raised again at 1500. A drop at 1200 cancels that, so
// nothing extra comes at 2000. With delay 0 the carrier falls within the refusal itself, and the
// next status starts a whole catch: 1040 plus 200 gives "on" at 1240.
TEST(CarrierDetector, ResetOnRejection) {
  TJIXCarrierSettings delayed = Times(0, 0);
  delayed.ResetOnReject = true;
  delayed.ResetDelay = 500;
  TJIXCarrierSettings atOnce = Times(200, 0);
  atOnce.ResetOnReject = true;
  atOnce.ResetDelay = 0;
  // Copied with the 500 ms delay still set, so the switch alone decides this case.
  TJIXCarrierSettings off = delayed;
  off.ResetOnReject = false;
  const std::vector<TCase> cases = {
      {"with a delay a carrier that stays on is caught again after it",
       delayed,
       {{C, 0, true, "active on", true},
        {TOp::REJECT, 1000, false, "", true},
        {C, 1499, true, "", true},
        {C, 1500, true, "on", true},
        {C, 2500, true, "", true}}},
      {"the re-trigger does not look at the input; the drop is seen one status later",
       delayed,
       {{C, 0, true, "active on", true},
        {TOp::REJECT, 1000, false, "", true},
        {C, 1600, false, "on", true},
        {C, 1640, false, "off", false}}},
      {"a carrier that drops before the delay ends the refusal",
       delayed,
       {{C, 0, true, "active on", true},
        {TOp::REJECT, 1000, false, "", true},
        {C, 1200, false, "off", false},
        {C, 1300, true, "active on", true},
        {C, 2000, true, "", true}}},
      {"with delay 0 the detector is reset and the catch time runs again",
       atOnce,
       {{C, 0, true, "active", false},
        {C, 200, true, "on", true},
        {TOp::REJECT, 1000, false, "", false},
        {C, 1040, true, "active", false},
        {C, 1240, true, "on", true}}},
      {"without the switch a refusal changes nothing",
       off,
       {{C, 0, true, "active on", true},
        {TOp::REJECT, 1000, false, "", true},
        {C, 5000, true, "", true}}},
  };
  for (const TCase& c : cases) RunCase(c);
}

// Withdrawing clears the carrier but not the remembered raw input, so a steady carrier makes no
// new edge and a capture that cannot start is not requested at every status. The raw drop still
// gives "back" although the carrier is already off. Only a catch made by the latest check can be
// withdrawn: after the quiet check at 40 the carrier stays on.
TEST(CarrierDetector, ACatchWhoseCaptureCouldNotStartIsTakenBack) {
  RunCase({"the raw carrier stays stored: no retry until the input changes",
           Times(0, 0),
           {{C, 0, true, "active on", true},
            {TOp::WITHDRAW, 0, false, "", false},
            {C, 40, true, "", false},
            {C, 80, false, "back", false},
            {C, 120, true, "active on", true}}});
  RunCase({"a pending catch is taken back too",
           Times(300, 0),
           {{C, 0, true, "active", false},
            {TOp::WITHDRAW, 0, false, "", false},
            {C, 400, true, "", false}}});
  RunCase({"nothing to take back after a check without a new catch",
           Times(0, 0),
           {{C, 0, true, "active on", true},
            {C, 40, true, "", true},
            {TOp::WITHDRAW, 40, false, "", true}}});
}

TEST(CarrierDetector, CourtesyDelayCountsFromTheRawDrop) {
  // The lost time of 1000 ms keeps the carrier on after the raw drop, so a wait counted from the
  // "off" edge would give other numbers.
  TJIXCarrierDetector det(Times(0, 1000));
  det.Check(true, 0, true);
  det.Check(false, 0xFFFFFF00u, true);  // the raw drop, the carrier is still on
  EXPECT_TRUE(det.CarrierOn());
  struct {
    TTickMs Now;
    int32_t Delay;
    uint32_t Wait;
  } const rows[] = {
      {0xFFFFFF00u, 500, 500},     {0xFFFFFF00u + 200, 500, 300}, {0x00000010u, 500, 228},
      {0xFFFFFF00u + 500, 500, 0}, {0x00001000u, 2000, 0},        {0xFFFFFF00u + 100, 0, 0},
  };
  // The wait is the delay less the time since the raw drop, and never below 0. At 0x10 the drop is
  // 272 ms old across the wrap, so a delay of 500 leaves 228; at 0x1000 it is 4352 ms old and a
  // delay of 2000 has run out.
  for (const auto& r : rows)
    EXPECT_EQ(det.CourtesyWait(r.Now, r.Delay), r.Wait) << r.Now << " " << r.Delay;
}
