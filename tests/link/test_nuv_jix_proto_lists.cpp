// labels: unit
// The server's list messages and text messages through the protocol thread:
// each list replaces the last one whole and raises its event, client lists
// go into the client-list queue, a malformed or oversized message ends the
// link, and incoming messages wait for PopReceivedMessage.
#include <gtest/gtest.h>

#include "proto_rig.h"

namespace {

using namespace proto_rig;
using jix_test::TFakeEntry;
using jix_test::TJixFakeServer;
using jix_test::TJixHandshake;
namespace fm = jix_test::fake_marker;

const auto* const g_Scan = ::testing::AddGlobalTestEnvironment(new TSecretScan);

TFakeEntry Entry(const char* id, const char* name) {
  TFakeEntry e;
  e.ID = id;
  e.Name = name;
  e.Country = "Spain";
  e.City = "Leon";
  e.BandChannel = "145.500";
  e.CM = "1";
  e.AI = "0";
  return e;
}

// Keeps one fake server and one logged-in client at a time. A test calls LogIn first, then Deliver
// for a message the client is expected to accept; where the link is meant to break it uses
// Server->Send directly, since Deliver waits for a "P".
class Lists : public ::testing::Test {
 protected:
  // A new server and a new protocol, logged in.
  void LogIn(const TJixHandshake& hs = TJixHandshake()) {
    // The old client goes before its server is replaced, so it does not lose its peer while still
    // running.
    Rig.reset();
    Server = std::make_unique<TJixFakeServer>();
    Rig = std::make_unique<TRig>();
    TRig::LoginScript(*Server, hs);
    Server->Start();
    ASSERT_TRUE(Rig->LogIn(*Server)) << Rig->Trace() << Server->Error();
    ASSERT_TRUE(Server->WaitDone(5000)) << Server->Error();
  }
  // Sends Bytes and waits for its "P".
  void Deliver(const std::string& bytes) {
    // The client answers a message it has taken with "P", so this wait also keeps one delivery
    // from running into the next.
    Server->Send(bytes).ExpectLine("P");
    ASSERT_TRUE(Server->WaitDone(10000)) << Server->Error() << " / " << Rig->Trace();
  }
  void TearDown() override { Rig.reset(); }

