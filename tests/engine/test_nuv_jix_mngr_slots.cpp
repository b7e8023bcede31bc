// labels: unit real-peer
// timeout: 120
// The event slots the console runner fills, each raised with its
// parameters by a real login to the fake network server: the handshake and
// the login steps with their facts, every list the server sends (with the
// size the slot hands), keep-alives, text messages, an unknown marker, and
// a log reopen request. The slots other scenarios already check (connection,
// transmission, sounds, passwords) are left to them.
#include <cmath>
#include <map>

#include "mngr_rig.h"

using namespace mngr_rig;
using jix_test::TFakeEntry;
using jix_test::TJixFakeServer;
namespace fm = jix_test::fake_marker;

namespace {

TFakeEntry Entry(const std::string& id, const std::string& name) {
  TFakeEntry e;
  e.ID = id;
  e.Name = name;
  e.BandChannel = "145.500";
  e.Country = "Land";
  e.City = "Town";
  e.AI = "0";
  e.CM = "0";
  return e;
}

// The slot's name and what the test read when it was raised.
class TSlotLog {
 public:
  void Add(const std::string& slot, const std::string& value) {
    std::lock_guard<std::mutex> lock(f_Lock);
    f_Values[slot].push_back(value);
  }
  std::vector<std::string> Values(const std::string& slot) {
    std::lock_guard<std::mutex> lock(f_Lock);
    return f_Values[slot];
  }
  std::string Last(const std::string& slot) {
    auto v = Values(slot);
    return v.empty() ? std::string("<not raised>") : v.back();
  }

 private:
  std::mutex f_Lock;
  std::map<std::string, std::vector<std::string>> f_Values;
};

template <class T>
std::string SizeOf(const std::shared_ptr<T>& list) {
  return list ? std::to_string(list->size()) : std::string("null");
}

}  // namespace

