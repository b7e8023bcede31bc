// labels: unit
// The engine's settings record built from a configuration: each value the
// engine takes, at the limits of its validator, and the record against
// what the console runner hands a real engine today.
#include <gtest/gtest.h>

#include <functional>

#include "engine/nuv_jix_mngr_settings.h"
#include "mngr_rig.h"
#include "settings/nuv_jix_cli_dtmf.h"

namespace {

// One row changes one setup field and reads one engine value. The two are separate functions, so a
// row can also set one key and check that a different value stays as it was.
struct TRow {
  const char* What;
  std::function<void(TJIXSetupData&)> Set;
  // Everything is read as an integer so that one table serves all types: flags become 0 or 1,
  // enums are cast, and the float gain is cut to its whole part.
  std::function<int64_t(const TJIXEngineSettings&)> Get;
  int64_t Want;
};

}  // namespace

// The rows check three different treatments that are easy to mix up: a value clamped to its
// nearest limit, a value that counts as not set and gets a default, and a value passed on as
// given. A change to any limit or default in the builder has to be matched here.
TEST(EngineSettings, EachValueClampedOnceWhereItIsRead) {
  using S = TJIXSetupData;
  using E = TJIXEngineSettings;
  // A negative input does not mean the same everywhere. CarrierCatchTime -1 goes to the lower
  // limit 0, but CTCSSWakeTime -1 is compared as unsigned, where it is huge, and ends at the upper
  // limit 1000. OutBufferLimitTime -1 is not set and gives 1200, while 100 is merely low and gives
  // 400. Zero can also mean not set: ConnectTimeout 0 gives 10, but 1 gives 3. The rows that
  // multiply by ten read both directions at once: 10 means the first side is on and the other is
  // off.
  const std::vector<TRow> rows = {
      {"CarrierCatchTime above", [](S& s) { s.Radio.CarrierCatchTime = 9000; },
       [](const E& e) { return e.Carrier.CatchTime; }, 5000},
      {"CarrierCatchTime below", [](S& s) { s.Radio.CarrierCatchTime = -1; },
       [](const E& e) { return e.Carrier.CatchTime; }, 0},
      {"CarrierLostTime above", [](S& s) { s.Radio.CarrierLostTime = 6000; },
       [](const E& e) { return e.Carrier.LostTime; }, 5000},
      {"CarrierLostTime inside", [](S& s) { s.Radio.CarrierLostTime = 250; },
       [](const E& e) { return e.Carrier.LostTime; }, 250},
      {"CourtesyDelay not set", [](S& s) { s.Radio.CourtesyDelay = -1; },
       [](const E& e) { return e.Radio.CourtesyDelay; }, 0},
      {"CourtesyDelay above", [](S& s) { s.Radio.CourtesyDelay = 2500; },
       [](const E& e) { return e.Radio.CourtesyDelay; }, 2000},
      {"SquelchSettlingTimeIn not set", [](S& s) { s.Radio.SquelchSettlingTimeIn = -1; },
       [](const E& e) { return e.Carrier.SettlingTimeIn; }, 1},
      {"SquelchSettlingTimeIn 0", [](S& s) { s.Radio.SquelchSettlingTimeIn = 0; },
       [](const E& e) { return e.Carrier.SettlingTimeIn; }, 1},
      {"SquelchSettlingTimeIn above", [](S& s) { s.Radio.SquelchSettlingTimeIn = 20000; },
       [](const E& e) { return e.Carrier.SettlingTimeIn; }, 10000},
      {"SquelchSettlingTime inside", [](S& s) { s.Radio.SquelchSettlingTime = 700; },
       [](const E& e) { return e.Carrier.SettlingTime; }, 700},
      {"SquelchSettlingTime is its own key", [](S& s) { s.Radio.SquelchSettlingTimeIn = 900; },
       [](const E& e) { return e.Carrier.SettlingTime; }, 1},
      {"CTCSSWakeTime negative, as unsigned above 1000", [](S& s) { s.Radio.CTCSSWakeTime = -1; },
       [](const E& e) { return e.Radio.CtcssWakeTime; }, 1000},
      {"CTCSSWakeTime above", [](S& s) { s.Radio.CTCSSWakeTime = 1500; },
       [](const E& e) { return e.Radio.CtcssWakeTime; }, 1000},
      {"CTCSSWakeTime inside", [](S& s) { s.Radio.CTCSSWakeTime = 300; },
       [](const E& e) { return e.Radio.CtcssWakeTime; }, 300},
      {"ResetCosDetectorOnTxReject", [](S& s) { s.Radio.ResetCosDetectorOnTxReject = true; },
       [](const E& e) { return e.Carrier.ResetOnReject; }, 1},
      {"ResetCosDetectorOnTxRejectDelay as given",
       [](S& s) { s.Radio.ResetCosDetectorOnTxRejectDelay = -20; },
       [](const E& e) { return e.Carrier.ResetDelay; }, -20},
      {"PTTEnabled", [](S& s) { s.Radio.PTTEnabled = false; },
       [](const E& e) { return e.Radio.PttEnabled; }, 0},
      {"DtmfTimeout as given", [](S& s) { s.Radio.DtmfTimeout = 4000; },
       [](const E& e) { return e.Dtmf.Timeout; }, 4000},
      {"LogDtmfTones", [](S& s) { s.System.LogDtmfTones = false; },
       [](const E& e) { return e.Dtmf.LogTones; }, 0},
      {"LogDtmfCommands", [](S& s) { s.System.LogDtmfCommands = false; },
       [](const E& e) { return e.Dtmf.LogCommands; }, 0},
      {"ServerReconnectCount above", [](S& s) { s.Server.ServerReconnectCount = 50; },
       [](const E& e) { return e.Link.ReconnectCount; }, 10},
      {"ServerReconnectCount below", [](S& s) { s.Server.ServerReconnectCount = 1; },
       [](const E& e) { return e.Link.ReconnectCount; }, 2},
      {"ServerReconnectInterval below", [](S& s) { s.Server.ServerReconnectInterval = 100; },
       [](const E& e) { return e.Link.ReconnectInterval; }, 3000},
      {"ServerReconnectInterval negative, as unsigned",
       [](S& s) { s.Server.ServerReconnectInterval = -1; },
       [](const E& e) { return e.Link.ReconnectInterval; }, 300000},
      {"ForcedBackupServerPort 0 is not set", [](S& s) { s.Server.ForcedBackupServerPort = 0; },
       [](const E& e) { return e.Link.ForcedBackupServerPort; }, -1},
      {"ForcedBackupServerPort", [](S& s) { s.Server.ForcedBackupServerPort = 5301; },
       [](const E& e) { return e.Link.ForcedBackupServerPort; }, 5301},
      {"BackupServerMode", [](S& s) { s.Server.BackupServerMode = TJIXBackupServerMode::FORCED; },
       [](const E& e) { return static_cast<int64_t>(e.Link.BackupServerMode); }, 2},
      {"PretendAsVersion", [](S& s) { s.Server.PretendAsVersion = 2015001; },
       [](const E& e) { return e.Link.ClientVersion; }, 2015001},
      {"VisibleStatus", [](S& s) { s.Server.VisibleStatus = TJIXVisibleStatus::ABSENT; },
       [](const E& e) { return e.Link.VisibleStatus; }, 2},
      {"ProtoShortFrames", [](S& s) { s.Server.ProtoShortFrames = false; },
       [](const E& e) { return e.Link.ShortFrames; }, 0},
      {"ConnectTimeout 0", [](S& s) { s.Internet.ConnectTimeout = 0; },
       [](const E& e) { return e.Link.ConnectTimeout; }, 10},
      {"ConnectTimeout below", [](S& s) { s.Internet.ConnectTimeout = 1; },
       [](const E& e) { return e.Link.ConnectTimeout; }, 3},
      {"ConnectTimeout above", [](S& s) { s.Internet.ConnectTimeout = 99; },
       [](const E& e) { return e.Link.ConnectTimeout; }, 30},
      {"ProxyConnectTimeout 0", [](S& s) { s.Internet.ProxyConnectTimeout = 0; },
       [](const E& e) { return e.Link.ProxyConnectTimeout; }, 5},
      {"ProxyConnectTimeout above", [](S& s) { s.Internet.ProxyConnectTimeout = 40; },
       [](const E& e) { return e.Link.ProxyConnectTimeout; }, 20},
      {"Latency not set", [](S& s) { s.Manager.Latency = -1; },
       [](const E& e) { return e.Service.PasswordApplyDelay; }, 0},
      {"Latency above", [](S& s) { s.Manager.Latency = 99999; },
       [](const E& e) { return e.Service.PasswordApplyDelay; }, 60000},
      {"ManagerPort", [](S& s) { s.Manager.ManagerPort = 10026; },
       [](const E& e) { return e.Service.ManagerPort; }, 10026},
      {"DynamicPasswordMode", [](S& s) { s.Manager.DynamicPasswordMode = TJIXDynPassMode::SOFT; },
       [](const E& e) { return static_cast<int64_t>(e.Service.DynamicPasswordMode); }, 1},
      {"OutBufferLimitTime not set", [](S& s) { s.Audio.OutBufferLimitTime = -1; },
       [](const E& e) { return e.Radio.OutBufferLimitTime; }, 1200},
      {"OutBufferLimitTime below", [](S& s) { s.Audio.OutBufferLimitTime = 100; },
       [](const E& e) { return e.Radio.OutBufferLimitTime; }, 400},
      {"OutBufferLimitTime above", [](S& s) { s.Audio.OutBufferLimitTime = 5000; },
       [](const E& e) { return e.Radio.OutBufferLimitTime; }, 3000},
      {"InCaptureAfterApproval", [](S& s) { s.Audio.InCaptureAfterApproval = true; },
       [](const E& e) { return e.Radio.CaptureAfterApproval; }, 1},
      {"OutHPFOrder not set", [](S& s) { s.Audio.OutHPFOrder = -1; },
       [](const E& e) { return e.Receive.HpfOrder; }, 5},
      {"OutHPFOrder above", [](S& s) { s.Audio.OutHPFOrder = 12; },
       [](const E& e) { return e.Receive.HpfOrder; }, 10},
      {"InHPFOrder below, for the sending side", [](S& s) { s.Audio.InHPFOrder = 1; },
       [](const E& e) { return e.Transmit.HpfOrder; }, 2},
      {"OutHPFEnabled plays", [](S& s) { s.Audio.OutHPFEnabled = true; },
       [](const E& e) { return e.Receive.HpfEnabled * 10 + e.Transmit.HpfEnabled; }, 10},
      {"InAGC enabled sends", [](S& s) { s.Audio.InAGC.Enabled = 1; },
       [](const E& e) { return e.Transmit.Agc.Enabled * 10 + e.Receive.Agc.Enabled; }, 10},
      {"OutAGC level below", [](S& s) { s.Audio.OutAGC.Level = 30; },
       [](const E& e) { return e.Receive.Agc.Level; }, 50},
      {"InAGC max gain above", [](S& s) { s.Audio.InAGC.MaxGain = 99.0f; },
       [](const E& e) { return static_cast<int64_t>(e.Transmit.Agc.MaxGain); }, 60},
      {"Hours Interval 15", [](S& s) { s.Hours.Interval = u"15"; },
       [](const E& e) { return e.Hours.Interval; }, 15},
      {"Hours Interval not dividing the hour", [](S& s) { s.Hours.Interval = u"7"; },
       [](const E& e) { return e.Hours.Interval; }, 60},
      {"Hours Interval not a number", [](S& s) { s.Hours.Interval = u"x"; },
       [](const E& e) { return e.Hours.Interval; }, 60},
      {"Hours Interval above", [](S& s) { s.Hours.Interval = u"180"; },
       [](const E& e) { return e.Hours.Interval; }, 120},
      {"Hours GuardTime not set", [](S& s) { s.Hours.GuardTime = -1; },
       [](const E& e) { return e.Hours.GuardTime; }, 120},
      {"Hours GuardTime below", [](S& s) { s.Hours.GuardTime = 10; },
       [](const E& e) { return e.Hours.GuardTime; }, 60},
      {"Hours GuardTime above", [](S& s) { s.Hours.GuardTime = 999; },
       [](const E& e) { return e.Hours.GuardTime; }, 300},
      {"Hours Correction as given", [](S& s) { s.Hours.Correction = -2500; },
       [](const E& e) { return e.Hours.Correction; }, -2500},
      {"Informer Interval in seconds", [](S& s) { s.Informer.Interval = 600; },
       [](const E& e) { return e.Informer.Interval; }, 600000},
      {"Informer not set", [](S& s) { s.Informer.Enabled = -1; },
       [](const E& e) { return e.Informer.Enabled; }, 0},
  };
  for (const TRow& r : rows) {
    // Each row starts from fresh defaults, so no row sees the change of another and their order
    // does not matter.
    TJIXSetupData setup = DefaultSetupData();
    r.Set(setup);
    // EXPECT lets the remaining rows run after a failure, and What tells which row it was.
    EXPECT_EQ(r.Get(MakeEngineSettings(setup)), r.Want) << r.What;
  }
}

