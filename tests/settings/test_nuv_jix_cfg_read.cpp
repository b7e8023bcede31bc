/*
 * Runs LoadConfigFile over small configuration texts and checks the TJIXSetupData record that
 * comes out. Two sources feed it: files from the fixtures directory, read by LoadFixture, and
 * texts that CfgRead writes to a temporary directory and loads back. Expected values come from the
 * literal table in Defaults, from DefaultSetupData, or from rows that pair a line of text with a
 * check on the loaded record. The rule tests cover limits, fallbacks and spellings section by
 * section, and the last test goes through the keys one at a time against the default record.
 * Loading also switches the process-wide GPIO scheme, so that selection is shared state which
 * tests set and restore.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/nuv_inifile_utf8.h"
#include "radio/nuv_sysfs_gpio.h"
#include "settings/nuv_jix_cfg_read.h"
#include "settings/nuv_jix_cli_dtmf.h"
#include "support/jix_state_files_support.h"

namespace fs = std::filesystem;

namespace {

// Passed to the loader as the current directory and expected back unchanged in System.CurrentDir.
// It differs from kExe, so swapping the two arguments would show up in a comparison of [System].
const UnicodeString kCur = u"/home/op";
// Passed as the program directory and expected back in System.ExeDir. The write and log paths
// expected in FullGatewayConfiguration begin with this text, so a change here has to be weighed
// against them too.
const UnicodeString kExe = u"/opt/jix";

// Writes configuration files into a private temporary directory and loads
// them; the GPIO scheme that [System] selects is put back afterwards.
class CfgRead : public ::testing::Test {
 protected:
  // Runs after each test of this fixture, also when an ASSERT left the body early. Without it a
  // test that loaded SUNXI would leave that scheme selected for the tests that follow in the same
  // process, and the check for LINUX after an empty file would depend on test order.
  void TearDown() override { GPIO_SelectScheme(TGPIOScheme::LINUX); }

  // Gives each text its own file, c1.cfg, c2.cfg and so on, so one test can load many texts
  // without overwriting an earlier one. The returned path always lies directly in dir, which is
  // why loaded records have dir as their ConfigDir.
  std::string Write(const std::string& content) {
    const std::string name = dir + "/c" + std::to_string(++count) + ".cfg";
    // Binary mode keeps the bytes as given, with no line-end translation. The unnamed stream is
    // destroyed at the end of this statement, which flushes and closes the file before the path
    // goes back to a caller that reads it at once.
    std::ofstream(name, std::ios::binary) << content;
    return name;
  }

  // Starts from a new record on each call, so no value can carry over from one table row to the
  // next. An exception from the loader passes through and fails the test. The GPIO scheme is the
  // exception to this isolation: it lives outside the record and stays as the load left it.
  TJIXSetupData Load(const std::string& content) {
    TJIXSetupData s;
    LoadConfigFile(Write(content), s, kCur, kExe);
    return s;
  }

  // Must stay declared before dir: members are initialised in declaration order, and dir takes its
  // value from this object.
  jix_test::TTempDir tmp;
  const std::string dir = tmp.Path();
  // Raised before use, so the first file is number 1. GoogleTest builds a new fixture object for
  // each test, and the numbering starts again with it.
  int count = 0;
};

// The record a file without keys gives: every key takes its reader's default
// (a number its default value or -1 for "not set", a text its default or
// empty, an enumeration its fallback row), and [System] holds the loader's
// three directories.
TJIXSetupData Defaults(const UnicodeString& configDir) {
  // Fields not assigned below keep what the default constructor gives them, so only the assigned
  // ones are pinned to a literal here. When a default changes on purpose, this table has to change
  // along with the record.
  TJIXSetupData d;
  d.Auth.ClientType = TJIXClientType::GATEWAY;

  TJIXAudioParams& a = d.Audio;
  a.ThreadPriority = -1;
  a.MeterMode = -1;
  a.InSampleRate = 44100;
  a.InFactor = 2;
  a.InPreCapturedTime = -1;
  // The two floats are the maximum gain, third, and the threshold, last. Their defaults differ:
  // gain uses -1 for "not set", while the threshold starts at 0. AudioRules relies on the same
  // pair when it feeds bad numbers to these keys.
  a.InAGC = {-1, -1, -1.0f, -1, -1, 0.0f};
  a.InHPFOrder = -1;
  a.OutSampleRate = 44100;
  a.OutFactor = 2;
  a.OutAGC = {-1, -1, -1.0f, -1, -1, 0.0f};
  a.OutHPFOrder = -1;
  // The default is 1 and not the lowest accepted value: an explicit 0 in the file is kept, while a
  // negative number falls back to this 1, as AudioRules shows.
  a.OutDelayConst = 1;
  a.OutDelayLatency = true;
  a.OutBufferLimitTime = -1;

  TJIXCfgSection_Radio& r = d.Radio;
  r.PTTEnabled = true;
  r.ResetCosDetectorOnTxRejectDelay = 500;
  r.CourtesyDelay = -1;
  r.SquelchSettlingTimeIn = -1;
  r.SquelchSettlingTime = -1;
  // Lies between the limits 1000 and 60000 that the loaded value is held to. The number in the
  // file is on a smaller scale: 120 comes out as 60000, whereas taken as it stands it would have
  // been raised to 1000.
  r.DtmfTimeout = 15000;

  TJIXInternetParameters& i = d.Internet;
  i.ProxyPort = -1;
  i.ProxyCharsetName = u"UTF-8";
  i.RxDelay = 40;
  i.TxDelay = 60;
  // Used when the key is missing, not a number, zero or negative. Positive values outside 3 to 30
  // are moved to the nearer limit instead, so 2 gives 3 and 60 gives 30.
  i.ConnectTimeout = 10;
  i.PreferIPV4 = true;
  i.ProxyConnectTimeout = 5;

  TJIXServerParameters& s = d.Server;
  s.ServerPort = -1;
  s.RxAlignTime = 600;
  s.ServerReconnectCount = 3;
  s.ServerReconnectInterval = 5000;
  s.PretendAsVersion = 2014004;
  s.ForcedBackupServerPort = -1;
  s.ProtoListFormat = TJIXProtoListFormat::DIFF;
  s.ProtoSoundAck = true;
  s.ProtoUnicode = true;
  s.ProtoShortFrames = true;
  s.CheckServerInterval = -1;

  d.Manager.ManagerPort = 10025;
  d.Manager.DynamicPasswordMode = TJIXDynPassMode::YES;
  d.Manager.Latency = -1;

  TJIXSystemParameters& y = d.System;
  y.CurrentDir = kCur;
  y.ExeDir = kExe;
  // Passed in because it depends on where the loaded file lies, unlike the two directories above,
  // which are the loader's own arguments.
  y.ConfigDir = configDir;
  y.DynamicPasswordFileName = u"dynpass1.dat";
  y.BackupServersFileName = u"backupserver1.dat";
  y.LogControlSound = y.LogExternalSound = true;
  y.LogClientList = TJIXClientListShowMode::NUMBER;
  y.LogClientListDelimiter = u';';
  y.LogCarrier = y.LogRx = y.LogTx = y.LogBackupServerMode = y.LogCheckServer = true;
  y.LogRecorder = y.LogDtmfTones = y.LogDtmfCommands = y.LogAudioErrors = true;
  y.AudioFilesConvert = true;

  TJIXSoundParameters& o = d.Sounds;
  o.EnableCourtesy = o.EnableRoger = o.EnableNoConnection = o.EnableReject = true;
  o.EnableError = true;
  o.ConnectSoundCfgFileName = u"connsounds.cfg";
  o.ConnectSoundSupremacy = true;

  // Kept as text in the record; ParseIntervalText turns it into a number later, as
  // FullGatewayConfiguration does.
  d.Hours.Interval = u"60";
  // Means that the key is missing. A key that is present without a usable number gives -2 instead,
  // so the two cases stay distinguishable in the record.
  d.Hours.GuardTime = -1;
  d.Hours.ExtKeepEnabled = -1;
  d.Hours.ExtKeepTime = -1;

  TJIXInformerCfgParams& f = d.Informer;
  // These fields are integers even where they act as switches, because -1 has to mean "not set"
  // next to 0 for off and 1 for on.
  f.Enabled = f.Interval = f.Mode = f.SilenceEnabled = f.SilenceInterval = -1;
  f.SilenceTime = f.ExtEnabled = -1;
  f.Dir = u"informer";

  d.Recorder.Dir = u"recorder";
  d.Recorder.SubdirMode = TJIXWriterSubdirMode::Y_M_D;
  return d;
}

// Has no trailing slash, since it is compared for equality with the ConfigDir that the loader
// derives from a fixture's path. JIX_FIXTURES_DIR must be defined by the build as a string
// literal.
UnicodeString FixtureDir() {
  return AnsiToUnicodeRaw(std::string(JIX_FIXTURES_DIR) + "/config");
}

// Uses the same directory text as FixtureDir, so a record loaded here can be compared with
// Defaults(FixtureDir()). Each call starts from a new record.
TJIXSetupData LoadFixture(const char* name) {
  TJIXSetupData s;
  LoadConfigFile(std::string(JIX_FIXTURES_DIR) + "/config/" + name, s, kCur, kExe);
  return s;
}

}  // namespace

// Compares section by section, so a failure points to the section that differs and the trace names
// the file. Both fixtures must give the same result: a section header without keys has to act like
// a section that is absent.
TEST_F(CfgRead, EmptyAndHeaderOnlyFilesGiveEveryDefault) {
  const TJIXSetupData expected = Defaults(FixtureDir());
  for (const char* name : {"empty.cfg", "headers_only.cfg"}) {
    SCOPED_TRACE(name);
    const TJIXSetupData s = LoadFixture(name);
    EXPECT_EQ(s.Auth, expected.Auth);
    EXPECT_EQ(s.Audio, expected.Audio);
    EXPECT_EQ(s.Radio, expected.Radio);
    EXPECT_EQ(s.Internet, expected.Internet);
    EXPECT_EQ(s.Manager, expected.Manager);
    EXPECT_EQ(s.Server, expected.Server);
    EXPECT_EQ(s.Message, expected.Message);
    EXPECT_EQ(s.System, expected.System);
    EXPECT_EQ(s.Sounds, expected.Sounds);
    EXPECT_EQ(s.Hours, expected.Hours);
    EXPECT_EQ(s.Informer, expected.Informer);
    EXPECT_EQ(s.Recorder, expected.Recorder);
    EXPECT_EQ(GPIO_SelectedScheme(), TGPIOScheme::LINUX);
  }
  // SetAudioDefaults is a second way to obtain the audio defaults. Holding it to the same literal
  // table makes a default that was changed in one place only fail here.
  TJIXAudioParams zero;
  SetAudioDefaults(zero);
  EXPECT_EQ(zero, expected.Audio);
}

// A default-constructed record is what an empty file gives, field by field
// (the three directories aside, which the loader takes from its arguments).
// The empty file is loaded over a record full of other values, so that every
// field shows what its reader wrote.
TEST_F(CfgRead, DefaultRecordEqualsAnEmptyFile) {
  // Loading the gateway settings first fills many fields with values that differ from the
  // defaults. A reader that leaves its field alone when the key is missing would then keep the
  // gateway value, which a load into a new record could not reveal.
  TJIXSetupData loaded = LoadFixture("gateway.cfg");
  LoadConfigFile(Write(""), loaded, kCur, kExe);
  TJIXSetupData defaults = DefaultSetupData();
  // The named function and plain value initialisation must agree, because code may start from
  // either one. The directories are filled in only after this check, as they would break the
  // equality.
  EXPECT_EQ(defaults, TJIXSetupData{});
  defaults.System.CurrentDir = kCur;
  defaults.System.ExeDir = kExe;
  // The temporary directory, not the fixtures one: the second load read a file made by Write, and
  // ConfigDir must follow that file even though the first load had set it to the fixtures
  // directory.
  defaults.System.ConfigDir = AnsiToUnicodeRaw(dir);
// Puts the field's own name into the failure message through the # operator, which a comparison of
// whole records cannot do. A new field should be added to the list below; if it is forgotten, the
// whole-record comparison at the end still notices a difference but does not name the field.
#define SAME(field) EXPECT_EQ(loaded.field, defaults.field) << #field
  SAME(Auth.Callsign); SAME(Auth.OperatorName); SAME(Auth.EMailAddress); SAME(Auth.City);
  SAME(Auth.CityPart); SAME(Auth.Country); SAME(Auth.Password); SAME(Auth.DynamicPassword);
  SAME(Auth.Description); SAME(Auth.BandChannel); SAME(Auth.CharsetName); SAME(Auth.ClientType);
  SAME(Audio.ThreadPriority); SAME(Audio.MeterMode); SAME(Audio.InDevice);
  SAME(Audio.InSampleRate); SAME(Audio.InQuality); SAME(Audio.InFactor); SAME(Audio.InMaxTime);
  SAME(Audio.InPreCapturedTime); SAME(Audio.InCaptureAfterApproval); SAME(Audio.InAGC);
  SAME(Audio.InHPFEnabled); SAME(Audio.InHPFOrder); SAME(Audio.InDtmfEnabled);
  SAME(Audio.OutDevice); SAME(Audio.OutSampleRate); SAME(Audio.OutQuality); SAME(Audio.OutFactor);
  SAME(Audio.OutAGC); SAME(Audio.OutHPFEnabled); SAME(Audio.OutHPFOrder);
  SAME(Audio.OutDelayConst); SAME(Audio.OutDelayLatency); SAME(Audio.OutBufferLimitTime);
  SAME(Radio.PTT); SAME(Radio.COS); SAME(Radio.LIGHT); SAME(Radio.STATIC);
  SAME(Radio.CTCSSWakeTime); SAME(Radio.CarrierCatchTime); SAME(Radio.CarrierLostTime);
  SAME(Radio.ResetCosDetectorOnTxRejectDelay); SAME(Radio.CourtesyDelay);
  SAME(Radio.SquelchSettlingTimeIn); SAME(Radio.SquelchSettlingTime); SAME(Radio.PTTEnabled);
  SAME(Radio.ResetCosDetectorOnTxReject); SAME(Radio.DtmfCommands); SAME(Radio.DtmfTimeout);
  SAME(Internet.ProxyAddress); SAME(Internet.ProxyCharsetName); SAME(Internet.ProxyUser);
  SAME(Internet.ProxyPassword); SAME(Internet.RxDelay); SAME(Internet.TxDelay);
  SAME(Internet.ConnectTimeout); SAME(Internet.ProxyConnectTimeout); SAME(Internet.ProxyPort);
  SAME(Internet.ProxyType); SAME(Internet.PreferIPV4);
  SAME(Manager.ManagerAddress); SAME(Manager.ManagerPort); SAME(Manager.DynamicPasswordMode);
  SAME(Manager.Latency);
  SAME(Server.ServerReconnectCount); SAME(Server.ServerReconnectInterval);
  SAME(Server.PretendAsVersion); SAME(Server.VisibleStatus); SAME(Server.BackupServerMode);
  SAME(Server.MainServerUseProxy); SAME(Server.BackupServerUseProxy);
  SAME(Server.ForcedBackupServerAddress); SAME(Server.ForcedBackupServerPort);
  SAME(Server.ForcedBackupServerNetwork); SAME(Server.ForcedBackupServerUseProxy);
  SAME(Server.ProtoListFormat); SAME(Server.ProtoSoundAck); SAME(Server.ProtoUnicode);
  SAME(Server.ProtoShortFrames); SAME(Server.CheckServerInterval);
  SAME(Server.ServerAddress); SAME(Server.ServerPort); SAME(Server.Network);
  SAME(Server.CharsetName); SAME(Server.RxAlignEnabled); SAME(Server.RxAlignTime);
  SAME(Message.PrivateAutoResponse);
  SAME(System.TempDir); SAME(System.CharsetName); SAME(System.WriteDir); SAME(System.LogFile);
  SAME(System.PidFile); SAME(System.DynamicPasswordFileName); SAME(System.BackupServersFileName);
  SAME(System.LogKeepalive); SAME(System.LogSilentBlocks); SAME(System.LogRxWaitsPlayStop);
  SAME(System.LogGotEmptyBuffer); SAME(System.LogControlSound); SAME(System.LogExternalSound);
  SAME(System.LogClientList); SAME(System.LogClientListDelimiter); SAME(System.LogCarrier);
  SAME(System.LogSkippedAudio); SAME(System.LogTiming); SAME(System.LogRx); SAME(System.LogTx);
  SAME(System.LogTxDataEnded); SAME(System.LogBackupServerMode); SAME(System.LogCheckServer);
  SAME(System.LogRecorder); SAME(System.LogDtmfTones); SAME(System.LogDtmfCommands);
  SAME(System.LogAudioErrors); SAME(System.GPIOScheme); SAME(System.AudioFilesConvert);
  SAME(Sounds.SoundsDir); SAME(Sounds.SoundCourtesy); SAME(Sounds.SoundCourtesyEmptyNet);
  SAME(Sounds.SoundRoger); SAME(Sounds.SoundNoConnection); SAME(Sounds.SoundReject);
  SAME(Sounds.SoundConnect); SAME(Sounds.SoundError); SAME(Sounds.SoundRadioBOT);
  SAME(Sounds.SoundServerBOT); SAME(Sounds.SoundServerEOT); SAME(Sounds.EnableCourtesy);
  SAME(Sounds.EnableCourtesyEmptyNet); SAME(Sounds.EnableRoger); SAME(Sounds.EnableNoConnection);
  SAME(Sounds.EnableReject); SAME(Sounds.EnableConnect); SAME(Sounds.EnableError);
  SAME(Sounds.EnableRadioBOT); SAME(Sounds.EnableServerBOT); SAME(Sounds.EnableServerEOT);
  SAME(Sounds.ConnectSoundCfgEnabled); SAME(Sounds.ConnectSoundCfgFileName);
  SAME(Sounds.ConnectSoundExtEnabled); SAME(Sounds.ConnectSoundExtScript);
  SAME(Sounds.ConnectSoundExtDir); SAME(Sounds.ConnectSoundSupremacy);
  SAME(Hours.Enabled); SAME(Hours.Dir); SAME(Hours.Correction); SAME(Hours.Interval);
  SAME(Hours.GuardTime); SAME(Hours.Debug); SAME(Hours.ExtEnabled); SAME(Hours.ExtScript);
  SAME(Hours.ExtDir); SAME(Hours.ExtTempDir); SAME(Hours.ExtKeepEnabled); SAME(Hours.ExtKeepTime);
  SAME(Informer.Enabled); SAME(Informer.Interval); SAME(Informer.Dir); SAME(Informer.Mode);
  SAME(Informer.SilenceEnabled); SAME(Informer.SilenceInterval); SAME(Informer.SilenceTime);
  SAME(Informer.ExtEnabled); SAME(Informer.ExtScript); SAME(Informer.ExtDir);
  SAME(Informer.ExtTempDir);
  SAME(Recorder.Enabled); SAME(Recorder.Dir); SAME(Recorder.Direction);
  SAME(Recorder.FileNameFormat); SAME(Recorder.SubdirMode); SAME(Recorder.Script);
#undef SAME
  // Nothing left out above.
  EXPECT_EQ(loaded, defaults);
}

// Pins the values of one complete file by literal. Other tests lean on it: the twin fixture is
// compared only with this record, and DefaultRecordEqualsAnEmptyFile uses the same file to fill a
// record before loading an empty one.
TEST_F(CfgRead, FullGatewayConfiguration) {
  const TJIXSetupData s = LoadFixture("gateway.cfg");
  EXPECT_EQ(s.Auth.Callsign, u"R1ABC-GW");
  EXPECT_EQ(s.Auth.Description, u"2m repeater link, 145.500 MHz");
  EXPECT_EQ(s.Auth.DynamicPassword, u"");
  EXPECT_EQ(s.Auth.CharsetName, u"UTF-8");
  EXPECT_EQ(s.Auth.ClientType, TJIXClientType::GATEWAY);

  const TJIXAudioParams& a = s.Audio;
  EXPECT_EQ(a.ThreadPriority, 10);
  // The blank at the end belongs to the expected name. Device names are trimmed on the left only,
  // so a trailing blank can select a device whose name really ends in one.
  EXPECT_EQ(a.InDevice, u"plughw:1,0 ");
  EXPECT_EQ(a.InSampleRate, 48000);
  EXPECT_EQ(a.InQuality, TJIXQuality::MEDIUM);
  EXPECT_EQ(a.InMaxTime, 3000);
  EXPECT_TRUE(a.InCaptureAfterApproval);
  // A braced list contains commas, so the extra parentheses are needed to keep the macro from
  // splitting it into several arguments.
  EXPECT_EQ(a.InAGC, (TAGCParams{1, 90, 24.5f, 3, 80, 40.0f}));
  EXPECT_TRUE(a.InHPFEnabled);
  EXPECT_EQ(a.InHPFOrder, 6);
  EXPECT_EQ(a.OutDevice, u"USB Audio Device");
  EXPECT_EQ(a.OutSampleRate, 22050);
  EXPECT_EQ(a.OutQuality, TJIXQuality::MEDIUM);
  EXPECT_EQ(a.OutAGC, (TAGCParams{0, 70, 12.0f, 1, 200, 30.5f}));
  EXPECT_EQ(a.OutDelayConst, 600);
  EXPECT_FALSE(a.OutDelayLatency);
  EXPECT_EQ(a.OutBufferLimitTime, 1500);

  const TJIXCfgSection_Radio& r = s.Radio;
  // The record holds the line description as unparsed text. This test checks only that it arrives
  // whole, with its colons and the INVERTED suffix.
  EXPECT_EQ(r.PTT, u"GPIO:17:gpio17:INVERTED");
  EXPECT_EQ(r.STATIC, u"FILE:/run/jix/static1;FILE:/run/jix/static2");
  EXPECT_EQ(r.CTCSSWakeTime, 1000);
  EXPECT_EQ(r.CarrierLostTime, 600);
  // The command list stays in the record as typed, including the blanks around the semicolons and
  // the short forms net and C. Splitting and normalising are left to BuildDtmfCommands.
  EXPECT_EQ(r.DtmfCommands, u"*1:RESET; *2:net:RU-TEST ;*95:C:backup.example.net:41001:RU-BACKUP");
  TJIXCLIDtmfCommands dtmf;
  int dropped = 0;
  // The callback receives the entries that the parser rejects, so a count of zero proves that the
  // three commands were understood and not merely that three remained.
  BuildDtmfCommands(r.DtmfCommands, dtmf, [&dropped](const UnicodeString&) { ++dropped; });
  EXPECT_EQ(dropped, 0);
  // An ASSERT and not an EXPECT, because the lines below index elements 1 and 2 and would read
  // past the end of a shorter list.
  ASSERT_EQ(dtmf.size(), 3u);
  // Turning a command back into text shows its normalised form: net becomes NETWORK, C becomes
  // CONNECT, and the blank that followed RU-TEST is gone.
  EXPECT_EQ(DtmfCommandToText(dtmf[1]), u"*2:NETWORK:RU-TEST");
  EXPECT_EQ(DtmfCommandToText(dtmf[2]), u"*95:CONNECT:backup.example.net:41001:RU-BACKUP");
  EXPECT_EQ(r.DtmfTimeout, 60000);

  const TJIXInternetParameters& i = s.Internet;
  EXPECT_EQ(i.ProxyType, TJIXProxyType::SOCKS5);
  EXPECT_EQ(i.ProxyPort, 1080);
  EXPECT_EQ(i.ProxyCharsetName, u"KOI8-R");
  EXPECT_EQ(i.RxDelay, 80);
  EXPECT_EQ(i.TxDelay, 200);
  EXPECT_EQ(i.ConnectTimeout, 3);
  EXPECT_FALSE(i.PreferIPV4);
  EXPECT_EQ(i.ProxyConnectTimeout, 20);

  const TJIXServerParameters& v = s.Server;
  EXPECT_EQ(v.ServerAddress, u"jix.example.net");
  EXPECT_EQ(v.ServerPort, 41000);
  EXPECT_EQ(v.RxAlignTime, 1000);
  EXPECT_EQ(v.ServerReconnectCount, 2);
  EXPECT_EQ(v.ServerReconnectInterval, 300000);
  EXPECT_EQ(v.VisibleStatus, TJIXVisibleStatus::ABSENT);
  EXPECT_EQ(v.MainServerUseProxy, TJIXTriState::YES);
  EXPECT_EQ(v.BackupServerUseProxy, TJIXTriState::NO);
  // The third state is kept apart from NO, so later code can tell a key that was left out from one
  // that was refused by the user. The two lines above cover the other states.
  EXPECT_EQ(v.ForcedBackupServerUseProxy, TJIXTriState::NOT_SET);
  EXPECT_EQ(v.BackupServerMode, TJIXBackupServerMode::FORCED);
  EXPECT_EQ(v.ForcedBackupServerAddress, u"2001:db8::10");
  EXPECT_EQ(v.ProtoListFormat, TJIXProtoListFormat::COUNT);
  EXPECT_FALSE(v.ProtoSoundAck);
  EXPECT_FALSE(v.ProtoShortFrames);

  EXPECT_EQ(s.Manager.ManagerAddress, u"manager.example.net");
  EXPECT_EQ(s.Manager.DynamicPasswordMode, TJIXDynPassMode::SOFT);
  EXPECT_EQ(s.Message.PrivateAutoResponse, u"This is an unattended gateway.");

  const TJIXSystemParameters& y = s.System;
  EXPECT_EQ(y.ConfigDir, FixtureDir());
  EXPECT_EQ(y.CharsetName, u"UTF-8");
  EXPECT_EQ(y.LogClientList, TJIXClientListShowMode::FULL);
  EXPECT_EQ(y.LogClientListDelimiter, u',');
  EXPECT_TRUE(y.LogGotEmptyBuffer);
  EXPECT_FALSE(y.AudioFilesConvert);
  EXPECT_EQ(y.GPIOScheme, TGPIOScheme::SUNXI);
  // Loading does more than fill the record: it also makes the scheme active for the process. Both
  // are checked, since a loader that only stored the value would pass the line above.
  EXPECT_EQ(GPIO_SelectedScheme(), TGPIOScheme::SUNXI);
  EXPECT_EQ(GetWriteDirectory(y), "/opt/jix/state");
  EXPECT_EQ(GetLogFileName(y), "/opt/jix/log/jixclient.log");
  EXPECT_EQ(GetPidFileName(y), "/run/jixclient.pid");

  const TJIXSoundParameters& o = s.Sounds;
  EXPECT_EQ(o.SoundCourtesyEmptyNet, u"beep.wav");  // the courtesy sound serves both
  EXPECT_FALSE(o.EnableRoger);
  EXPECT_TRUE(o.EnableNoConnection);
  EXPECT_TRUE(o.EnableConnect);
  EXPECT_EQ(o.ConnectSoundCfgFileName, u"connsounds.cfg");
  EXPECT_FALSE(o.ConnectSoundSupremacy);

  EXPECT_EQ(s.Hours.Correction, -2);
  EXPECT_EQ(ParseIntervalText(s.Hours.Interval), 15);
  // The loaded guard time is the raw number, and limits are applied by this separate call. The
  // same call turns the negative "not set" values into 120.
  EXPECT_EQ(ClampHoursGuardTime(s.Hours.GuardTime), 60);
  EXPECT_EQ(s.Hours.ExtKeepEnabled, 1);

  // The mode is an integer, where 1 is what the word RND loads as and -1 stands for "not set".
  EXPECT_EQ(s.Informer.Mode, 1);
  EXPECT_EQ(s.Informer.SilenceEnabled, 1);
  EXPECT_EQ(s.Informer.ExtEnabled, 0);
  TJIXInformerWorkParams w;
  // The loaded informer settings are not used directly: this step converts them into working
  // parameters, and the two checks below are made on the converted values, not on the numbers in
  // the record.
  InformerCfgToWork(s.Informer, w);
  EXPECT_EQ(w.Interval, 600000);
  EXPECT_EQ(w.SilenceTime, 100);

  EXPECT_EQ(s.Recorder.Direction, TJIXRecDir::SERVER);
  EXPECT_EQ(s.Recorder.FileNameFormat, TJIXFileFormat::SHORT);
  EXPECT_EQ(s.Recorder.SubdirMode, TJIXWriterSubdirMode::Y_M_D);
}

// Compares whole records, so a stray carriage return left at the end of a single text field would
// be enough to fail. ConfigDir agrees as well because both fixtures lie in the same directory.
TEST_F(CfgRead, BomCrLfMixedCaseTwinLoadsToTheSameRecord) {
  EXPECT_EQ(LoadFixture("gateway_bom_crlf.cfg"), LoadFixture("gateway.cfg"));
}

TEST_F(CfgRead, EveryKindReadsAlikeWithOrWithoutBlanksAroundTheValue) {
  // One row: where the key goes, the value to write and a predicate on the loaded record. The
  // predicate is a function because the fields differ in type, from text and integers to
  // enumerations and a single character.
  struct K {
    const char* section;
    const char* key;
    const char* value;
    std::function<bool(const TJIXSetupData&)> check;
  };
  // Each row stands for a different way of reading a value, such as text, integer, switch,
  // three-state switch, port, float, enumeration or delimiter. A new kind of reader needs its own
  // row here, or its handling of blanks goes unchecked.
  const K kinds[] = {
      {"Auth", "Callsign", "AB1CD",
       [](const TJIXSetupData& s) { return s.Auth.Callsign == u"AB1CD"; }},
      {"Audio", "ThreadPriority", "7",
       [](const TJIXSetupData& s) { return s.Audio.ThreadPriority == 7; }},
      {"Radio", "CTCSSWakeTime", "500",
       [](const TJIXSetupData& s) { return s.Radio.CTCSSWakeTime == 500; }},
      {"Radio", "PTTEnabled", "no", [](const TJIXSetupData& s) { return !s.Radio.PTTEnabled; }},
      {"Audio", "InAGCEnabled", "yes",
       [](const TJIXSetupData& s) { return s.Audio.InAGC.Enabled == 1; }},
      {"Server", "MainServerUseProxy", "no",
       [](const TJIXSetupData& s) { return s.Server.MainServerUseProxy == TJIXTriState::NO; }},
      {"Internet", "ProxyPort", "8080",
       [](const TJIXSetupData& s) { return s.Internet.ProxyPort == 8080; }},
      {"Audio", "InAGCMaxGain", "12.5",
       [](const TJIXSetupData& s) { return s.Audio.InAGC.MaxGain == 12.5f; }},
      {"Internet", "ProxyType", "s5",
       [](const TJIXSetupData& s) { return s.Internet.ProxyType == TJIXProxyType::SOCKS5; }},
      {"Hours", "GuardTime", "90", [](const TJIXSetupData& s) { return s.Hours.GuardTime == 90; }},
      {"System", "LogClientListDelimiter", "|",
       [](const TJIXSetupData& s) { return s.System.LogClientListDelimiter == u'|'; }},
  };
  for (const K& k : kinds) {
    // The forms are the bare pair, blanks on both sides of the equals sign, and a blank at the end
    // of the line. For the first row they give "Callsign=AB1CD", "Callsign = AB1CD" and
    // "Callsign=AB1CD ", and all three must load as AB1CD.
    for (const char* form : {"%s=%s", "%s = %s", "%s=%s "}) {
      // snprintf cuts a longer line short instead of overrunning the buffer, and the present rows
      // are far below this size. A row with a very long value would need more room, or it would
      // test a truncated line.
      char line[256];
      snprintf(line, sizeof line, form, k.key, k.value);
      SCOPED_TRACE(line);
      EXPECT_TRUE(k.check(Load(std::string("[") + k.section + "]\n" + line + "\n")));
    }
  }
  // The left-trimmed text keeps what follows the value.
  EXPECT_EQ(Load("[Audio]\nInDevice = hw:0\nOutDevice=hw:1 \n").Audio.InDevice, u"hw:0");
  // The counterpart to the rows above: a device name keeps the trailing blank that the other kinds
  // drop, so device keys cannot join that table.
  EXPECT_EQ(Load("[Audio]\nOutDevice=hw:1 \n").Audio.OutDevice, u"hw:1 ");
}

// Bad input is treated in two ways here. A value that cannot be used gives the default, while a
// number beyond a limit is moved to that limit: OutDelayConst=-5 gives the default 1, but 900
// gives the maximum 600.
TEST_F(CfgRead, AudioRules) {
  struct C {
    const char* text;
    std::function<bool(const TJIXAudioParams&)> check;
  };
  // A sample rate must be one of the supported ones and is not rounded, so 22000 gives 44100 and
  // not 22050. InDevice turns a written \s into a blank while OutDevice keeps both characters. In
  // InAGCEnabled any non-zero number counts as on, so -3 gives 1, but a word such as maybe leaves
  // -1. Floats need a point: "1,5" is refused, as are nan, inf and 1e60, which is too large for a
  // float, and each key then returns to its own default.
  const C cases[] = {
      {"InSampleRate=22050", [](const TJIXAudioParams& a) { return a.InSampleRate == 22050; }},
      {"InSampleRate=22000", [](const TJIXAudioParams& a) { return a.InSampleRate == 44100; }},
      {"OutSampleRate=x", [](const TJIXAudioParams& a) { return a.OutSampleRate == 44100; }},
      {"OutDelayConst=-5", [](const TJIXAudioParams& a) { return a.OutDelayConst == 1; }},
      {"OutDelayConst=0", [](const TJIXAudioParams& a) { return a.OutDelayConst == 0; }},
      {"OutDelayConst=900", [](const TJIXAudioParams& a) { return a.OutDelayConst == 600; }},
      {"InMaxTime=3001", [](const TJIXAudioParams& a) { return a.InMaxTime == 3000; }},
      {"InQuality=9", [](const TJIXAudioParams& a) { return a.InQuality == TJIXQuality::HIGH; }},
      {"OutQuality=best",
       [](const TJIXAudioParams& a) { return a.OutQuality == TJIXQuality::NONE; }},
      {"InDevice=  plughw:1\\s",
       [](const TJIXAudioParams& a) { return a.InDevice == u"plughw:1 "; }},
      {"OutDevice=  plughw:1\\s",
       [](const TJIXAudioParams& a) { return a.OutDevice == u"plughw:1\\s"; }},
      {"InAGCEnabled=maybe", [](const TJIXAudioParams& a) { return a.InAGC.Enabled == -1; }},
      {"InAGCEnabled=-3", [](const TJIXAudioParams& a) { return a.InAGC.Enabled == 1; }},
      {"OutAGCEnabled=0", [](const TJIXAudioParams& a) { return a.OutAGC.Enabled == 0; }},
      {"InAGCMaxGain=1,5", [](const TJIXAudioParams& a) { return a.InAGC.MaxGain == -1.0f; }},
      {"InAGCMaxGain=nan", [](const TJIXAudioParams& a) { return a.InAGC.MaxGain == -1.0f; }},
      {"InAGCThreshold=inf", [](const TJIXAudioParams& a) { return a.InAGC.Threshold == 0.0f; }},
      {"InAGCThreshold=1e60", [](const TJIXAudioParams& a) { return a.InAGC.Threshold == 0.0f; }},
      {"OutAGCThreshold=-2.5e1",
       [](const TJIXAudioParams& a) { return a.OutAGC.Threshold == -25.0f; }},
      {"OutAGCMaxGain=.5", [](const TJIXAudioParams& a) { return a.OutAGC.MaxGain == 0.5f; }},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.text);
    // The rows give only the key line, and the section header is added here. The predicate
    // therefore sees just the audio part of the record.
    EXPECT_TRUE(c.check(Load(std::string("[Audio]\n") + c.text + "\n").Audio));
  }
}

// Rows carry their own section header because several sections share the table. Ports must lie
// within 1 to 65535, so 0, 65536 and -1 all leave the proxy port unset at -1.
TEST_F(CfgRead, RadioInternetAndAuthRules) {
  struct C {
    const char* text;
    std::function<bool(const TJIXSetupData&)> check;
  };
  // Several rows sit at the edge of 32 bits. 4294967295 is the largest unsigned value:
  // CTCSSWakeTime limits it to 1000, while CarrierCatchTime stores the same bits as -1. One more,
  // 4294967296, no longer fits and gives 0. RxDelay=3000000000 would be negative as a signed
  // 32-bit number, yet it must reach the upper limit 200 and not be taken for a negative entry,
  // which gives the default, as TxDelay=-1 does with 60.
  const C cases[] = {
      {"[Radio]\nDtmfTimeout=0",
       [](const TJIXSetupData& s) { return s.Radio.DtmfTimeout == 1000; }},
      {"[Radio]\nDtmfTimeout=-3",
       [](const TJIXSetupData& s) { return s.Radio.DtmfTimeout == 15000; }},
      {"[Radio]\nDtmfTimeout=120",
       [](const TJIXSetupData& s) { return s.Radio.DtmfTimeout == 60000; }},
      {"[Radio]\nCTCSSWakeTime=-1",
       [](const TJIXSetupData& s) { return s.Radio.CTCSSWakeTime == 0; }},
      {"[Radio]\nCTCSSWakeTime=4294967295",
       [](const TJIXSetupData& s) { return s.Radio.CTCSSWakeTime == 1000; }},
      {"[Radio]\nCarrierCatchTime=4294967295",
       [](const TJIXSetupData& s) { return s.Radio.CarrierCatchTime == -1; }},
      {"[Radio]\nCarrierCatchTime=4294967296",
       [](const TJIXSetupData& s) { return s.Radio.CarrierCatchTime == 0; }},
      {"[Internet]\nProxyPort=0",
       [](const TJIXSetupData& s) { return s.Internet.ProxyPort == -1; }},
      {"[Internet]\nProxyPort=65536",
       [](const TJIXSetupData& s) { return s.Internet.ProxyPort == -1; }},
      {"[Internet]\nProxyPort=-1",
       [](const TJIXSetupData& s) { return s.Internet.ProxyPort == -1; }},
      {"[Internet]\nProxyPort=  8080  ",
       [](const TJIXSetupData& s) { return s.Internet.ProxyPort == 8080; }},
      {"[Internet]\nProxyType=SOCKS",
       [](const TJIXSetupData& s) { return s.Internet.ProxyType == TJIXProxyType::NONE; }},
      {"[Internet]\nConnectTimeout=2",
       [](const TJIXSetupData& s) { return s.Internet.ConnectTimeout == 3; }},
      {"[Internet]\nConnectTimeout=60",
       [](const TJIXSetupData& s) { return s.Internet.ConnectTimeout == 30; }},
      {"[Internet]\nRxDelay=3000000000",
       [](const TJIXSetupData& s) { return s.Internet.RxDelay == 200; }},
      {"[Internet]\nTxDelay=-1", [](const TJIXSetupData& s) { return s.Internet.TxDelay == 60; }},
      {"[Auth]\nCharsetName=koi8-u",
       [](const TJIXSetupData& s) { return s.Auth.CharsetName == u"KOI8-U"; }},
      {"[Auth]\nClientType=p",
       [](const TJIXSetupData& s) { return s.Auth.ClientType == TJIXClientType::PC; }},
      {"[Auth]\nClientType=robot",
       [](const TJIXSetupData& s) { return s.Auth.ClientType == TJIXClientType::GATEWAY; }},
      {"[Manager]\nDynamicPasswordMode=perhaps",
       [](const TJIXSetupData& s) {
         // An unknown word gives YES, the same result as a missing key, so switching the mode off
         // takes a word the reader knows.
         return s.Manager.DynamicPasswordMode == TJIXDynPassMode::YES;
       }},
      {"[Manager]\nManagerPort=0",
       [](const TJIXSetupData& s) { return s.Manager.ManagerPort == 10025; }},
      {"[Manager]\nLatency=99999",
       [](const TJIXSetupData& s) { return s.Manager.Latency == 99999; }},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(c.check(Load(std::string(c.text) + "\n")));
  }
}

// Covers the two numeric rules side by side. ServerReconnectInterval=-1 is refused and gives the
// default 5000, while 100 is raised to 3000 and 999999 is lowered to 300000. ServerReconnectCount
// is held between 2 and 10 in the same way.
TEST_F(CfgRead, ServerRules) {
  struct C {
    const char* text;
    std::function<bool(const TJIXServerParameters&)> check;
  };
  const C cases[] = {
      {"ProtoListFormat=2",
       [](const TJIXServerParameters& s) {
         // Enumerations can be given by number as well as by name, and 2 selects this entry.
         return s.ProtoListFormat == TJIXProtoListFormat::COUNT;
       }},
      {"ProtoListFormat=7",
       [](const TJIXServerParameters& s) {
         // A number without an entry is not moved to the nearest one, unlike a numeric limit: 7
         // gives the default DIFF.
         return s.ProtoListFormat == TJIXProtoListFormat::DIFF;
       }},
      {"ProtoListFormat=j",
       [](const TJIXServerParameters& s) { return s.ProtoListFormat == TJIXProtoListFormat::JIX; }},
      {"VisibleStatus=As",
       [](const TJIXServerParameters& s) { return s.VisibleStatus == TJIXVisibleStatus::ABSENT; }},
      {"VisibleStatus=hidden",
       [](const TJIXServerParameters& s) {
         // An unknown status is read as available, so a misspelt word does not make the station
         // appear absent.
         return s.VisibleStatus == TJIXVisibleStatus::AVAILABLE;
       }},
      {"ServerReconnectInterval=-1",
       [](const TJIXServerParameters& s) { return s.ServerReconnectInterval == 5000; }},
      {"ServerReconnectInterval=100",
       [](const TJIXServerParameters& s) { return s.ServerReconnectInterval == 3000; }},
      {"ServerReconnectInterval=999999",
       [](const TJIXServerParameters& s) { return s.ServerReconnectInterval == 300000; }},
      {"ServerReconnectCount=1",
       [](const TJIXServerParameters& s) { return s.ServerReconnectCount == 2; }},
      {"ServerReconnectCount=50",
       [](const TJIXServerParameters& s) { return s.ServerReconnectCount == 10; }},
      {"MainServerUseProxy=1",
       [](const TJIXServerParameters& s) { return s.MainServerUseProxy == TJIXTriState::YES; }},
      {"MainServerUseProxy=no",
       [](const TJIXServerParameters& s) { return s.MainServerUseProxy == TJIXTriState::NO; }},
      {"MainServerUseProxy=sometimes",
       [](const TJIXServerParameters& s) { return s.MainServerUseProxy == TJIXTriState::NOT_SET; }},
      {"BackupServerMode=f",
       [](const TJIXServerParameters& s) {
         return s.BackupServerMode == TJIXBackupServerMode::FORCED;
       }},
      {"BackupServerMode=never",
       [](const TJIXServerParameters& s) {
         // The word begins like NO but is not accepted as a form of it, so the fallback YES
         // applies.
         return s.BackupServerMode == TJIXBackupServerMode::YES;
       }},
      {"RxAlignTime=10", [](const TJIXServerParameters& s) { return s.RxAlignTime == 400; }},
      {"ServerPort=41000", [](const TJIXServerParameters& s) { return s.ServerPort == 41000; }},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(c.check(Load(std::string("[Server]\n") + c.text + "\n").Server));
  }
}

TEST_F(CfgRead, SystemSoundsHoursInformerRecorderRules) {
  // Pairs the value as written in the file with the single UTF-16 unit expected in the record. In
  // the C++ literals below, two backslashes stand for one in the file.
  struct D {
    const char* value;
    char16_t delimiter;
  };
  for (const D& d : {D{"\\x2C", u','}, D{"\\UX2c", u','}, D{"\\44", u','}, D{"\\", u';'},
                     D{"\\x110000", u';'}, D{", ;", u','}, D{"", u';'}, D{"\\x", u';'},
                     D{"\\-1", u';'}, D{"\\65535", u'\xFFFF'}, D{"\\u41", u';'}}) {
    SCOPED_TRACE(d.value);
    EXPECT_EQ(Load(std::string("[System]\nLogClientListDelimiter=") + d.value + "\n")
                  .System.LogClientListDelimiter,
              d.delimiter);
  }
  struct L {
    const char* value;
    TJIXClientListShowMode mode;
  };
  // Accepts a number, or a shortened name such as FU for FULL. An unknown word gives NUMBER, the
  // value a missing key has.
  for (const L& l :
       {L{"0", TJIXClientListShowMode::NO}, L{"2", TJIXClientListShowMode::NUMBER},
        L{"FU", TJIXClientListShowMode::FULL}, L{"lots", TJIXClientListShowMode::NUMBER}}) {
    EXPECT_EQ(Load(std::string("[System]\nLogClientList=") + l.value + "\n").System.LogClientList,
              l.mode);
  }
  struct G {
    const char* value;
    TGPIOScheme scheme;
  };
  // The scheme can be given as a number, a name or its first letter. The number 2 and an unknown
  // board name both fall back to LINUX.
  for (const G& g :
       {G{"s", TGPIOScheme::SUNXI}, G{"1", TGPIOScheme::SUNXI}, G{"SUNXI", TGPIOScheme::SUNXI},
        G{"2", TGPIOScheme::LINUX}, G{"orangepi", TGPIOScheme::LINUX}}) {
    // Selects the opposite scheme first, so the check of the active scheme below can pass only if
    // Load switched it. Without this step the LINUX rows could succeed with a loader that never
    // touches the selection.
    GPIO_SelectScheme(g.scheme == TGPIOScheme::LINUX ? TGPIOScheme::SUNXI : TGPIOScheme::LINUX);
    EXPECT_EQ(Load(std::string("[System]\nGPIOScheme=") + g.value + "\n").System.GPIOScheme,
              g.scheme);
    EXPECT_EQ(GPIO_SelectedScheme(), g.scheme) << g.value;
  }

  // Sets a courtesy sound but turns off the one for an empty network. In gateway.cfg one sound
  // serves both, and this text shows when that sharing does not happen.
  const TJIXSoundParameters o = Load(
                                    "[Sounds]\nSoundCourtesy=c.wav\nEnableCourtesyEmptyNet="
                                    "no\nConnectSoundCfgFileName=x.cfg\n")
                                    .Sounds;
  // With the empty-network switch at no, the name of the courtesy sound is not carried over and
  // the field stays empty.
  EXPECT_EQ(o.SoundCourtesyEmptyNet, u"");
  EXPECT_EQ(o.ConnectSoundCfgFileName, u"x.cfg");

  // Four ways to give no usable number: an empty section, a line without an equals sign, an empty
  // value and a word. The loaded number differs between them, but each must be negative, and
  // ClampHoursGuardTime must turn each into 120.
  for (const char* g : {"", "x", "GuardTime=\n", "GuardTime=abc\n"}) {
    const TJIXHoursParameters h = Load(std::string("[Hours]\n") + g).Hours;
    EXPECT_EQ(ClampHoursGuardTime(h.GuardTime), 120) << g;
    EXPECT_LT(h.GuardTime, 0);
  }
  // An empty value counts as present but not a number, hence -2 and not the -1 of a missing key.
  EXPECT_EQ(Load("[Hours]\nGuardTime=\n").Hours.GuardTime, -2);
  // Stored as written, with no limit applied while loading. ClampHoursGuardTime is the place where
  // the range is enforced, so code that reads the field directly must expect any number.
  EXPECT_EQ(Load("[Hours]\nGuardTime=500\n").Hours.GuardTime, 500);

  EXPECT_EQ(Load("[Informer]\nMode=RND\n").Informer.Mode, 1);
  EXPECT_EQ(Load("[Informer]\nMode=shuffle\n").Informer.Mode, -1);
  // A key that is present with an empty value overrides the default directory "informer". For this
  // text, empty and missing are different things, unlike ConnectSoundCfgFileName, where an empty
  // value gives the default name again.
  EXPECT_EQ(Load("[Informer]\nDir=\n").Informer.Dir, u"");

  // YMD and Y_M_D are separate modes, so the underscores matter. The unknown word in the next
  // check falls back to Y_M_D.
  EXPECT_EQ(Load("[Recorder]\nSubdirMode=YMD\n").Recorder.SubdirMode, TJIXWriterSubdirMode::YMD);
  EXPECT_EQ(Load("[Recorder]\nSubdirMode=weekly\n").Recorder.SubdirMode,
            TJIXWriterSubdirMode::Y_M_D);
  EXPECT_EQ(Load("[Recorder]\nDirection=both\n").Recorder.Direction, TJIXRecDir::BOTH);
  EXPECT_EQ(Load("[Recorder]\nDirection=radio\n").Recorder.Direction, TJIXRecDir::RADIO);
}

TEST_F(CfgRead, MissingFileAndUnknownSections) {
  TJIXSetupData s;
  try {
    LoadConfigFile(dir + "/none.cfg", s, kCur, kExe);
    // Reached only if the loader did not throw. Without it a silent return on a missing file would
    // skip the handler and its message check. FAIL returns from the test through a plain return,
    // so the handler below does not catch it.
    FAIL();
  } catch (const Exception& e) {
    // The message must contain the full path as it was passed in. It is compared after conversion
    // back to bytes, because the exception carries Unicode text while the path is a narrow string.
    EXPECT_EQ(UnicodeToAnsiRaw(e.Message()), "config file \"" + dir + "/none.cfg\" not found");
  }
  EXPECT_EQ(s, TJIXSetupData());  // nothing read

  // Three lines compete for the same key name. The one before any section header and the one in
  // [Other] are ignored; the last is taken although section and key are in lower case, so names
  // are matched without regard to case.
  const TJIXSetupData t = Load("Callsign=orphan\n[Other]\nCallsign=x\n[auth]\ncallsign=me\n");
  EXPECT_EQ(t.Auth.Callsign, u"me");
  EXPECT_EQ(t.System.ConfigDir, AnsiToUnicodeRaw(dir));
}

// A reader that writes its own default instead of taking the record's can
// agree with it for a missing key and still drift where the value is bad:
// an enumeration parsed with one default text and another fallback, a limit
// that falls back to a literal of its own. So every key that has values to
// refuse is read here alone with each of them, and the whole record must be
// the default one; one accepted value per key must change the record, so a
// row with a misspelt key cannot pass unseen. Free texts accept every value
// and are left to the empty-file tests above; GuardTime keeps "present but
// not a number" apart (-2, see SystemSoundsHoursInformerRecorderRules).
TEST_F(CfgRead, EveryRefusedValueLoadsTheRecordsDefault) {
  // Refused holds the values that must load as if the key were missing, and Accepted one value
  // that must not. Accepted has to differ from the key's default, or the row fails even though the
  // reader works: OutAGCEnabled uses 0 because its default is -1.
  struct TKey {
    const char* Section;
    const char* Key;
    std::vector<const char*> Refused;
    const char* Accepted;
  };
  // A number that is moved to a limit does not belong in Refused, since it loads the limit and not
  // the default. DtmfTimeout therefore lists -3 but not 0, which becomes 1000, and ConnectTimeout
  // lists 0 and -4 but not 2, which becomes 3. The empty text is listed just for some keys. A key
  // added to the loader needs a row here, as nothing links this table to the readers.
  const std::vector<TKey> keys = {
      {"Auth", "ClientType", {"x", "", "GATEWAYS"}, "PC"},
      {"Audio", "ThreadPriority", {"x", ""}, "5"},
      {"Audio", "MeterMode", {"x"}, "2"},
      {"Audio", "InSampleRate", {"x", "", "22000", "-8000"}, "22050"},
      {"Audio", "InQuality", {"x", "", "MEDIUMX"}, "HIGH"},
      {"Audio", "InFactor", {"x", "2.5"}, "3"},
      {"Audio", "InMaxTime", {"x"}, "100"},
      {"Audio", "InPreCapturedTime", {"x"}, "200"},
      {"Audio", "InCaptureAfterApproval", {"x", ""}, "yes"},
      {"Audio", "InAGCEnabled", {"x", ""}, "1"},
      {"Audio", "InAGCLevel", {"x"}, "80"},
      {"Audio", "InAGCMaxGain", {"x", ""}, "20.5"},
      {"Audio", "InAGCMode", {"x"}, "3"},
      {"Audio", "InAGCTimeConst", {"x"}, "100"},
      {"Audio", "InAGCThreshold", {"x", ""}, "30.0"},
      {"Audio", "InHPFEnabled", {"x"}, "yes"},
      {"Audio", "InHPFOrder", {"x"}, "4"},
      {"Audio", "InDtmfEnabled", {"x"}, "yes"},
      {"Audio", "OutSampleRate", {"x", "", "22000"}, "8000"},
      {"Audio", "OutQuality", {"x", ""}, "LOW"},
      {"Audio", "OutFactor", {"x"}, "4"},
      {"Audio", "OutAGCEnabled", {"x"}, "0"},
      {"Audio", "OutAGCLevel", {"x"}, "70"},
      {"Audio", "OutAGCMaxGain", {"x"}, "10"},
      {"Audio", "OutAGCMode", {"x"}, "1"},
      {"Audio", "OutAGCTimeConst", {"x"}, "20"},
      {"Audio", "OutAGCThreshold", {"x"}, "40"},
      {"Audio", "OutHPFEnabled", {"x"}, "yes"},
      {"Audio", "OutHPFOrder", {"x"}, "6"},
      {"Audio", "OutBufferLimitTime", {"x"}, "800"},
      {"Audio", "OutDelayLatency", {"x", ""}, "no"},
      {"Audio", "OutDelayConst", {"x", "", "-5"}, "10"},
      {"Radio", "PTTEnabled", {"x", ""}, "no"},
      {"Radio", "ResetCosDetectorOnTxReject", {"x"}, "yes"},
      {"Radio", "ResetCosDetectorOnTxRejectDelay", {"x"}, "100"},
      {"Radio", "CTCSSWakeTime", {"x", "-1", "4294967296"}, "300"},
      {"Radio", "CarrierCatchTime", {"x", "-1"}, "100"},
      {"Radio", "CarrierLostTime", {"x", "-1"}, "200"},
      {"Radio", "CourtesyDelay", {"x"}, "100"},
      {"Radio", "SquelchSettlingTimeIn", {"x"}, "50"},
      {"Radio", "SquelchSettlingTime", {"x"}, "60"},
      {"Radio", "DtmfTimeout", {"x", "", "-3"}, "20"},
      {"Internet", "ProxyType", {"x", "", "SOCKS"}, "HTTP"},
      {"Internet", "ProxyPort", {"x", "", "0", "65536", "-1"}, "8080"},
      {"Internet", "RxDelay", {"x", "-1"}, "100"},
      {"Internet", "TxDelay", {"x", "-1"}, "100"},
      {"Internet", "ConnectTimeout", {"x", "", "0", "-4"}, "20"},
      {"Internet", "PreferIPV4", {"x"}, "no"},
      {"Internet", "ProxyConnectTimeout", {"x", "0"}, "10"},
      {"Server", "ServerPort", {"x", "0"}, "41000"},
      {"Server", "RxAlignEnabled", {"x"}, "yes"},
      {"Server", "RxAlignTime", {"x", ""}, "700"},
      {"Server", "ServerReconnectCount", {"x", ""}, "5"},
      {"Server", "ServerReconnectInterval", {"x", "-1"}, "10000"},
      {"Server", "PretendAsVersion", {"x"}, "2010002"},
      {"Server", "VisibleStatus", {"x", ""}, "NA"},
      {"Server", "MainServerUseProxy", {"x"}, "yes"},
      {"Server", "BackupServerUseProxy", {"x"}, "no"},
      {"Server", "BackupServerMode", {"x", ""}, "NO"},
      {"Server", "ForcedBackupServerPort", {"x", "0"}, "41001"},
      {"Server", "ForcedBackupServerUseProxy", {"x"}, "1"},
      {"Server", "ProtoListFormat", {"x", "", "7", "-1"}, "JIX"},
      {"Server", "ProtoSoundAck", {"x"}, "no"},
      {"Server", "ProtoUnicode", {"x"}, "no"},
      {"Server", "ProtoShortFrames", {"x"}, "no"},
      {"Server", "CheckServerInterval", {"x"}, "60"},
      {"Manager", "ManagerPort", {"x", "", "0"}, "10026"},
      {"Manager", "DynamicPasswordMode", {"x", ""}, "NO"},
      {"Manager", "Latency", {"x"}, "100"},
      {"System", "LogKeepalive", {"x"}, "yes"},
      {"System", "LogSilentBlocks", {"x"}, "yes"},
      {"System", "LogGotEmptyBuffer", {"x"}, "yes"},
      {"System", "LogControlSound", {"x"}, "no"},
      {"System", "LogExternalSound", {"x"}, "no"},
      {"System", "LogClientList", {"x", ""}, "FULL"},
      {"System", "LogClientListDelimiter", {"", "\\x110000", "\\", "\\q"}, ","},
      {"System", "LogCarrier", {"x"}, "no"},
      {"System", "LogSkippedAudio", {"x"}, "yes"},
      {"System", "LogRx", {"x"}, "no"},
      {"System", "LogRxWaitsPlayStop", {"x"}, "yes"},
      {"System", "LogTx", {"x"}, "no"},
      {"System", "LogTxDataEnded", {"x"}, "yes"},
      {"System", "LogTiming", {"x"}, "yes"},
      {"System", "LogBackupServerMode", {"x"}, "no"},
      {"System", "LogCheckServer", {"x"}, "no"},
      {"System", "LogRecorder", {"x"}, "no"},
      {"System", "LogDtmfTones", {"x"}, "no"},
      {"System", "LogDtmfCommands", {"x"}, "no"},
      {"System", "LogAudioErrors", {"x"}, "no"},
      {"System", "AudioFilesConvert", {"x"}, "no"},
      {"System", "GPIOScheme", {"x", "", "2"}, "SUNXI"},
      {"Sounds", "EnableCourtesy", {"x"}, "no"},
      {"Sounds", "EnableCourtesyEmptyNet", {"x"}, "yes"},
      {"Sounds", "EnableRoger", {"x"}, "no"},
      {"Sounds", "EnableNoConnection", {"x"}, "no"},
      {"Sounds", "EnableReject", {"x"}, "no"},
      {"Sounds", "EnableConnect", {"x"}, "yes"},
      {"Sounds", "EnableError", {"x"}, "no"},
      {"Sounds", "EnableRadioBOT", {"x"}, "yes"},
      {"Sounds", "EnableServerBOT", {"x"}, "yes"},
      {"Sounds", "EnableServerEOT", {"x"}, "yes"},
      {"Sounds", "ConnectSoundCfgEnabled", {"x"}, "yes"},
      {"Sounds", "ConnectSoundCfgFileName", {""}, "my.cfg"},
      {"Sounds", "ConnectSoundSupremacy", {"x"}, "no"},
      {"Sounds", "ConnectSoundExtEnabled", {"x"}, "yes"},
      {"Hours", "Enabled", {"x"}, "yes"},
      {"Hours", "Correction", {"x"}, "5"},
      {"Hours", "Debug", {"x"}, "yes"},
      {"Hours", "ExtEnabled", {"x"}, "yes"},
      {"Hours", "ExtKeepEnabled", {"x", ""}, "1"},
      {"Hours", "ExtKeepTime", {"x"}, "10"},
      {"Informer", "Enabled", {"x", ""}, "1"},
      {"Informer", "Interval", {"x"}, "60"},
      {"Informer", "Mode", {"x", ""}, "RND"},
      {"Informer", "SilenceEnabled", {"x"}, "1"},
      {"Informer", "SilenceInterval", {"x"}, "60"},
      {"Informer", "SilenceTime", {"x"}, "500"},
      {"Informer", "ExtEnabled", {"x"}, "yes"},
      {"Recorder", "Enabled", {"x"}, "yes"},
      {"Recorder", "Direction", {"x", ""}, "SERVER"},
      {"Recorder", "FileNameFormat", {"x", ""}, "SHORT"},
      {"Recorder", "SubdirMode", {"x", ""}, "YMD"},
  };
  // The loader fills in the three directories whatever the file says, so they must be set here
  // before whole records can be compared. One record serves all rows because Write puts each file
  // into the same directory.
  TJIXSetupData defaults = DefaultSetupData();
  defaults.System.CurrentDir = kCur;
  defaults.System.ExeDir = kExe;
  defaults.System.ConfigDir = AnsiToUnicodeRaw(dir);
  for (const TKey& k : keys) {
    // Ends right after the equals sign, so an empty refused value produces a key that is present
    // with nothing behind it, which is not the same input as a missing key.
    const std::string head = std::string("[") + k.Section + "]\n" + k.Key + "=";
    for (const char* refused : k.Refused) {
      SCOPED_TRACE(head + refused);
      // Comparing the whole record also catches a refused value that disturbs a field other than
      // its own. The check is on a plain bool, so a failure prints no record, and the trace with
      // the section, key and value tells which row it was.
      EXPECT_TRUE(Load(head + refused + "\n") == defaults);
    }
    SCOPED_TRACE(head + k.Accepted);
    // Guards the row itself: a key name that the loader does not know would leave the record at
    // its defaults, and the refused values above would pass without testing anything.
    EXPECT_FALSE(Load(head + k.Accepted + "\n") == defaults);
    // The accepted GPIOScheme value selects SUNXI for the whole process. Setting LINUX again after
    // each row lets the next one start from the same state and not from what the previous load
    // left behind.
    GPIO_SelectScheme(TGPIOScheme::LINUX);
  }
}
