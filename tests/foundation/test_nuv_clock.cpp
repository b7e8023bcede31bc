/*
 * Checks the clock helpers: tick differences across the 32-bit wrap, signal names, date stamps and
 * day values, and a plausible local time.
 */
#include <gtest/gtest.h>

#include "foundation/nuv_clock.h"

TEST(Clock, IntervalsSurviveTheWrap) {
  const TTickMs before = 0xFFFFFFFFu - 295;  // 296 ms before the wrap
  const TTickMs after = 200;                 // 200 ms after it
  // 296 ms up to the wrap plus 200 after it. Unsigned subtraction gives this although after is the
  // smaller number.
  EXPECT_EQ(static_cast<TTickMs>(after - before), 496u);
  const TTickMs a = GetTickMs();
  const TTickMs b = GetTickMs();
  EXPECT_LT(static_cast<TTickMs>(b - a), 1000u);
}

TEST(Clock, SignalNames) {
  const std::pair<int, const char16_t*> cases[] = {
      {1, u"SIGHUP"},  {2, u"SIGINT"},     {9, u"SIGKILL"},   {15, u"SIGTERM"},
      {16, u"SIGSTKFLT"}, {29, u"SIGIO"},  {30, u"SIGPWR"},   {31, u"SIGUNUSED"},
      {0, u"Signal #0"},  {32, u"Signal #32"}, {-3, u"Signal #-3"},
  };
  for (const auto& [sig, name] : cases) EXPECT_EQ(SignalName(sig), name) << sig;
}

TEST(Clock, StampsAndDisplayText) {
  const TNuvDateTime t{2014, 3, 7, 12, 0, 0, 5};
  EXPECT_EQ(DateTimeToStamp14(t), "20140307120000");
  EXPECT_EQ(DateTimeToStamp17(t), "20140307120000005");
  EXPECT_EQ(DateTimeToDisplayText(t), u"2014-03-07 12:00:00.005");
  // A field wider than its width keeps its lowest digits.
  const TNuvDateTime wide{12014, 3, 7, 12, 0, 0, 1005};
  EXPECT_EQ(DateTimeToStamp17(wide), "20140307120000005");
  EXPECT_DOUBLE_EQ(DateTimeToValue({1899, 12, 30, 0, 0, 0, 0}), 0.0);
  // Day 0 is 1899-12-30; two days later at noon is 2.5.
  EXPECT_DOUBLE_EQ(DateTimeToValue({1900, 1, 1, 12, 0, 0, 0}), 2.5);
}

TEST(Clock, NowLocalIsPlausible) {
  const TNuvDateTime now = NowLocal();
  EXPECT_GE(now.Year, 2024);
  EXPECT_GE(now.Month, 1);
  EXPECT_LE(now.Month, 12);
  EXPECT_LT(now.Millisecond, 1000);
}
