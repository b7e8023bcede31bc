// labels: unit
// The protocol thread against the fake network server: connecting, the
// login line, the handshake answer, the choice of the protocol variant and
// both login phases.
#include <gtest/gtest.h>

#include "proto_rig.h"

namespace {

using namespace proto_rig;
using jix_test::TJixFakeServer;
using jix_test::TJixHandshake;

// Initializing this constant registers the scan during static initialization, ahead of
// RUN_ALL_TESTS, as googletest requires for environments. Googletest takes ownership of the
// object, so nothing here deletes it.
const auto* const g_Scan = ::testing::AddGlobalTestEnvironment(new TSecretScan);

// The full login runs once per address family. The client sends three lines: the login line, "RX0"
// and "P". The network list that arrives between the last two settles the network and completes
// the login.
TEST(ProtoLogin, LogsInAndChoosesTheNetwork) {
  for (bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
    TJixFakeServer srv(ipv6);
    TJixHandshake hs;
    hs.NT = "other";  // listed as "Other": the handshake's network stays
    TRig::LoginScript(srv, hs);
    srv.Start();
    TRig rig;
    ASSERT_TRUE(rig.LogIn(srv)) << rig.Trace() << srv.Error();
    ASSERT_TRUE(srv.WaitDone(5000)) << srv.Error();
    const auto lines = srv.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("CT:<VX>2014004</VX><EA>ana@example.org</EA><PW>S3cr3t-Pw-91</PW>", 0), 0u);
    EXPECT_EQ(lines[1], "RX0");
    EXPECT_EQ(lines[2], "P");
    UnicodeString net;
    rig.Proto->GetNetworkName(net);
    EXPECT_EQ(net, u"other");
    EXPECT_TRUE(rig.Server.Connected);
    EXPECT_EQ(rig.Server.Network, u"other");
    EXPECT_EQ(rig.Proto->AccessLevel(), 1);
    EXPECT_EQ(rig.Proto->AccessInformation(), u"Welcome");
    EXPECT_EQ(rig.Proto->HandshakeFirstNumber(), 2014004);
    EXPECT_EQ(rig.Proto->ServerVersion(), 2014000);
    ASSERT_EQ(rig.Proto->Networks()->size(), 2u);
    // The events hand this login's facts, taken when they were known: the
    // access level of phase 1, and everything of the login once the network
    // is chosen.
    ASSERT_TRUE(rig.WaitEvent("OnLoggedIn"));
    EXPECT_EQ(rig.Phase1Level(), 1);
    TJIXLoginFacts facts;
    facts.ServerHost = Wide(srv.Host());
    facts.ServerPort = srv.Port();
    rig.Proto->GetPeerAddress(facts.PeerAddress);
    facts.Network = u"other";
    facts.AccessInformation = u"Welcome";
    facts.AccessLevel = 1;
    // The peer address was read from the protocol itself, so the comparison below would pass with
    // two empty ones; these two checks tie it to the server's host.
    EXPECT_FALSE(facts.PeerAddress.empty());
    EXPECT_EQ(Narrow(facts.PeerAddress), srv.Host());
    EXPECT_TRUE(rig.LoginFacts() == facts) << Narrow(rig.LoginFacts().Network) << " "
                                           << Narrow(rig.LoginFacts().AccessInformation);
    // The events of a login, in order (OnDataSent after each line).
    ASSERT_TRUE(rig.WaitEvent("OnDataSent", 3));
    // OnDataSent for "P" comes last, after OnLoggedIn, so the trace is compared once the third one
    // has arrived; earlier it could still be short.
    EXPECT_EQ(rig.Trace(),
              "OnResolving:" + srv.Host() + ":" + std::to_string(srv.Port()) +
                  " OnConnected " + rig.Find("OnConnectionString") +
                  " OnDataSent " + rig.Find("OnHandshakeAnswer") +
                  " OnLoginPhase1Begin OnLoginPhase1End OnLoginPhase2Begin OnLoginPhase2End OnDataSent"
                  " OnLoginSequence OnNetworksChanged OnLoginNetworks OnLoggedIn OnDataSent ");
    // The login line reaches the event with its password masked.
    EXPECT_NE(rig.Find("OnConnectionString").find("<PW>***</PW>"), std::string::npos);
  }
}

