// The engine's events, declared once. Each line of JIX_MNGR_EVENTS is one
// row of the loop, in the order one pass handles them:
//
//   X(NAME, Name, Concern, Link, "display name", Fields, Slot, Wires)
//
//   NAME, Name  the flag MF_<NAME> and the parameter record TEv<Name>
//   Concern     the part of the engine whose On(const TEv<Name>&) handles
//               the row; RELAY: the row only raises Slot with the record's
//               values, and its handler is generated
//   Link        LINK: the row acts on the link attempt its record names
//               (Link); ANY: it belongs to no attempt
//   Fields      JIX_F(type, name) ... : the record's values (none: empty)
//   Slot        RELAY rows: the event slot they raise (declared from here)
//   Wires       JIX_W(SOURCE, Event) ... : the producers whose plain event
//               hands exactly the record's values; the manager wires them
//               from here (a producer that hands other values is wired by
//               hand)
//
// From that one list come the flag enum, the names, the records, the relay
// slots and their handlers, the pending store and the dispatch of the rows;
// static_asserts and the compiler (a row whose concern has no On for its
// record does not build) tie them together, and tools/check-layering reads
// the list against the handlers in CI.
//
// Hand-off from another thread, the one style for every event: the
// reporting thread posts the event's record, which the store keeps and
// flags in one step under its lock, then wakes the loop. The loop takes the
// pending flags and the records of the flagged events into its snapshot and
// clears the flags, one step under the lock, then runs the rows in order. A
// later event of the same kind before the snapshot replaces the earlier
// one's record (the row sees the last values, and runs once); the record a
// row reads is the one taken with its flag, never one that came after.
//
// Facts of a link. What a row reports about a link (the login's server,
// network and access, a list's size) travels in its record, taken by the
// reporting thread when it was so; a slot never reads it back from the
// protocol, which resets its link state on its own thread as soon as the
// link closes, maybe before the main thread runs the slot.
//
// Link attempts. The dispatch drops a LINK row whose record names another
// attempt than the current one, in one place: the close of a past link
// never acts on the next (the rule at the top of nuv_jix_mngr.h). A row the
// loop raises itself is of the current attempt.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

#include "foundation/nuv_types.h"
#include "link/nuv_jix_login_facts.h"
#include "settings/nuv_jix_setup.h"

