// The event list: the records and relay slots it generates, the pending
// store's hand-off, and the dispatch of the rows with the drop of a past
// link attempt's rows.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/nuv_jix_mngr_events.h"
#include "engine/nuv_jix_mngr_ports.h"

// The list's rows keep the fixed order of a pass: the reports of the sound
// player and the audio thread first, the connection in the middle, the
// engine's own requests and the log lines last.
// The settings the main thread changed are taken first: a pass works with
// one set of values throughout.
static_assert(MF_SETTINGS == 0 && MF_READER_ERRORS == 1);
static_assert(MF_SERVICE_SOUND_STARTED < MF_CAPTURE_STATUS && MF_CAPTURE_STATUS < MF_READER_BLOCKS);
static_assert(MF_SERVER_CONNECTED < MF_CONNECT_ERROR && MF_CONNECT_ERROR < MF_SERVER_PROTOCOL_ERROR);
static_assert(MF_DISCONNECTING < MF_PEER_DISCONNECTED && MF_PEER_DISCONNECTED < MF_DISCONNECTED);
static_assert(MF_LOGGED_IN < MF_PLAY_QUEUE && MF_CARRIER_ON < MF_TX_REQUEST);
static_assert(MF_LOG_LINES < MF_AUDIO_HW_ERROR && MF_AUDIO_HW_ERROR + 1 == MF_EXECUTOR_OUTPUT);
static_assert(MF_HANDLED_COUNT < MF_BACKUP_REACHABLE);

// The records: the values each event carries, and the attempt number on
// exactly the LINK rows.
template <class T>
constexpr bool kHasLink = requires(T r) {
  r.Link;
};
static_assert(kHasLink<TEvDisconnected> && kHasLink<TEvLoggedIn> &&
              kHasLink<TEvConnectError>);
static_assert(!kHasLink<TEvServerCheck> && !kHasLink<TEvStaticPasswordSent> &&
              !kHasLink<TEvCarrierOn>);
