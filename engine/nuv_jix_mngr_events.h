// The engine's events, declared once. Each line of JIX_MNGR_EVENTS is one
// row of the loop: its flag, in the order one pass handles the flags; its
// name (the flag MF_<NAME>, the parameter record TEv<Name>, the handler
// H<Name>); the part of the engine that handles it; whether it belongs to a
// link attempt; its display name; and the fields of its parameter record.
// From that one list come the flag enum, the names, the records, the
// pending store and the table of handler rows, and static_asserts tie them
// together, so a row cannot go missing from one of them.
//
// Hand-off from another thread, the one style for every event: the
// reporting thread posts the event's record (Post<MF_...>(record)), which
// stores it and sets its flag in one step under the store's lock, then
// wakes the loop. The loop takes the pending flags and the records of the
// flagged events into its snapshot and clears the flags, one step under the
// lock, then runs the rows in order. A later event of the same kind before
// the snapshot replaces the earlier one's record (the row sees the last
// values, and runs once); the record a row reads is the one taken with its
// flag, never one that came after.
//
// Link attempts. A row marked LINK acts on the connection or a transmission
// of one link attempt, and its record carries the attempt's number (Link).
// The dispatch drops a LINK row whose record names another attempt than the
// current one: the close of a past link never acts on the next. Producers
// not tied to an attempt of their own (the dynamic-password thread's proxy
// error) stamp the current attempt when they post; a row that the loop
// raises for a later row of the same pass stamps it too (SetForLink).
//
// Until the manager is moved onto this list it lives in namespace
// jix_mngr_events, beside the enum of nuv_jix_mngr_types.h (the test holds
// the two to the same rows); the move removes that enum and this namespace.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "foundation/nuv_types.h"

