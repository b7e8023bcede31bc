// TJIXManager: the operations of the main thread: lifetime, the switches,
// the settings setters, the wires of the console's configuration check,
// the queries and pulls, the text messages and the account registration.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "audio/nuv_jix_paudio.h"
#include "audio/nuv_jix_sound_reader.h"
#include "audio/nuv_jix_sound_writer.h"
#include "engine/nuv_jix_executor.h"
#include "engine/nuv_jix_mngr.h"
#include "engine/nuv_jix_mngr_dtmf.h"
#include "engine/nuv_jix_mngr_link.h"
#include "engine/nuv_jix_mngr_radio.h"
#include "engine/nuv_jix_mngr_sounds.h"
#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_waiter2_socket.h"
#include "link/nuv_jix_checkmain.h"
#include "link/nuv_jix_clq.h"
#include "link/nuv_jix_conn_mk.h"
#include "link/nuv_jix_dyn_pass.h"
#include "link/nuv_jix_link_attr.h"
#include "link/nuv_jix_proto.h"
#include "settings/nuv_jix_cfg_tables.h"

// ---------------------------------------------------------------------------
// Lifetime

bool TJIXManager::IsAllThreadsStarted() const {
  // The audio part is optional, so a null f_Audio counts as started. The other parts are used
  // without a null check and must exist before this is called. One thread that is not up yet makes
  // the whole answer false.
  return (!f_Audio || f_Audio->Started()) && ManagerStarted() && f_Probe->BodyStarted() &&
         f_SoundReader->BodyStarted() && f_DynPass->BodyStarted() && f_Protocol->ProtoStarted() &&
         f_Executor->ExecuteStarted() && f_Recorder->ExecuteStarted();
}

