// The console's engine event log lines. Most events only make a line: each
// of them is one entry of the line table (nuv_jix_run_lines.cpp), which
// names the engine's slot, builds the line from the event's values and may
// name the [System] switch that lets the line through; a new event that only
// makes a line is one entry there. The handlers that also act (stop the
// engine after a final report, look up and store dynamic passwords, store a
// new backup server, answer private messages) and the ones that drain the
// engine's queues are code of the runner (nuv_jix_run_events.cpp); the
// texts they write are the named builders below
// (nuv_jix_run_lines_text.cpp). A password never reaches any line.
//
// Texts from the network: the output writes every log line in the safe form
// (SafeLogText of nuv_jix_run_output.h: control characters as "\x1B"), so
// no builder escapes. What the builders add for those texts: a server text
// quoted in an error or answer line, and a line the engine relays from its
// error and warning queues (which quote server lines inside), is cut to
// JIX_QUOTED_TEXT_MAX characters with a mark; a text message's own line
// breaks make lines of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/nuv_types.h"
#include "settings/nuv_jix_cfg_tables.h"
#include "settings/nuv_jix_cli_types.h"
#include "settings/nuv_jix_setup.h"

class TJIXManager;
class TJIXMessage;

namespace jix_run_lines {

// ---------------------------------------------------------------------------
// What the lines read and where they go

// The log the event lines are written to. The runner's writes to its output
// (every line in the safe form) and reads its engine; a test records.
// Everything is called on the main thread, when the event comes.
class TEventLog {
 public:
  virtual ~TEventLog() = default;
  // The [System] log switches.
  virtual const TJIXSystemParameters& System() const = 0;
  // The ".debug" marker: more detail in some lines.
  virtual bool Debug() const = 0;

  // One time-stamped log line.
  virtual void Line(const UnicodeString& text) = 0;
  // The lines of one dump, under one time stamp, written out together.
  virtual void Dump(const std::vector<UnicodeString>& lines) = 0;

  // What some events only announce, from the engine. (What belongs to one
  // link, the login's facts and the lists' sizes, comes with the events,
  // never from here: the link may have closed before the line is made.)
  // Takes the latest client list from the engine; null when none came.
  virtual std::shared_ptr<const TJIXClientsArray> TakeClients() = 0;
  // The configured file of a service sound; empty for the built-in one.
  virtual UnicodeString SoundFileName(uint8_t soundId) const = 0;
};

// What a table entry may return: one line, several lines (each with its own
// time stamp; none at all is fine), or a dump under one time stamp.
struct TDump {
  std::vector<UnicodeString> Lines;
};
void Write(TEventLog& log, const UnicodeString& line);
void Write(TEventLog& log, const std::vector<UnicodeString>& lines);
void Write(TEventLog& log, const TDump& dump);

// ---------------------------------------------------------------------------
// The line table

// A [System] switch that must be on, when the event comes, for the line.
using TSwitch = bool TJIXSystemParameters::*;

namespace table_detail {

template <class TSlot>
struct TBinder;

template <class... TArgs>
struct TBinder<std::function<void(TArgs...)>> {
  template <class TBuild>
  static std::function<void(TArgs...)> Bind(TEventLog& log, TSwitch when, TBuild build) {
    return [&log, when, build = std::move(build)](TArgs... args) {
      if (when != nullptr && !(log.System().*when)) return;
      if constexpr (std::is_invocable_v<const TBuild&, TEventLog&, TArgs...>)
        Write(log, build(log, args...));
      else
        Write(log, build(args...));
    };
  }
};

}  // namespace table_detail

// Fills the engine's slots with the entries of the line tables. An entry is
//   t.On(&TJIXManager::OnSlot, build)
//   t.On(&TJIXManager::OnSlot, &TJIXSystemParameters::LogSwitch, build)
// where build takes the slot's values, optionally after the TEventLog
// (for the switches, the debug marker and the engine's state), and returns
// what Write takes. The log must outlive the engine.
class TLineTable {
 public:
  TLineTable(TJIXManager& engine, TEventLog& log) : f_Engine(engine), f_Log(log) {}

  // The log; its switches also decide, when the table is filled, whether a
  // group of slots is filled at all.
  TEventLog& Log() const noexcept { return f_Log; }

  template <class TSlot, class TOwner, class TBuild>
  void On(TSlot TOwner::*slot, TBuild build) {
    On(slot, nullptr, std::move(build));
  }
  template <class TSlot, class TOwner, class TBuild>
  void On(TSlot TOwner::*slot, TSwitch when, TBuild build) {
    f_Engine.*slot = table_detail::TBinder<TSlot>::Bind(f_Log, when, std::move(build));
  }

 private:
  TJIXManager& f_Engine;
  TEventLog& f_Log;
};

// Fills every slot of the engine that the tables name. Called before the
// engine thread starts (in the engine's creation callback).
void AttachLines(TJIXManager& engine, TEventLog& log);

// ---------------------------------------------------------------------------
// Text helpers of the entries

// The longest server text an error line quotes, in characters.
constexpr size_t JIX_QUOTED_TEXT_MAX = 512;
// The text itself when it is no longer than that; otherwise its first
// JIX_QUOTED_TEXT_MAX characters followed by "... [N more characters cut]"
// (N the characters dropped; "1 more character"). The cut falls between
// characters: a surrogate pair is kept or dropped whole, and counts as one.
UnicodeString QuotedText(const UnicodeString& text);
// text + ": " + QuotedText(detail) in debug mode, else text.
UnicodeString WithDetail(const UnicodeString& text, const UnicodeString& detail, bool debug);
// text + ": " + QuotedText(more) when more is not empty, else text.
UnicodeString WithNonEmpty(const UnicodeString& text, const UnicodeString& more);

// ---------------------------------------------------------------------------
// Lines of the handlers that drain the engine's queues

UnicodeString Warning(const UnicodeString& line);  // "WARNING: " + QuotedText(line)
UnicodeString Error(const UnicodeString& line);    // "ERROR: " + QuotedText(line)
UnicodeString RecorderFileWritten(const UnicodeString& fileName);
UnicodeString ExternalSoundStarted(const UnicodeString& text);
// "Marker " + the marker as a character; a byte that is no printable ASCII
// character as "#" + its decimal value, so that no control byte reaches the
// log.
UnicodeString UnknownMarker(uint8_t marker);
// A received text message: the header and one "> " line per message line;
// a message line that holds line breaks (CR LF, CR or LF) gives one "> "
// line per piece.
std::vector<UnicodeString> Message(const TJIXMessage& message, bool debug);

// ---------------------------------------------------------------------------
// Lines of the handlers that also act

UnicodeString ManagerError(const UnicodeString& text, const UnicodeString& detail, bool debug);
UnicodeString InvalidStaticPassword();
UnicodeString ProxyError(TJIXProxyType type, const UnicodeString& text);
UnicodeString StaticPasswordSent(const UnicodeString& email);
UnicodeString AudioHardwareError();
UnicodeString FindDynamicPassword(const UnicodeString& email, const UnicodeString& serverHost,
                                  bool found, bool debug);
UnicodeString DynamicPasswordSaved();
UnicodeString DynamicPasswordSaveError(const UnicodeString& message);
UnicodeString NewBackupServer(const UnicodeString& address, int32_t port);
UnicodeString BackupServerSaveError(const UnicodeString& message);
UnicodeString AutoPrivateReplySent();

}  // namespace jix_run_lines
