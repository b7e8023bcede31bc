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

// The do/while wrapper makes the macro a single statement, so it stays correct under an unbraced
// if. The failed condition is printed as source text before the abort.
#define CHECK(cond)                                                       \
  do {                                                                    \
    if (!(cond)) {                                                        \
      fprintf(stderr, "limit violated: %s (line %d)\n", #cond, __LINE__); \
      abort();                                                            \
    }                                                                     \
  } while (0)

// A writable array, because mkstemp replaces the X characters with the name it chose; later loads
// and the final unlink use that name.
char g_Name[] = "/tmp/jix_fuzz_config_XXXXXX";
int g_Fd = -1;

// Registered with atexit, so it runs at a normal exit but not after abort; the file of a failing
// input stays on disk.
void RemoveFile() {
  unlink(g_Name);
}

// Port 0 fails: the accepted values are -1 and 1 to 65535.
bool PortOrUnset(int32_t p) {
  return p == -1 || (p >= 1 && p <= 65535);
}
// Three states pass: -1, 0 and 1.
bool OptionalFlag(int32_t v) {
  return v >= -1 && v <= 1;
}
// Looks at a to z alone; lower-case letters outside ASCII pass.
bool NoLowerAscii(const UnicodeString& s) {
  for (const char16_t c : s) {
    if (c >= u'a' && c <= u'z') return false;
  }
  return true;
}

// A text kind of value never keeps blanks at either end.
bool Trimmed(const UnicodeString& s) {
  return TrimU(s) == s;
}

// Mixes two kinds of check. Enabled and the finiteness of the floats are tested as loaded, while
// the other limits are tested on the result of the clamp function, so the raw field may lie
// outside them.
void CheckAgc(const TAGCParams& a) {
  CHECK(OptionalFlag(a.Enabled));
  CHECK(ClampAgcLevel(a.Level) >= 50 && ClampAgcLevel(a.Level) <= 100);
  CHECK(ClampAgcTimeConst(a.TimeConst) >= 5 && ClampAgcTimeConst(a.TimeConst) <= 500);
  // Tested on the raw value, because a clamp could turn an infinity into a limit and hide it.
  CHECK(std::isfinite(a.MaxGain));
  CHECK(std::isfinite(a.Threshold));
  CHECK(ClampAgcMaxGain(a.MaxGain) >= 0.0f && ClampAgcMaxGain(a.MaxGain) <= 60.0f);
  CHECK(ClampAgcThreshold(a.Threshold) >= 20.0f && ClampAgcThreshold(a.Threshold) <= 72.0f);
  CHECK(ClampAgcMode(a.Mode) >= 0 && ClampAgcMode(a.Mode) <= 0xFF07);
}

// Goes through the loaded setup section by section. A field checked directly must already be in
// range after the load; one checked through a Clamp function may hold any number, and the check
// covers what that function makes of it. When a limit changes in the reader or in a clamp, the
// matching number here must change too.
void CheckSetup(const TJIXSetupData& s) {
  const TJIXAccount& u = s.Auth;
  // The enum is compared as its stored number, so a value with no enumerator is caught as well.
  // Through uint8_t a -1 becomes 255 and fails the upper limit.
  CHECK(static_cast<uint8_t>(u.ClientType) <= 2);
  CHECK(NoLowerAscii(u.CharsetName));
  // The list holds pointers, so the strings are not copied for each input.
  for (const UnicodeString* t :
       {&u.Callsign, &u.OperatorName, &u.EMailAddress, &u.City, &u.CityPart, &u.Country,
        &u.Password, &u.DynamicPassword, &u.Description, &u.BandChannel, &u.CharsetName}) {
    CHECK(Trimmed(*t));
  }

  const TJIXAudioParams& a = s.Audio;
  CHECK(IsStandardSampleRate(a.InSampleRate));
  CHECK(IsStandardSampleRate(a.OutSampleRate));
  CHECK(static_cast<uint8_t>(a.InQuality) <= 3);
  CHECK(static_cast<uint8_t>(a.OutQuality) <= 3);
  CHECK(a.InMaxTime <= 3000);
  CHECK(a.OutDelayConst >= 0 && a.OutDelayConst <= 600);
  // Only leading blanks are ruled out here; a device name may end in one, unlike the texts checked
  // with Trimmed.
  CHECK(TrimLeftU(a.OutDevice) == a.OutDevice);
  CheckAgc(a.InAGC);
  CheckAgc(a.OutAGC);
  // The limits applied where the values are used.
  CHECK(CheckMeterMode(a.MeterMode) >= 0 && CheckMeterMode(a.MeterMode) <= 3);
  // The factors are clamped at use, so the loaded numbers themselves are not limited here.
  for (const int32_t f : {a.InFactor, a.OutFactor}) {
    CHECK(ClampAudioFactor(f) >= 1 && ClampAudioFactor(f) <= 5);
  }
  for (const int32_t o : {a.InHPFOrder, a.OutHPFOrder}) {
    CHECK(ClampHpfOrder(o) >= 2 && ClampHpfOrder(o) <= 10);
  }
  CHECK(ClampPreCapturedTime(a.InPreCapturedTime) >= 0 &&
        ClampPreCapturedTime(a.InPreCapturedTime) <= 1000);
  CHECK(ClampOutBufferLimitTime(a.OutBufferLimitTime) >= 400 &&
        ClampOutBufferLimitTime(a.OutBufferLimitTime) <= 3000);

  const TJIXCfgSection_Radio& r = s.Radio;
  CHECK(r.CTCSSWakeTime >= 0 && r.CTCSSWakeTime <= 1000);
  // Whole thousands only: 2000 passes, 1500 does not.
  CHECK(r.DtmfTimeout >= 1000 && r.DtmfTimeout <= 60000 && r.DtmfTimeout % 1000 == 0);
  for (const int32_t t : {r.CarrierCatchTime, r.CarrierLostTime}) {
    CHECK(ClampCarrierTime(t) >= 0 && ClampCarrierTime(t) <= 5000);
  }
  CHECK(ClampCourtesyDelay(r.CourtesyDelay) >= 0 && ClampCourtesyDelay(r.CourtesyDelay) <= 2000);
  for (const int32_t t : {r.SquelchSettlingTimeIn, r.SquelchSettlingTime}) {
    CHECK(ClampSquelchSettlingTime(t) >= 1 && ClampSquelchSettlingTime(t) <= 10000);
  }
  for (const UnicodeString* t : {&r.PTT, &r.COS, &r.LIGHT, &r.STATIC, &r.DtmfCommands}) {
    CHECK(Trimmed(*t));
  }

  const TJIXInternetParameters& i = s.Internet;
  CHECK(static_cast<uint8_t>(i.ProxyType) <= 4);
  CHECK(PortOrUnset(i.ProxyPort));
  CHECK(i.RxDelay >= 0 && i.RxDelay <= 200);
  CHECK(i.TxDelay >= 0 && i.TxDelay <= 200);
  CHECK(i.ConnectTimeout >= 3 && i.ConnectTimeout <= 30);
  CHECK(i.ProxyConnectTimeout >= 1 && i.ProxyConnectTimeout <= 20);
  // Both must be empty whatever the input holds, so no file content may reach these two fields.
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

  CHECK(Trimmed(v.ServerAddress) && Trimmed(v.Network) && Trimmed(v.ForcedBackupServerAddress));

  // The second half removes the unset value that PortOrUnset accepts, leaving 1 to 65535.
  CHECK(PortOrUnset(s.Manager.ManagerPort) && s.Manager.ManagerPort != -1);
  CHECK(static_cast<uint8_t>(s.Manager.DynamicPasswordMode) <= 2);
  CHECK(Trimmed(s.Manager.ManagerAddress));
  CHECK(ClampManagerLatency(s.Manager.Latency) >= 0 &&
        ClampManagerLatency(s.Manager.Latency) <= 60000);

  const TJIXSystemParameters& y = s.System;
  CHECK(static_cast<uint8_t>(y.LogClientList) <= 2);
  CHECK(static_cast<uint8_t>(y.GPIOScheme) <= 1);
  // The load also affects a scheme kept outside the setup; the two must agree afterwards, even
  // though earlier inputs ran in the same process.
  CHECK(y.GPIOScheme == GPIO_SelectedScheme());
  CHECK(NoLowerAscii(y.CharsetName));
  // These are the directories passed to LoadConfigFile below; the input must not be able to change
  // them. Both places have to be edited together.
  CHECK(y.CurrentDir == u"/home/op" && y.ExeDir == u"/opt/jix");
  for (const UnicodeString* t : {&y.WriteDir, &y.TempDir, &y.LogFile, &y.PidFile,
                                 &y.BackupServersFileName, &y.DynamicPasswordFileName}) {
    CHECK(Trimmed(*t));
  }

  const TJIXSoundParameters& o = s.Sounds;
  CHECK(!o.ConnectSoundCfgFileName.empty());
  // The courtesy sound serves the empty network too when both are on.
  if (o.EnableCourtesy && o.EnableCourtesyEmptyNet) {
    CHECK(!o.SoundCourtesyEmptyNet.empty() || o.SoundCourtesy.empty());
  }

  for (const UnicodeString* t : {&o.SoundsDir, &o.SoundCourtesy, &o.SoundCourtesyEmptyNet,
                                 &o.SoundRoger, &o.SoundNoConnection, &o.SoundReject,
                                 &o.SoundConnect, &o.SoundError, &o.SoundRadioBOT,
                                 &o.SoundServerBOT, &o.SoundServerEOT, &o.ConnectSoundCfgFileName,
                                 &o.ConnectSoundExtScript, &o.ConnectSoundExtDir}) {
    CHECK(Trimmed(*t));
  }

  for (const UnicodeString* t : {&s.Hours.Dir, &s.Hours.Interval, &s.Hours.ExtScript,
                                 &s.Hours.ExtDir, &s.Hours.ExtTempDir, &s.Informer.Dir,
                                 &s.Informer.ExtScript, &s.Informer.ExtDir,
                                 &s.Informer.ExtTempDir, &s.Recorder.Dir, &s.Recorder.Script,
                                 &s.Message.PrivateAutoResponse}) {
    CHECK(Trimmed(*t));
  }
  CHECK(OptionalFlag(s.Hours.ExtKeepEnabled));
  // The interval must fit the clock. Up to 60 minutes it has to divide the hour: 15 passes, 45
  // leaves a remainder of 15 and fails. Above 60 it has to be whole hours, which within the limit
  // leaves only 120.
  const int32_t minutes = ParseIntervalText(s.Hours.Interval);
  CHECK(minutes >= 2 && minutes <= 120 && (minutes <= 60 ? 60 % minutes == 0 : minutes % 60 == 0));
  // The raw value may go down to -2, below the working range; the clamp then has to bring every
  // such value into 60 to 300.
  CHECK(s.Hours.GuardTime >= -2);
  const int32_t guard = ClampHoursGuardTime(s.Hours.GuardTime);
  CHECK(guard >= 60 && guard <= 300);

  const TJIXInformerCfgParams& f = s.Informer;
  CHECK(OptionalFlag(f.Enabled) && OptionalFlag(f.SilenceEnabled) && OptionalFlag(f.ExtEnabled));
  CHECK(OptionalFlag(f.Mode));
  TJIXInformerWorkParams w;
  // The limits below apply to the converted working values, not to the numbers as loaded.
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
  // An exception is accepted only for an empty name; for any other name the check in the handler
  // aborts.
  try {
    (void)FileNameInWriteDir(y.BackupServersFileName, y);
  } catch (const Exception&) {
    CHECK(y.BackupServersFileName.empty());
  }
}

}  // namespace

// Writes the input to a scratch file, loads it by name and checks the result. The file is created
// on the first call and reused by later ones in the process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_Fd < 0) {
    g_Fd = mkstemp(g_Name);
    if (g_Fd < 0) abort();
    atexit(RemoveFile);
  }
  // Without this a shorter input would keep the tail of the one before: 10 bytes written over 100
  // would leave 90 old ones.
  if (ftruncate(g_Fd, 0) != 0) abort();
  size_t done = 0;
  // A write may be partial, so the loop goes on from the count reached. The offset is given
  // explicitly, so the descriptor's own position never matters. Size 0 skips the loop and tests an
  // empty file.
  while (done < size) {
    const ssize_t n = pwrite(g_Fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) abort();
    done += static_cast<size_t>(n);
  }
  // A new object for each input, so no field can carry over from the previous load.
  TJIXSetupData setup;
  // The file exists and is readable, so nothing may raise: a bad value takes
  // its default, it never stops the load.
  try {
    LoadConfigFile(g_Name, setup, u"/home/op", u"/opt/jix");
  } catch (const Exception& e) {
    fprintf(stderr, "the load raised: %s\n", e.what());
    abort();
  }
  CheckSetup(setup);
  return 0;
}
