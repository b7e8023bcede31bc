/*
 * Decides once per pass whether an hour announcement or an informer start is due, and picks the
 * informer file when asked. Step compares the slot of the corrected local time with the one
 * remembered; a new slot ends the pass before the informer is looked at. Slots follow local wall
 * time, while the informer intervals follow the tick, so a clock change does not disturb them.
 */
#include "engine/nuv_jix_mngr_timers.h"

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_hex.h"

namespace {

constexpr uint64_t kLcgMul = 6364136223846793005ULL;
constexpr uint64_t kLcgAdd = 1442695040888963407ULL;
// A directory that changes under us cannot keep the loop choosing.
constexpr int kChoiceAttempts = 16;

UnicodeString TwoDigits(int32_t v) {
  UnicodeString s;
  s += static_cast<char16_t>(u'0' + (v / 10) % 10);
  s += static_cast<char16_t>(u'0' + v % 10);
  return s;
}

}  // namespace

TJIXHourInformerTimer::TJIXHourInformerTimer(const TJIXHourSettings& hours,
                                             const TJIXInformerWorkParams& informer, TTickMs now,
                                             int64_t localNow)
    : f_Hours(hours),
      f_Informer(informer),
      f_InformerLast(now),
      f_SilenceLast(now),
      f_RandomState(static_cast<uint64_t>(localNow) * kLcgMul + kLcgAdd) {
  // The slot arithmetic divides by it.
  if (f_Hours.Interval < 1) f_Hours.Interval = 60;
}

int64_t TJIXHourInformerTimer::DayOf(int64_t t) noexcept {
  int64_t day = t / DAY_MS;
  // Division rounds toward zero, so a negative time needs one day less: -1 ms gives day -1, which
  // keeps the time within the day from 0 up.
  if (t % DAY_MS < 0) --day;
  return day;
}

int32_t TJIXHourInformerTimer::SlotOf(int64_t localNow, int32_t wakeCorrection, int64_t& t,
                                      int64_t& slotStart) const noexcept {
  const int32_t correction = f_Hours.Correction - wakeCorrection;
  t = localNow - correction;
  const int64_t day = DayOf(t);
  const int64_t inDay = t - day * DAY_MS;
  const int32_t minutes = static_cast<int32_t>(inDay / 60000);
  const int32_t slot = minutes / f_Hours.Interval;
  // With Interval 15, 09:47 is minute 587, slot 39, and the slot starts at minute 585, 09:45.
  slotStart = day * DAY_MS + static_cast<int64_t>(slot) * f_Hours.Interval * 60000;
  return slot;
}

UnicodeString TJIXHourInformerTimer::HourFileName(int32_t hour, int32_t minute) const {
  return TwoDigits(hour) + u"_" + TwoDigits(f_Hours.Debug ? 0 : minute);
}

TJIXTimerStep TJIXHourInformerTimer::Step(TTickMs now, int64_t localNow, int32_t wakeCorrection,
                                          bool barred) {
  TJIXTimerStep step;
  if (barred) return step;
  bool hourDue = false;
  if (f_Hours.Enabled) {
    int64_t t, s;
    // Taking the mark adopts the running slot, so the comparison below finds no change and stays
    // silent.
    if (f_SlotStale.exchange(false, std::memory_order_acq_rel)) {
      f_NextHourSlot.store(SlotOf(localNow, wakeCorrection, t, s), std::memory_order_release);
      f_NextHourDay = DayOf(s);
    }
    const int32_t slot = SlotOf(localNow, wakeCorrection, t, s);
    const int64_t day = DayOf(s);
    // The day counts too: with Interval 1440 each day has only slot 0.
    if (slot != f_NextHourSlot.load(std::memory_order_relaxed) || day != f_NextHourDay) {
      f_NextHourSlot.store(slot, std::memory_order_release);
      f_NextHourDay = day;
      // A loop a few seconds late still announces the slot; after a stall
      // or a clock jump only the current slot is looked at, and only once.
      if (t - s <= HOUR_LATE_LIMIT_MS) {
        const int64_t inDay = s - day * DAY_MS;
        f_HourName = HourFileName(static_cast<int32_t>(inDay / 3600000),
                                  static_cast<int32_t>(inDay / 60000 % 60));
        step.Hour = true;
        step.HourName = f_HourName;
        f_InformerLast = f_SilenceLast = now;
        return step;
      }
    }
    // With Interval 60 and GuardTime 120 this holds once more than 3480 s of the slot have passed,
    // after minute 58.
    hourDue = t > s + (static_cast<int64_t>(f_Hours.Interval) * 60 - f_Hours.GuardTime) * 1000;
  }
  const bool informer =
      f_Informer.Enabled && now - f_InformerLast >= static_cast<TTickMs>(f_Informer.Interval);
  const bool silence = f_Informer.SilenceEnabled &&
                       now - f_SilenceLast >= static_cast<TTickMs>(f_Informer.SilenceInterval);
  if (informer || silence) {
    // Restarted even when the guard time suppresses the start, so the informer is dropped, not
    // made up right after the hour.
    f_InformerLast = f_SilenceLast = now;
    if (!hourDue) step.Informer = true;
  }
  return step;
}

bool TJIXHourInformerTimer::ChooseInformerFile(const TFileLister& list, TTickMs now,
                                               UnicodeString& chosen) {
  uint32_t crc = 0;
  for (int attempt = 0; attempt < kChoiceAttempts; ++attempt) {
    std::vector<AnsiString> files;
    list(files);
    if (files.empty()) return false;
    size_t index;
    if (files.size() == 1) {
      index = 0;
    } else if (f_Informer.Mode == 0 || files.size() <= 3) {
      f_InformerIndex = f_InformerIndex < 0 ? 0 : f_InformerIndex + 1;
      // Wraps after the last file, and also when the directory has shrunk since the last choice.
      if (static_cast<size_t>(f_InformerIndex) >= files.size()) f_InformerIndex = 0;
      index = static_cast<size_t>(f_InformerIndex);
    } else {
      f_RandomState ^= static_cast<uint64_t>(now) << 17;
      f_RandomState = f_RandomState * kLcgMul + kLcgAdd;
      // The low bits of such a generator repeat with short periods, so the upper 31 are used.
      index = static_cast<size_t>((f_RandomState >> 33) % files.size());
    }
    chosen = SysToUnicodeProc(files[index]);
    // The name is remembered, not the index, which may mean another file once the directory
    // changes.
    crc = Crc32UpdateU(0, chosen);
    if (files.size() == 1 || crc != f_InformerLastCrc) break;
  }
  f_InformerLastCrc = crc;
  return true;
}
