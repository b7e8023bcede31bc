// The event list against the flags the engine handles today (row by row, at
// compile time), the records it generates, the pending store's hand-off and
// the dispatch of the rows with the drop of a past link attempt's rows.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/nuv_jix_mngr_events.h"
#include "engine/nuv_jix_mngr_types.h"

namespace ev = jix_mngr_events;

// Each row of the list is today's flag of the same name at the same place.
#define SAME_ROW(NAME, ...)                                                              \
  static_assert(static_cast<int>(ev::MF_##NAME) == static_cast<int>(::MF_##NAME), "row " \
                                                                                  "MF_" #NAME);
JIX_MNGR_EVENTS(SAME_ROW)
#undef SAME_ROW
static_assert(static_cast<int>(ev::MF_HANDLED_COUNT) == static_cast<int>(::MF_HANDLED_COUNT));
static_assert(static_cast<int>(ev::MF_IDLE_TICK) == static_cast<int>(::MF_IDLE_TICK));
static_assert(static_cast<int>(ev::MF_BACKUP_REACHABLE) == static_cast<int>(::MF_BACKUP_REACHABLE));
static_assert(ev::JIX_MNGR_FLAG_BLOCK == ::JIX_MNGR_FLAG_BLOCK);

// The records: the values each event carries, and the attempt number on
// exactly the LINK rows.
template <class T>
constexpr bool kHasLink = requires(T r) {
  r.Link;
};
static_assert(kHasLink<ev::TEvDisconnected> && kHasLink<ev::TEvLoggedIn> &&
              kHasLink<ev::TEvConnectError>);
static_assert(!kHasLink<ev::TEvKeepAlive> && !kHasLink<ev::TEvServerConnecting> &&
              !kHasLink<ev::TEvCarrierOn>);
static_assert(std::is_same_v<decltype(ev::TEvServerConnecting::Host), UnicodeString>);
static_assert(std::is_same_v<decltype(ev::TEvServerConnecting::Port), int32_t>);
static_assert(std::is_same_v<decltype(ev::TEvAnswerWrong::Password), UnicodeString>);
static_assert(std::is_same_v<ev::TMngrEvent<ev::MF_CONNECT_ERROR>::TRecord, ev::TEvConnectError>);
#define LINK_MATCHES(NAME, Name, ...)                                                           \
  static_assert(kHasLink<ev::TEv##Name> == ev::BelongsToLink(ev::MF_##NAME), "link of " #NAME); \
  static_assert(ev::TMngrEvent<ev::MF_##NAME>::Link == ev::BelongsToLink(ev::MF_##NAME));
JIX_MNGR_EVENTS(LINK_MATCHES)
#undef LINK_MATCHES

TEST(MngrEvents, NamesAndDisplayNames) {
  EXPECT_STREQ(ev::MngrFlagName(ev::MF_READER_ERRORS), "MF_READER_ERRORS");
  EXPECT_STREQ(ev::MngrFlagName(ev::MF_SERVER_CONNECTING), "MF_SERVER_CONNECTING");
  EXPECT_STREQ(ev::MngrFlagName(ev::MF_AUDIO_HW_ERROR), "MF_AUDIO_HW_ERROR");
  EXPECT_STREQ(ev::MngrFlagName(ev::MF_IDLE_TICK), "MF_IDLE_TICK");
  EXPECT_STREQ(ev::MngrFlagName(ev::MF_BACKUP_REACHABLE), "MF_BACKUP_REACHABLE");
  EXPECT_STREQ(ev::MngrFlagName(200), "MF_?");
  std::set<std::u16string> display;
  for (uint8_t f = 0; f < ev::MF_HANDLED_COUNT; ++f) {
    const std::u16string d = ev::MngrFlagDisplayName(f);
    EXPECT_FALSE(d.empty()) << ev::MngrFlagName(f);
    EXPECT_TRUE(display.insert(d).second) << "two rows named alike: " << ev::MngrFlagName(f);
  }
  EXPECT_EQ(std::u16string(ev::MngrFlagDisplayName(ev::MF_TX_PREPARE)), u"TX request repeated");
  EXPECT_EQ(std::u16string(ev::MngrFlagDisplayName(ev::MF_IDLE_TICK)), u"");
}

TEST(MngrEvents, TheStoreHandsOverRecordsWithTheirFlags) {
  int wakes = 0;
  ev::TMngrPendingStore store([&] { ++wakes; });
  EXPECT_FALSE(store.AnyPending());
  store.Post<ev::MF_SERVER_CONNECTING>({u"first.example", 5300});
  store.Post<ev::MF_SERVER_CONNECTING>({u"second.example", 5301});
  store.Post<ev::MF_DISCONNECTED>({7});
  store.Post<ev::MF_KEEP_ALIVE>();
  EXPECT_EQ(wakes, 4);
  EXPECT_TRUE(store.AnyPending());

  ev::TMngrSnapshot snap;
  store.TakeSnapshot(snap);
  EXPECT_FALSE(store.AnyPending()) << "taking the snapshot clears the pending flags";
  EXPECT_TRUE(snap.Has(ev::MF_SERVER_CONNECTING));
  EXPECT_TRUE(snap.Has(ev::MF_DISCONNECTED));
  EXPECT_TRUE(snap.Has(ev::MF_KEEP_ALIVE));
  EXPECT_FALSE(snap.Has(ev::MF_LOGGED_IN));
  EXPECT_EQ(snap.Record<ev::MF_SERVER_CONNECTING>().Host, u"second.example")
      << "the later event's values win";
  EXPECT_EQ(snap.Record<ev::MF_SERVER_CONNECTING>().Port, 5301);
  EXPECT_EQ(snap.Record<ev::MF_DISCONNECTED>().Link, 7u);

  // What comes after the snapshot is the next pass's, and does not touch
  // the record the row of this pass reads.
  store.Post<ev::MF_SERVER_CONNECTING>({u"third.example", 5302});
  EXPECT_EQ(snap.Record<ev::MF_SERVER_CONNECTING>().Host, u"second.example");
  ev::TMngrSnapshot next;
  store.TakeSnapshot(next);
  EXPECT_TRUE(next.Has(ev::MF_SERVER_CONNECTING));
  EXPECT_FALSE(next.Has(ev::MF_DISCONNECTED));
  EXPECT_EQ(next.Record<ev::MF_SERVER_CONNECTING>().Host, u"third.example");

  // A post that withdraws another pending flag (new reader blocks: the play
  // buffer is not empty after all), in the same step.
  store.PostFlag(ev::MF_PLAY_BUFFER_EMPTY);
  store.Update([](ev::TMngrFlags& flags, ev::TMngrEventRecords&) {
    flags[ev::MF_PLAY_BUFFER_EMPTY] = 0;
    flags[ev::MF_READER_BLOCKS] = 1;
  });
  EXPECT_TRUE(store.IsPending(ev::MF_READER_BLOCKS));
  EXPECT_FALSE(store.IsPending(ev::MF_PLAY_BUFFER_EMPTY));
  store.PostFlag(ev::MF_IDLE_TICK);
  ev::TMngrSnapshot last;
  store.TakeSnapshot(last);
  EXPECT_TRUE(last.Has(ev::MF_IDLE_TICK));
  EXPECT_TRUE(last.Has(ev::MF_READER_BLOCKS));
}

namespace {

// An owner with a handler for every row, each recording its flag.
struct TOwner {
  std::vector<ev::TMngrFlag> Ran;
#define HANDLER(NAME, Name, ...)  \
  void H##Name() {                \
    Ran.push_back(ev::MF_##NAME); \
  }
  JIX_MNGR_EVENTS(HANDLER)
#undef HANDLER
};

// The manager keeps its handlers private: the generator is its friend.
class TPrivateOwner {
 public:
  int Calls = 0;

 private:
  friend constexpr ev::TMngrHandlerRows<TPrivateOwner> ev::MngrHandlerRows<TPrivateOwner>();
#define HANDLER(NAME, Name, ...) \
  void H##Name() {               \
    ++Calls;                     \
  }
  JIX_MNGR_EVENTS(HANDLER)
#undef HANDLER
};

}  // namespace

TEST(MngrEvents, PrivateHandlersAreReachedThroughTheGeneratedRows) {
  constexpr auto rows = ev::MngrHandlerRows<TPrivateOwner>();
  TPrivateOwner owner;
  ev::TMngrSnapshot snap;
  snap.Set(ev::MF_KEEP_ALIVE);
  snap.Set(ev::MF_LOG_LINES);
  ev::DispatchRows(
      owner, rows, snap, 0, [](ev::TMngrFlag, auto&& call) { call(); }, [](ev::TMngrFlag) {});
  EXPECT_EQ(owner.Calls, 2);
}

TEST(MngrEvents, RowsRunInListOrderAndAPastLinkAttemptIsDropped) {
  constexpr auto rows = ev::MngrHandlerRows<TOwner>();
  static_assert(rows.size() == ev::MF_HANDLED_COUNT);
  for (auto row : rows) ASSERT_TRUE(row != nullptr);

  TOwner owner;
  ev::TMngrPendingStore store;
  // Posted in another order than the rows': the dispatch keeps the rows'.
  store.Post<ev::MF_LOGGED_IN>({5});
  store.Post<ev::MF_DISCONNECTED>({4});  // the past attempt's close
  store.Post<ev::MF_CONNECT_ERROR>({u"refused", 5});
  store.Post<ev::MF_KEEP_ALIVE>();
  store.Post<ev::MF_READER_ERRORS>();
  ev::TMngrSnapshot snap;
  store.TakeSnapshot(snap);
  // Rows raised by the loop itself for this pass: a later one runs, with the
  // current attempt; an earlier one than the row that raises it waits.
  snap.SetForLink(ev::MF_PEER_DISCONNECTED, 5);
  snap.Set(ev::MF_CARRIER_ON);
  std::vector<ev::TMngrFlag> stale, guarded;
  ev::DispatchRows(
      owner, rows, snap, 5,
      [&](ev::TMngrFlag f, auto&& call) {
        guarded.push_back(f);
        call();
        if (f == ev::MF_CONNECT_ERROR) {
          snap.Set(ev::MF_LOG_LINES);        // later in the list: this pass
          snap.Set(ev::MF_PROXY_CONNECTED);  // earlier: not in this pass
        }
      },
      [&](ev::TMngrFlag f) { stale.push_back(f); });
  const std::vector<ev::TMngrFlag> want = {
      ev::MF_READER_ERRORS, ev::MF_CONNECT_ERROR, ev::MF_PEER_DISCONNECTED, ev::MF_KEEP_ALIVE,
      ev::MF_LOGGED_IN,     ev::MF_CARRIER_ON,    ev::MF_LOG_LINES};
  EXPECT_EQ(owner.Ran, want);
  EXPECT_EQ(guarded, want) << "every row runs inside the caller's guard";
  EXPECT_EQ(stale, std::vector<ev::TMngrFlag>{ev::MF_DISCONNECTED});
}

TEST(MngrEvents, OnlyLinkRowsAreHeldToTheCurrentAttempt) {
  ev::TMngrSnapshot snap;
  snap.Set<ev::MF_DISCONNECTED>({3});
  snap.Set<ev::MF_SERVER_CONNECTING>({u"h", 1});
  EXPECT_TRUE(snap.Stale(ev::MF_DISCONNECTED, 4));
  EXPECT_FALSE(snap.Stale(ev::MF_DISCONNECTED, 3));
  EXPECT_FALSE(snap.Stale(ev::MF_SERVER_CONNECTING, 4))
      << "a relay of a past attempt is still shown";
  EXPECT_FALSE(snap.Stale(ev::MF_IDLE_TICK, 4));
  snap.SetForLink(ev::MF_DISCONNECTED, 4);
  EXPECT_FALSE(snap.Stale(ev::MF_DISCONNECTED, 4));
  snap.SetForLink(ev::MF_KEEP_ALIVE, 4);
  EXPECT_TRUE(snap.Has(ev::MF_KEEP_ALIVE));
  EXPECT_EQ(ev::EventLink(snap.Records, ev::MF_KEEP_ALIVE), 0u);
  // The rows that act on a link: the close, the login, the transmission.
  for (ev::TMngrFlag f :
       {ev::MF_CONNECTION_ERROR, ev::MF_CONNECT_ERROR, ev::MF_DISCONNECTING, ev::MF_DISCONNECTED,
        ev::MF_PEER_DISCONNECTED, ev::MF_READ_TIMEOUT, ev::MF_LOGGED_IN, ev::MF_SERVER_CONNECTED,
        ev::MF_ANSWER_WRONG, ev::MF_TX_APPROVED, ev::MF_TX_REJECTED, ev::MF_TX_DATA_ENDED}) {
    EXPECT_TRUE(ev::BelongsToLink(f)) << ev::MngrFlagName(f);
  }
  // Those that report or act on this station alone.
  for (ev::TMngrFlag f :
       {ev::MF_CARRIER_ON, ev::MF_CAPTURE_STATUS, ev::MF_LOG_LINES, ev::MF_SERVER_CHECK,
        ev::MF_CONNECT_SWITCH, ev::MF_RADIO_SWITCH, ev::MF_NEW_DYNAMIC_PASSWORD}) {
    EXPECT_FALSE(ev::BelongsToLink(f)) << ev::MngrFlagName(f);
  }
}