TEST(ProtoLogin, UnicodeLoginLineIsMaskedInTheEventToo) {
  TJixFakeServer srv;
  TRig::LoginScript(srv);
  srv.Start();
  TRigOptions o;
  // 8 + 4 gives the CEF value 12. With Unicode on, the password is in the line twice, so the
  // search over the whole event text covers both the PW field and the U8TF block.
  o.ExtensionFlags = JIX_EXT_UNICODE | JIX_EXT_SOUND_ACK;
  TRig rig(o);
  ASSERT_TRUE(rig.LogIn(srv)) << rig.Trace();
  const std::string sent = srv.Lines()[0];
  EXPECT_NE(sent.find("<CEF>12</CEF><U8TF>"), std::string::npos);
  EXPECT_NE(sent.find(kPasswordA), std::string::npos);  // the server gets it
  const std::string shown = rig.Find("OnConnectionString");
  EXPECT_NE(shown.find("<CEF>12</CEF><U8TF>"), std::string::npos);
  EXPECT_EQ(shown.find(kPasswordA), std::string::npos);
}

TEST(ProtoLogin, StatusGoesBeforeTheFirstRx0) {
  for (uint8_t status : {0, 2}) {
    TJixFakeServer srv;
    TRig::LoginScript(srv);
    srv.Start();
    TRig rig;
    rig.Proto->SetStatus(status);
    ASSERT_TRUE(rig.LogIn(srv)) << rig.Trace();
    // The raw bytes are compared so that the line ends count too: "ST:2" and "RX0" with their ends
    // are 6 + 5 = 11 bytes, "RX0" alone is 5. Status 0 sends no ST line.
    const std::string bytes = srv.Received();
    const size_t eol = bytes.find("\r\n");
    ASSERT_NE(eol, std::string::npos);
    EXPECT_EQ(bytes.substr(eol + 2, status ? 11 : 5), status ? "ST:2\r\nRX0\r\n" : "RX0\r\n");
  }
}

struct TAnswerCase {
  const char* Name;
  TJixHandshake Hs;
  // The event that ends the login, its text included (a prefix).
  std::string Expected;
  uint8_t AccessLevel;  // logged in with this level when Expected is empty
};

// The defaults make a good answer, so a case states just what deviates. std::nullopt leaves the
// tag out of the answer.
TJixHandshake Hs(std::optional<std::string> al, std::optional<std::string> sv = std::string("2014000"),
                 std::string line1 = "2014004") {
  TJixHandshake h;
  h.AL = std::move(al);
  h.SV = std::move(sv);
  h.Line1 = std::move(line1);
  return h;
}

TEST(ProtoLogin, HandshakeAnswers) {
  TJixHandshake noMt = Hs(std::string("OK"));
  noMt.MT.reset();
  const TAnswerCase cases[] = {
      {"Ok", Hs(std::string("OK")), "", 1},
      {"Admin", Hs(std::string("ADMIN")), "", 2},
      {"NetOwner", Hs(std::string("NETOWNER")), "", 3},
      {"Owner", Hs(std::string("OWNER")), "", 4},
      {"Wrong", Hs(std::string("WRONG")), "OnLoginWrong:Welcome", 0},
      {"Blocked", Hs(std::string("BLOCK")), "OnLoginBlocked:Welcome", 0},
      {"Error", Hs(std::string("ERROR")), "OnLoginError:Welcome", 0},
      {"Duplicate", Hs(std::string("DUPL")),
       "OnProtocolError:ACCOUNT IS ALREADY CONNECTED|2014004: <SV>2014000</SV><AL>DUPL</AL><MT>Welcome</MT>", 0},
      {"UnknownLevel", Hs(std::string("GUEST")),
       "OnProtocolError:Invalid server response: Unknown access level: \"GUEST\"", 0},
      {"NoLevel", Hs(std::nullopt), "OnProtocolError:Invalid server response: No access level tag", 0},
      {"NoVersion", Hs(std::string("OK"), std::nullopt),
       "OnProtocolError:Invalid server response: No server version tag", 0},
      {"BadVersion", Hs(std::string("OK"), std::string("20x4")),
       "OnProtocolError:Invalid server version: \"20x4\"", 0},
      {"NoMessageText", noMt,
       "OnProtocolError:Invalid server response: No access info tag: \"<SV>2014000</SV><AL>OK</AL>\"|<SV>", 0},
  };
  for (const TAnswerCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TJixFakeServer srv;
    if (c.Expected.empty()) {
      TRig::LoginScript(srv, c.Hs);
    } else {
      // Until the client closes: everything it sent is recorded then.
      srv.Handshake(c.Hs).ExpectClose();
    }
    srv.Start();
    TRig rig;
    if (c.Expected.empty()) {
      ASSERT_TRUE(rig.LogIn(srv)) << rig.Trace();
      EXPECT_EQ(rig.Proto->AccessLevel(), c.AccessLevel);
      continue;
    }
    rig.Proto->Start();
    rig.ConnectTo(srv);
    // The event that explains the refusal is raised before OnDisconnected, so once this wait is
    // over the trace can be searched for it without another wait.
    ASSERT_TRUE(rig.WaitEvent("OnDisconnected")) << rig.Trace();
    // The event is looked up by its name with the colon, for instance "OnLoginWrong:", and its
    // text is then compared as a prefix, so longer texts still match.
    EXPECT_EQ(rig.Find(c.Expected.substr(0, c.Expected.find(':') + 1)).rfind(c.Expected, 0), 0u) << rig.Trace();
    EXPECT_TRUE(rig.Has("OnDisconnecting"));
    EXPECT_FALSE(rig.Has("OnLoggedIn"));
    EXPECT_TRUE(rig.WaitState(PROTO_STATE_DISCONNECTED));
    // The level is 0 even when the answer carried a valid one, as in the cases with a bad version
    // or no message text.
    EXPECT_EQ(rig.Proto->AccessLevel(), 0);
    // Nothing after the login line.
    ASSERT_TRUE(srv.WaitDone(5000)) << srv.Error();
    EXPECT_EQ(srv.Lines().size(), 1u);
  }
}

