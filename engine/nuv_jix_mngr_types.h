// The types the gateway engine and its owner share: the section references
// and options it is created with, the manager states with what each permits,
// the sound-mode names, the pending flags in the order one pass handles them,
// and the seams its tests replace.
#pragma once

#include <cstdint>
#include <functional>

#include "audio/nuv_jix_paudio.h"
#include "engine/nuv_jix_environment.h"
#include "link/nuv_jix_side_thread.h"
#include "settings/nuv_jix_setup.h"

// References to the configuration sections the engine works from (not
// owned; they must outlive the manager). Manager may be null.
struct TJIXManagerParams {
  const TJIXAudioParams* Audio = nullptr;
  const TJIXInternetParameters* Internet = nullptr;
  const TJIXServerParameters* Server = nullptr;
  const TJIXSystemParameters* System = nullptr;
  const TJIXSoundParameters* Sounds = nullptr;
  const TJIXHoursParameters* Hours = nullptr;
  const TJIXInformerCfgParams* Informer = nullptr;
  const TJIXWriterCfgParams* Recorder = nullptr;
  const TSection_Manager* Manager = nullptr;

  // Every reference into one loaded configuration.
  static TJIXManagerParams From(const TJIXSetupData& setup);
};

// Engine options (the runner's flags; bit 1 is the runner's own).
constexpr uint32_t MNGR_OPT_NO_AUDIO = 0x01;
constexpr uint32_t MNGR_OPT_QUIET_STOP = 0x04;
constexpr uint32_t MNGR_OPT_NO_TIMERS = 0x08;

// Manager states.
enum TJIXManagerState : uint8_t {
  MNGR_STATE_INIT = 0,
  MNGR_STATE_DISCONNECTED = 1,
  MNGR_STATE_DISCONNECTING = 2,
  MNGR_STATE_WAIT_PASSWORD = 3,
  MNGR_STATE_CONNECTING = 4,
  MNGR_STATE_IDLE = 5,
  MNGR_STATE_TX = 6,
  MNGR_STATE_TX_ENDING = 7,
  MNGR_STATE_TX_REQUESTED = 8,
  MNGR_STATE_RX_DRAIN = 9,
  MNGR_STATE_RX = 10,
};
inline constexpr int JIX_MNGR_STATE_COUNT = 11;
// "MNGR_STATE_INIT" .. "MNGR_STATE_RX"; "MNGR_STATE_?" outside.
UnicodeString ManagerStateName(uint8_t state);

// What each state permits (one word per state).
constexpr uint32_t MNGR_PERM_LOGGED_IN = 0x001;     // watchdog, time-out, TX request
constexpr uint32_t MNGR_PERM_OWN_TX_LINK = 0x002;   // states 6 and 7
constexpr uint32_t MNGR_PERM_RX_OUTPUT = 0x004;     // incoming audio owns the output
constexpr uint32_t MNGR_PERM_TX_REQUEST = 0x008;    // a transmission may be requested
constexpr uint32_t MNGR_PERM_IGNORE_COS = 0x020;    // carrier input ignored
constexpr uint32_t MNGR_PERM_QUEUE_PAUSED = 0x040;  // play buffer draining
constexpr uint32_t MNGR_PERM_NO_TIMERS = 0x080;     // no announcement or informer
constexpr uint32_t MNGR_PERM_OWN_TX = 0x100;        // own transmission under way
constexpr uint32_t MNGR_PERM_CAPTURE_NET = 0x200;   // captured audio goes out
extern const uint32_t JIX_MNGR_STATE_PERMISSIONS[JIX_MNGR_STATE_COUNT];
uint32_t ManagerStatePermissions(uint8_t state) noexcept;

// "NORMAL" .. "TRANSIT"; "UNKNOWN" for any other value.
UnicodeString SoundModeName(uint8_t mode);

