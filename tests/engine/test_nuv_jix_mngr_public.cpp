// labels: unit real-peer
// timeout: 120
// Public operations of the engine: the STATIC wires and the wire getters,
// and text messages, where one that cannot be sent is refused to the
// caller and never costs the connection; the registration of an account
// with the system manager service.
#include "mngr_rig.h"

using namespace mngr_rig;
using jix_test::TJixFakeServer;

TEST(ManagerWires, StaticWiresAreAttachedOrReportedAndTheGettersCheckTheAssignment) {
  TRig rig(TRig::TOptions{false, 0, false});
  rig.Create();
  TJIXManager& m = rig.M();
  const std::string a = rig.PttPath() + ".static";
  TJIXIfcErrorList errors;
  m.OpenStaticWires(Wide(" FILE:" + a + " ;; BOGUS:x ;"), errors);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(Narrow(errors[0].WireSpec), "FILE:" + a);
  EXPECT_TRUE(errors[0].ErrorText.empty());
  EXPECT_EQ(Narrow(errors[1].WireSpec), "BOGUS:x");
  EXPECT_FALSE(errors[1].ErrorText.empty());
  EXPECT_EQ(m.GetStaticWireCount(), 1);
  EXPECT_FALSE(m.GetStaticWireDeviceName(0).empty());

  EXPECT_FALSE(m.IsWireAssigned(JIX_WIRE_PTT));
  try {
    (void)m.GetWireDeviceName(JIX_WIRE_PTT);
    ADD_FAILURE() << "no exception for an unassigned wire";
  } catch (const Exception& e) {
    EXPECT_EQ(Narrow(e.Message()), "signal \"PTT\" not assigned");
  }
  UnicodeString err;
  ASSERT_TRUE(m.OpenWire(JIX_WIRE_PTT, Wide("FILE:" + rig.PttPath()), err)) << Narrow(err);
  EXPECT_TRUE(m.IsWireAssigned(JIX_WIRE_PTT));
  EXPECT_FALSE(m.GetWireDeviceName(JIX_WIRE_PTT).empty());
  EXPECT_EQ(m.GetWireMode(JIX_WIRE_PTT), 0);

  // The STATIC output is driven on with the radio and off again after.
  m.SetRadioEnabled(true);
  ASSERT_TRUE(rig.PumpUntil([&] { return m.RadioApplied(); }));
  EXPECT_TRUE(PathPresent(a));
  rig.Stop();
  EXPECT_FALSE(PathPresent(a));
}

TEST(ManagerMessages, AnUnsendableMessageIsRefusedAndTheLinkStays) {
  TJixFakeServer srv;
  ASSERT_TRUE(srv.Ok());
  srv.Handshake().ExpectLine("RX0").Send(jix_test::NetworkList({"Demo"})).ExpectLine("P");
  srv.ExpectLine("TM:*hello*", 10000).KeepAlive();
  srv.Start();
  TRig rig;
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn")) << srv.Error();
  TJIXManager& m = rig.M();
  // A text that would end its own field of the line.
  EXPECT_THROW(m.SendText("", u"bad </MS> text"), Exception);
  EXPECT_THROW(m.SendText("id<x>", u"private"), Exception);
  m.SendText("", u"hello");
  ASSERT_TRUE(srv.WaitDone(10000)) << srv.Error();
  EXPECT_TRUE(srv.Error().empty()) << srv.Error();
  rig.Settle();
  EXPECT_TRUE(m.LoggedIn());
  EXPECT_EQ(rig.Count("OnDisconnected"), 0);
}

TEST(ManagerRegister, TheRegistrationRequestReachesTheServiceAndItsEventsAreRaised) {
  jix_test::TFakeManagerService svc;
  ASSERT_TRUE(svc.Ok());
  svc.Push(jix_test::TManagerStep::Line("OK"));
  TRig rig;
  rig.Setup().Manager.ManagerAddress = u"127.0.0.1";
  rig.Setup().Manager.ManagerPort = svc.Port();
  rig.Create();
  TJIXManager& m = rig.M();
  TJIXAccount a = rig.Setup().Auth;
  a.EMailAddress = u"new@example.org";
  m.RegisterAccount(a);
  EXPECT_EQ(Narrow(m.RegisteredEMail()), "new@example.org");
  ASSERT_TRUE(rig.WaitEvent("OnStaticPasswordSent", 1, 15000)) << rig.AllText();
  ASSERT_TRUE(svc.WaitRequests(1, 5000));
  const std::string req = svc.Requests()[0];
  EXPECT_EQ(req.rfind("IG:", 0), 0u) << req;
  EXPECT_NE(req.find("new@example.org"), std::string::npos) << req;
  EXPECT_NE(req.find("R1TST"), std::string::npos) << req;
  EXPECT_EQ(rig.Find("OnManagerConnecting:"), "OnManagerConnecting:127.0.0.1:" + std::to_string(svc.Port()));
  EXPECT_EQ(rig.Count("OnManagerConnected"), 1);
  const std::string line = rig.Find("OnStaticPasswordRequested:");
  EXPECT_NE(line.find("IG:"), std::string::npos) << line;
  EXPECT_EQ(rig.AllText().find(Narrow(kPassword)), std::string::npos) << "the static password was shown";
}