// Whole sections are compared with the setup they came from, so a field dropped or altered on the
// way shows up even if no row above names it.
TEST(EngineSettings, TheSectionsOfTheOwnedObjectsTravelWholeAndNamesResolve) {
  TJIXSetupData setup = DefaultSetupData();
  setup.Audio.InDevice = u"card in";
  // The 5000 has to arrive unchanged in e.Audio; a clamp applied to the section by the builder
  // would break the comparison below.
  setup.Audio.InPreCapturedTime = 5000;  // the protocol clamps it itself
  setup.Server.ServerAddress = u"main.example";
  setup.Server.ServerPort = 5300;
  setup.Server.Network = u"Demo";
  setup.System.WriteDir = u"/var/lib/jix";
  setup.Sounds.ConnectSoundCfgFileName = u"conn/sounds.cfg";
  setup.Recorder.Enabled = true;
  setup.Radio.DtmfCommands = u"12:RESET";
  const TJIXEngineSettings e = MakeEngineSettings(setup);
  EXPECT_EQ(e.Audio, setup.Audio);
  EXPECT_EQ(e.Internet, setup.Internet);
  EXPECT_EQ(e.Server, setup.Server);
  EXPECT_EQ(e.System, setup.System);
  // The section keeps the file name as it was written, conn/sounds.cfg. Only ConnectSoundsFile
  // holds the resolved path.
  EXPECT_EQ(e.Sounds, setup.Sounds);
  EXPECT_EQ(e.Recorder, setup.Recorder);
  EXPECT_EQ(e.Link.ServerAddress, u"main.example");
  EXPECT_EQ(e.Link.ServerPort, 5300);
  EXPECT_EQ(e.Link.Network, u"Demo");
  EXPECT_EQ(e.Dtmf.Commands, u"12:RESET");
  // A relative name is put under WriteDir: /var/lib/jix and conn/sounds.cfg give
  // /var/lib/jix/conn/sounds.cfg.
  EXPECT_EQ(e.ConnectSoundsFile, u"/var/lib/jix/conn/sounds.cfg");
  // An absolute name is used as it stands. The record is built again for this, because e was made
  // before the change.
  setup.Sounds.ConnectSoundCfgFileName = u"/etc/jix/connsounds.cfg";
  EXPECT_EQ(MakeEngineSettings(setup).ConnectSoundsFile, u"/etc/jix/connsounds.cfg");
}