// X(NAME, Name, concern, LINK or ANY, "display name", fields), where the
// fields are JIX_F(type, name) ... (nothing for an event without values).
// clang-format off
#define JIX_MNGR_EVENTS(X) \
  X(READER_ERRORS, ReaderErrors, MANAGER, ANY, "reader errors", ) \
  X(SERVICE_SOUND_STARTED, ServiceSoundStarted, SOUNDS, ANY, "service sound started", JIX_F(uint8_t, SoundId)) \
  X(EXTERNAL_SOUND_STARTED, ExternalSoundStarted, SOUNDS, ANY, "external sound started", ) \
  X(DATA_SENT, DataSent, LINK, LINK, "data sent", ) \
  X(CAPTURE_STATUS, CaptureStatus, TRANSMIT, ANY, "capture status", JIX_F(uint32_t, Status)) \
  X(PLAY_STATUS, PlayStatus, RECEIVE, ANY, "play status", JIX_F(uint32_t, Status)) \
  X(DTMF, Dtmf, DTMF, ANY, "DTMF", ) \
  X(TX_DATA_ENDED, TxDataEnded, TRANSMIT, LINK, "TX data ended", ) \
  X(READER_BLOCKS, ReaderBlocks, SOUNDS, ANY, "reader blocks", ) \
  X(READER_FINISHED, ReaderFinished, SOUNDS, ANY, "reader finished", ) \
  X(PLAY_BUFFER_EMPTY, PlayBufferEmpty, RECEIVE, ANY, "play buffer empty", ) \
  X(TX_REJECTED, TxRejected, TRANSMIT, LINK, "TX rejected", ) \
  X(PROTO_DEBUG, ProtoDebug, MANAGER, ANY, "protocol debug lines", ) \
  X(CONNECTION_ERROR, ConnectionError, LINK, LINK, "connection error", ) \
  X(PROXY_CONNECTING, ProxyConnecting, MANAGER, ANY, "proxy connecting", \
    JIX_F(uint8_t, ProxyType) JIX_F(UnicodeString, Host) JIX_F(int32_t, Port)) \
  X(PROXY_CONNECTED, ProxyConnected, MANAGER, ANY, "proxy connected", ) \
  X(PROXY_ERROR, ProxyError, LINK, LINK, "proxy error", JIX_F(uint8_t, ProxyType) JIX_F(UnicodeString, Text)) \
  X(SERVER_CONNECTING, ServerConnecting, MANAGER, ANY, "server connecting", \
    JIX_F(UnicodeString, Host) JIX_F(int32_t, Port)) \
  X(MANAGER_CONNECTING, ManagerConnecting, MANAGER, ANY, "manager connecting", \
    JIX_F(UnicodeString, Host) JIX_F(int32_t, Port)) \
  X(MANAGER_CONNECTED, ManagerConnected, MANAGER, ANY, "manager connected", ) \
  X(MANAGER_ERROR, ManagerError, LINK, ANY, "manager error", JIX_F(UnicodeString, Text) JIX_F(UnicodeString, Detail)) \
  X(INVALID_STATIC_PASSWORD, InvalidStaticPassword, LINK, ANY, "invalid static password", \
    JIX_F(UnicodeString, Password)) \
  X(STATIC_PASSWORD_REQUESTED, StaticPasswordRequested, MANAGER, ANY, "static password requested", \
    JIX_F(UnicodeString, Line)) \
  X(STATIC_PASSWORD_SENT, StaticPasswordSent, MANAGER, ANY, "static password sent", ) \
  X(DYNAMIC_PASSWORD_REQUESTED, DynamicPasswordRequested, MANAGER, ANY, "dynamic password requested", \
    JIX_F(UnicodeString, Line)) \
  X(NEW_DYNAMIC_PASSWORD, NewDynamicPassword, LINK, ANY, "new dynamic password", JIX_F(UnicodeString, Password)) \
  X(SAVE_PASSWORD, SavePassword, LINK, ANY, "save password", ) \
  X(SERVER_CONNECTED, ServerConnected, LINK, LINK, "server connected", ) \
  X(HANDSHAKE_REQUEST, HandshakeRequest, MANAGER, ANY, "handshake request", \
    JIX_F(uint32_t, ClientVersion) JIX_F(UnicodeString, Text)) \
  X(CONNECT_ERROR, ConnectError, LINK, LINK, "connect error", JIX_F(UnicodeString, Text)) \
  X(HANDSHAKED, Handshaked, MANAGER, ANY, "handshaked", \
    JIX_F(int32_t, LastVersion) JIX_F(int32_t, ServerVersion) JIX_F(UnicodeString, Text)) \
  X(BACKUP_SERVER_CHANGED, BackupServerChanged, LINK, ANY, "backup server changed", \
    JIX_F(UnicodeString, MainAddress) JIX_F(UnicodeString, BackupAddress) \
    JIX_F(int32_t, MainPort) JIX_F(int32_t, BackupPort)) \
  X(SERVER_PROTOCOL_ERROR, ServerProtocolError, LINK, LINK, "server protocol error", \
    JIX_F(UnicodeString, Text) JIX_F(UnicodeString, Context)) \
  X(ANSWER_ERROR, AnswerError, LINK, LINK, "password answer ERROR", JIX_F(UnicodeString, Text)) \
  X(ANSWER_WRONG, AnswerWrong, LINK, LINK, "password answer WRONG", \
    JIX_F(UnicodeString, Text) JIX_F(UnicodeString, Password)) \
  X(ANSWER_BLOCK, AnswerBlock, LINK, LINK, "password answer BLOCK", JIX_F(UnicodeString, Text)) \
  X(TX_ABORTED_BY_SERVER, TxAbortedByServer, TRANSMIT, LINK, "TX aborted by server", JIX_F(bool, RxFollows)) \
  X(RX_ALIGN_SKIPPED, RxAlignSkipped, MANAGER, ANY, "RX align skipped", JIX_F(int32_t, Ms)) \
  X(RX_ABORTED, RxAborted, RECEIVE, LINK, "RX aborted", ) \
  X(DISCONNECTING, Disconnecting, LINK, LINK, "disconnecting", ) \
  X(READ_TIMEOUT, ReadTimeout, LINK, LINK, "read time-out", ) \
  X(PEER_DISCONNECTED, PeerDisconnected, LINK, LINK, "peer disconnected", ) \
  X(DISCONNECTED, Disconnected, LINK, LINK, "disconnected", ) \
  X(MESSAGES, Messages, MANAGER, ANY, "messages", ) \
  X(RX_POOL_UNDERFLOW, RxPoolUnderflow, MANAGER, ANY, "RX pool underflow", ) \
  X(AUDIO_POOL_UNDERFLOW, AudioPoolUnderflow, MANAGER, ANY, "audio pool underflow", ) \
  X(TX_APPROVED, TxApproved, TRANSMIT, LINK, "TX approved", ) \
  X(KEEP_ALIVE, KeepAlive, MANAGER, ANY, "keep-alive", ) \
  X(LOGIN_P1, LoginP1, MANAGER, ANY, "login phase 1 started", ) \
  X(LOGGED_IN_P1, LoggedInP1, MANAGER, ANY, "login phase 1 accepted", ) \
  X(LOGIN_P2, LoginP2, MANAGER, ANY, "login phase 2 started", ) \
  X(LOGGED_IN_P2, LoggedInP2, MANAGER, ANY, "login phase 2 accepted", ) \
  X(LOGIN_P3, LoginP3, MANAGER, ANY, "login phase 3 started", ) \
  X(BLOCKED_LIST, BlockedList, MANAGER, ANY, "blocked list", JIX_F(uint32_t, ReceivedAt)) \
  X(MUTED_LIST, MutedList, MANAGER, ANY, "muted list", JIX_F(uint32_t, ReceivedAt)) \
  X(ADMIN_LIST, AdminList, MANAGER, ANY, "admins list", JIX_F(uint32_t, ReceivedAt)) \
  X(MODE_LIST, ModeList, MANAGER, ANY, "modes list", JIX_F(uint32_t, ReceivedAt)) \
  X(ACCESS_LIST, AccessList, MANAGER, ANY, "access list", JIX_F(uint32_t, ReceivedAt)) \
  X(NOTICE_LIST, NoticeList, MANAGER, ANY, "notices list", JIX_F(uint32_t, ReceivedAt)) \
  X(NETWORK_LIST, NetworkList, MANAGER, ANY, "networks list", JIX_F(uint32_t, ReceivedAt)) \
  X(LOGGED_IN_P3, LoggedInP3, MANAGER, ANY, "login phase 3 accepted", ) \
  X(UNKNOWN_MARKERS, UnknownMarkers, MANAGER, ANY, "unrecognised markers", ) \
  X(SERVER_CHECK, ServerCheck, MANAGER, ANY, "server check", \
    JIX_F(uint8_t, Kind) JIX_F(UnicodeString, Host) JIX_F(int32_t, Port) JIX_F(bool, Online) \
    JIX_F(UnicodeString, Text)) \
  X(MAIN_SERVER_BACK, MainServerBack, LINK, ANY, "main server back", ) \
  X(LOGGED_IN, LoggedIn, LINK, LINK, "logged in", ) \
  X(PLAY_QUEUE, PlayQueue, RECEIVE, ANY, "play queue", ) \
  X(RECORDED_FILES, RecordedFiles, MANAGER, ANY, "recorded files", ) \
  X(ERROR_LINES, ErrorLines, MANAGER, ANY, "error lines", ) \
  X(WARNING_LINES, WarningLines, MANAGER, ANY, "warning lines", ) \
  X(TX_CANCELLED, TxCancelled, TRANSMIT, ANY, "TX cancelled", ) \
  X(CARRIER_ON, CarrierOn, TRANSMIT, ANY, "carrier on", ) \
  X(CARRIER_OFF, CarrierOff, TRANSMIT, ANY, "carrier off", ) \
  X(RADIO_SWITCH, RadioSwitch, RADIO, ANY, "radio switch", JIX_F(bool, Enabled)) \
  X(TX_PREPARE, TxPrepare, TRANSMIT, LINK, "TX request repeated", ) \
  X(TX_REQUEST, TxRequest, TRANSMIT, ANY, "TX request", ) \
  X(TX_END, TxEnd, TRANSMIT, ANY, "TX end", ) \
  X(CONNECT_SWITCH, ConnectSwitch, LINK, ANY, "connect switch", JIX_F(bool, Enabled)) \
  X(HOUR_ANNOUNCEMENT, HourAnnouncement, SOUNDS, ANY, "hour announcement", ) \
  X(INFORMER, Informer, SOUNDS, ANY, "informer", ) \
  X(LOG_LINES, LogLines, MANAGER, ANY, "log lines", ) \
  X(LOG_REOPEN, LogReopen, MANAGER, ANY, "log reopen", ) \
  X(AUDIO_HW_ERROR, AudioHwError, MANAGER, ANY, "audio hardware error", )