  // Declared ahead of Rig, and members are destroyed in reverse order, so the server outlives the
  // client even without TearDown.
  std::unique_ptr<TJixFakeServer> Server;
  std::unique_ptr<TRig> Rig;
};

// The client rows build on one another and cannot be reordered freely: the change message adds
// id-2 to the single client the TLV list left, which makes 2, then a bare count of 5 gives a list
// of five, and the empty list brings it back to 0.
TEST_F(Lists, EveryListReplacesTheLastAndRaisesItsEvent) {
  LogIn();
  const TFakeEntry a = Entry("id-1", "EB2AAA");
  const TFakeEntry b = Entry("id-2", "EC3BBB");
  struct TCase {
    std::string Bytes;
    const char* Event;
    // A function instead of a value, because the size has to be read after the row's message has
    // replaced the list.
    std::function<size_t()> Size;
    size_t Expected;
  };
  TJIXProtocol& p = *Rig->Proto;
  const TCase cases[] = {
      {jix_test::ListMessage(fm::CLIENTS_TAG, {jix_test::ClientTagLine(a), jix_test::ClientTagLine(b)}, 0),
       "OnClientsChanged", [&] { return p.Clients()->size(); }, 2},
      {jix_test::ListMessage(fm::CLIENTS_TLV, {jix_test::ClientTlvLine(0x10, a)}, 0), "OnClientsChanged",
       [&] { return p.Clients()->size(); }, 1},
      {jix_test::ListMessage(fm::CLIENT_CHANGES, {jix_test::ClientChangeLine(1, '+', jix_test::ClientTlvLine(0, b))},
                             0),
       "OnClientsChanged", [&] { return p.Clients()->size(); }, 2},
      {jix_test::ClientCountMessage(5), "OnClientsChanged", [&] { return p.Clients()->size(); }, 5},
      {jix_test::ListMessage(fm::CLIENTS_TAG, {}, 0), "OnClientsChanged", [&] { return p.Clients()->size(); }, 0},
      {jix_test::ListMessage(fm::BANS_TAG, {jix_test::BanTagLine(a)}), "OnBansChanged",
       [&] { return p.Blocked()->size(); }, 1},
      {jix_test::ListMessage(fm::BANS_TLV, {jix_test::BanTlvLine(false, '1', a), jix_test::BanTlvLine(true, '2', b)}),
       "OnBansChanged", [&] { return p.Blocked()->size(); }, 2},
      {jix_test::ListMessage(fm::MUTES_TAG, {jix_test::BanTagLine(b)}), "OnMutesChanged",
       [&] { return p.Muted()->size(); }, 1},
      {jix_test::ListMessage(fm::MUTES_TLV, {}), "OnMutesChanged", [&] { return p.Muted()->size(); }, 0},
      {jix_test::ListMessage(fm::ADMINS_TAG, {jix_test::AdminTagLine(a)}), "OnAdminsChanged",
       [&] { return p.Admins()->size(); }, 1},
      {jix_test::ListMessage(fm::ACCESS_TAG, {jix_test::AccessTagLine(a), jix_test::AccessTagLine(b)}),
       "OnAccessListChanged", [&] { return p.AccessList()->size(); }, 2},
      {jix_test::ListMessage(fm::ACCESS_TLV, {jix_test::AccessTlvLine(false, '1', a)}), "OnAccessListChanged",
       [&] { return p.AccessList()->size(); }, 1},
      {jix_test::ListMessage(fm::ACCESS_MODES, {"1", "-7", "300"}), "OnAccessModesChanged",
       [&] { return p.AccessModes()->size(); }, 3},
      {jix_test::ListMessage(fm::NOTICES, {"first", "second"}), "OnNoticesChanged",
       [&] { return p.Notices()->size(); }, 2},
      {jix_test::NetworkList({"Demo", "Other", "Third"}), "OnNetworksChanged",
       [&] { return p.Networks()->size(); }, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Event + std::string(" ") + std::to_string(c.Expected));
    // Several rows share an event and the login has already raised OnNetworksChanged, so the wait
    // is for one more than the count so far.
    const int before = Rig->Count(c.Event);
    Deliver(c.Bytes);
    ASSERT_TRUE(Rig->WaitEvent(c.Event, before + 1));
    EXPECT_EQ(c.Size(), c.Expected);
  }
  // Every client list also went to the engine's queue, newest last.
  EXPECT_EQ(p.ClientListQueue().Count(), 5);
  // Five rows carry clients: the tag list, the TLV list, the change, the count and the empty list.
  // PopLatest hands out the last of them, which is why the result has no entries.
  TJIXClientsRef newest = p.ClientListQueue().PopLatest();
  ASSERT_NE(newest, nullptr);
  EXPECT_TRUE(newest->empty());
  // A network list after the login changes no network.
  UnicodeString net;
  p.GetNetworkName(net);
  EXPECT_EQ(net, u"Demo");
  EXPECT_EQ(Rig->Count("OnLoggedIn"), 1);
  EXPECT_EQ(p.State(), PROTO_STATE_IDLE);
}

TEST_F(Lists, Utf8ListsWithServerFeature8) {
  TJixHandshake hs;
  hs.SEF = "8";
  LogIn(hs);
  // The literal is split because a hex escape takes in the hex digits that follow it, and "a" is
  // one. The name has to arrive as U+00D1, "and", U+00FA.
  TFakeEntry a = Entry("id-1", "\xC3\x91" "and\xC3\xBA");
  Deliver(jix_test::ListMessage(fm::NOTICES_UTF8, {"\xE2\x82\xAC 5"}));
  ASSERT_TRUE(Rig->WaitEvent("OnNoticesChanged"));
  ASSERT_EQ(Rig->Proto->Notices()->size(), 1u);
  EXPECT_EQ((*Rig->Proto->Notices())[0], u"\u20AC 5");
  Deliver(jix_test::ListMessage(fm::ADMINS_TLV, {jix_test::BanTlvLine(true, '1', a)}));
  ASSERT_TRUE(Rig->WaitEvent("OnAdminsChanged"));
  ASSERT_EQ(Rig->Proto->Admins()->size(), 1u);
  EXPECT_EQ((*Rig->Proto->Admins())[0].Name, u"\u00D1and\u00FA");
}

// Among the rows are an entry without tags, counts that are no number or far too large, an access
// mode that is no number and an empty network list. They end the link instead of being skipped.
TEST_F(Lists, MalformedOrOversizedMessagesEndTheLink) {
  const TFakeEntry a = Entry("id-1", "EB2AAA");
  const std::string cases[] = {
      jix_test::ListMessage(fm::CLIENTS_TAG, {"no tags here"}, 0),
      jix_test::ListMessage(fm::CLIENTS_TAG, {}, 0, std::string("many")),
      jix_test::ListMessage(fm::CLIENTS_TLV, {}, 0, std::string("99999999")),
      jix_test::ListMessage(fm::CLIENT_CHANGES, {jix_test::ClientChangeLine(3, '-', "2")}, 0),
      jix_test::ListMessage(fm::BANS_TAG, {"<NN>x</NN>"}),
      jix_test::ListMessage(fm::ACCESS_MODES, {"x"}),
      jix_test::ListMessage(fm::NOTICES, {}, std::nullopt, std::string("two")),
      jix_test::NetworkList({}),
      jix_test::TextMessage("id-1", {"hi"}, true).substr(0, 3) + "X\r\nid-1\r\nhi\r\nQ\r\n",
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(jix_test::LogSafe(bytes));
    // A bad message costs the link, so the next row needs a fresh login.
    LogIn();
    // A good list first: the bad message leaves it as it was until the link
    // goes, and the reset then clears it.
    Deliver(jix_test::ListMessage(fm::CLIENTS_TAG, {jix_test::ClientTagLine(a)}, 0));
    Server->Send(bytes);
    ASSERT_TRUE(Rig->WaitEvent("OnFatalError")) << Rig->Trace();
    EXPECT_TRUE(Rig->WaitState(PROTO_STATE_DISCONNECTED));
    // The client list held one entry before, so finding it empty shows that the reset ran.
    EXPECT_TRUE(Rig->Proto->Clients()->empty());
  }
}

TEST_F(Lists, ListCutByTheClosingPeerIsNotTaken) {
  LogIn();
  std::string msg = jix_test::ListMessage(fm::NOTICES, {"one", "two", "three"});
  msg.resize(msg.size() - 4);  // the last line without its end
  // Counted before the cut list is sent: an equal count after the disconnect means that the lines
  // which did arrive were not published as a shorter list.
  int changed = Rig->Count("OnNoticesChanged");
  Server->Send(msg).Close();
  ASSERT_TRUE(Rig->WaitState(PROTO_STATE_DISCONNECTED)) << Rig->Trace();
  EXPECT_EQ(Rig->Count("OnNoticesChanged"), changed);
}

TEST_F(Lists, IncomingTextMessages) {
  LogIn();
  TFakeEntry a = Entry("id-1", "EB2AAA");
  // The sender's name and city come from the client list by id, so the list goes in first. id-9 is
  // not in it, and that message arrives with an empty name.
  Deliver(jix_test::ListMessage(fm::CLIENTS_TAG, {jix_test::ClientTagLine(a)}, 0));
  Deliver(jix_test::TextMessage("id-1", {"Hola", "que tal"}, true));
  Deliver(jix_test::TextMessage("id-9", {}, false));
  Deliver(jix_test::TextMessage("id-1", {"\xC2\xA1" "ole"}, false, true));
  // A count below 2 yields no message and reads nothing more.
  Deliver(std::string(1, static_cast<char>(fm::MESSAGE)) + "1\r\n");
  // Waits for three events although four messages were delivered, since the one with count 1 gives
  // none. The queue then hands the messages out in order of arrival, and nullptr once it is empty.
  ASSERT_TRUE(Rig->WaitEvent("OnMessageReceived", 3));
  auto m1 = Rig->Proto->PopReceivedMessage();
  ASSERT_NE(m1, nullptr);
  EXPECT_EQ(m1->SenderId, "id-1");
  EXPECT_EQ(m1->SenderName, u"EB2AAA");
  EXPECT_EQ(m1->SenderCity, u"Leon");
  EXPECT_TRUE(m1->IsPrivate);
  EXPECT_EQ(m1->Lines, (std::vector<UnicodeString>{u"Hola", u"que tal"}));
  auto m2 = Rig->Proto->PopReceivedMessage();
  ASSERT_NE(m2, nullptr);
  EXPECT_EQ(m2->SenderName, u"");
  EXPECT_TRUE(m2->Lines.empty());
  EXPECT_FALSE(m2->IsPrivate);
  auto m3 = Rig->Proto->PopReceivedMessage();
  ASSERT_NE(m3, nullptr);
  EXPECT_EQ(m3->Lines, (std::vector<UnicodeString>{u"\u00A1ole"}));
  EXPECT_EQ(Rig->Proto->PopReceivedMessage(), nullptr);
  EXPECT_EQ(Rig->Count("OnMessageReceived"), 3);
  EXPECT_EQ(Rig->Proto->State(), PROTO_STATE_IDLE);
}

// Three steps decide: the handshake's NT if it is listed, else the wanted network, compared
// without regard to case, else the first entry. "Gone" is not listed, so "demo" is looked up and
// gives "Demo" in the list's spelling; "Absent" matches nothing and leaves "First".
TEST_F(Lists, NetworkChoiceAtTheEndOfTheLogin) {
  struct TCase {
    std::optional<std::string> NT;
    std::u16string Wanted;
    std::vector<std::string> Listed;
    std::u16string Chosen;
  };
  const TCase cases[] = {
      {std::string("Other"), u"Demo", {"Demo", "Other"}, u"Other"},
      {std::string("Gone"), u"demo", {"Other", "Demo"}, u"Demo"},
      {std::nullopt, u"Absent", {"First", "Second"}, u"First"},
      {std::nullopt, u"SECOND", {"First", "Second"}, u"Second"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Chosen.begin(), c.Chosen.end()));
    TJixFakeServer srv;
    TJixHandshake hs;
    hs.NT = c.NT;
    srv.Handshake(hs).ExpectLine("RX0").Send(jix_test::NetworkList(c.Listed)).ExpectLine("P");
    srv.Start();
    TRig rig;
    rig.Proto->WantedNetwork = c.Wanted;
    ASSERT_TRUE(rig.LogIn(srv)) << rig.Trace();
    UnicodeString net;
    rig.Proto->GetNetworkName(net);
    EXPECT_EQ(net, c.Chosen);
    EXPECT_EQ(rig.Server.LastNetwork, c.Chosen);
  }
}

}  // namespace