// The engine works from the record it was built from (the runner builds
// it, and hands nothing of it over again), and its setters change the same
// values through the same clamps.
TEST(EngineSettings, TheEngineWorksFromItsRecordAndItsSettersChangeIt) {
  // The rig is created but never started here, so the engine has no server to talk to and only its
  // settings are at work.
  mngr_rig::TRig rig(mngr_rig::TRig::TOptions{false, 0, false});
  // This is a reference to the rig's own setup. All changes must come before Create(), since the
  // engine gets its record when it is built.
  TJIXSetupData& s = rig.Setup();
  s.Radio.PTTEnabled = false;
  // Many of these inputs are deliberately outside their limits. With values inside them, an engine
  // that skipped the clamps would pass too.
  s.Radio.CarrierCatchTime = 9000;
  s.Radio.CarrierLostTime = 120;
  s.Radio.ResetCosDetectorOnTxReject = true;
  s.Radio.ResetCosDetectorOnTxRejectDelay = 750;
  s.Radio.DtmfTimeout = 4000;
  // Of these three definitions the last is not valid, so both tables must end with two entries.
  s.Radio.DtmfCommands = u"12:RESET;34:NETWORK:Other;9:bogus";
  s.Radio.CourtesyDelay = 2500;
  s.Radio.SquelchSettlingTimeIn = 0;
  s.Radio.SquelchSettlingTime = 20000;
  s.Radio.CTCSSWakeTime = -1;
  s.Server.ServerReconnectCount = 50;
  s.Server.ServerReconnectInterval = 100;
  s.Server.PretendAsVersion = 2015001;
  s.Manager.DynamicPasswordMode = TJIXDynPassMode::SOFT;
  s.Manager.ManagerAddress = u"sm.example";
  s.Manager.ManagerPort = 10026;
  s.Manager.Latency = 99999;
  rig.Create();
  TJIXManager& m = rig.M();
  // A second record built from the same setup serves as the yardstick for what the engine holds.
  const TJIXEngineSettings e = MakeEngineSettings(s);
  // This is a snapshot. The setters further down do not change it, so the values are fetched again
  // after them.
  const TJIXEngineValues v = m.Settings();

  EXPECT_EQ(v.Radio.PttEnabled, e.Radio.PttEnabled);
  EXPECT_EQ(v.Carrier, e.Carrier);
  // Fixed numbers are checked beside the comparisons with e, because two records built by the same
  // function would agree even if a clamp were wrong: 9000 must become 5000, and a settling time of
  // 0 must become 1.
  EXPECT_EQ(v.Carrier.CatchTime, 5000);
  EXPECT_EQ(v.Carrier.SettlingTimeIn, 1);
  EXPECT_EQ(v.Radio.CourtesyDelay, 2000);
  EXPECT_EQ(v.Radio.CtcssWakeTime, 1000);
  EXPECT_EQ(m.DtmfTimeout(), e.Dtmf.Timeout);
  EXPECT_EQ(v.Service, e.Service);
  EXPECT_EQ(v.Service.PasswordApplyDelay, 60000);
  EXPECT_EQ(v.Link, e.Link);
  // The attempts begin at the clamped count, so the 50 in the setup shows up as 10.
  EXPECT_EQ(m.ReconnectCounter(), e.Link.ReconnectCount);
  TJIXCLIDtmfCommands table;
  // The table is built here from the same text and compared with the one the engine made for
  // itself.
  BuildDtmfCommands(e.Dtmf.Commands, table);
  const TJIXCLIDtmfCommands engineTable = m.DtmfCommands();
  // The sizes are asserted first because the loop below indexes both tables with one counter.
  ASSERT_EQ(engineTable.size(), table.size());
  ASSERT_EQ(table.size(), 2u) << "the bad definition is dropped in both";
  // The commands are compared through their text form, which also makes a mismatch readable in the
  // output.
  for (size_t i = 0; i < table.size(); ++i)
    EXPECT_EQ(DtmfCommandToText(engineTable[i]), DtmfCommandToText(table[i]));

  // The setters: the same clamps, and the loop takes the values at its
  // next pass (a new reconnect count starts the attempts afresh).
  m.SetReconnectCount(1);
  // Below the range the setter stops at 0, just as the configuration value does.
  m.SetCourtesyDelay(-5);
  // The catch time comes first and the lost time second, each with its own limit: -1 becomes 0 and
  // 7000 becomes 5000.
  m.SetCarrierTimes(-1, 7000);
  m.SetPasswordApplyDelay(-1);
  // The new values can be read back at once, without waiting for a pass of the loop.
  const TJIXEngineValues w = m.Settings();
  // The count was set to 1, which is below the minimum of 2.
  EXPECT_EQ(w.Link.ReconnectCount, 2);
  EXPECT_EQ(w.Radio.CourtesyDelay, 0);
  EXPECT_EQ(w.Carrier.CatchTime, 0);
  EXPECT_EQ(w.Carrier.LostTime, 5000);
  EXPECT_EQ(w.Service.PasswordApplyDelay, 0);
  // Unlike the settings, the running counter changes only when the loop takes the new count, so it
  // is waited for instead of being read directly. It moves from 10 to 2.
  EXPECT_TRUE(rig.PumpUntil([&] { return m.ReconnectCounter() == 2; }, 5000));
}