// clang-format on

#define JIX_F(type, name) type name{};

namespace jix_mngr_events {

// The part of the engine that handles a row.
enum class TMngrConcern : uint8_t { MANAGER, LINK, RECEIVE, TRANSMIT, SOUNDS, DTMF, RADIO };

// The pending flags, in the order one pass handles them.
// clang-format off
enum TMngrFlag : uint8_t {
#define JIX_EV_ENUM(NAME, Name, Conc, LinkCol, Display, Fields) MF_##NAME,
  JIX_MNGR_EVENTS(JIX_EV_ENUM)
#undef JIX_EV_ENUM
  MF_HANDLED_COUNT,  // the flags below have no row of their own
  // Set when the loop's idle wait timed out: widens the device upkeep.
  MF_IDLE_TICK = MF_HANDLED_COUNT,
  // The probe found a backup server reachable: nothing acts on it.
  MF_BACKUP_REACHABLE,
};
// clang-format on
inline constexpr int JIX_MNGR_FLAG_BLOCK = 90;
static_assert(MF_BACKUP_REACHABLE < JIX_MNGR_FLAG_BLOCK);

// The rows of the list, counted apart from the enum.
inline constexpr size_t kMngrEventRows = 0
#define JIX_EV_COUNT(...) +1
    JIX_MNGR_EVENTS(JIX_EV_COUNT);
#undef JIX_EV_COUNT
static_assert(kMngrEventRows == MF_HANDLED_COUNT, "every row of the list is a flag of the enum");

// ---- names ----
inline constexpr std::array<const char*, kMngrEventRows> kMngrFlagNames = {
#define JIX_EV_NAME(NAME, ...) "MF_" #NAME,
    JIX_MNGR_EVENTS(JIX_EV_NAME)
#undef JIX_EV_NAME
};
inline constexpr std::array<const char16_t*, kMngrEventRows> kMngrFlagDisplayNames = {
#define JIX_EV_DISPLAY(NAME, Name, Conc, LinkCol, Display, Fields) u"" Display,
    JIX_MNGR_EVENTS(JIX_EV_DISPLAY)
#undef JIX_EV_DISPLAY
};
inline constexpr std::array<TMngrConcern, kMngrEventRows> kMngrFlagConcerns = {
#define JIX_EV_CONCERN(NAME, Name, Conc, ...) TMngrConcern::Conc,
    JIX_MNGR_EVENTS(JIX_EV_CONCERN)
#undef JIX_EV_CONCERN
};
#define JIX_EV_IS_LINK_LINK true
#define JIX_EV_IS_LINK_ANY false
inline constexpr std::array<bool, kMngrEventRows> kMngrFlagBelongsToLink = {
#define JIX_EV_LINKCOL(NAME, Name, Conc, LinkCol, ...) JIX_EV_IS_LINK_##LinkCol,
    JIX_MNGR_EVENTS(JIX_EV_LINKCOL)
#undef JIX_EV_LINKCOL
};
static_assert(kMngrFlagNames.size() == MF_HANDLED_COUNT &&
              kMngrFlagDisplayNames.size() == MF_HANDLED_COUNT);

// "MF_SERVER_CONNECTING"; "MF_IDLE_TICK", "MF_BACKUP_REACHABLE"; "MF_?" outside.
inline const char* MngrFlagName(uint8_t flag) noexcept {
  if (flag < MF_HANDLED_COUNT) return kMngrFlagNames[flag];
  if (flag == MF_IDLE_TICK) return "MF_IDLE_TICK";
  if (flag == MF_BACKUP_REACHABLE) return "MF_BACKUP_REACHABLE";
  return "MF_?";
}
// "server connecting"; empty for the flags without a row.
inline const char16_t* MngrFlagDisplayName(uint8_t flag) noexcept {
  return flag < MF_HANDLED_COUNT ? kMngrFlagDisplayNames[flag] : u"";
}
constexpr bool BelongsToLink(uint8_t flag) noexcept {
  return flag < MF_HANDLED_COUNT && kMngrFlagBelongsToLink[flag];
}

// ---- one parameter record per event ----
#define JIX_EV_LINK_FIELD_LINK uint32_t Link = 0;  // the link attempt
#define JIX_EV_LINK_FIELD_ANY
// clang-format off
#define JIX_EV_RECORD(NAME, Name, Conc, LinkCol, Display, Fields) \
  struct TEv##Name {                                             \
    Fields                                                       \
    JIX_EV_LINK_FIELD_##LinkCol                                  \
    bool operator==(const TEv##Name&) const = default;           \
  };
// clang-format on
JIX_MNGR_EVENTS(JIX_EV_RECORD)
#undef JIX_EV_RECORD

// The records of every event, one member each (named as the event).
struct TMngrEventRecords {
#define JIX_EV_MEMBER(NAME, Name, ...) TEv##Name Name;
  JIX_MNGR_EVENTS(JIX_EV_MEMBER)
#undef JIX_EV_MEMBER
};

// TMngrEvent<MF_...>: the record type of a flag, its concern, whether it
// belongs to a link attempt, and its record in a TMngrEventRecords.
template <TMngrFlag F>
struct TMngrEvent;
#define JIX_EV_TRAITS(NAME, Name, Conc, LinkCol, Display, Fields)                    \
  template <>                                                                        \
  struct TMngrEvent<MF_##NAME> {                                                     \
    using TRecord = TEv##Name;                                                       \
    static constexpr TMngrConcern Concern = TMngrConcern::Conc;                      \
    static constexpr bool Link = JIX_EV_IS_LINK_##LinkCol;                           \
    static TRecord& Of(TMngrEventRecords& r) noexcept { return r.Name; }             \
    static const TRecord& Of(const TMngrEventRecords& r) noexcept { return r.Name; } \
  };