// "v2.x" is no number, so 9999999 stands in and the login goes on instead of failing. The SV tag
// is read apart from it and keeps its 2014000.
TEST(ProtoLogin, FirstLineThatIsNoNumberCountsAsTheLatestVersion) {
  TJixFakeServer srv;
  TRig::LoginScript(srv, Hs(std::string("OK"), std::string("2014000"), "v2.x"));
  srv.Start();
  TRig rig;
  ASSERT_TRUE(rig.LogIn(srv)) << rig.Trace();
  EXPECT_EQ(rig.Find("OnHandshakeAnswer").rfind("OnHandshakeAnswer:9999999:2014000:", 0), 0u);
}

// The five digits older servers expect are not known here: tests put a
// computation in to see where the answer goes.
uint32_t TestAnswer(uint32_t kp) { return kp % 100000 / 3; }

// The choice does not follow one version limit: 2012000 and 2013002 get the newer variant, 2012001
// and 2013500 the older one. The client's version counts as well, since 2013002 turns to the older
// variant for client 2011002. A change to the choice has to keep these rows.
TEST(ProtoLogin, VariantBySeverVersion) {
  struct TCase {
    const char* SV;
    uint32_t ClientVersion;
    bool Older;
  };
  const TCase cases[] = {
      {"2010002", 2014004, true},  {"2011999", 2014004, true},  {"2012000", 2014004, false},
      {"2013002", 2011002, true},  {"2013002", 2014004, false}, {"2013500", 2014004, true},
      {"2012001", 2014004, true},  {"2014000", 2014004, false}, {"2014001", 2014004, false},
      {"2099000", 2014004, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.SV) + " " + std::to_string(c.ClientVersion));
    TJixFakeServer srv;
    TJixHandshake hs;
    hs.SV = c.SV;
    hs.KP = "123456";
    TRig::LoginScript(srv, hs);
    srv.Start();
    TRigOptions o;
    o.ClientVersion = c.ClientVersion;
    o.LegacyAnswer = TestAnswer;
    TRig rig(o);
    ASSERT_TRUE(rig.LogIn(srv)) << rig.Trace() << srv.Error();
    ASSERT_TRUE(srv.WaitDone(5000)) << srv.Error();
    ASSERT_TRUE(rig.WaitEvent("OnDataSent", c.Older ? 3 : 2));
    const auto lines = srv.Lines();
    EXPECT_EQ(lines[0].rfind("CT:<VX>" + std::to_string(c.ClientVersion) + "</VX>", 0), 0u);
    if (c.Older) {
      ASSERT_EQ(lines.size(), 4u);
      // TestAnswer takes 123456 % 100000 = 23456 and divides by 3, which gives 7818; the leading
      // zero shows that the answer is padded to five digits.
      EXPECT_EQ(lines[1], "07818");  // 23456 / 3 in five digits
      EXPECT_EQ(lines[2], "RX0");
      // The phase-2 answer is the one line without OnDataSent.
      EXPECT_EQ(rig.Count("OnDataSent"), 3);
    } else {
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines[1], "RX0");
    }
  }
}

