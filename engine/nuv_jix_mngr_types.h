// The types the gateway engine and its owner share: the options it is
// created with, the manager states with what each permits,
// and the sound-mode names (the pending flags come from the event list,
// nuv_jix_mngr_events.h; the seams are the environment's,
// nuv_jix_environment.h).
#pragma once

#include <cstdint>
#include <functional>

#include "audio/nuv_jix_paudio.h"
#include "engine/nuv_jix_environment.h"
#include "engine/nuv_jix_mngr_events.h"
#include "link/nuv_jix_side_thread.h"
#include "settings/nuv_jix_setup.h"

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
