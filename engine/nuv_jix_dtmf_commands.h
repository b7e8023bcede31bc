// DTMF commands keyed on the radio: the digits the audio thread decodes
// are collected into a sequence, and the first command of the table whose
// code the sequence now ends in is carried out (a suffix match: keying 9,
// 1, 2 runs the command of 12). A sequence is dropped when it is older than
// the time-out (tested before each digit and at each pass) and when a
// request to transmit is sent; after a match the next digit begins a new
// one. A sequence keeps its last 64 digits, as long as no code can be.
//
// What a command does:
//   RESET    nothing (the digits are dropped)
//   NETWORK  received voice off; a switch to the current main server with
//            the command's network is left pending
//   CONNECT  received voice off; a switch to the command's server
//   EXECUTE  the command's program is started detached with the matched
//            code and the configuration file name as its arguments
// A pending switch is carried out by the engine once the control sound
// after the carrier drop has ended (or when that drop played none); until
// then received voice stays off.
//
// The table and the time-out may be set from any thread (the runner sets
// them while the manager thread runs); the rest is the manager thread's.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/nuv_jix_mngr_ports.h"
#include "settings/nuv_jix_cli_dtmf.h"

// Where a NETWORK or CONNECT command switches to.
struct TJIXServerSwitch {
  UnicodeString Host;
  int32_t Port = 0;
  UnicodeString Network;
  bool operator==(const TJIXServerSwitch&) const = default;
};

class TJIXDtmfCollector {
 public:
  static constexpr size_t MAX_SEQUENCE = 64;
  static constexpr int32_t DEFAULT_TIMEOUT_MS = 15000;

  // ---- any thread ----
  void SetCommands(TJIXCLIDtmfCommands table);
  TJIXCLIDtmfCommands Commands() const;
  // The sequence time-out, ms (a negative one counts as 0).
  void SetTimeout(int32_t ms) noexcept { f_Timeout.store(ms, std::memory_order_release); }
  int32_t Timeout() const noexcept { return f_Timeout.load(std::memory_order_acquire); }

  // ---- manager thread ----
  // Drops a sequence that is older than the time-out.
  void CheckTimeout(TTickMs now) noexcept;
  // Drops the sequence (a request to transmit was sent).
  void Stop() noexcept;
  // One digit keyed at Now: true, and the command, when the sequence now
  // ends in a code of the table; collection then stops.
  bool Key(char digit, TTickMs now, TJIXCLIDtmfCommand& matched);
  bool Collecting() const noexcept { return f_Collecting; }
  const AnsiString& Sequence() const noexcept { return f_Sequence; }

  // Carries a matched command out. MainHost and MainPort are those of the
  // current server entry, ConfigName the configuration file's name. Raises
  // EInvalidDTMFCommandCode for a kind it does not know.
  void Execute(const TJIXCLIDtmfCommand& command, const UnicodeString& mainHost, int32_t mainPort,
               const UnicodeString& configName, TJIXLinkPort& link, TJIXScriptPort& scripts);
  // The pending switch, taken once.
  bool TakePendingSwitch(TJIXServerSwitch& to);
  bool SwitchPending() const noexcept { return f_SwitchPending; }

 private:
  mutable std::mutex f_TableLock;
  TJIXCLIDtmfCommands f_Commands;  // under f_TableLock
  std::atomic<int32_t> f_Timeout{DEFAULT_TIMEOUT_MS};
  bool f_Collecting = false;
  TTickMs f_Start = 0;
  AnsiString f_Sequence;
  bool f_SwitchPending = false;
  TJIXServerSwitch f_Switch;
};
