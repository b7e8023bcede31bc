// labels: unit slow
// timeout: 120
// The settings operations of the main thread while the engine loop runs and
// reads them (the runner hands its settings over once the radio is on, and
// the hour timer looks at the CTCSS wake time on every pass): no data race
// (this test is for the thread sanitizer build), and the values arrive.
#include "mngr_rig.h"

using namespace mngr_rig;

TEST(ManagerAuditSettings, SettingsWrittenWhileTheLoopRunsReachIt) {
  TRig rig(SoundBench(true, true, false));
  rig.Setup().Hours.Enabled = true;
  rig.Setup().Hours.Interval = u"60";
  rig.Create();
  TJIXManager& m = rig.M();
  ASSERT_TRUE(rig.PumpUntil([&] { return m.NextHourSlot() >= 0; }, 5000));
  for (int i = 0; i < 200; ++i) {
    m.SetCtcssWakeTime(i % 7 * 100);
    m.SetCourtesyDelay(i % 3 * 100);
    m.SetSquelchSettlingTimeIn(1 + i % 5);
    m.SetSquelchSettlingTime(1 + i % 5);
    m.SetReconnectInterval(3000 + i);
    m.SetReconnectCount(2 + i % 3);
    m.SetPttEnabled(i % 2 == 0);
    m.SetCarrierTimes(i % 4, i % 4);
    m.SetResetCosOnReject(i % 2 == 1, 500 + i);
    m.SetDtmfTimeout(4000 + i);
    m.SetPasswordApplyDelay(i);
    const uint32_t passes = m.Passes();
    ASSERT_TRUE(rig.PumpUntil([&] { return m.Passes() != passes; }, 5000));
  }
  m.SetPttEnabled(true);
  EXPECT_GE(m.NextHourSlot(), 0);
  const TJIXEngineValues v = m.Settings();
  EXPECT_EQ(v.Radio.CtcssWakeTime, 199 % 7 * 100);
  EXPECT_EQ(v.Link.ReconnectInterval, 3000 + 199);
  EXPECT_EQ(v.Carrier.ResetDelay, 500 + 199);
  EXPECT_TRUE(v.Radio.PttEnabled);
}