TEST(ProtoLogin, OlderVariantWithoutItsAnswerEndsWithAClearError) {
  TJixFakeServer srv;
  TJixHandshake hs;
  hs.SV = "2011000";
  hs.KP = "654321";
  srv.Handshake(hs).ExpectClose();
  srv.Start();
  TRig rig;  // the default answer computation
  rig.Proto->Start();
  rig.ConnectTo(srv);
  ASSERT_TRUE(rig.WaitEvent("OnDisconnected")) << rig.Trace();
  // The text after the bar is the state in which the login stopped: the handshake was accepted,
  // and phase 2 is where the answer would have been due.
  EXPECT_EQ(rig.Find("OnProtocolError"),
            "OnProtocolError:The server needs the older login variant, which this program does not speak"
            "|PROTO_STATE_LOGIN_P2");
  EXPECT_FALSE(rig.Has("OnLoginPhase2End"));
  ASSERT_TRUE(srv.WaitDone(5000)) << srv.Error();
  EXPECT_EQ(srv.Lines().size(), 1u);  // no made-up answer went out
}

// A control value is exactly six digits. The cases miss that by absence, by a digit too few, by a
// letter and by a digit too many.
TEST(ProtoLogin, ControlValueChecks) {
  struct TCase {
    std::optional<std::string> KP;
    std::string Error;
  };
  const TCase cases[] = {
      {std::nullopt, "Invalid server response: No control value tag"},
      {std::string("12345"), "Invalid server response: Invalid control value: \"12345\""},
      {std::string("12a456"), "Invalid server response: Invalid control value: \"12a456\""},
      {std::string("1234567"), "Invalid server response: Invalid control value: \"1234567\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Error);
    TJixFakeServer srv;
    TJixHandshake hs;
    // This version selects the older variant, whose answer is computed from the control value.
    hs.SV = "2010002";
    hs.KP = c.KP;
    srv.Handshake(hs);
    srv.Start();
    TRigOptions o;
    // With a working answer computation in place, the error cannot come from a missing one and has
    // to come from the check of the control value.
    o.LegacyAnswer = TestAnswer;
    TRig rig(o);
    rig.Proto->Start();
    rig.ConnectTo(srv);
    ASSERT_TRUE(rig.WaitEvent("OnDisconnected")) << rig.Trace();
    EXPECT_EQ(rig.Find("OnProtocolError").rfind("OnProtocolError:" + c.Error, 0), 0u) << rig.Trace();
    EXPECT_FALSE(rig.Has("OnLoginPhase1End"));
  }
}

// Host and port are taken over as a pair or not at all. A good host with port 0 or 70000 changes
// nothing, nor does a good port with a host that is missing or holds a blank or a control
// character; 65535 still passes. The login succeeds in these cases too, so a bad backup entry does
// not cost the connection.
TEST(ProtoLogin, BackupServerFromTheAnswer) {
  struct TCase {
    std::optional<std::string> BN;
    std::optional<std::string> BP;
    std::u16string Host;
    int32_t Port;
  };
  const TCase cases[] = {
      {std::string("backup.example.org"), std::string("5300"), u"backup.example.org", 5300},
      {std::string("10.1.2.3"), std::string("65535"), u"10.1.2.3", 65535},
      {std::string("backup.example.org"), std::string("0"), u"old.example.org", 1},
      {std::string("backup.example.org"), std::string("70000"), u"old.example.org", 1},
      {std::string("bad host"), std::string("5300"), u"old.example.org", 1},
      {std::string("x.test\x01"), std::string("5300"), u"old.example.org", 1},
      {std::nullopt, std::string("5300"), u"old.example.org", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.BN.value_or("-") + ":" + c.BP.value_or("-"));
    TJixFakeServer srv;
    TJixHandshake hs;
    hs.BN = c.BN;
    hs.BP = c.BP;
    TRig::LoginScript(srv, hs);
    srv.Start();
    TRig rig;
    rig.Server.BackupAddress = u"old.example.org";
    rig.Server.BackupPort = 1;
    ASSERT_TRUE(rig.LogIn(srv)) << rig.Trace();
    EXPECT_EQ(rig.Server.BackupAddress, c.Host);
    EXPECT_EQ(rig.Server.BackupPort, c.Port);
  }
}

TEST(ProtoLogin, UnicodeMessageTextAndNetworkWithServerFeature8) {
  TJixFakeServer srv;
  TJixHandshake hs;
  // With server feature 8 the MTU text wins over MT, and it is read as UTF-8.
  hs.SEF = "8";
  hs.MT = "plain";
  hs.MTU = "Gr\xC3\xBC\xC3\x9F" "e";  // UTF-8
  TRig::LoginScript(srv, hs);
  srv.Start();
  TRig rig;
  ASSERT_TRUE(rig.LogIn(srv)) << rig.Trace();
  EXPECT_EQ(rig.Proto->AccessInformation(), u"Gr\u00FC\u00DFe");
  EXPECT_EQ(rig.Proto->ServerFeatures(), 8u);
}

// Connect itself gives DISCONNECTED without throwing; the reason follows in OnConnectError, both
// for a refused socket and for a host name that is not valid. 111 is ECONNREFUSED on Linux.
TEST(ProtoLogin, ConnectFailures) {
  jix_test::TRefusingPort refusing;
  ASSERT_TRUE(refusing.Ok());
  struct TCase {
    const char16_t* Host;
    int32_t Port;
    std::string Event;
  };
  const TCase cases[] = {
      {u"127.0.0.1", refusing.Port(), "OnConnectError:Socket error 111: Connection refused"},
      {u"bad host", 5200, "OnConnectError:Invalid server host"},
      {u"jix.test\r\nX: 1", 5200, "OnConnectError:Invalid server host"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Event);
    TRig rig;
    rig.Proto->Start();
    rig.Proto->ServerHost = c.Host;
    rig.Proto->ServerPort = c.Port;
    EXPECT_EQ(rig.Proto->Connect(), PROTO_STATE_DISCONNECTED);
    ASSERT_TRUE(rig.WaitEvent("OnConnectError")) << rig.Trace();
    EXPECT_EQ(rig.Find("OnConnectError"), c.Event);
    EXPECT_TRUE(rig.WaitState(PROTO_STATE_DISCONNECTED));
    // A later connect works as a first one.
    TJixFakeServer srv;
    TRig::LoginScript(srv);
    srv.Start();
    ASSERT_TRUE(rig.LogIn(srv)) << rig.Trace();
  }
}

// Missing attributes and a missing server are reported by an exception from Connect itself, unlike
// the failures in the test above, which arrive as events.
TEST(ProtoLogin, ConnectRequestChecks) {
  TRig rig;
  rig.Proto->Start();
  rig.Proto->SetLinkAttributes(nullptr);
  try {
    rig.Proto->Connect();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"connect attributes server not provided");
  }
  // The attributes go back first, since without them Connect stops at the earlier check and the
  // missing server is not reached.
  rig.Proto->SetLinkAttributes(&rig.LinkAttr);
  rig.LinkAttr.AssignServer(nullptr);
  try {
    rig.Proto->Connect();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"server not provided");
  }
  rig.LinkAttr.AssignServer(&rig.Server);
  // While connected a connect changes nothing and gives the state.
  TJixFakeServer srv;
  TRig::LoginScript(srv);
  srv.Start();
  ASSERT_TRUE(rig.LogIn(srv));
  EXPECT_EQ(rig.Proto->Connect(), PROTO_STATE_IDLE);
  EXPECT_EQ(srv.Connections(), 1);
}

