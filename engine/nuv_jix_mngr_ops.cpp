// TJIXManager: the operations of the main thread (lifetime, switches,
// settings, wires, queries) and the radio outputs PTT and LIGHT.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "engine/nuv_jix_mngr.h"
#include "settings/nuv_jix_cfg_tables.h"

// ---------------------------------------------------------------------------
// Lifetime

bool TJIXManager::IsAllThreadsStarted() const {
  // Without an audio thread f_Audio is null and counts as started, so the other threads alone
  // decide. The remaining objects are used without a null test and must exist before this is
  // called.
  return (!f_Audio || f_Audio->Started()) && ManagerStarted() && f_Probe->BodyStarted() &&
         f_SoundReader->BodyStarted() && f_DynPass->BodyStarted() && f_Protocol->ProtoStarted() &&
         f_Executor->ExecuteStarted() && f_Recorder->ExecuteStarted();
}

// Polls up to 100 times with 20 ms of sleep after each failed look, so the caller is blocked for
// about 2 seconds at most before the exception. It returns on the first pass that finds them all
// running.
void TJIXManager::WaitThreadsStarted() {
  for (int i = 0; i < 100; ++i) {
    if (IsAllThreadsStarted()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw Exception(u"Threads are not started in time");
}

// The terminate request comes before the signal: a loop woken first could look at its flag, find
// nothing and go back to waiting. A missing waiter is tolerated here, so the call also works when
// none was created.
void TJIXManager::TerminateAndWake() {
  Terminate();
  if (f_Waiter) (void)f_Waiter->TrySignal();
}

void TJIXManager::StopAndWait() {
  if (!Started() || Finished()) {
    // A thread that has already ended by itself is still waited for, while one that never started
    // is left alone, as there is nothing to wait for.
    if (Started()) WaitFor();
    return;
  }
  TerminateAndWake();
  WaitFor();
}

void TJIXManager::RequestLogReopen() { Post<MF_LOG_REOPEN>(); }

void TJIXManager::WakeUp() { f_Waiter->Signal(); }

// ---------------------------------------------------------------------------
// Switches

void TJIXManager::SetRadioEnabled(bool value) {
  Post<MF_RADIO_SWITCH>({value});
}

// Nothing switches inside this call; the wanted value is posted and takes effect when its event
// row runs, so a query straight afterwards may still give the old state.
void TJIXManager::SetConnectEnabled(bool value) {
  Post<MF_CONNECT_SWITCH>({value});
}

// Applies the radio switch to the wires. The order differs by direction: switching off drives the
// outputs to 0 while their devices are still open and then closes them, switching on handles the
// devices first and then sets the levels. A repeated value returns at once, so devices in use are
// not touched again.
void TJIXManager::DoApplyRadioEnabled(bool value) {
  if (value == f_RadioApplied.load()) return;
  const TTickMs now = Tick();
  if (!value) {
    for (auto& w : f_StaticWires) (void)w->SetValue(0, now);
    if (f_WirePtt) (void)f_WirePtt->SetValue(0, now);
    if (f_WireLight) (void)f_WireLight->SetValue(0, now);
  }
  auto apply = [&](TJIXRadioIfcLine* w) {
    // An unopened slot (null) or a line without a device is passed over, so a partly wired radio
    // interface can still be switched.
    if (!w || !w->HasDevice()) return;
    if (value) {
      (void)w->GetDeviceError(now);
    } else {
      w->CloseDevice();
    }
  };
  for (auto& w : f_StaticWires) apply(w.get());
  apply(f_WirePtt.get());
  apply(f_WireCos.get());
  apply(f_WireLight.get());
  if (value) {
    for (auto& w : f_StaticWires) (void)w->SetValue(1, now);
    // PTT takes up the value remembered while the interface was off: after SetPtt(true) with the
    // radio disabled, the wire goes to 1 here, provided PTT is enabled in the settings.
    if (f_WirePtt) (void)f_WirePtt->SetValue(f_PttEnabled && PttState() ? 1 : 0, now);
    if (f_WireLight) (void)f_WireLight->SetValue(0, now);
    // The remembered light state has to follow the 0 just written; if it stayed true, the next
    // SetLight(true) would return early as no change and the wire would stay dark.
    f_LightState.store(false, std::memory_order_release);
  }
  f_RadioApplied.store(value, std::memory_order_release);
  f_HourSlotStale.store(true, std::memory_order_release);
}

// The request is remembered even when the radio is disabled or PTT is switched off in the
// settings; only the level on the wire depends on those two. With PTT disabled, SetPtt(true) makes
// PttState() true but writes 0.
void TJIXManager::SetPtt(bool value) {
  if (value == PttState()) return;
  f_PttState.store(value, std::memory_order_release);
  if (f_RadioApplied.load() && f_WirePtt) (void)f_WirePtt->SetValue(f_PttEnabled && value ? 1 : 0, Tick());
}

void TJIXManager::SetLight(bool value) {
  if (value == LightState()) return;
  // Stored before OnLight is raised, so a handler that asks LightState() gets the new value.
  f_LightState.store(value, std::memory_order_release);
  Raise(OnLight);
  if (f_RadioApplied.load() && f_WireLight) (void)f_WireLight->SetValue(value ? 1 : 0, Tick());
}

// ---------------------------------------------------------------------------
// Settings

void TJIXManager::SetCtcssWakeTime(int32_t ms) {
  // The leading :: is needed: inside the class the plain name finds this member, not the free
  // function that changes the settings group.
  ChangeValues([&](TJIXEngineValues& v) { ::SetCtcssWakeTime(v.Radio, ms); });
}
void TJIXManager::SetCourtesyDelay(int32_t ms) {
  ChangeValues([&](TJIXEngineValues& v) { ::SetCourtesyDelay(v.Radio, ms); });
}
void TJIXManager::SetSquelchSettlingTimeIn(int32_t ms) {
  ChangeValues([&](TJIXEngineValues& v) { ::SetSquelchSettlingTimeIn(v.Carrier, ms); });
}
void TJIXManager::SetSquelchSettlingTime(int32_t ms) {
  ChangeValues([&](TJIXEngineValues& v) { ::SetSquelchSettlingTime(v.Carrier, ms); });
}
void TJIXManager::SetReconnectCount(int32_t n) {
  ChangeValues([&](TJIXEngineValues& v) { ::SetReconnectCount(v.Link, n); });
}
void TJIXManager::SetReconnectInterval(int32_t ms) {
  ChangeValues([&](TJIXEngineValues& v) { ::SetReconnectInterval(v.Link, ms); });
}
void TJIXManager::SetClientVersion(uint32_t version) {
  ChangeValues([&](TJIXEngineValues& v) { v.Link.ClientVersion = version; });
}
void TJIXManager::SetNetwork(const UnicodeString& name) {
  ChangeValues([&](TJIXEngineValues& v) { v.Link.Network = name; });
}
void TJIXManager::SetPttEnabled(bool enabled) {
  ChangeValues([&](TJIXEngineValues& v) { v.Radio.PttEnabled = enabled; });
}
void TJIXManager::SetCarrierTimes(int32_t catchMs, int32_t lostMs) {
  ChangeValues([&](TJIXEngineValues& v) { ::SetCarrierTimes(v.Carrier, catchMs, lostMs); });
}
void TJIXManager::SetResetCosOnReject(bool enabled, int32_t delayMs) {
  ChangeValues([&](TJIXEngineValues& v) {
    v.Carrier.ResetOnReject = enabled;
    v.Carrier.ResetDelay = delayMs;
  });
}
void TJIXManager::SetPasswordService(TJIXDynPassMode mode, const UnicodeString& address, int32_t port) {
  // Mode, address and port go in as one change, so the service is not described by a new address
  // with an old port between separate calls.
  ChangeValues([&](TJIXEngineValues& v) {
    v.Service.DynamicPasswordMode = mode;
    v.Service.ManagerAddress = address;
    v.Service.ManagerPort = port;
  });
}
void TJIXManager::SetPasswordApplyDelay(int32_t ms) {
  ChangeValues([&](TJIXEngineValues& v) { ::SetPasswordApplyDelay(v.Service, ms); });
}
void TJIXManager::SetDtmfTimeout(int32_t ms) {
  ChangeValues([&](TJIXEngineValues& v) { v.Dtmf.Timeout = ms; });
}

// The protocol takes its status as a request of its own.
void TJIXManager::SetVisibleStatus(uint8_t status) {
  ChangeValues([&](TJIXEngineValues& v) { v.Link.VisibleStatus = status; });
  f_Protocol->SetStatus(status);
}

// Returns the values last asked for, not those in force: f_ValuesIn runs ahead of f_Settings until
// the settings event has been handled.
TJIXEngineValues TJIXManager::Settings() const {
  std::lock_guard<std::mutex> lock(f_Lock);
  return f_ValuesIn;
}

// Takes over the wanted settings as a whole. The lock covers only the copy, and the rest works on
// that copy, so several changes made before this row runs are applied together in their latest
// form.
void TJIXManager::On(const TEvSettings&) {
  TJIXEngineValues in;
  {
    std::lock_guard<std::mutex> lock(f_Lock);
    in = f_ValuesIn;
  }
  TJIXEngineValues& now = f_Settings;
  // A new count starts the attempts on the current server afresh; a new
  // wake time moves the hour slots.
  if (in.Link.ReconnectCount != now.Link.ReconnectCount) f_ReconnectCounter.store(in.Link.ReconnectCount);
  // Compared with the old value, so an unrelated change, such as a new network name, does not mark
  // the hour slots stale.
  if (in.Radio.CtcssWakeTime != now.Radio.CtcssWakeTime) f_HourSlotStale.store(true, std::memory_order_release);
  f_LinkAttr->Network = in.Link.Network;
  f_LinkAttr->ClientVersion = in.Link.ClientVersion;
  f_PttEnabled.store(in.Radio.PttEnabled, std::memory_order_release);
  // Must stay last: the comparisons above need the old settings, and the move leaves the strings
  // of the copy unspecified.
  now = std::move(in);
}

void TJIXManager::SetLoginInfo(const TJIXLoginInfo& info) { f_LinkAttr->AssignLoginInfo(info); }

// Copies field by field instead of assigning the whole entry, because the backup-changed handler
// must differ: the owner's goes into f_BackupChangedSlot, while the entry gets one that only posts
// an event. A field added to TJIXServer has to be added here too.
void TJIXManager::SetServer(const TJIXServer& server) {
  f_ServerEntry.MainAddress = server.MainAddress;
  f_ServerEntry.MainPort = server.MainPort;
  f_ServerEntry.BackupAddress = server.BackupAddress;
  f_ServerEntry.BackupPort = server.BackupPort;
  f_ServerEntry.Network = server.Network;
  f_ServerEntry.CharsetName = server.CharsetName;
  f_ServerEntry.MainUseProxy = server.MainUseProxy;
  // A newly set server begins on its main address, whatever the caller's entry was using.
  f_ServerEntry.UsingBackup = false;
  // The protocol changes the backup of this copy when a login answer names
  // one; the owner's handler (the runner stores the new backup server) runs
  // on the main thread, from the loop, as every engine event.
  f_BackupChangedSlot = server.OnBackupServerChanged;
  f_ServerEntry.OnBackupServerChanged = [this](const UnicodeString& mainAddress, const UnicodeString& backupAddress,
                                               int32_t mainPort, int32_t backupPort) {
    Post<MF_BACKUP_SERVER_CHANGED>({mainAddress, backupAddress, mainPort, backupPort});
  };
  f_LinkAttr->AssignServer(&f_ServerEntry);
}

void TJIXManager::SetInternetParameters(const TJIXInternetParameters& rec) {
  ChangeValues([&](TJIXEngineValues& v) { SetInternetTimeouts(v.Link, rec); });
  // The connection maker keeps the proxy and the time-outs under its own lock.
  TJIXConnectionMaker& m = *f_Maker;
  m.SetProxyType(rec.ProxyType);
  m.SetProxyAddress(rec.ProxyAddress);
  m.SetProxyPort(rec.ProxyPort);
  m.SetProxyCharsetName(rec.ProxyCharsetName);
  m.SetProxyUser(rec.ProxyUser);
  m.SetProxyPassword(rec.ProxyPassword);
  m.SetProxyConnectTimeout(ClampProxyConnectTimeout(rec.ProxyConnectTimeout));
  m.SetConnectTimeout(ClampConnectTimeout(rec.ConnectTimeout));
  m.SetPreferIPv4(rec.PreferIPV4);
}

void TJIXManager::SetMeterMode(int32_t mode) {
  if (f_Audio) f_Audio->SetMeterMode(mode);
}

// ---------------------------------------------------------------------------
// Wires

void TJIXManager::RadioError(const UnicodeString& text) { ErrorLine(u"RADIO: " + text); }
void TJIXManager::RadioLog(const UnicodeString& text) { LogLine(u"RADIO: " + text); }

// Opens the line for one of the three named wires. An unknown wire number throws; a failed attach
// returns false with errorText filled in by the attach, and the line already in the slot stays as
// it was. Only a success replaces it.
bool TJIXManager::OpenWire(uint8_t wire, const UnicodeString& spec, UnicodeString& errorText) {
  std::unique_ptr<TJIXRadioIfcLine>* slot = nullptr;
  if (wire == JIX_WIRE_PTT) slot = &f_WirePtt;
  if (wire == JIX_WIRE_COS) slot = &f_WireCos;
  if (wire == JIX_WIRE_LIGHT) slot = &f_WireLight;
  if (slot == nullptr) throw Exception(u"invalid wire");
  errorText.clear();
  auto line = AttachRadioLine(
      wire, spec, *f_RadioPool, [this](const UnicodeString& t) { RadioLog(t); },
      [this](const UnicodeString& t) { RadioError(t); }, errorText);
  if (!line) return false;
  line->OnChange = [](uint8_t, uint8_t) {};
  *slot = std::move(line);
  return true;
}

// True needs both an opened line and a device behind it. Unlike OpenWire, an unknown wire number
// simply gives false.
bool TJIXManager::IsWireAssigned(uint8_t wire) const {
  const TJIXRadioIfcLine* w = nullptr;
  if (wire == JIX_WIRE_PTT) w = f_WirePtt.get();
  if (wire == JIX_WIRE_COS) w = f_WireCos.get();
  if (wire == JIX_WIRE_LIGHT) w = f_WireLight.get();
  return w != nullptr && w->HasDevice();
}

void TJIXManager::FreeWires() {
  for (auto& w : f_StaticWires) {
    if (w) w->CloseDevice();
  }
  // Clearing the list and resetting the slots leaves nothing for the switch methods to drive;
  // their loops run empty and their null tests skip the named wires.
  f_StaticWires.clear();
  f_WirePtt.reset();
  f_WireCos.reset();
  f_WireLight.reset();
}

// ---------------------------------------------------------------------------
// Queries

bool TJIXManager::PopLogLine(UnicodeString& s) { return f_LogLines && f_LogLines->PopString(s); }
bool TJIXManager::PopWarningLine(UnicodeString& s) { return f_WarningLines && f_WarningLines->PopString(s); }
bool TJIXManager::PopErrorLine(UnicodeString& s) { return f_ErrorLines && f_ErrorLines->PopString(s); }
bool TJIXManager::PopRecordedFileName(UnicodeString& s) { return f_RecordedFiles && f_RecordedFiles->PopString(s); }
bool TJIXManager::PopSoundReaderLine(UnicodeString& s) { return f_SoundReader->PopStartedFile(s); }
std::unique_ptr<TJIXMessage> TJIXManager::PopReceivedMessage() { return f_Protocol->PopReceivedMessage(); }
bool TJIXManager::PopUnknownMarker(uint8_t& marker) { return f_Protocol->PopUnknownMarker(marker); }
// This takes the latest list out instead of just looking at it, hence no const, unlike the getters
// below.
TJIXClientsRef TJIXManager::GetClients() { return f_ClientLists->PopLatest(); }
// The caller shares ownership of a read-only array, so it stays valid for as long as the pointer
// is held.
std::shared_ptr<const TJIXBlockMuteArray> TJIXManager::GetBlockedClients() const { return f_Protocol->Blocked(); }
std::shared_ptr<const TJIXBlockMuteArray> TJIXManager::GetMutedClients() const { return f_Protocol->Muted(); }
std::shared_ptr<const TJIXAdminsArray> TJIXManager::GetAdmins() const { return f_Protocol->Admins(); }
std::shared_ptr<const TJIXRightsArray> TJIXManager::GetAccessList() const { return f_Protocol->AccessList(); }
std::shared_ptr<const TJIXModesArray> TJIXManager::GetModes() const { return f_Protocol->AccessModes(); }
std::shared_ptr<const TJIXNetworksArray> TJIXManager::GetNetworks() const { return f_Protocol->Networks(); }
std::shared_ptr<const TJIXNoticesArray> TJIXManager::GetNotices() const { return f_Protocol->Notices(); }

UnicodeString TJIXManager::GetNetworkName() const {
  UnicodeString s;
  f_Protocol->GetNetworkName(s);
  return s;
}

UnicodeString TJIXManager::GetServerHost() const { return f_Protocol->ServerHost; }
int32_t TJIXManager::GetServerPort() const { return f_Protocol->ServerPort; }

UnicodeString TJIXManager::GetPeerAddress() const {
  UnicodeString s;
  f_Protocol->GetPeerAddress(s);
  return s;
}

uint32_t TJIXManager::GetServerFeatures() const { return f_Protocol->ServerFeatures(); }
UnicodeString TJIXManager::GetAccessInformation() const { return f_Protocol->AccessInformation(); }
uint8_t TJIXManager::GetAccessLevel() const { return f_Protocol->AccessLevel(); }

void TJIXManager::TakePlaySkipCounters(int32_t& limit, int32_t& overflow) {
  limit = 0;
  overflow = 0;
  if (f_Audio) f_Audio->TakeCounters(limit, overflow);
}

void TJIXManager::SendText(const AnsiString& receiverId, const UnicodeString& text) {
  auto msg = std::make_unique<TJIXMessage>();
  msg->ReceiverId = receiverId;
  // An empty receiver makes the message public; any other receiver makes it private.
  msg->IsPrivate = !receiverId.empty();
  msg->AddLine(text);
  PostMessage(std::move(msg));
}

void TJIXManager::PostMessage(std::unique_ptr<TJIXMessage> msg) {
  // A null message, or one sent while not logged in, is dropped silently. This comes before the
  // check, so an invalid message throws only during a login.
  if (!msg || !Has(MNGR_PERM_LOGGED_IN)) return;
  if (UnicodeString why; !CheckMessage(*msg, why)) throw Exception(why);
  f_Protocol->SendTextMessage(std::move(msg));
}

// Turns a and b from milliseconds into seconds and divides c and d by the first time. For a=2000,
// b=2500, c=100, d=10 the result is "LP=50.0; WT=5.0; PT=2.000; ST=2.50".
UnicodeString TJIXManager::FormatStatistics(int32_t a, int32_t b, int32_t c, int32_t d) {
  const double t = std::fabs(a / 1000.0);
  // Widened to double before the absolute value, since the lowest int32_t has no positive
  // counterpart.
  const double u = std::abs(static_cast<double>(b)) / 1000.0;
  char buf[160];
  // Guards the divisions below: a=0 gives the INFINITY text, while a=1 is already 0.001 and is
  // divided normally.
  if (t < 0.001) {
    std::snprintf(buf, sizeof buf, "LP=INFINITY; WT=INFINITY; PT=%0.3f; ST=%0.2f", t, u);
  } else {
    std::snprintf(buf, sizeof buf, "LP=%0.1f; WT=%0.1f; PT=%0.3f; ST=%0.2f", c / t, d / t, t, u);
  }
  return AnsiToUnicodeRaw(AnsiString(buf));
}
