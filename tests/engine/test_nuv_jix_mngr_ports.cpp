// The event port's Raise, which every concern of the engine reports
// through: a slot left empty costs no call on the main thread, and an
// assigned one gets its arguments as they are (the dynamic-password lookup
// fills the login record it is handed).
#include <gtest/gtest.h>

#include "mngr_fakes.h"

using namespace mngr_fakes;

TEST(EventPort, RaiseSkipsAnEmptySlotAndHandsTheArgumentsOver) {
  TFakePorts ports;
  TJIXEventPort& events = ports.Events;
  events.Raise(&TJIXManagerSlots::OnRxStopped, 1, 2, 3, 4);
  events.Raise(&TJIXManagerSlots::OnCarrierOn);
  EXPECT_EQ(ports.Events.MainThreadCalls, 0) << "an unassigned slot is not synchronized";

  std::vector<int32_t> stats;
  ports.Events.SlotTable.OnRxStopped = [&](int32_t a, int32_t b, int32_t c, int32_t d) {
    stats = {a, b, c, d};
  };
  ports.Events.SlotTable.OnFindDynamicPassword =
      [](const UnicodeString& email, const UnicodeString& host, TJIXLoginInfo& info) {
        info.DynamicPassword1 = email + u"@" + host;
      };
  events.Raise(&TJIXManagerSlots::OnRxStopped, 1, 2, 3, 4);
  TJIXLoginInfo info;
  const UnicodeString email = u"op", host = u"srv";
  events.Raise(&TJIXManagerSlots::OnFindDynamicPassword, email, host, info);
  EXPECT_EQ(ports.Events.MainThreadCalls, 2);
  EXPECT_EQ(stats, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(info.DynamicPassword1, u"op@srv") << "the slot fills the caller's own record";
}