// The pending flags, in the order one pass handles them.
enum TMngrFlag : uint8_t {
  MF_READER_ERRORS,
  MF_SERVICE_SOUND_STARTED,
  MF_EXTERNAL_SOUND_STARTED,
  MF_DATA_SENT,
  MF_CAPTURE_STATUS,
  MF_PLAY_STATUS,
  MF_DTMF,
  MF_TX_DATA_ENDED,
  MF_READER_BLOCKS,
  MF_READER_FINISHED,
  MF_PLAY_BUFFER_EMPTY,
  MF_TX_REJECTED,
  MF_PROTO_DEBUG,
  MF_CONNECTION_ERROR,
  MF_PROXY_CONNECTING,
  MF_PROXY_CONNECTED,
  MF_PROXY_ERROR,
  MF_SERVER_CONNECTING,
  MF_MANAGER_CONNECTING,
  MF_MANAGER_CONNECTED,
  MF_MANAGER_ERROR,
  MF_INVALID_STATIC_PASSWORD,
  MF_STATIC_PASSWORD_REQUESTED,
  MF_STATIC_PASSWORD_SENT,
  MF_DYNAMIC_PASSWORD_REQUESTED,
  MF_NEW_DYNAMIC_PASSWORD,
  MF_SAVE_PASSWORD,
  MF_SERVER_CONNECTED,
  MF_HANDSHAKE_REQUEST,
  MF_CONNECT_ERROR,
  MF_HANDSHAKED,
  MF_BACKUP_SERVER_CHANGED,  // the login answer named another backup server
  MF_SERVER_PROTOCOL_ERROR,
  MF_ANSWER_ERROR,
  MF_ANSWER_WRONG,
  MF_ANSWER_BLOCK,
  MF_TX_ABORTED_BY_SERVER,
  MF_RX_ALIGN_SKIPPED,
  MF_RX_ABORTED,
  MF_DISCONNECTING,
  MF_READ_TIMEOUT,
  MF_PEER_DISCONNECTED,
  MF_DISCONNECTED,
  MF_MESSAGES,
  MF_RX_POOL_UNDERFLOW,
  MF_AUDIO_POOL_UNDERFLOW,
  MF_TX_APPROVED,
  MF_KEEP_ALIVE,
  MF_LOGIN_P1,
  MF_LOGGED_IN_P1,
  MF_LOGIN_P2,
  MF_LOGGED_IN_P2,
  MF_LOGIN_P3,
  MF_BLOCKED_LIST,
  MF_MUTED_LIST,
  MF_ADMIN_LIST,
  MF_MODE_LIST,
  MF_ACCESS_LIST,
  MF_NOTICE_LIST,
  MF_NETWORK_LIST,
  MF_LOGGED_IN_P3,
  MF_UNKNOWN_MARKERS,
  MF_SERVER_CHECK,
  MF_MAIN_SERVER_BACK,
  MF_LOGGED_IN,
  MF_PLAY_QUEUE,
  MF_RECORDED_FILES,
  MF_ERROR_LINES,
  MF_WARNING_LINES,
  MF_TX_CANCELLED,
  MF_CARRIER_ON,
  MF_CARRIER_OFF,
  MF_RADIO_SWITCH,
  MF_TX_PREPARE,  // the protocol repeated its TX request
  MF_TX_REQUEST,
  MF_TX_END,
  MF_CONNECT_SWITCH,
  MF_HOUR_ANNOUNCEMENT,
  MF_INFORMER,
  MF_LOG_LINES,
  MF_LOG_REOPEN,
  MF_AUDIO_HW_ERROR,
  MF_HANDLED_COUNT,  // flags below have no step of their own
  MF_IDLE_TICK = MF_HANDLED_COUNT,
  MF_BACKUP_REACHABLE,
};
inline constexpr int JIX_MNGR_FLAG_BLOCK = 90;
static_assert(MF_BACKUP_REACHABLE < JIX_MNGR_FLAG_BLOCK);