// clang-format off
#define JIX_MNGR_EVENTS(X) \
  X(SETTINGS, Settings, MANAGER, ANY, "settings changed", , , ) \
  X(READER_ERRORS, ReaderErrors, MANAGER, ANY, "reader errors", , , ) \
  X(SERVICE_SOUND_STARTED, ServiceSoundStarted, SOUNDS, ANY, "service sound started", \
    JIX_F(uint8_t, SoundId), , ) \
  X(EXTERNAL_SOUND_STARTED, ExternalSoundStarted, SOUNDS, ANY, "external sound started", , , \
    JIX_W(READER, OnFileStarted)) \
  X(DATA_SENT, DataSent, LINK, LINK, "data sent", , , JIX_W(PROTO, OnDataSent)) \
  X(CAPTURE_STATUS, CaptureStatus, TRANSMIT, ANY, "capture status", JIX_F(uint32_t, Status), , ) \
  X(PLAY_STATUS, PlayStatus, RECEIVE, ANY, "play status", JIX_F(uint32_t, Status), , ) \
  X(DTMF, Dtmf, DTMF, ANY, "DTMF", , , JIX_W(AUDIO, OnDtmf)) \
  X(TX_DATA_ENDED, TxDataEnded, TRANSMIT, LINK, "TX data ended", , , JIX_W(PROTO, OnTxCaptureEnd)) \
  X(READER_BLOCKS, ReaderBlocks, SOUNDS, ANY, "reader blocks", JIX_F(bool, Fresh), , ) \
  X(READER_FINISHED, ReaderFinished, SOUNDS, ANY, "reader finished", , , ) \
  X(PLAY_BUFFER_EMPTY, PlayBufferEmpty, RECEIVE, ANY, "play buffer empty", , , ) \
  X(TX_REJECTED, TxRejected, TRANSMIT, LINK, "TX rejected", , , JIX_W(PROTO, OnTxRequestCancelled)) \
  X(PROTO_DEBUG, ProtoDebug, MANAGER, ANY, "protocol debug lines", , , JIX_W(PROTO, OnLogQueued)) \
  X(CONNECTION_ERROR, ConnectionError, LINK, LINK, "connection error", , , ) \
  X(PROXY_CONNECTING, ProxyConnecting, RELAY, LINK, "proxy connecting", \
    JIX_F(uint8_t, ProxyType) JIX_F(UnicodeString, Host) JIX_F(int32_t, Port), OnProxyConnecting, \
    JIX_W(PROTO, OnProxyResolving) JIX_W(DYNPASS, OnProxyResolving)) \
  X(PROXY_CONNECTED, ProxyConnected, RELAY, LINK, "proxy connected", , OnProxyConnected, \
    JIX_W(PROTO, OnProxyConnected) JIX_W(DYNPASS, OnProxyConnected)) \
  X(PROXY_ERROR, ProxyError, LINK, LINK, "proxy error", \
    JIX_F(uint8_t, ProxyType) JIX_F(UnicodeString, Text), , \
    JIX_W(PROTO, OnProxyError) JIX_W(DYNPASS, OnProxyError)) \
  X(SERVER_CONNECTING, ServerConnecting, RELAY, LINK, "server connecting", \
    JIX_F(UnicodeString, Host) JIX_F(int32_t, Port), OnServerConnecting, JIX_W(PROTO, OnResolving)) \
  X(MANAGER_CONNECTING, ManagerConnecting, RELAY, LINK, "manager connecting", \
    JIX_F(UnicodeString, Host) JIX_F(int32_t, Port), OnManagerConnecting, JIX_W(DYNPASS, OnResolving)) \
  X(MANAGER_CONNECTED, ManagerConnected, RELAY, LINK, "manager connected", , OnManagerConnected, \
    JIX_W(DYNPASS, OnConnected)) \
  X(MANAGER_ERROR, ManagerError, LINK, LINK, "manager error", \
    JIX_F(UnicodeString, Text) JIX_F(UnicodeString, Detail), , ) \
  X(INVALID_STATIC_PASSWORD, InvalidStaticPassword, LINK, LINK, "invalid static password", \
    JIX_F(UnicodeString, Password), , JIX_W(DYNPASS, OnPasswordRefused)) \
  X(STATIC_PASSWORD_REQUESTED, StaticPasswordRequested, RELAY, ANY, "static password requested", \
    JIX_F(UnicodeString, Line), OnStaticPasswordRequested, JIX_W(DYNPASS, OnRegistrationSent)) \
  X(STATIC_PASSWORD_SENT, StaticPasswordSent, RELAY, ANY, "static password sent", , OnStaticPasswordSent, \
    JIX_W(DYNPASS, OnRegistered)) \
  X(DYNAMIC_PASSWORD_REQUESTED, DynamicPasswordRequested, RELAY, LINK, "dynamic password requested", \
    JIX_F(UnicodeString, Line), OnDynamicPasswordRequested, JIX_W(DYNPASS, OnPasswordRequestSent)) \
  X(NEW_DYNAMIC_PASSWORD, NewDynamicPassword, LINK, LINK, "new dynamic password", \
    JIX_F(UnicodeString, Password), , JIX_W(DYNPASS, OnNewPassword)) \
  X(SAVE_PASSWORD, SavePassword, LINK, ANY, "save password", , , ) \
  X(SERVER_CONNECTED, ServerConnected, LINK, LINK, "server connected", , , JIX_W(PROTO, OnConnected)) \
  X(HANDSHAKE_REQUEST, HandshakeRequest, RELAY, LINK, "handshake request", \
    JIX_F(uint32_t, ClientVersion) JIX_F(UnicodeString, Text), OnHandshakeRequest, \
    JIX_W(PROTO, OnConnectionString)) \
  X(CONNECT_ERROR, ConnectError, LINK, LINK, "connect error", JIX_F(UnicodeString, Text), , \
    JIX_W(PROTO, OnConnectError)) \
  X(HANDSHAKED, Handshaked, RELAY, LINK, "handshaked", \
    JIX_F(int32_t, LastVersion) JIX_F(int32_t, ServerVersion) JIX_F(UnicodeString, Text), OnHandshaked, \
    JIX_W(PROTO, OnHandshakeAnswer)) \
  X(BACKUP_SERVER_CHANGED, BackupServerChanged, LINK, ANY, "backup server changed", \
    JIX_F(UnicodeString, MainAddress) JIX_F(UnicodeString, BackupAddress) \
    JIX_F(int32_t, MainPort) JIX_F(int32_t, BackupPort), , ) \
  X(SERVER_PROTOCOL_ERROR, ServerProtocolError, LINK, LINK, "server protocol error", \
    JIX_F(UnicodeString, Text) JIX_F(UnicodeString, Context), , JIX_W(PROTO, OnProtocolError)) \
  X(ANSWER_ERROR, AnswerError, LINK, LINK, "password answer ERROR", JIX_F(UnicodeString, Text), , \
    JIX_W(PROTO, OnLoginError)) \
  X(ANSWER_WRONG, AnswerWrong, LINK, LINK, "password answer WRONG", \
    JIX_F(UnicodeString, Text) JIX_F(UnicodeString, Password), , ) \
  X(ANSWER_BLOCK, AnswerBlock, LINK, LINK, "password answer BLOCK", JIX_F(UnicodeString, Text), , \
    JIX_W(PROTO, OnLoginBlocked)) \
  X(TX_ABORTED_BY_SERVER, TxAbortedByServer, TRANSMIT, LINK, "TX aborted by server", JIX_F(bool, RxFollows), , \
    JIX_W(PROTO, OnTxAbortedByServer)) \
  X(RX_ALIGN_SKIPPED, RxAlignSkipped, RELAY, LINK, "RX align skipped", JIX_F(int32_t, Ms), OnRxAlignSkipped, \
    JIX_W(PROTO, OnAudioDropped)) \
  X(RX_ABORTED, RxAborted, RECEIVE, LINK, "RX aborted", , , JIX_W(PROTO, OnRxAborted)) \
  X(DISCONNECTING, Disconnecting, LINK, LINK, "disconnecting", , , JIX_W(PROTO, OnDisconnecting)) \
  X(READ_TIMEOUT, ReadTimeout, LINK, LINK, "read time-out", , , JIX_W(PROTO, OnReceiveTimeout)) \
  X(PEER_DISCONNECTED, PeerDisconnected, LINK, LINK, "peer disconnected", , , JIX_W(PROTO, OnPeerDisconnected)) \
  X(DISCONNECTED, Disconnected, LINK, LINK, "disconnected", , , JIX_W(PROTO, OnDisconnected)) \
  X(MESSAGES, Messages, RELAY, ANY, "messages", , OnMessage, JIX_W(PROTO, OnMessageReceived)) \
  X(RX_POOL_UNDERFLOW, RxPoolUnderflow, MANAGER, LINK, "RX pool underflow", , , JIX_W(PROTO, OnPoolUnderflow)) \
  X(AUDIO_POOL_UNDERFLOW, AudioPoolUnderflow, MANAGER, ANY, "audio pool underflow", , , \
    JIX_W(AUDIO, OnPoolUnderflow)) \
  X(TX_APPROVED, TxApproved, TRANSMIT, LINK, "TX approved", , , JIX_W(PROTO, OnTxApproved)) \
  X(KEEP_ALIVE, KeepAlive, RELAY, LINK, "keep-alive", , OnKeepAlive, JIX_W(PROTO, OnKeepAlive)) \
  X(LOGIN_P1, LoginP1, RELAY, LINK, "login phase 1 started", , OnLoginPhase1, JIX_W(PROTO, OnLoginPhase1Begin)) \
  X(LOGGED_IN_P1, LoggedInP1, RELAY, LINK, "login phase 1 accepted", JIX_F(uint8_t, AccessLevel), OnLoggedInPhase1, \
    JIX_W(PROTO, OnLoginPhase1End)) \
  X(LOGIN_P2, LoginP2, RELAY, LINK, "login phase 2 started", , OnLoginPhase2, JIX_W(PROTO, OnLoginPhase2Begin)) \
  X(LOGGED_IN_P2, LoggedInP2, RELAY, LINK, "login phase 2 accepted", , OnLoggedInPhase2, \
    JIX_W(PROTO, OnLoginPhase2End)) \
  X(LOGIN_P3, LoginP3, RELAY, LINK, "login phase 3 started", , OnLoginPhase3, JIX_W(PROTO, OnLoginSequence)) \
  X(BLOCKED_LIST, BlockedList, RELAY, LINK, "blocked list", JIX_F(uint32_t, Count), OnBlockedList, ) \
  X(MUTED_LIST, MutedList, RELAY, LINK, "muted list", JIX_F(uint32_t, ReceivedAt) JIX_F(uint32_t, Count), \
    OnMutedList, ) \
  X(ADMIN_LIST, AdminList, RELAY, LINK, "admins list", JIX_F(uint32_t, ReceivedAt) JIX_F(uint32_t, Count), \
    OnAdminList, ) \
  X(MODE_LIST, ModeList, RELAY, LINK, "modes list", JIX_F(uint32_t, Count), OnModeList, ) \
  X(ACCESS_LIST, AccessList, RELAY, LINK, "access list", JIX_F(uint32_t, Count), OnAccessList, ) \
  X(NOTICE_LIST, NoticeList, RELAY, LINK, "notices list", JIX_F(uint32_t, Count), OnNoticeList, ) \
  X(NETWORK_LIST, NetworkList, RELAY, LINK, "networks list", JIX_F(uint32_t, ReceivedAt) JIX_F(uint32_t, Count), \
    OnNetworkList, ) \
  X(LOGGED_IN_P3, LoggedInP3, RELAY, LINK, "login phase 3 accepted", , OnLoggedInPhase3, \
    JIX_W(PROTO, OnLoginNetworks)) \
  X(UNKNOWN_MARKERS, UnknownMarkers, RELAY, ANY, "unrecognised markers", , OnUnknownMarker, \
    JIX_W(PROTO, OnUnknownMarker)) \
  X(SERVER_CHECK, ServerCheck, RELAY, ANY, "server check", \
    JIX_F(uint8_t, Kind) JIX_F(UnicodeString, Host) JIX_F(int32_t, Port) JIX_F(bool, Online) \
    JIX_F(UnicodeString, Text), OnServerCheck, JIX_W(PROBE, OnResult)) \
  X(MAIN_SERVER_BACK, MainServerBack, LINK, ANY, "main server back", , , ) \
  X(LOGGED_IN, LoggedIn, LINK, LINK, "logged in", JIX_F(TJIXLoginFacts, Facts), , JIX_W(PROTO, OnLoggedIn)) \
  X(PLAY_QUEUE, PlayQueue, RECEIVE, ANY, "play queue", , , \
    JIX_W(PROTO, OnRxAudio) JIX_W(PROTO, OnRxStart) JIX_W(PROTO, OnRxEnd)) \
  X(RECORDED_FILES, RecordedFiles, MANAGER, ANY, "recorded files", , , ) \
  X(ERROR_LINES, ErrorLines, MANAGER, ANY, "error lines", , , ) \
  X(WARNING_LINES, WarningLines, MANAGER, ANY, "warning lines", , , ) \
  X(TX_CANCELLED, TxCancelled, TRANSMIT, ANY, "TX cancelled", , , ) \
  X(CARRIER_ON, CarrierOn, TRANSMIT, ANY, "carrier on", , , ) \
  X(CARRIER_OFF, CarrierOff, TRANSMIT, ANY, "carrier off", , , ) \
  X(RADIO_SWITCH, RadioSwitch, RADIO, ANY, "radio switch", JIX_F(bool, Enabled), , ) \
  X(TX_PREPARE, TxPrepare, TRANSMIT, LINK, "TX request repeated", , , JIX_W(PROTO, OnTxRequestRepeated)) \
  X(TX_REQUEST, TxRequest, TRANSMIT, ANY, "TX request", , , ) \
  X(TX_END, TxEnd, TRANSMIT, ANY, "TX end", , , ) \
  X(CONNECT_SWITCH, ConnectSwitch, LINK, ANY, "connect switch", JIX_F(bool, Enabled), , ) \
  X(HOUR_ANNOUNCEMENT, HourAnnouncement, SOUNDS, ANY, "hour announcement", , , ) \
  X(INFORMER, Informer, SOUNDS, ANY, "informer", , , ) \
  X(LOG_LINES, LogLines, MANAGER, ANY, "log lines", , , ) \
  X(LOG_REOPEN, LogReopen, RELAY, ANY, "log reopen", , OnLogReopen, ) \
  X(AUDIO_HW_ERROR, AudioHwError, RELAY, ANY, "audio hardware error", , OnAudioHardwareError, \
    JIX_W(AUDIO, OnHWTimeout)) \
  X(EXECUTOR_OUTPUT, ExecutorOutput, SOUNDS, ANY, "script output ready", , , JIX_W(EXECUTOR, OnLineReady)) \
  X(REGISTRATION, Registration, LINK, ANY, "account registration", JIX_F(TJIXAccount, Account), , )