JIX_MNGR_EVENTS(JIX_EV_TRAITS)
#undef JIX_EV_TRAITS

// The link attempt a LINK event's record names (0 for the others).
inline uint32_t EventLink(const TMngrEventRecords& r, uint8_t flag) noexcept {
#define JIX_EV_LINK_CASE_LINK(NAME, Name) \
  case MF_##NAME:                         \
    return r.Name.Link;
#define JIX_EV_LINK_CASE_ANY(NAME, Name)
#define JIX_EV_LINK_CASE(NAME, Name, Conc, LinkCol, ...) JIX_EV_LINK_CASE_##LinkCol(NAME, Name)
  switch (flag) {
    JIX_MNGR_EVENTS(JIX_EV_LINK_CASE)
    default:
      return 0;
  }
#undef JIX_EV_LINK_CASE
#undef JIX_EV_LINK_CASE_LINK
#undef JIX_EV_LINK_CASE_ANY
}

// Sets the link attempt of a LINK event's record (nothing for the others).
inline void SetEventLink(TMngrEventRecords& r, uint8_t flag, uint32_t link) noexcept {
#define JIX_EV_SETLINK_CASE_LINK(NAME, Name) \
  case MF_##NAME:                            \
    r.Name.Link = link;                      \
    return;
#define JIX_EV_SETLINK_CASE_ANY(NAME, Name)
#define JIX_EV_SETLINK_CASE(NAME, Name, Conc, LinkCol, ...) \
  JIX_EV_SETLINK_CASE_##LinkCol(NAME, Name)
  switch (flag) {
    JIX_MNGR_EVENTS(JIX_EV_SETLINK_CASE)
    default:
      return;
  }
#undef JIX_EV_SETLINK_CASE
#undef JIX_EV_SETLINK_CASE_LINK
#undef JIX_EV_SETLINK_CASE_ANY
}