TEST(ManagerSlots, EverySlotOfALoginAndOfTheServersMessagesIsRaisedWithItsParameters) {
  const TFakeEntry a = Entry("id-1", "EB2AAA");
  const TFakeEntry b = Entry("id-2", "EC3BBB");
  // What the server sends after the login, the slot it raises and what the
  // slot hands ("n" = the size of the list). The getters are not asked: the
  // unknown marker at the end closes the link, and the protocol clears its
  // lists then, maybe before a slot runs.
  struct TCase {
    std::string Bytes;
    const char* Slot;
    const char* Expected;
  };
  const TCase cases[] = {
      {jix_test::ListMessage(fm::CLIENTS_TAG, {jix_test::ClientTagLine(a), jix_test::ClientTagLine(b)}, 0),
       "OnClientList", "n=2"},
      {jix_test::ListMessage(fm::BANS_TAG, {jix_test::BanTagLine(a)}), "OnBlockedList", "n=1"},
      {jix_test::ListMessage(fm::MUTES_TAG, {jix_test::BanTagLine(a), jix_test::BanTagLine(b)}), "OnMutedList",
       "n=2 at=tick"},
      {jix_test::ListMessage(fm::ADMINS_TAG, {jix_test::AdminTagLine(b)}), "OnAdminList", "n=1 at=tick"},
      {jix_test::ListMessage(fm::ACCESS_TAG, {jix_test::AccessTagLine(a), jix_test::AccessTagLine(b)}),
       "OnAccessList", "n=2"},
      {jix_test::ListMessage(fm::ACCESS_MODES, {"1", "-7", "300"}), "OnModeList", "n=3"},
      {jix_test::ListMessage(fm::NOTICES, {"first"}), "OnNoticeList", "n=1"},
      {jix_test::NetworkList({"Demo", "Other", "Third"}), "OnNetworkList", "n=3 at=tick"},
      {jix_test::KeepAliveMarker(), "OnKeepAlive", ""},
      {jix_test::TextMessage("id-2", {"hello there"}, true), "OnMessage", "id-2 P hello there"},
  };
  TJixFakeServer srv;
  ASSERT_TRUE(srv.Ok());
  srv.Handshake().ExpectLine("RX0").Send(jix_test::NetworkList({"Demo"})).ExpectLine("P");
  for (const TCase& c : cases) srv.Sleep(50).Send(c.Bytes);
  srv.Sleep(200).Send(std::string("\x7E", 1)).Sleep(3000);
  srv.Start();

  TSlotLog log;
  TRig rig;
  rig.ExtraSlots = [&log](TJIXManager& m) {
    auto note = [&log](const char* slot) { return [&log, slot] { log.Add(slot, ""); }; };
    m.OnHandshakeRequest = [&log](uint32_t v, const UnicodeString& s) {
      log.Add("OnHandshakeRequest", std::to_string(v) + " " + Narrow(s));
    };
    m.OnHandshaked = [&log](int32_t last, int32_t server, const UnicodeString& s) {
      log.Add("OnHandshaked", std::to_string(last) + " " + std::to_string(server) + " " + Narrow(s));
    };
    for (auto [slot, name] : {std::pair{&m.OnLoginPhase1, "OnLoginPhase1"},
                              std::pair{&m.OnLoginPhase2, "OnLoginPhase2"},
                              std::pair{&m.OnLoggedInPhase2, "OnLoggedInPhase2"},
                              std::pair{&m.OnLoginPhase3, "OnLoginPhase3"},
                              std::pair{&m.OnLoggedInPhase3, "OnLoggedInPhase3"},
                              std::pair{&m.OnKeepAlive, "OnKeepAlive"}, std::pair{&m.OnLogReopen, "OnLogReopen"}}) {
      *slot = note(name);
    }
    m.OnLoggedInPhase1 = [&log](uint8_t level) { log.Add("OnLoggedInPhase1", "level=" + std::to_string(level)); };
    auto sized = [&log](const char* slot, uint32_t n, const std::string& more = "") {
      log.Add(slot, "n=" + std::to_string(n) + more);
    };
    auto tick = [](uint32_t at) { return std::string(at != 0 ? " at=tick" : " at=0"); };
    m.OnClientList = [&log, &m] { log.Add("OnClientList", "n=" + SizeOf(m.GetClients())); };
    m.OnBlockedList = [sized](uint32_t n) { sized("OnBlockedList", n); };
    m.OnAccessList = [sized](uint32_t n) { sized("OnAccessList", n); };
    m.OnModeList = [sized](uint32_t n) { sized("OnModeList", n); };
    m.OnNoticeList = [sized](uint32_t n) { sized("OnNoticeList", n); };
    m.OnMutedList = [sized, tick](uint32_t at, uint32_t n) { sized("OnMutedList", n, tick(at)); };
    m.OnAdminList = [sized, tick](uint32_t at, uint32_t n) { sized("OnAdminList", n, tick(at)); };
    m.OnNetworkList = [sized, tick](uint32_t at, uint32_t n) { sized("OnNetworkList", n, tick(at)); };
    m.OnMessage = [&log, &m] {
      while (auto msg = m.PopReceivedMessage()) {
        log.Add("OnMessage", msg->SenderId + (msg->IsPrivate ? " P " : " A ") +
                                 (msg->Lines.empty() ? std::string() : Narrow(msg->Lines[0])));
      }
    };
    m.OnUnknownMarker = [&log, &m] {
      uint8_t marker = 0;
      while (m.PopUnknownMarker(marker)) log.Add("OnUnknownMarker", std::to_string(marker));
    };
  };
  rig.Create();
  rig.M().RequestLogReopen();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn")) << srv.Error();
  ASSERT_TRUE(rig.PumpUntil([&] { return !log.Values("OnUnknownMarker").empty(); }, 10000))
      << srv.Error() << rig.AllText();

  // The login line as sent, with its password masked.
  const std::string hello = log.Last("OnHandshakeRequest");
  EXPECT_EQ(hello.rfind("2014004 CT:<VX>2014004</VX><EA>test@example.org</EA><PW>***</PW>", 0), 0u) << hello;
  EXPECT_EQ(log.Last("OnHandshaked"), "2014004 2014000 <SV>2014000</SV><AL>OK</AL><MT>Welcome</MT>");
  for (const char* phase : {"OnLoginPhase1", "OnLoggedInPhase1", "OnLoginPhase2", "OnLoggedInPhase2",
                            "OnLoginPhase3", "OnLoggedInPhase3", "OnLogReopen"}) {
    EXPECT_EQ(log.Values(phase).size(), 1u) << phase;
  }
  EXPECT_EQ(log.Last("OnLoggedInPhase1"), "level=1");
  // The login's facts: the protocol's, and the server kind the engine chose.
  TJIXLoginFacts facts;
  facts.ServerKind = 0;
  facts.ServerHost = u"127.0.0.1";
  facts.ServerPort = srv.Port();
  facts.PeerAddress = u"127.0.0.1";
  facts.Network = u"Demo";
  facts.AccessInformation = u"Welcome";
  facts.AccessLevel = 1;
  const TJIXLoginFacts got = rig.LoginFacts();
  EXPECT_TRUE(got == facts) << int(got.ServerKind) << " " << Narrow(got.ServerHost) << ":" << got.ServerPort
                            << " [" << Narrow(got.PeerAddress) << "] " << Narrow(got.Network) << " "
                            << got.ServerFeatures << " " << Narrow(got.AccessInformation) << " "
                            << int(got.AccessLevel);
  for (const TCase& c : cases) EXPECT_EQ(log.Last(c.Slot), c.Expected) << c.Slot;
  EXPECT_EQ(log.Values("OnUnknownMarker"), std::vector<std::string>{"126"});
  // The unknown marker is a protocol error: the link goes, nothing else.
  EXPECT_TRUE(rig.PumpUntil([&] { return !rig.M().LoggedIn(); }, 10000));
  EXPECT_EQ(rig.AllText().find(Narrow(kPassword)), std::string::npos) << "the static password was shown";
}