TEST(ProtoLogin, PeerGoneOrSilentDuringTheHandshake) {
  {
    TJixFakeServer srv;
    // The server hangs up after the login line with no answer sent; the client's read then fails
    // with 104, which is ECONNRESET on Linux.
    srv.ExpectLine("CT:*").Close();
    srv.Start();
    TRig rig;
    rig.Proto->Start();
    rig.ConnectTo(srv);
    ASSERT_TRUE(rig.WaitEvent("OnConnectError")) << rig.Trace();
    EXPECT_EQ(rig.Find("OnConnectError").rfind("OnConnectError:Socket error 104", 0), 0u) << rig.Trace();
    EXPECT_TRUE(rig.WaitState(PROTO_STATE_DISCONNECTED));
  }
  {
    // Silent: the read time-out on the virtual clock.
    TJixFakeServer srv;
    srv.ExpectLine("CT:*").SendLine("2014004").ExpectClose(20000);
    srv.Start();
    TRigOptions o;
    o.VirtualClock = true;
    o.WatchReads = true;
    TRig rig(o);
    rig.Proto->Start();
    rig.ConnectTo(srv);
    // The clock moves once the read of the second line waits.
    ASSERT_TRUE(rig.WaitReadStalls(1)) << rig.Trace();
    // The time-out passes without real waiting. It raises two events: the bare text in
    // OnFatalError, and the same text with "Connect error: " in front in OnConnectError.
    rig.Advance(8001);
    ASSERT_TRUE(rig.WaitEvent("OnConnectError")) << rig.Trace();
    EXPECT_EQ(rig.Find("OnConnectError"), "OnConnectError:Connect error: Read timed out");
    EXPECT_TRUE(rig.Has("OnFatalError:Read timed out"));
    EXPECT_FALSE(rig.Has("OnHandshakeAnswer"));
    ASSERT_TRUE(srv.WaitDone(5000)) << srv.Error();
  }
}