using TMngrFlags = std::array<uint8_t, JIX_MNGR_FLAG_BLOCK>;

// Moves the records of the flagged events from one set to the other.
inline void MoveFlaggedRecords(const TMngrFlags& flags, TMngrEventRecords& from,
                               TMngrEventRecords& to) {
#define JIX_EV_MOVE(NAME, Name, ...) \
  if (flags[MF_##NAME] != 0) to.Name = std::move(from.Name);
  JIX_MNGR_EVENTS(JIX_EV_MOVE)
#undef JIX_EV_MOVE
}

// ---- the loop's snapshot of one pass ----
struct TMngrSnapshot {
  TMngrFlags Flags{};
  TMngrEventRecords Records;

  bool Has(uint8_t flag) const noexcept { return Flags[flag] != 0; }
  // A flag for a later row of this pass (an event without a link attempt,
  // or one whose record the caller has filled).
  void Set(uint8_t flag) noexcept { Flags[flag] = 1; }
  void Clear(uint8_t flag) noexcept { Flags[flag] = 0; }
  // The same for a row of the current link attempt.
  void SetForLink(uint8_t flag, uint32_t link) noexcept {
    SetEventLink(Records, flag, link);
    Flags[flag] = 1;
  }
  template <TMngrFlag F>
  void Set(const typename TMngrEvent<F>::TRecord& record) {
    TMngrEvent<F>::Of(Records) = record;
    Flags[F] = 1;
  }
  template <TMngrFlag F>
  const typename TMngrEvent<F>::TRecord& Record() const noexcept {
    return TMngrEvent<F>::Of(Records);
  }
  // A LINK row of another attempt than the current one.
  bool Stale(uint8_t flag, uint32_t currentLink) const noexcept {
    return BelongsToLink(flag) && EventLink(Records, flag) != currentLink;
  }
};

// ---- the pending store: what the reporting threads hand the loop ----
class TMngrPendingStore {
 public:
  // Wake: signals the loop after each post (empty: nothing).
  explicit TMngrPendingStore(std::function<void()> wake = {}) : f_Wake(std::move(wake)) {}

  // Any thread: stores the record and sets its flag under the lock, then
  // wakes the loop.
  template <TMngrFlag F>
  void Post(const typename TMngrEvent<F>::TRecord& record = {}) {
    {
      std::lock_guard<std::mutex> lock(f_Lock);
      TMngrEvent<F>::Of(f_Records) = record;
      f_Flags[F] = 1;
    }
    Wake();
  }
  // A flag without a record of its own (MF_IDLE_TICK), or an event whose
  // record stays as it is.
  void PostFlag(uint8_t flag) {
    {
      std::lock_guard<std::mutex> lock(f_Lock);
      f_Flags[flag] = 1;
    }
    Wake();
  }
  // Fn(flags, records) under the lock, then a wake-up: for a post that
  // also withdraws another flag.
  template <class TFn>
  void Update(TFn&& fn) {
    {
      std::lock_guard<std::mutex> lock(f_Lock);
      fn(f_Flags, f_Records);
    }
    Wake();
  }

  // The loop: the pending flags and the records of the flagged events into
  // Snap, and the flags cleared, in one step. Snap's earlier content goes.
  void TakeSnapshot(TMngrSnapshot& snap) {
    std::lock_guard<std::mutex> lock(f_Lock);
    snap.Flags = f_Flags;
    MoveFlaggedRecords(f_Flags, f_Records, snap.Records);
    f_Flags.fill(0);
  }
  bool AnyPending() const {
    std::lock_guard<std::mutex> lock(f_Lock);
    for (uint8_t b : f_Flags) {
      if (b != 0) return true;
    }
    return false;
  }
  bool IsPending(uint8_t flag) const {
    std::lock_guard<std::mutex> lock(f_Lock);
    return f_Flags[flag] != 0;
  }

 private:
  void Wake() const {
    if (f_Wake) f_Wake();
  }
  mutable std::mutex f_Lock;
  TMngrFlags f_Flags{};
  TMngrEventRecords f_Records;
  std::function<void()> f_Wake;
};

// ---- the handler rows ----
// One member function per row, in list order.
template <class TOwner>
using TMngrHandlerRows = std::array<void (TOwner::*)(), kMngrEventRows>;

// The rows of an owner that declares H<Name>() for every event: a missing
// handler does not compile, and none can be left out or put out of order.
template <class TOwner>
constexpr TMngrHandlerRows<TOwner> MngrHandlerRows() {
  return {{
#define JIX_EV_ROW(NAME, Name, ...) &TOwner::H##Name,
      JIX_MNGR_EVENTS(JIX_EV_ROW)
#undef JIX_EV_ROW
  }};
}

// Runs the rows of a snapshot in order, each through Run(flag, call) (the
// caller's guard); a row set by an earlier row of the same pass runs when
// its turn comes. A LINK row of another attempt than CurrentLink is handed
// to Stale(flag) instead.
template <class TOwner, class TRun, class TStale>
void DispatchRows(TOwner& owner, const TMngrHandlerRows<TOwner>& rows, TMngrSnapshot& snap,
                  uint32_t currentLink, TRun&& run, TStale&& stale) {
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto flag = static_cast<TMngrFlag>(i);
    if (!snap.Has(flag)) continue;
    if (snap.Stale(flag, currentLink)) {
      stale(flag);
      continue;
    }
    run(flag, [&owner, row = rows[i]] { (owner.*row)(); });
  }
}

}  // namespace jix_mngr_events