// clang-format on

// The part of the engine that handles a row.
enum class TMngrConcern : uint8_t { MANAGER, RELAY, LINK, RECEIVE, TRANSMIT, SOUNDS, DTMF, RADIO };

// The pending flags, in the order one pass handles them.
// clang-format off
enum TMngrFlag : uint8_t {
#define JIX_EV_ENUM(NAME, ...) MF_##NAME,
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
#define JIX_EV_DISPLAY(NAME, Name, Conc, LinkCol, Display, ...) u"" Display,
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
              kMngrFlagDisplayNames.size() == MF_HANDLED_COUNT &&
              kMngrFlagConcerns.size() == MF_HANDLED_COUNT);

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
#define JIX_F(type, name) type name{};
#define JIX_EV_LINK_FIELD_LINK uint32_t Link = 0;  // the link attempt
#define JIX_EV_LINK_FIELD_ANY
// clang-format off
#define JIX_EV_RECORD(NAME, Name, Conc, LinkCol, Display, Fields, ...) \
  struct TEv##Name {                                                  \
    Fields                                                            \
    JIX_EV_LINK_FIELD_##LinkCol                                       \
    bool operator==(const TEv##Name&) const = default;                \
  };
// clang-format on
JIX_MNGR_EVENTS(JIX_EV_RECORD)
#undef JIX_EV_RECORD
#undef JIX_F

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
#define JIX_EV_TRAITS(NAME, Name, Conc, LinkCol, ...)                                \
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