TEST(ProtoLogin, LoginFieldThatWouldForgeATagIsRefusedBeforeSending) {
  TJixFakeServer srv;
  // The script waits just for the close. A login line, even a partial one, would show up in
  // Received at the end of the test.
  srv.ExpectClose();
  srv.Start();
  TRig rig;
  TJIXLoginInfo info = rig.LinkAttr.LoginInfo;
  // Let through, this description would close its own field and put an extra AL tag into the login
  // line.
  info.Account.Description = u"nice</DS><AL>OWNER</AL>";
  rig.LinkAttr.AssignLoginInfo(info);
  rig.Proto->Start();
  rig.ConnectTo(srv);
  ASSERT_TRUE(rig.WaitEvent("OnDisconnected")) << rig.Trace();
  const std::string err = rig.Find("OnProtocolError");
  EXPECT_NE(err, "");
  EXPECT_EQ(err.find("OWNER"), std::string::npos) << err;  // the value is not echoed
  EXPECT_FALSE(rig.Has("OnConnectionString"));
  ASSERT_TRUE(srv.WaitDone(5000)) << srv.Error();
  EXPECT_EQ(srv.Received(), "");
}

}  // namespace

// The test stands behind the unnamed namespace, whose using-declarations still reach it because
// the names of that namespace are visible in the enclosing scope.
TEST(ProtoLogin, AbortConnectionDuringTheLoginEndsTheLink) {
  // The connection is closed under the handshake's read, before phase 1 and
  // before the "RX0" of phase 2: each time the link ends in DISCONNECTED at
  // once, without a step retried on the closed connection.
  for (const char* gate : {"", "OnLoginPhase1Begin", "OnLoginPhase2Begin"}) {
    // An empty gate aborts during the read of the handshake's answer; the two event names hold the
    // protocol thread at the start of phase 1 or phase 2.
    SCOPED_TRACE(gate);
    TJixFakeServer srv;
    if (*gate != 0) {
      srv.Handshake().ExpectClose();
    } else {
      srv.ExpectLine("CT:*").ExpectClose();
    }
    srv.Start();
    TRig rig;
    if (*gate != 0) rig.CloseGateAt(gate);
    rig.Proto->Start();
    rig.ConnectTo(srv);
    if (*gate != 0) {
      ASSERT_TRUE(rig.WaitGateReached()) << rig.Trace();
    } else {
      ASSERT_TRUE(srv.WaitForLine("CT:*", 5000));
    }
    // The abort has to come before the gate opens. In the other order the login could run on and
    // send "RX0" before the connection is closed.
    rig.Proto->AbortConnection();
    rig.OpenGate();
    ASSERT_TRUE(rig.WaitState(PROTO_STATE_DISCONNECTED, 3000)) << Narrow(ProtoStateName(rig.Proto->State()))
                                                               << " " << rig.Trace();
    // The checks that follow look for events that must be absent, so the protocol has to come to
    // rest first; otherwise a late retry could slip past them.
    ASSERT_TRUE(rig.Settle());
    EXPECT_EQ(rig.Count("OnConnectionString"), 1) << rig.Trace();
    EXPECT_FALSE(rig.Has("OnLoginSequence")) << rig.Trace();
    EXPECT_EQ(rig.Proto->State(), PROTO_STATE_DISCONNECTED);
    ASSERT_TRUE(srv.WaitDone(5000)) << srv.Error();
    EXPECT_EQ(srv.Lines().size(), 1u);
  }
}