static_assert(std::is_same_v<decltype(TEvServerConnecting::Host), UnicodeString>);
static_assert(std::is_same_v<decltype(TEvServerConnecting::Port), int32_t>);
static_assert(std::is_same_v<decltype(TEvAnswerWrong::Password), UnicodeString>);
static_assert(std::is_same_v<TMngrEvent<MF_CONNECT_ERROR>::TRecord, TEvConnectError>);
#define LINK_MATCHES(NAME, Name, ...)                                                           \
  static_assert(kHasLink<TEv##Name> == BelongsToLink(MF_##NAME), "link of " #NAME); \
  static_assert(TMngrEvent<MF_##NAME>::Link == BelongsToLink(MF_##NAME));
JIX_MNGR_EVENTS(LINK_MATCHES)
#undef LINK_MATCHES

TEST(MngrEvents, NamesAndDisplayNames) {
  EXPECT_STREQ(MngrFlagName(MF_READER_ERRORS), "MF_READER_ERRORS");
  EXPECT_STREQ(MngrFlagName(MF_SERVER_CONNECTING), "MF_SERVER_CONNECTING");
  EXPECT_STREQ(MngrFlagName(MF_AUDIO_HW_ERROR), "MF_AUDIO_HW_ERROR");
  EXPECT_STREQ(MngrFlagName(MF_IDLE_TICK), "MF_IDLE_TICK");
  EXPECT_STREQ(MngrFlagName(MF_BACKUP_REACHABLE), "MF_BACKUP_REACHABLE");
  EXPECT_STREQ(MngrFlagName(200), "MF_?");
  std::set<std::u16string> display;
  for (uint8_t f = 0; f < MF_HANDLED_COUNT; ++f) {
    const std::u16string d = MngrFlagDisplayName(f);
    EXPECT_FALSE(d.empty()) << MngrFlagName(f);
    EXPECT_TRUE(display.insert(d).second) << "two rows named alike: " << MngrFlagName(f);
  }
  EXPECT_EQ(std::u16string(MngrFlagDisplayName(MF_TX_PREPARE)), u"TX request repeated");
  EXPECT_EQ(std::u16string(MngrFlagDisplayName(MF_IDLE_TICK)), u"");
}

TEST(MngrEvents, TheStoreHandsOverRecordsWithTheirFlags) {
  int wakes = 0;
  TMngrPendingStore store([&] { ++wakes; });
  EXPECT_FALSE(store.AnyPending());
  store.Post<MF_SERVER_CONNECTING>({u"first.example", 5300});
  store.Post<MF_SERVER_CONNECTING>({u"second.example", 5301});
  store.Post<MF_DISCONNECTED>({7});
  store.Post<MF_KEEP_ALIVE>();
  EXPECT_EQ(wakes, 4);
  EXPECT_TRUE(store.AnyPending());

  TMngrSnapshot snap;
  store.TakeSnapshot(snap);
  EXPECT_FALSE(store.AnyPending()) << "taking the snapshot clears the pending flags";
  EXPECT_TRUE(snap.Has(MF_SERVER_CONNECTING));
  EXPECT_TRUE(snap.Has(MF_DISCONNECTED));
  EXPECT_TRUE(snap.Has(MF_KEEP_ALIVE));
  EXPECT_FALSE(snap.Has(MF_LOGGED_IN));
  EXPECT_EQ(snap.Record<MF_SERVER_CONNECTING>().Host, u"second.example")
      << "the later event's values win";
  EXPECT_EQ(snap.Record<MF_SERVER_CONNECTING>().Port, 5301);
  EXPECT_EQ(snap.Record<MF_DISCONNECTED>().Link, 7u);

  // What comes after the snapshot is the next pass's, and does not touch
  // the record the row of this pass reads.
  store.Post<MF_SERVER_CONNECTING>({u"third.example", 5302});
  EXPECT_EQ(snap.Record<MF_SERVER_CONNECTING>().Host, u"second.example");
  TMngrSnapshot next;
  store.TakeSnapshot(next);
  EXPECT_TRUE(next.Has(MF_SERVER_CONNECTING));
  EXPECT_FALSE(next.Has(MF_DISCONNECTED));
  EXPECT_EQ(next.Record<MF_SERVER_CONNECTING>().Host, u"third.example");

  // A post that withdraws another pending flag (new reader blocks: the play
  // buffer is not empty after all), in the same step; the loop's own flag
  // for the same row, later, keeps what the post said.
  store.Post<MF_PLAY_BUFFER_EMPTY>();
  store.Merge<MF_READER_BLOCKS>([](TEvReaderBlocks& e) { e.Fresh = true; }, MF_PLAY_BUFFER_EMPTY);
  store.SetForNextPass(MF_READER_BLOCKS);
  EXPECT_TRUE(store.IsPending(MF_READER_BLOCKS));
  EXPECT_FALSE(store.IsPending(MF_PLAY_BUFFER_EMPTY));
  store.SetForNextPass(MF_IDLE_TICK);
  TMngrSnapshot last;
  store.TakeSnapshot(last);
  EXPECT_TRUE(last.Has(MF_IDLE_TICK));
  EXPECT_TRUE(last.Has(MF_READER_BLOCKS));
  EXPECT_TRUE(last.Record<MF_READER_BLOCKS>().Fresh);
  EXPECT_EQ(wakes, 7) << "the loop's own flags for the next pass wake nothing";
  // The loop's own flag alone starts from the record's defaults, not from
  // what the last post left.
  store.SetForNextPass(MF_READER_BLOCKS);
  store.TakeSnapshot(last);
  EXPECT_FALSE(last.Record<MF_READER_BLOCKS>().Fresh);
  last.Clear(MF_READER_BLOCKS);
  store.Merge<MF_READER_BLOCKS>([](TEvReaderBlocks& e) { e.Fresh = true; });
  store.TakeSnapshot(last);
  last.Set(MF_READER_BLOCKS);
  EXPECT_TRUE(last.Record<MF_READER_BLOCKS>().Fresh) << "a row raised again keeps its record";
}

namespace {

// A router that takes every row, recording its flag and its concern.
struct TOwner {
  std::vector<TMngrFlag> Ran;
  std::vector<TMngrConcern> Concerns;
  uint32_t Link = 5;
  uint32_t CurrentLink() const { return Link; }
  template <TMngrConcern C, class TRecord>
  void Route(const TRecord& r) {
    Concerns.push_back(C);
    Ran.push_back(FlagOf(r));
  }
#define FLAG_OF(NAME, Name, ...) \
  static TMngrFlag FlagOf(const TEv##Name&) { return MF_##NAME; }
  JIX_MNGR_EVENTS(FLAG_OF)
#undef FLAG_OF
};

// The manager keeps its rows private: the dispatch is its friend, and a
// row's record reaches the overload of its type.
class TPrivateOwner {
 public:
  int Calls = 0;
  UnicodeString Host;

 private:
  template <class TRouter>
  friend void ::DispatchMngrRow(TRouter&, TMngrFlag, const TMngrSnapshot&);
  template <class TRouter, class TRun, class TStale>
  friend void ::DispatchMngrRows(TRouter&, TMngrSnapshot&, TRun&&, TStale&&);
  uint32_t CurrentLink() const { return 0; }
  template <TMngrConcern C, class TRecord>
  void Route(const TRecord& r) {
    On(r);
  }
  void On(const TEvServerConnecting& e) {
    ++Calls;
    Host = e.Host;
  }
  template <class TRecord>
  void On(const TRecord&) {
    ++Calls;
  }
};

}  // namespace

TEST(MngrEvents, PrivateHandlersAreReachedThroughTheDispatchWithTheirRecords) {
  TPrivateOwner owner;
  TMngrSnapshot snap;
  snap.Set(MF_KEEP_ALIVE);
  snap.Set<MF_SERVER_CONNECTING>({u"main.example", 5300, 0});
  snap.Set(MF_LOG_LINES);
  DispatchMngrRows(
      owner, snap, [](TMngrFlag, auto&& call) { call(); }, [](TMngrFlag) {});
  EXPECT_EQ(owner.Calls, 3);
  EXPECT_EQ(owner.Host, u"main.example") << "the row reads the record taken with its flag";
}

TEST(MngrEvents, RelayRowsRaiseTheirSlotWithTheRecordsValues) {
  // Declared by the list: the slot's type carries the record's values.
  static_assert(std::is_same_v<decltype(TJIXManagerSlots::OnServerConnecting),
                               std::function<void(const UnicodeString&, int32_t)>>);
  static_assert(std::is_same_v<decltype(TJIXManagerSlots::OnKeepAlive), std::function<void()>>);
  static_assert(std::is_same_v<decltype(TJIXManagerSlots::OnMutedList), std::function<void(uint32_t, uint32_t)>>);
  static_assert(kMngrFlagConcerns[MF_KEEP_ALIVE] == TMngrConcern::RELAY);
  static_assert(kMngrFlagConcerns[MF_LOGGED_IN] != TMngrConcern::RELAY);
  TJIXManagerSlots slots;
  std::string seen;
  slots.OnServerCheck = [&](uint8_t kind, const UnicodeString& host, int32_t port, bool online,
                            const UnicodeString& text) {
    seen = std::to_string(kind) + " " + std::string(host.begin(), host.end()) + ":" +
           std::to_string(port) + (online ? " up " : " down ") +
           std::string(text.begin(), text.end());
  };
  int raised = 0;
  auto raise = [&](const auto& slot, const auto&... args) {
    ++raised;
    if (slot) slot(args...);
  };
  RaiseMngrRelay(slots, TEvServerCheck{1, u"backup.example", 5301, true, u"ok"}, raise);
  EXPECT_EQ(seen, "1 backup.example:5301 up ok");
  RaiseMngrRelay(slots, TEvKeepAlive{}, raise);
  EXPECT_EQ(raised, 2) << "an empty slot is handed to the raise all the same, which skips it";
  // A producer's values become the record, the attempt behind them.
  const TEvHandshaked hs = MakeMngrRecord<MF_HANDSHAKED>(9, 2014004, 2015001, UnicodeString(u"hi"));
  EXPECT_EQ(hs, (TEvHandshaked{2014004, 2015001, u"hi", 9}));
  const TEvStaticPasswordSent sent = MakeMngrRecord<MF_STATIC_PASSWORD_SENT>(9);
  EXPECT_EQ(sent, TEvStaticPasswordSent{});
}

TEST(MngrEvents, RowsRunInListOrderAndAPastLinkAttemptIsDropped) {
  TOwner owner;
  TMngrPendingStore store;
  // Posted in another order than the rows': the dispatch keeps the rows'.
  store.Post<MF_LOGGED_IN>({TJIXLoginFacts{}, 5});
  store.Post<MF_DISCONNECTED>({4});  // the past attempt's close
  store.Post<MF_CONNECT_ERROR>({u"refused", 5});
  store.Post<MF_KEEP_ALIVE>({5});
  store.Post<MF_READER_ERRORS>();
  TMngrSnapshot snap;
  store.TakeSnapshot(snap);
  // Rows raised by the loop itself for this pass: a later one runs, with the
  // current attempt; an earlier one than the row that raises it waits.
  snap.Set(MF_PEER_DISCONNECTED, 5);
  snap.Set(MF_CARRIER_ON);
  std::vector<TMngrFlag> stale, guarded;
  DispatchMngrRows(
      owner, snap,
      [&](TMngrFlag f, auto&& call) {
        guarded.push_back(f);
        call();
        if (f == MF_CONNECT_ERROR) {
          snap.Set(MF_LOG_LINES);        // later in the list: this pass
          snap.Set(MF_PROXY_CONNECTED);  // earlier: not in this pass
        }
      },
      [&](TMngrFlag f) { stale.push_back(f); });
  const std::vector<TMngrFlag> want = {
      MF_READER_ERRORS, MF_CONNECT_ERROR, MF_PEER_DISCONNECTED, MF_KEEP_ALIVE,
      MF_LOGGED_IN,     MF_CARRIER_ON,    MF_LOG_LINES};
  EXPECT_EQ(owner.Ran, want);
  EXPECT_EQ(guarded, want) << "every row runs inside the caller's guard";
  EXPECT_EQ(stale, std::vector<TMngrFlag>{MF_DISCONNECTED});
  EXPECT_EQ(owner.Concerns.front(), TMngrConcern::MANAGER);
  EXPECT_EQ(owner.Concerns[1], TMngrConcern::LINK) << "each row goes to its concern";

  // A row that begins the next attempt: the rows after it are held to that
  // one, so the late close of the attempt it left is dropped.
  TOwner next;
  TMngrSnapshot two;
  two.Set<MF_NEW_DYNAMIC_PASSWORD>({u"pw", 5});
  two.Set<MF_DISCONNECTED>({5});
  std::vector<TMngrFlag> dropped;
  DispatchMngrRows(
      next, two,
      [&](TMngrFlag f, auto&& call) {
        call();
        if (f == MF_NEW_DYNAMIC_PASSWORD) next.Link = 6;
      },
      [&](TMngrFlag f) { dropped.push_back(f); });
  EXPECT_EQ(next.Ran, std::vector<TMngrFlag>{MF_NEW_DYNAMIC_PASSWORD});
  EXPECT_EQ(dropped, std::vector<TMngrFlag>{MF_DISCONNECTED});
}

TEST(MngrEvents, OnlyLinkRowsAreHeldToTheCurrentAttempt) {
  TMngrSnapshot snap;
  snap.Set<MF_DISCONNECTED>({3});
  snap.Set<MF_SERVER_CONNECTING>({u"h", 1});
  EXPECT_TRUE(snap.Stale(MF_DISCONNECTED, 4));
  EXPECT_FALSE(snap.Stale(MF_DISCONNECTED, 3));
  EXPECT_TRUE(snap.Stale(MF_SERVER_CONNECTING, 4))
      << "the report of a past attempt's connect is not shown for the current one";
  EXPECT_FALSE(snap.Stale(MF_IDLE_TICK, 4));
  snap.Clear(MF_DISCONNECTED);
  snap.Set(MF_DISCONNECTED, 4);
  EXPECT_FALSE(snap.Stale(MF_DISCONNECTED, 4)) << "the loop's own row is of the current attempt";
  snap.Set(MF_CARRIER_ON, 4);
  EXPECT_TRUE(snap.Has(MF_CARRIER_ON));
  EXPECT_EQ(EventLink(snap.Records, MF_CARRIER_ON), 0u);
  // The rows that act on a link: the close, the login, the transmission,
  // and the reports of the link and of the password fetched for it.
  for (TMngrFlag f :
       {MF_CONNECTION_ERROR, MF_CONNECT_ERROR, MF_DISCONNECTING, MF_DISCONNECTED,
        MF_PEER_DISCONNECTED, MF_READ_TIMEOUT, MF_LOGGED_IN, MF_SERVER_CONNECTED,
        MF_ANSWER_WRONG, MF_TX_APPROVED, MF_TX_REJECTED, MF_TX_DATA_ENDED, MF_SERVER_CONNECTING,
        MF_LOGIN_P1, MF_KEEP_ALIVE, MF_NEW_DYNAMIC_PASSWORD, MF_MANAGER_ERROR}) {
    EXPECT_TRUE(BelongsToLink(f)) << MngrFlagName(f);
  }
  // Those that report or act on this station alone.
  for (TMngrFlag f :
       {MF_CARRIER_ON, MF_CAPTURE_STATUS, MF_LOG_LINES, MF_SERVER_CHECK,
        MF_CONNECT_SWITCH, MF_RADIO_SWITCH, MF_STATIC_PASSWORD_SENT, MF_PLAY_QUEUE}) {
    EXPECT_FALSE(BelongsToLink(f)) << MngrFlagName(f);
  }
}