// The record of a flag's event built from a producer's values (and the
// attempt, for a LINK row): what a generated wire posts.
template <TMngrFlag F, class... TArgs>
typename TMngrEvent<F>::TRecord MakeMngrRecord(uint32_t link, TArgs&&... args) {
  using R = typename TMngrEvent<F>::TRecord;
  if constexpr (TMngrEvent<F>::Link) {
    return R{std::forward<TArgs>(args)..., link};
  } else {
    (void)link;
    return R{std::forward<TArgs>(args)...};
  }
}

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

// A flag's record back to its defaults, of attempt Link for a LINK row.
inline void ResetEventRecord(TMngrEventRecords& r, uint8_t flag, uint32_t link) {
#define JIX_EV_RESET_LINK(Name) r.Name.Link = link;
#define JIX_EV_RESET_ANY(Name)
#define JIX_EV_RESET(NAME, Name, Conc, LinkCol, ...) \
  case MF_##NAME:                                    \
    r.Name = {};                                     \
    JIX_EV_RESET_##LinkCol(Name) return;
  switch (flag) {
    JIX_MNGR_EVENTS(JIX_EV_RESET)
    default:
      (void)link;
      return;
  }
#undef JIX_EV_RESET
#undef JIX_EV_RESET_LINK
#undef JIX_EV_RESET_ANY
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

// ---- the relay slots: declared, and raised, from the list ----
template <class T>
using TMngrSlotArg = std::conditional_t<std::is_class_v<T>, const T&, T>;
template <class TVoid, class... TFields>
struct TMngrRelaySlotOf {
  using type = std::function<void(TMngrSlotArg<TFields>...)>;
};
// The slot declarations of the RELAY rows, for the slots' struct.
#define JIX_F(type, name) , type
#define JIX_EV_SLOT_RELAY(Slot, ...) typename TMngrRelaySlotOf<void __VA_ARGS__>::type Slot;
#define JIX_EV_SLOT_NONE(Slot, ...)
#define JIX_EV_SLOT_OF(Conc) JIX_EV_SLOT_KIND_##Conc
#define JIX_EV_SLOT_KIND_RELAY JIX_EV_SLOT_RELAY
#define JIX_EV_SLOT_KIND_MANAGER JIX_EV_SLOT_NONE
#define JIX_EV_SLOT_KIND_LINK JIX_EV_SLOT_NONE
#define JIX_EV_SLOT_KIND_RECEIVE JIX_EV_SLOT_NONE
#define JIX_EV_SLOT_KIND_TRANSMIT JIX_EV_SLOT_NONE
#define JIX_EV_SLOT_KIND_SOUNDS JIX_EV_SLOT_NONE
#define JIX_EV_SLOT_KIND_DTMF JIX_EV_SLOT_NONE
#define JIX_EV_SLOT_KIND_RADIO JIX_EV_SLOT_NONE
#define JIX_EV_SLOT_DECL(NAME, Name, Conc, LinkCol, Display, Fields, Slot, ...) \
  JIX_EV_SLOT_OF(Conc)(Slot, Fields)
#define JIX_MNGR_RELAY_SLOTS JIX_MNGR_EVENTS(JIX_EV_SLOT_DECL)
// (JIX_F stays defined as ", type" for the expansion of JIX_MNGR_RELAY_SLOTS
// at the place it is used; nuv_jix_mngr_ports.h redefines it around it.)
#undef JIX_F

// Raise(slot, values...) with the record's values, for each RELAY row.
#define JIX_F(type, name) , r.name
#define JIX_EV_RAISE_RELAY(Name, Slot, ...)                                      \
  template <class TSlots, class TRaise>                                          \
  void RaiseMngrRelay(const TSlots& slots, const TEv##Name& r, TRaise&& raise) { \
    (void)r;                                                                     \
    raise(slots.Slot __VA_ARGS__);                                               \
  }
#define JIX_EV_RAISE_NONE(Name, Slot, ...)
#define JIX_EV_RAISE_KIND_RELAY JIX_EV_RAISE_RELAY
#define JIX_EV_RAISE_KIND_MANAGER JIX_EV_RAISE_NONE
#define JIX_EV_RAISE_KIND_LINK JIX_EV_RAISE_NONE
#define JIX_EV_RAISE_KIND_RECEIVE JIX_EV_RAISE_NONE
#define JIX_EV_RAISE_KIND_TRANSMIT JIX_EV_RAISE_NONE
#define JIX_EV_RAISE_KIND_SOUNDS JIX_EV_RAISE_NONE
#define JIX_EV_RAISE_KIND_DTMF JIX_EV_RAISE_NONE
#define JIX_EV_RAISE_KIND_RADIO JIX_EV_RAISE_NONE
#define JIX_EV_RAISE(NAME, Name, Conc, LinkCol, Display, Fields, Slot, ...) \
  JIX_EV_RAISE_KIND_##Conc(Name, Slot, Fields)
JIX_MNGR_EVENTS(JIX_EV_RAISE)
#undef JIX_EV_RAISE
#undef JIX_F

// ---- the loop's snapshot of one pass ----
struct TMngrSnapshot {
  TMngrFlags Flags{};
  TMngrEventRecords Records;

  bool Has(uint8_t flag) const noexcept { return Flags[flag] != 0; }
  // A flag for a later row of this pass, raised by the loop itself: its
  // record is the default one (unless the row is flagged already), of
  // attempt Link for a LINK row.
  void Set(uint8_t flag, uint32_t link = 0) {
    if (Flags[flag] == 0) ResetEventRecord(Records, flag, link);
    Flags[flag] = 1;
  }
  void Clear(uint8_t flag) noexcept { Flags[flag] = 0; }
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
  // A flag whose record, when it is not pending, starts from its defaults
  // (of attempt Link for a LINK row); then Fn(record) and, in the same step,
  // the flag Withdrawn cleared (JIX_MNGR_FLAG_BLOCK: none); then a wake-up.
  template <TMngrFlag F, class TFn>
  void Merge(TFn&& fn, uint8_t withdrawn = JIX_MNGR_FLAG_BLOCK, uint32_t link = 0, bool wake = true) {
    {
      std::lock_guard<std::mutex> lock(f_Lock);
      if (f_Flags[F] == 0) ResetEventRecord(f_Records, F, link);
      fn(TMngrEvent<F>::Of(f_Records));
      f_Flags[F] = 1;
      if (withdrawn < JIX_MNGR_FLAG_BLOCK) f_Flags[withdrawn] = 0;
    }
    if (wake) Wake();
  }
  // A flag without values (or outside the rows, MF_IDLE_TICK) for the next
  // pass, set by the loop itself: no wake-up, the next pass starts anyway.
  void SetForNextPass(uint8_t flag, uint32_t link = 0) {
    std::lock_guard<std::mutex> lock(f_Lock);
    if (f_Flags[flag] == 0) ResetEventRecord(f_Records, flag, link);
    f_Flags[flag] = 1;
  }

  // A flag's record from its defaults (of attempt Link for a LINK row),
  // filled by Fill, then flagged; then a wake-up.
  template <class TFn>
  void PostWith(uint8_t flag, TFn&& fill, uint32_t link = 0) {
    {
      std::lock_guard<std::mutex> lock(f_Lock);
      ResetEventRecord(f_Records, flag, link);
      fill(f_Records);
      f_Flags[flag] = 1;
    }
    Wake();
  }

  // The loop: the pending flags and the records of the flagged events into
  // Snap, and the flags cleared, in one step. Snap's earlier flags go.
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
    if (flag >= JIX_MNGR_FLAG_BLOCK) return false;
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

// ---- the dispatch of the rows ----
// One row: Router.template Route<Concern>(record) with the row's record
// taken with its flag. A concern without an On for one of its records does
// not build.
template <class TRouter>
void DispatchMngrRow(TRouter& router, TMngrFlag flag, const TMngrSnapshot& snap) {
  switch (flag) {
#define JIX_EV_CASE(NAME, Name, Conc, ...)                                  \
  case MF_##NAME:                                                          \
    router.template Route<TMngrConcern::Conc>(snap.Records.Name); \
    return;
    JIX_MNGR_EVENTS(JIX_EV_CASE)
#undef JIX_EV_CASE
    case MF_BACKUP_REACHABLE:
    case MF_HANDLED_COUNT:
      return;
  }
}

// Runs the rows of a snapshot in order, each through Run(flag, call) (the
// caller's guard); a row set by an earlier row of the same pass runs when
// its turn comes. A LINK row of another attempt than the current one
// (Router.CurrentLink(), asked at each row: a row may begin the next
// attempt) is handed to Stale(flag) instead.
template <class TRouter, class TRun, class TStale>
void DispatchMngrRows(TRouter& router, TMngrSnapshot& snap, TRun&& run, TStale&& stale) {
  for (size_t i = 0; i < kMngrEventRows; ++i) {
    const auto flag = static_cast<TMngrFlag>(i);
    if (!snap.Has(flag)) continue;
    if (snap.Stale(flag, router.CurrentLink())) {
      stale(flag);
      continue;
    }
    run(flag, [&router, &snap, flag] { DispatchMngrRow(router, flag, snap); });
  }
}