// The audio and radio slots of an own transmission and a received one, on
// the fake PortAudio binding: the capture status with the level of the
// captured tone, the play status while the voice plays, and LIGHT keyed for
// the time the server lets the gateway talk.
TEST(ManagerSlots, TheAudioStatusAndLightSlotsFollowATransmissionEachWay) {
  TJixFakeServer srv;
  ASSERT_TRUE(srv.Ok());
  srv.Handshake().ExpectLine("RX0").Send(jix_test::NetworkList({"Demo"})).ExpectLine("P");
  srv.ExpectLine("TX0", 15000).Send(jix_test::TxApprovedMarker()).ExpectLine("RX0", 15000);
  srv.Sleep(300).Talk(1, 5).KeepAliveEvery(1000).Sleep(8000);
  srv.Start();

  TSlotLog log;
  std::atomic<uint32_t> level{0};
  TRig rig(TRig::TOptions{true, 0, true});
  rig.Fake().SetCaptureSource([](int16_t* frames, unsigned long count, double rate, uint64_t index) {
    for (unsigned long i = 0; i < count; ++i) {
      frames[i] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 440 * static_cast<double>(index + i) / rate));
    }
  });
  rig.ExtraSlots = [&](TJIXManager& m) {
    m.OnCaptureStatus = [&] {
      level.store(std::max(level.load(), m.SignalLevel()));
      if (log.Values("OnCaptureStatus").empty()) log.Add("OnCaptureStatus", "");
    };
    m.OnPlayStatus = [&] {
      if (log.Values("OnPlayStatus").empty()) log.Add("OnPlayStatus", "");
    };
    // Raised as the output changes, before the wire is driven.
    m.OnLight = [&] { log.Add("OnLight", ""); };
  };
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn")) << srv.Error();
  ASSERT_TRUE(rig.PumpUntil([&] { return !log.Values("OnCaptureStatus").empty(); }));
  {
    FILE* f = std::fopen(rig.CosPath().c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  ASSERT_TRUE(rig.WaitEvent("OnTxApproved", 1, 15000)) << srv.Error();
  rig.Settle();
  std::remove(rig.CosPath().c_str());
  ASSERT_TRUE(rig.WaitEvent("OnRxStopped", 1, 20000)) << srv.Error();
  ASSERT_TRUE(rig.PumpUntil([&] { return !log.Values("OnPlayStatus").empty(); }, 5000));
  // A 16000 tone at full scale 32768: the level is about half of it.
  EXPECT_GT(level.load(), 8000u);
  EXPECT_LE(level.load(), 32768u);
  const auto light = log.Values("OnLight");
  ASSERT_GE(light.size(), 2u) << testing::PrintToString(light);
  EXPECT_EQ(light.size() % 2, 0u) << "LIGHT changed on without changing back";
  EXPECT_FALSE(PathPresent(rig.LightPath()));
  EXPECT_TRUE(rig.PumpUntil([&] { return !PathPresent(rig.PttPath()); }, 5000)) << "PTT left keyed";
}