// Polls instead of waiting on an event: up to 100 checks with a 20 ms sleep after each failed one,
// so about two seconds pass before the exception. When all threads are already up, the first check
// returns without sleeping.
void TJIXManager::WaitThreadsStarted() {
  for (int i = 0; i < 100; ++i) {
    if (IsAllThreadsStarted()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw Exception(u"Threads are not started in time");
}

// The terminate request is made before the signal, so that a thread woken by it already finds the
// request. In the other order it could wake, see nothing to do and go back to waiting. The waiter
// may be absent here, and the result of the signal is ignored.
void TJIXManager::TerminateAndWake() {
  Terminate();
  if (f_Waiter) (void)f_Waiter->TrySignal();
}

void TJIXManager::StopAndWait() {
  // A thread that was never started has nothing to wait for, and waiting on it is skipped. One
  // that has started and already finished is still waited for, but needs no terminate request.
  if (!Started() || Finished()) {
    if (Started()) WaitFor();
    return;
  }
  TerminateAndWake();
  WaitFor();
}

void TJIXManager::RequestLogReopen() { Post<MF_LOG_REOPEN>(); }
// Needs an existing waiter, unlike TerminateAndWake, which tests for one.
void TJIXManager::WakeUp() { f_Waiter->Signal(); }

// ---------------------------------------------------------------------------
// Switches

void TJIXManager::SetRadioEnabled(bool value) { Post<MF_RADIO_SWITCH>({value}); }
// Switches the radio at once on the calling thread, while SetRadioEnabled only posts a request.
// The radio part's own handler for the switch ends in the same Apply, so repeating a value already
// in force does nothing.
void TJIXManager::ApplyRadioEnabled(bool value) { f_Radio->Apply(value); }
void TJIXManager::SetConnectEnabled(bool value) { Post<MF_CONNECT_SWITCH>({value}); }
// Reports what has been applied, not what was last asked for. Just after SetRadioEnabled it can
// still give the old value, until the posted request has been served.
bool TJIXManager::RadioApplied() const { return f_Radio->RadioApplied(); }
bool TJIXManager::ConnectEnabled() const { return f_Link->ConnectEnabled(); }
bool TJIXManager::PttState() const { return f_Radio->PttState(); }
bool TJIXManager::LightState() const { return f_Radio->LightState(); }
int32_t TJIXManager::ReconnectCounter() const { return f_Link->ReconnectCounter(); }
uint8_t TJIXManager::TryIndex() const { return f_Link->TryIndex(); }
int32_t TJIXManager::NextHourSlot() const { return f_Sounds->NextHourSlot(); }
uint8_t TJIXManager::GetServerKind() const { return f_Link->GetServerKind(); }

// ---------------------------------------------------------------------------
// Settings

void TJIXManager::SetCtcssWakeTime(int32_t ms) {
  // The leading :: is needed in this and the similar setters. Without it the name would resolve to
  // the member function itself, which takes other arguments, and the call would not compile.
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
  // Stored as given, with no helper function in between, as are the network name, the PTT switch
  // and the DTMF time-out.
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
  // Both fields are changed inside one ChangeValues call, so they form one change of the settings
  // rather than two. Keep related fields together in this way, as SetPasswordService does with its
  // three.
  ChangeValues([&](TJIXEngineValues& v) {
    v.Carrier.ResetOnReject = enabled;
    v.Carrier.ResetDelay = delayMs;
  });
}
void TJIXManager::SetPasswordService(TJIXDynPassMode mode, const UnicodeString& address, int32_t port) {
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

TJIXEngineValues TJIXManager::Settings() const {
  // The lock is held until the returned copy has been made, so the caller gets a consistent set of
  // values. Changing that copy has no effect on the engine; use the setters for that.
  std::lock_guard<std::mutex> lock(f_Lock);
  return f_ValuesIn;
}

void TJIXManager::SetInternetParameters(const TJIXInternetParameters& rec) {
  // The same record feeds two places: the time-outs in the link settings here, and the connection
  // maker below. A new field in the record may have to be passed to both.
  ChangeValues([&](TJIXEngineValues& v) { SetInternetTimeouts(v.Link, rec); });
  // The connection maker keeps the proxy and the time-outs under its own lock.
  TJIXConnectionMaker& m = *f_Maker;
  m.SetProxyType(rec.ProxyType);
  m.SetProxyAddress(rec.ProxyAddress);
  m.SetProxyPort(rec.ProxyPort);
  m.SetProxyCharsetName(rec.ProxyCharsetName);
  m.SetProxyUser(rec.ProxyUser);
  m.SetProxyPassword(rec.ProxyPassword);
  // Both time-outs pass through a clamp before the maker sees them. The proxy type, address, port,
  // charset, user and password are handed over unchanged.
  m.SetProxyConnectTimeout(ClampProxyConnectTimeout(rec.ProxyConnectTimeout));
  m.SetConnectTimeout(ClampConnectTimeout(rec.ConnectTimeout));
  m.SetPreferIPv4(rec.PreferIPV4);
}

void TJIXManager::SetMeterMode(int32_t mode) {
  // Without an audio part the mode is dropped, and nothing here remembers it for later.
  if (f_Audio) f_Audio->SetMeterMode(mode);
}

void TJIXManager::SetLoginInfo(const TJIXLoginInfo& info) { f_LinkAttr->AssignLoginInfo(info); }

void TJIXManager::SetServer(const TJIXServer& server) {
  // The protocol changes the backup of the engine's copy when a login answer
  // names one; the owner's handler (the runner stores the new backup server)
  // runs on the main thread, from the loop, as every engine event.
  f_Link->SetServer(server, [this](const UnicodeString& mainAddress, const UnicodeString& backupAddress,
                                   int32_t mainPort, int32_t backupPort) {
    // The handler only packs the two addresses and ports into an event. It captures this, so the
    // manager has to outlive the link part's use of it.
    Post<MF_BACKUP_SERVER_CHANGED>({mainAddress, backupAddress, mainPort, backupPort});
  });
}

// Parses the text into a local table and hands it over in one move, so the DTMF part never
// receives a half-filled table. Words the parser rejects do not stop the build: they are collected
// and become warning lines, while the accepted commands take effect.
void TJIXManager::BuildDtmfTable(const UnicodeString& text) {
  TJIXCLIDtmfCommands table;
  std::vector<UnicodeString> dropped;
  BuildDtmfCommands(text, table, [&](const UnicodeString& w) { dropped.push_back(w); });
  f_Dtmf->SetCommands(std::move(table));
  for (const UnicodeString& w : dropped) f_WarningLines->PushString(u"DTMF: " + w);
  // Posted after the lines are queued, so that whoever handles the event finds them there. One
  // event covers the whole batch: three rejected words give three lines but a single event.
  if (!dropped.empty()) Post<MF_WARNING_LINES>();
}

void TJIXManager::SetDtmfCommands(const UnicodeString& text) {
  // The text is kept in the settings as typed, including words that the table build then drops.
  // Calling BuildDtmfTable directly changes the active table but leaves the stored text as it was.
  ChangeValues([&](TJIXEngineValues& v) { v.Dtmf.Commands = text; });
  BuildDtmfTable(text);
}

TJIXCLIDtmfCommands TJIXManager::DtmfCommands() const { return f_Dtmf->Commands(); }

// ---------------------------------------------------------------------------
// Wires (before the radio is enabled, or after the thread ended)

bool TJIXManager::OpenWire(uint8_t wire, const UnicodeString& spec, UnicodeString& errorText) {
  return f_Radio->OpenWire(wire, spec, errorText);
}
void TJIXManager::OpenStaticWires(const UnicodeString& specs, TJIXIfcErrorList& errors) {
  f_Radio->OpenStaticWires(specs, errors);
}
bool TJIXManager::IsWireAssigned(uint8_t wire) const { return f_Radio->IsWireAssigned(wire); }
void TJIXManager::CheckWireAssigned(uint8_t wire) const { f_Radio->CheckWireAssigned(wire); }
// Wire throws when the signal has no line with a device, so this and the getters below need an
// assigned wire. Ask IsWireAssigned first when that is not certain.
UnicodeString TJIXManager::GetWireDeviceName(uint8_t wire) const { return f_Radio->Wire(wire).GetDeviceName(); }
UnicodeString TJIXManager::GetWireLineName(uint8_t wire) const { return f_Radio->Wire(wire).GetWireName(); }
uint8_t TJIXManager::GetWireIfcType(uint8_t wire) const { return f_Radio->Wire(wire).GetDeviceKind(); }
// The mode is 1 for an inverted line and 0 for a normal one; GetStaticWireMode uses the same
// coding.
uint8_t TJIXManager::GetWireMode(uint8_t wire) const { return f_Radio->Wire(wire).IsInverted() ? 1 : 0; }
bool TJIXManager::IsWireDeviceOpen(uint8_t wire) const { return f_Radio->Wire(wire).IsDeviceOpen(); }
int32_t TJIXManager::GetStaticWireCount() const { return f_Radio->StaticWireCount(); }
UnicodeString TJIXManager::GetStaticWireDeviceName(int32_t i) const {
  return f_Radio->StaticWire(i).GetDeviceName();
}
UnicodeString TJIXManager::GetStaticWireLineName(int32_t i) const { return f_Radio->StaticWire(i).GetWireName(); }
uint8_t TJIXManager::GetStaticWireIfcType(int32_t i) const { return f_Radio->StaticWire(i).GetDeviceKind(); }
uint8_t TJIXManager::GetStaticWireMode(int32_t i) const {
  return f_Radio->StaticWire(i).IsInverted() ? 1 : 0;
}
bool TJIXManager::IsStaticWireDeviceOpen(int32_t i) const { return f_Radio->StaticWire(i).IsDeviceOpen(); }
void TJIXManager::FreeWires() { f_Radio->FreeWires(); }

// ---------------------------------------------------------------------------
// Queries

bool TJIXManager::PopLogLine(UnicodeString& s) { return f_LogLines && f_LogLines->PopString(s); }
// A line list that does not exist reads as an empty one: the result is false and s is left
// untouched. The log, error and recorded-file pulls follow the same rule.
bool TJIXManager::PopWarningLine(UnicodeString& s) { return f_WarningLines && f_WarningLines->PopString(s); }
bool TJIXManager::PopErrorLine(UnicodeString& s) { return f_ErrorLines && f_ErrorLines->PopString(s); }
bool TJIXManager::PopRecordedFileName(UnicodeString& s) {
  return f_RecordedFiles && f_RecordedFiles->PopString(s);
}
bool TJIXManager::PopSoundReaderLine(UnicodeString& s) { return f_SoundReader->PopStartedFile(s); }
// Ownership of the message passes to the caller.
std::unique_ptr<TJIXMessage> TJIXManager::PopReceivedMessage() { return f_Protocol->PopReceivedMessage(); }
bool TJIXManager::PopUnknownMarker(uint8_t& marker) { return f_Protocol->PopUnknownMarker(marker); }
TJIXClientsRef TJIXManager::GetClients() { return f_ClientLists->PopLatest(); }
// The shared pointer keeps the array alive for as long as the caller holds it, and the const
// element type stops the caller from changing data the protocol also uses. The same holds for the
// other lists returned this way.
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
  // Both counters are cleared first, so that a manager without audio reports zeros instead of
  // leaving the caller's variables unset.
  limit = 0;
  overflow = 0;
  if (f_Audio) f_Audio->TakeCounters(limit, overflow);
}

void TJIXManager::GetSoundFileName(UnicodeString& name, TJIXSoundKind kind) const {
  f_SoundReader->GetSoundFileName(name, kind);
}

// Shows a and b in thousandths, without their signs, and c and d as rates over the first. For
// a=2000, b=-500, c=30, d=10 the times are 2.0 and 0.5, and the text is "LP=15.0; WT=5.0;
// PT=2.000; ST=0.50".
UnicodeString TJIXManager::FormatStatistics(int32_t a, int32_t b, int32_t c, int32_t d) {
  const double t = std::fabs(a / 1000.0);
  // The value becomes a double before abs, because the absolute value of the smallest int32_t does
  // not fit in an int32_t.
  const double u = std::abs(static_cast<double>(b)) / 1000.0;
  char buf[160];
  // Guards the divisions by t below. As a is a whole number, only a=0 comes here: a=1 gives
  // exactly the 0.001 of the comparison and takes the other branch.
  if (t < 0.001) {
    std::snprintf(buf, sizeof buf, "LP=INFINITY; WT=INFINITY; PT=%0.3f; ST=%0.2f", t, u);
  } else {
    std::snprintf(buf, sizeof buf, "LP=%0.1f; WT=%0.1f; PT=%0.3f; ST=%0.2f", c / t, d / t, t, u);
  }
  return AnsiToUnicodeRaw(AnsiString(buf));
}

// ---------------------------------------------------------------------------
// Text messages and the account registration

void TJIXManager::SendText(const AnsiString& receiverId, const UnicodeString& text) {
  auto msg = std::make_unique<TJIXMessage>();
  msg->ReceiverId = receiverId;
  // An empty receiver makes the message public; with any id it is private.
  msg->IsPrivate = !receiverId.empty();
  msg->AddLine(text);
  PostMessage(std::move(msg));
}

void TJIXManager::PostMessage(std::unique_ptr<TJIXMessage> msg) {
  // A null message, or one posted while not logged in, is dropped silently and destroyed on
  // return. The caller gets no error, in contrast to a message that fails the check below, which
  // throws with the reason.
  if (!msg || !f_State.Has(MNGR_PERM_LOGGED_IN)) return;
  if (UnicodeString why; !CheckMessage(*msg, why)) throw Exception(why);
  f_Protocol->SendTextMessage(std::move(msg));
}

bool TJIXManager::CheckMessage(const TJIXMessage& msg, UnicodeString& error) const {
  // The same line the protocol will build: what fails here would fail there,
  // and there it would end a healthy connection.
  TAnsiUnicodeConverter converter;
  try {
    converter.SetCharset(AnsiToUnicodeRaw(f_LinkAttr->Converter.CharsetName()));
  } catch (const Exception&) {
    // Unknown charset: the protocol falls back to the plain conversion too.
  }
  AnsiString line;
  error.clear();
  // The built line is thrown away; only the result and the error text matter here. The server
  // features are part of the input, so the same message can pass on one server and fail on
  // another.
  return BuildTextMessageLine(msg, f_Protocol->ServerFeatures(), converter, line, error);
}

// A request served by the manager thread, which owns the dynamic-password
// thread's input fields; the account travels in the row's record.
void TJIXManager::RegisterAccount(const TJIXAccount& account) {
  {
    // The inner block releases the lock before the request is posted. The address is stored first,
    // so RegisteredEMail already returns it while the request is still waiting to be served.
    std::lock_guard<std::mutex> lock(f_Lock);
    f_RegisteredEMail = account.EMailAddress;
  }
  TEvRegistration e;
  // The event carries its own copy of the account, so the caller's object is not needed once this
  // method returns.
  CopyAccount(e.Account, account);
  Post<MF_REGISTRATION>(e);
}

UnicodeString TJIXManager::RegisteredEMail() const {
  std::lock_guard<std::mutex> lock(f_Lock);
  return f_RegisteredEMail;
}
