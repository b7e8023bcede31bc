// labels: unit
// The protocol thread against the fake network server: connect, handshake,
// login phases, the states after the login, requests and disconnects.
#include <gtest/gtest.h>

#include "proto_rig.h"

namespace {

using namespace proto_rig;
using jix_test::TJixFakeServer;
using jix_test::TJixHandshake;

const auto* const g_Scan = ::testing::AddGlobalTestEnvironment(new TSecretScan);

TEST(ProtoLogin, LogsInAndChoosesTheNetwork) {
  TJixFakeServer srv;
  TRig::LoginScript(srv);
  srv.Start();
  TRig rig;
  ASSERT_TRUE(rig.LogIn(srv)) << rig.Trace() << srv.Error();
  ASSERT_TRUE(srv.WaitDone(5000)) << srv.Error();
  const auto lines = srv.Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("CT:<VX>2014004</VX>", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "RX0");
  EXPECT_EQ(lines[2], "P");
  UnicodeString net;
  rig.Proto->GetNetworkName(net);
  EXPECT_EQ(net, u"Demo");
  EXPECT_TRUE(rig.Server.Connected);
  EXPECT_EQ(rig.Proto->AccessLevel(), 1);
  std::cerr << rig.Trace() << "\n";
}

}  // namespace
