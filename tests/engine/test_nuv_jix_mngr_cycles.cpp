// labels: slow real-peer
// timeout: 300
// One hundred drops and reconnects against the fake server: every cycle
// logs in again, and the process's descriptors and the engine's buffers stay
// where they were.
#include <dirent.h>

#include "mngr_rig.h"

using namespace mngr_rig;
using jix_test::TJixFakeServer;

namespace {

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

}  // namespace

TEST(ManagerCycles, HundredDropsAndReconnectsKeepDescriptorsAndBuffersFlat) {
  constexpr int kCycles = 100;
  TJixFakeServer::TOptions so;
  so.Retain = false;
  TJixFakeServer srv(so);
  srv.Handshake()
      .ExpectLine("RX0")
      .Send(jix_test::NetworkList({"Demo"}))
      .ExpectLine("P")
      .Sound(1, 2, 440, 100)
      .Sleep(150)
      .Close()
      .Loop(kCycles);
  srv.Start();
  TRig rig;
  rig.Create();
  rig.Start(srv.Port());
  int baseline = -1;
  for (int i = 1; i <= kCycles; ++i) {
    ASSERT_TRUE(rig.WaitEvent("OnLoggedIn", i)) << "cycle " << i << "\n" << rig.AllText();
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_DISCONNECTED; })) << "cycle " << i;
    ASSERT_TRUE(rig.PumpUntil([&] { return !rig.M().PttState(); })) << "cycle " << i;
    if (i == 2) baseline = OpenDescriptors();
    rig.Advance(3000);
  }
  EXPECT_LE(OpenDescriptors(), baseline + 2);
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().Pool().FreeList.Count() == 1050; }))
      << rig.M().Pool().FreeList.Count();
}
