/*
 * Supplies defaults and limits for configuration values. One table ties each sound to its keys,
 * its enable default and its two members, and the constructor and the accessors go through it. For
 * the informer and the hour announcements, values as read, where a negative number stands for not
 * set, become bounded working values.
 */
#include "settings/nuv_jix_setup.h"

#include <algorithm>

using SP = TJIXSoundParameters;

// RowOf uses the sound kind as the index, so the rows must stand in the order of TJIXSoundKind.
// The initialisers are constants and in place before any dynamic initialisation, so a static
// TJIXSoundParameters elsewhere can rely on them.
const std::array<SoundCfgRec, JIX_SOUND_KIND_COUNT> JIXSoundCfgTable = {{
    {u"SoundCourtesy", u"EnableCourtesy", true, &SP::SoundCourtesy, &SP::EnableCourtesy},
    {u"SoundCourtesyEmptyNet", u"EnableCourtesyEmptyNet", false, &SP::SoundCourtesyEmptyNet,
     &SP::EnableCourtesyEmptyNet},
    {u"SoundRoger", u"EnableRoger", true, &SP::SoundRoger, &SP::EnableRoger},
    {u"SoundNoConnection", u"EnableNoConnection", true, &SP::SoundNoConnection,
     &SP::EnableNoConnection},
    {u"SoundReject", u"EnableReject", true, &SP::SoundReject, &SP::EnableReject},
    {u"SoundConnect", u"EnableConnect", false, &SP::SoundConnect, &SP::EnableConnect},
    {u"SoundError", u"EnableError", true, &SP::SoundError, &SP::EnableError},
    {u"SoundRadioBOT", u"EnableRadioBOT", false, &SP::SoundRadioBOT, &SP::EnableRadioBOT},
    {u"SoundServerBOT", u"EnableServerBOT", false, &SP::SoundServerBOT, &SP::EnableServerBOT},
    {u"SoundServerEOT", u"EnableServerEOT", false, &SP::SoundServerEOT, &SP::EnableServerEOT},
}};

namespace {
const SoundCfgRec& RowOf(TJIXSoundKind kind) {
  // Values outside the enumeration cannot index past the table.
  const size_t i = std::min<size_t>(static_cast<size_t>(kind), JIX_SOUND_KIND_COUNT - 1);
  // A kind that is too large gets the last row, so the accessors still return a member of the
  // record.
  return JIXSoundCfgTable[i];
}
}  // namespace

// The enable flags have no initialisers in the class, so a flag without a row in the table would
// stay indeterminate.
TJIXSoundParameters::TJIXSoundParameters() {
  for (const SoundCfgRec& row : JIXSoundCfgTable) this->*row.Enable = row.EnableDefault;
}

UnicodeString& TJIXSoundParameters::SoundFile(TJIXSoundKind kind) {
  return this->*RowOf(kind).File;
}
const UnicodeString& TJIXSoundParameters::SoundFile(TJIXSoundKind kind) const {
  return this->*RowOf(kind).File;
}
bool& TJIXSoundParameters::SoundEnabled(TJIXSoundKind kind) {
  return this->*RowOf(kind).Enable;
}
bool TJIXSoundParameters::SoundEnabled(TJIXSoundKind kind) const {
  return this->*RowOf(kind).Enable;
}

TJIXSetupData DefaultSetupData() { return TJIXSetupData{}; }

// ---------------------------------------------------------------------------
// Informer.

void SetInformerDefaults(TJIXInformerCfgParams& informer) {
  // What a file without [Informer] gives, except that the filler points the
  // external script's directory at the informer's own.
  informer = TJIXInformerCfgParams{};
  informer.ExtDir = informer.Dir;
}

namespace {
// Seconds to milliseconds: negative gives `notSet`, 0..19 gives 20 s, above
// two hours gives two hours.
int32_t IntervalSecondsToMs(int32_t seconds, int32_t notSet) {
  if (seconds < 0) return notSet;
  if (seconds < 20) return 20000;
  if (seconds > 7200) return 7200000;
  // At most 7200 arrives here, so the product stays within 7200000 and cannot overflow.
  return seconds * 1000;
}
}  // namespace

void InformerCfgToWork(const TJIXInformerCfgParams& cfg, TJIXInformerWorkParams& work) {
  work.Enabled = cfg.Enabled > 0;
  work.Interval = IntervalSecondsToMs(cfg.Interval, 900000);
  work.Dir = cfg.Dir;
  // Not set becomes mode 0; otherwise the low eight bits are kept, so 257 would give 1.
  work.Mode = cfg.Mode < 0 ? 0 : static_cast<uint8_t>(cfg.Mode & 0xFF);
  work.SilenceEnabled = cfg.SilenceEnabled > 0;
  work.SilenceInterval = IntervalSecondsToMs(cfg.SilenceInterval, 300000);
  // Tested before the clamp, which would turn the not-set value -1 into 100 instead of 2000.
  if (cfg.SilenceTime < 0) {
    work.SilenceTime = 2000;
  } else {
    work.SilenceTime = std::clamp<int32_t>(cfg.SilenceTime, 100, 5000);
  }
  work.ExtEnabled = cfg.ExtEnabled > 0;
  work.ExtScript = TrimU(cfg.ExtScript);
  work.ExtDir = TrimU(cfg.ExtDir);
  work.ExtTempDir = TrimU(cfg.ExtTempDir);
}

// ---------------------------------------------------------------------------
// Hour announcements.

int32_t ClampHoursInterval(int32_t minutes) noexcept {
  int32_t m = minutes;
  if (m <= 0) return 60;
  if (m == 1) m = 2;
  if (m > 120) m = 120;
  // 20 is kept because it divides 60, while 45 leaves a remainder of 15 and gives 60.
  if (m <= 60) return 60 % m == 0 ? m : 60;
  // From 61 to 120 only 120 itself passes; 90 gives 60, and 500 was already cut to 120.
  return m % 60 == 0 ? m : 60;
}

int32_t ParseIntervalText(const UnicodeString& text) {
  int32_t n = 0;
  if (!TryStrToIntU(text, n)) return 60;
  return ClampHoursInterval(n);
}

int32_t ClampHoursGuardTime(int32_t value) noexcept {
  // The clamp alone would turn -1 into 60 instead of 120.
  if (value < 0) return 120;
  return std::clamp<int32_t>(value, 60, 300);
}
