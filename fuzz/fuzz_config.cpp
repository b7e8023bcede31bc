// Arbitrary bytes loaded as a configuration file: the load must not crash or
// hang, and afterwards every field must lie within the limits its reader
// promises. A violation aborts, so that libFuzzer keeps the input.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "radio/nuv_sysfs_gpio.h"
#include "settings/nuv_jix_cfg_read.h"

namespace {

#define CHECK(cond)                                                       \
  do {                                                                    \
    if (!(cond)) {                                                        \
      fprintf(stderr, "limit violated: %s (line %d)\n", #cond, __LINE__); \
      abort();                                                            \
    }                                                                     \
  } while (0)

char g_Name[] = "/tmp/jix_fuzz_config_XXXXXX";
int g_Fd = -1;

void RemoveFile() {
  unlink(g_Name);
}

bool PortOrUnset(int32_t p) {
  return p == -1 || (p >= 1 && p <= 65535);
}
bool OptionalFlag(int32_t v) {
  return v >= -1 && v <= 1;
}
bool NoLowerAscii(const UnicodeString& s) {
  for (const char16_t c : s) {
    if (c >= u'a' && c <= u'z') return false;
  }
  return true;
}

void CheckAgc(const TAGCParams& a) {
  CHECK(OptionalFlag(a.Enabled));
  CHECK(std::isfinite(a.MaxGain));
  CHECK(std::isfinite(a.Threshold));
  CHECK(ClampAgcMaxGain(a.MaxGain) >= 0.0f && ClampAgcMaxGain(a.MaxGain) <= 60.0f);
  CHECK(ClampAgcThreshold(a.Threshold) >= 20.0f && ClampAgcThreshold(a.Threshold) <= 72.0f);
  CHECK(ClampAgcMode(a.Mode) >= 0 && ClampAgcMode(a.Mode) <= 0xFF07);
}

void CheckSetup(const TJIXSetupData& s) {
  CHECK(static_cast<uint8_t>(s.Auth.ClientType) <= 2);
  CHECK(NoLowerAscii(s.Auth.CharsetName));

  const TJIXAudioParams& a = s.Audio;
  CHECK(IsStandardSampleRate(a.InSampleRate));
  CHECK(IsStandardSampleRate(a.OutSampleRate));
  CHECK(static_cast<uint8_t>(a.InQuality) <= 3);
  CHECK(static_cast<uint8_t>(a.OutQuality) <= 3);
  CHECK(a.InMaxTime <= 3000);
  CHECK(a.OutDelayConst >= 0 && a.OutDelayConst <= 600);
  CheckAgc(a.InAGC);
  CheckAgc(a.OutAGC);

  const TJIXCfgSection_Radio& r = s.Radio;
  CHECK(r.CTCSSWakeTime >= 0 && r.CTCSSWakeTime <= 1000);
  CHECK(r.DtmfTimeout >= 1000 && r.DtmfTimeout <= 60000 && r.DtmfTimeout % 1000 == 0);

  const TJIXInternetParameters& i = s.Internet;
  CHECK(static_cast<uint8_t>(i.ProxyType) <= 4);
  CHECK(PortOrUnset(i.ProxyPort));
  CHECK(i.RxDelay >= 0 && i.RxDelay <= 200);
  CHECK(i.TxDelay >= 0 && i.TxDelay <= 200);
  CHECK(i.ConnectTimeout >= 3 && i.ConnectTimeout <= 30);
  CHECK(i.ProxyConnectTimeout >= 1 && i.ProxyConnectTimeout <= 20);
  CHECK(i.ProxyUser.empty() && i.ProxyPassword.empty());
  CHECK(NoLowerAscii(i.ProxyCharsetName));

  const TJIXServerParameters& v = s.Server;
  CHECK(PortOrUnset(v.ServerPort));
  CHECK(PortOrUnset(v.ForcedBackupServerPort));
  CHECK(v.RxAlignTime >= 400 && v.RxAlignTime <= 1000);
  CHECK(v.ServerReconnectCount >= 2 && v.ServerReconnectCount <= 10);
  CHECK(v.ServerReconnectInterval >= 3000 && v.ServerReconnectInterval <= 300000);
  CHECK(static_cast<uint8_t>(v.VisibleStatus) <= 2);
  CHECK(static_cast<uint8_t>(v.BackupServerMode) <= 2);
  CHECK(static_cast<uint8_t>(v.MainServerUseProxy) <= 2);
  CHECK(static_cast<uint8_t>(v.BackupServerUseProxy) <= 2);
  CHECK(static_cast<uint8_t>(v.ForcedBackupServerUseProxy) <= 2);
  CHECK(static_cast<uint8_t>(v.ProtoListFormat) <= 3);

  CHECK(PortOrUnset(s.Manager.ManagerPort) && s.Manager.ManagerPort != -1);
  CHECK(static_cast<uint8_t>(s.Manager.DynamicPasswordMode) <= 2);

  const TJIXSystemParameters& y = s.System;
  CHECK(static_cast<uint8_t>(y.LogClientList) <= 2);
  CHECK(static_cast<uint8_t>(y.GPIOScheme) <= 1);
  CHECK(y.GPIOScheme == GPIO_SelectedScheme());
  CHECK(NoLowerAscii(y.CharsetName));

  CHECK(!s.Sounds.ConnectSoundCfgFileName.empty());

  CHECK(OptionalFlag(s.Hours.ExtKeepEnabled));
  const int32_t minutes = ParseIntervalText(s.Hours.Interval);
  CHECK(minutes >= 2 && minutes <= 120 && (minutes <= 60 ? 60 % minutes == 0 : minutes % 60 == 0));
  CHECK(s.Hours.GuardTime >= -2);
  const int32_t guard = ClampHoursGuardTime(s.Hours.GuardTime);
  CHECK(guard >= 60 && guard <= 300);

  const TJIXInformerCfgParams& f = s.Informer;
  CHECK(OptionalFlag(f.Enabled) && OptionalFlag(f.SilenceEnabled) && OptionalFlag(f.ExtEnabled));
  CHECK(OptionalFlag(f.Mode));
  TJIXInformerWorkParams w;
  InformerCfgToWork(f, w);
  CHECK(w.Interval >= 20000 && w.Interval <= 7200000);
  CHECK(w.SilenceInterval >= 20000 && w.SilenceInterval <= 7200000);
  CHECK(w.SilenceTime >= 100 && w.SilenceTime <= 5000);
  CHECK(w.Mode <= 1);

  CHECK(static_cast<uint8_t>(s.Recorder.Direction) <= 2);
  CHECK(static_cast<uint8_t>(s.Recorder.FileNameFormat) <= 1);
  CHECK(static_cast<uint8_t>(s.Recorder.SubdirMode) <= 4);

  // The derived names must come out for any text (an empty file name is the
  // one documented error).
  (void)GetWriteDirectory(y);
  (void)GetTempDirectory(y);
  (void)GetPidFileName(y);
  (void)GetLogFileName(y);
  try {
    (void)FileNameInWriteDir(y.BackupServersFileName, y);
  } catch (const Exception&) {
    CHECK(y.BackupServersFileName.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_Fd < 0) {
    g_Fd = mkstemp(g_Name);
    if (g_Fd < 0) abort();
    atexit(RemoveFile);
  }
  if (ftruncate(g_Fd, 0) != 0) abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(g_Fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) abort();
    done += static_cast<size_t>(n);
  }
  TJIXSetupData setup;
  try {
    LoadConfigFile(g_Name, setup, u"/home/op", u"/opt/jix");
  } catch (const Exception&) {
    // Errors of the INI reader (unreadable file) are the loader's to report.
    return 0;
  }
  CheckSetup(setup);
  return 0;
}