// The flags of the events that belong to one link attempt: those of the
// protocol about its link, and those of the dynamic-password thread about
// the password fetched for the next connect. A pass acts on them only when
// they are of the engine's current attempt (the rule in nuv_jix_mngr.h). The
// protocol's debug lines, messages and unknown markers are lines to show,
// whatever link they came from; the play queue's items carry their attempt
// themselves; the registration's two results belong to no link.
constexpr bool MngrFlagIsLinkEvent(uint8_t flag) noexcept {
  switch (flag) {
    case MF_DATA_SENT:
    case MF_TX_DATA_ENDED:
    case MF_TX_REJECTED:
    case MF_CONNECTION_ERROR:
    case MF_PROXY_CONNECTING:
    case MF_PROXY_CONNECTED:
    case MF_PROXY_ERROR:
    case MF_SERVER_CONNECTING:
    case MF_MANAGER_CONNECTING:
    case MF_MANAGER_CONNECTED:
    case MF_MANAGER_ERROR:
    case MF_INVALID_STATIC_PASSWORD:
    case MF_DYNAMIC_PASSWORD_REQUESTED:
    case MF_NEW_DYNAMIC_PASSWORD:
    case MF_SERVER_CONNECTED:
    case MF_HANDSHAKE_REQUEST:
    case MF_CONNECT_ERROR:
    case MF_HANDSHAKED:
    case MF_SERVER_PROTOCOL_ERROR:
    case MF_ANSWER_ERROR:
    case MF_ANSWER_WRONG:
    case MF_ANSWER_BLOCK:
    case MF_TX_ABORTED_BY_SERVER:
    case MF_RX_ALIGN_SKIPPED:
    case MF_RX_ABORTED:
    case MF_DISCONNECTING:
    case MF_READ_TIMEOUT:
    case MF_PEER_DISCONNECTED:
    case MF_DISCONNECTED:
    case MF_RX_POOL_UNDERFLOW:
    case MF_TX_APPROVED:
    case MF_KEEP_ALIVE:
    case MF_LOGIN_P1:
    case MF_LOGGED_IN_P1:
    case MF_LOGIN_P2:
    case MF_LOGGED_IN_P2:
    case MF_LOGIN_P3:
    case MF_BLOCKED_LIST:
    case MF_MUTED_LIST:
    case MF_ADMIN_LIST:
    case MF_MODE_LIST:
    case MF_ACCESS_LIST:
    case MF_NOTICE_LIST:
    case MF_NETWORK_LIST:
    case MF_LOGGED_IN_P3:
    case MF_LOGGED_IN:
    case MF_TX_PREPARE:
      return true;
    default:
      return false;
  }
}

// Seams of the engine for tests; the default holds the real ones.
struct TJIXManagerSeams {
  // What the connection maker and the radio pool hand to what they create.
  TJIXEnvironment Env;
  // The engine's own clock (time-outs, reconnect delay, carrier timers).
  // Empty: Env.Tick.
  TTickSource Clock;
  // The courtesy pause. Empty: a real sleep.
  std::function<void(uint32_t ms)> Sleep;
  // Handed to the audio thread.
  TJIXAudioPA::TOptions Audio;
  // The main-server probe's clock and sleep. Empty: the real ones.
  TTickSource ProbeClock;
  TJIXSideThread::TSleepProc ProbeSleep;
  // Runs on the manager thread before each flag of a pass is handled; what
  // it raises counts as a failure of that flag's handling (a test injects
  // faults with it). Empty: nothing.
  std::function<void(uint8_t flag)> BeforeFlag;
  // Runs on the manager thread at the start of each pass, before the pass
  // takes the pending flags: a test holds the loop there until the events it
  // wants handled in one pass are all pending. Empty: nothing.
  std::function<void()> BeforePass;
  // Runs on the reporting thread just before an event sets its pending flag:
  // a test holds that thread there to order its event against the loop.
  // Empty: nothing.
  std::function<void(uint8_t flag)> BeforeEvent;
  // The protocol thread's clock (its receive time-out and the pacing of its
  // voice). Empty: the real one.
  TTickSource ProtocolClock;

  // ---- Local sounds, hours and informer ----
  // The local wall time in ms since 1970-01-01 00:00 local time (the time
  // zone offset added). Empty: the system clock with the local zone.
  std::function<int64_t()> LocalTime;
};
