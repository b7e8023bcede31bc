// The clock of the engine's own announcements: hour announcements at the
// start of each slot of the configured interval, and the informer playlist
// every informer interval, or after a silence on the network.
//
// Hours. The local day is cut into slots of Interval minutes. When the loop
// finds itself in a slot other than the one it saw last, the slot has begun
// and its announcement is due, named by the slot's start ("HH_MM", "HH_00"
// with Debug). A loop that comes to the slot up to HOUR_LATE_LIMIT_MS late
// still announces it; later than that (a stall, a clock jump) the slot
// counts as seen and stays silent. The slot running when the timer starts,
// or when the wake-time correction or the radio switch changes
// (MarkSlotStale), is never announced: only a slot that begins while the
// engine runs is. The time looked at is the local time minus Correction
// (ms) and plus the CTCSS wake time the radio needs before the first sound
// (whole output buffers), so that the announcement is heard on the hour.
//
// Informer. Due when Interval has passed since the last informer start, or
// with the silence restart when SilenceInterval has passed since the last
// activity (a transmission of at least SilenceTime of audio, NoteActivity).
// Either restarts both. Within GuardTime seconds before the next hour
// announcement the informer is not started, but its timers restart all the
// same; an hour announcement restarts them too.
//
// Nothing happens while the engine's state forbids announcements (own
// transmission, reception): the timer stands still then, and a slot that
// began meanwhile is announced when the state allows it again, within the
// late limit.
//
// The informer file: the directory's files in order (sequential mode, or
// random mode with at most three files), or a random one; a file is never
// played twice in a row unless it is the only one.
//
// Manager thread only, but for MarkSlotStale and NextHourSlot.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/nuv_types.h"
#include "settings/nuv_jix_setup.h"

// The [Hours] values the engine works with.
struct TJIXHourSettings {
  bool Enabled = false;
  bool Debug = false;
  bool ExtEnabled = false;
  UnicodeString Dir;  // empty: "hours"
  UnicodeString ExtScript;
  UnicodeString ExtDir;  // empty: "hours"
  UnicodeString ExtTempDir;
  int32_t Correction = 0;   // ms, may be negative
  int32_t Interval = 60;    // minutes, divides 60 or is a multiple of 60
  int32_t GuardTime = 120;  // s, 60..300
  bool operator==(const TJIXHourSettings&) const = default;
};

// What one pass of the timer asks for.
struct TJIXTimerStep {
  // Start the hour announcement HourName; a pending informer start of this
  // pass is dropped.
  bool Hour = false;
  UnicodeString HourName;
  // Start the informer playlist.
  bool Informer = false;
};

class TJIXHourInformerTimer {
 public:
  // An announcement this late after its slot began is still made.
  static constexpr int64_t HOUR_LATE_LIMIT_MS = 10000;
  static constexpr int64_t DAY_MS = 86400000;

  // Lists the files of the informer directory (full names, 8-bit text).
  using TFileLister = std::function<void(std::vector<AnsiString>& files)>;

  // Now and LocalNow (ms since 1970-01-01 00:00 local time) at the start:
  // the informer timers start here, the random choice is seeded from it.
  TJIXHourInformerTimer(const TJIXHourSettings& hours, const TJIXInformerWorkParams& informer,
                        TTickMs now, int64_t localNow);

  const TJIXHourSettings& Hours() const noexcept { return f_Hours; }
  const TJIXInformerWorkParams& Informer() const noexcept { return f_Informer; }

  // The slot is looked up again at the next pass (the wake time or the
  // radio switch changed). Any thread.
  void MarkSlotStale() noexcept { f_SlotStale.store(true, std::memory_order_release); }

  // One pass: Now the tick, LocalNow the local wall time, WakeCorrection
  // the CTCSS wake time in whole output buffers when the radio interface is
  // enabled (else 0), Barred when the engine's state forbids announcements.
  TJIXTimerStep Step(TTickMs now, int64_t localNow, int32_t wakeCorrection, bool barred);

  // A transmission with AudioMs of audio ended at Now.
  void NoteActivity(int32_t audioMs, TTickMs now) noexcept {
    if (audioMs >= f_Informer.SilenceTime) f_SilenceLast = now;
  }

  // "HH_MM" of a slot start; the minutes "00" with Debug.
  UnicodeString HourFileName(int32_t hour, int32_t minute) const;
  // The announcement due last.
  const UnicodeString& HourName() const noexcept { return f_HourName; }

  // The next informer file, from List (called again when the choice would
  // repeat the last file). False when the directory holds no file.
  bool ChooseInformerFile(const TFileLister& list, TTickMs now, UnicodeString& chosen);

  // The slot seen last (-1 before the first pass with hours enabled).
  int32_t NextHourSlot() const noexcept { return f_NextHourSlot.load(std::memory_order_acquire); }

 private:
  // The corrected time T, the slot it lies in and the slot's start S.
  int32_t SlotOf(int64_t localNow, int32_t wakeCorrection, int64_t& t,
                 int64_t& slotStart) const noexcept;
  static int64_t DayOf(int64_t t) noexcept;

  TJIXHourSettings f_Hours;
  TJIXInformerWorkParams f_Informer;
  std::atomic<bool> f_SlotStale{true};
  std::atomic<int32_t> f_NextHourSlot{-1};
  int64_t f_NextHourDay = -1;
  UnicodeString f_HourName;
  TTickMs f_InformerLast;
  TTickMs f_SilenceLast;
  int32_t f_InformerIndex = -1;
  uint32_t f_InformerLastCrc = 0;
  uint64_t f_RandomState;
};
