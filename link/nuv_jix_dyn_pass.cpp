#include "link/nuv_jix_dyn_pass.h"

#include "link/nuv_idna.h"
#include "link/nuv_jix_tags.h"

namespace {

// The idle sleep; a request wakes it at once.
constexpr uint32_t kIdleSleepMs = 600000;

[[noreturn]] void RefuseField(const char16_t* field, const char16_t* why) {
  throw EJIXErrorInvalidRequestField(UnicodeString(u"Invalid ") + field + u": " + why);
}

// A value as it goes on the wire must neither end the line nor close its
// tagged field early (a plain "<" is harmless).
void CheckWireValue(const char16_t* field, const AnsiString& bytes) {
  if (bytes.find('\r') != AnsiString::npos || bytes.find('\n') != AnsiString::npos ||
      bytes.find("</") != AnsiString::npos) {
    RefuseField(field, u"a request field must not hold CR, LF or \"</\"");
  }
}

// One byte per character, as the service reads these fields; a character
// above U+00FF would silently turn into another one.
AnsiString Latin1Bytes(const char16_t* field, const UnicodeString& text) {
  for (char16_t ch : text) {
    if (ch > 0xFF) RefuseField(field, u"only characters up to U+00FF can be sent");
  }
  AnsiString bytes = UnicodeToAnsiRaw(text);
  CheckWireValue(field, bytes);
  return bytes;
}

AnsiString ConvertedField(TAnsiUnicodeConverter& converter, const char16_t* field,
                          const UnicodeString& text) {
  AnsiString bytes = converter.UnicodeToAnsi(text);
  CheckWireValue(field, bytes);
  return bytes;
}

bool IsPasswordByte(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

AnsiString BuildPasswordRequestLine(const UnicodeString& email, const UnicodeString& password,
                                    const UnicodeString& serverName) {
  const AnsiString ea = Latin1Bytes(u"EMail", email);
  const AnsiString pw = Latin1Bytes(u"Password", password);
  const AnsiString sr = HostNameToAscii(serverName);
  CheckWireValue(u"ServerName", sr);
  return "DP:" + MakeTag("EA", ea) + MakeTag("PW", pw) + MakeTag("Sr", sr);
}

AnsiString BuildRegistrationLine(TAnsiUnicodeConverter& converter,
                                 const TJIXRegistrationTexts& texts) {
  AnsiString line = "IG:";
  line += MakeTag("ON", ConvertedField(converter, u"OperatorText", texts.OperatorText));
  line += MakeTag("EA", ConvertedField(converter, u"EMail", texts.EMail));
  line += MakeTag("BC", ConvertedField(converter, u"BandChannelText", texts.BandChannelText));
  line += MakeTag("DS", ConvertedField(converter, u"Description", texts.Description));
  line += MakeTag("NN", ConvertedField(converter, u"Country", texts.Country));
  line += MakeTag("CT", ConvertedField(converter, u"CityText", texts.CityText));
  return line;
}

// ---------------------------------------------------------------------------

TJIXDynamicPassword::TJIXDynamicPassword(const TJIXConnectionMaker& maker,
                                         const TOnCreate& onCreate)
    : TJIXSideThread(maker.CreateConnection(false), "dyn password"), f_Maker(maker) {
  if (onCreate) onCreate(*this);
  Start();
}

TJIXDynamicPassword::~TJIXDynamicPassword() {
  f_CancelRequested.store(1, std::memory_order_release);
  StopAndWait();
}

TJIXDynamicPassword::TRequest TJIXDynamicPassword::Snapshot(uint32_t number) const {
  TRequest r;
  r.Number = number;
  r.ApplyDelay = ApplyDelay;
  r.EMail = EMail;
  r.OperatorText = OperatorText;
  r.BandChannelText = BandChannelText;
  r.Description = Description;
  r.Country = Country;
  r.CityText = CityText;
  r.Password = Password;
  r.ServerName = ServerName;
  r.CharsetName = CharsetName;
  r.ProxyMode = ProxyMode;
  r.Host = Host;
  r.Port = Port;
  return r;
}

// A request is refused only while another one runs that nobody has
// cancelled. After a Cancel the caller may ask again at once, while the
// cancelled request is still ending: refusing it then would leave the engine
// waiting for a password nobody fetches.
void TJIXDynamicPassword::RequestPassword(uint32_t number) {
  TRequest r = Snapshot(number);
  {
    std::lock_guard<std::mutex> lock(f_RequestLock);
    if (State() != JIX_DYNPASS_IDLE && f_CancelRequested.load(std::memory_order_acquire) == 0)
      throw EJIXErrorDynPassBusy(u"busy");
    f_PendingPassword = std::move(r);
    f_PasswordRequested.store(1, std::memory_order_release);
  }
  f_Connection->WakeUp();
}

void TJIXDynamicPassword::RequestRegistration(uint32_t number) {
  TRequest r = Snapshot(number);
  {
    std::lock_guard<std::mutex> lock(f_RequestLock);
    if (State() != JIX_DYNPASS_IDLE && f_CancelRequested.load(std::memory_order_acquire) == 0)
      throw EJIXErrorDynPassBusy(u"busy");
    f_PendingRegistration = std::move(r);
    f_RegistrationRequested.store(1, std::memory_order_release);
  }
  f_Connection->WakeUp();
}

void TJIXDynamicPassword::Cancel() {
  // The requests still pending are dropped here rather than by the thread,
  // and the cancel flag is raised only for a request that runs: so a cancel
  // ends only what was asked for before it, never a request made after it
  // (one the engine makes at once, say, while the cancelled request still
  // hands over its password); the engine would then wait for an answer that
  // never comes. The thread takes a request up under the same lock, so a
  // request it has just taken shows in State here.
  {
    std::lock_guard<std::mutex> lock(f_RequestLock);
    f_PasswordRequested.store(0, std::memory_order_release);
    f_RegistrationRequested.store(0, std::memory_order_release);
    if (State() != JIX_DYNPASS_IDLE) f_CancelRequested.store(1, std::memory_order_release);
  }
  f_Connection->WakeUp();
}

void TJIXDynamicPassword::Shutdown() {
  Terminate();
  f_CancelRequested.store(1, std::memory_order_release);
  f_Connection->Abort();
  f_Connection->WakeUp();
}

UnicodeString TJIXDynamicPassword::NewPassword() const {
  std::lock_guard<std::mutex> lock(f_ResultLock);
  return f_NewPassword;
}

bool TJIXDynamicPassword::StopRequested() const noexcept {
  return Terminated() || f_CancelRequested.load(std::memory_order_acquire) != 0;
}

void TJIXDynamicPassword::EndRequest() noexcept {
  f_State.store(JIX_DYNPASS_IDLE, std::memory_order_release);
  ResetBackoff();
}

void TJIXDynamicPassword::Execute() {
  BeginBody();
  while (!Terminated()) {
    CountPass();
    try {
      RunPass();
    } catch (const Exception& e) {
      FailedPass(e.Message());
    } catch (const std::exception& e) {
      FailedPass(nuv_detail::Utf8ToUtf16ForMessage(e.what()));
    }
  }
  CloseQuietly();
}

void TJIXDynamicPassword::FailedPass(const UnicodeString& text) {
  CloseQuietly();
  if (Terminated()) return;
  try {
    if (OnException) OnException(text);
  } catch (...) {
    // A failing handler must not end the thread.
  }
  // The request stays pending and runs again, but only after the back-off:
  // a service that fails at once must not be hammered.
  SleepBackoff([this] {
    return StopRequested() || f_PasswordRequested.load(std::memory_order_acquire) != 0 ||
           f_RegistrationRequested.load(std::memory_order_acquire) != 0;
  });
}

void TJIXDynamicPassword::TakeRequests() {
  std::lock_guard<std::mutex> lock(f_RequestLock);
  // Cancel has dropped the requests pending before it; what is pending now
  // came after it.
  if (f_CancelRequested.exchange(0, std::memory_order_acq_rel) != 0) EndRequest();
  if (f_RegistrationRequested.exchange(0, std::memory_order_acq_rel) != 0) {
    f_Active = f_PendingRegistration;
    f_State.store(JIX_DYNPASS_REGISTERING, std::memory_order_release);
  } else if (f_PasswordRequested.exchange(0, std::memory_order_acq_rel) != 0) {
    f_Active = f_PendingPassword;
    f_State.store(JIX_DYNPASS_REQUESTING, std::memory_order_release);
  } else {
    return;
  }
  f_RequestNumber.store(f_Active.Number, std::memory_order_release);
}

void TJIXDynamicPassword::RunPass() {
  TakeRequests();
  switch (State()) {
    case JIX_DYNPASS_IDLE:
      (void)SleepOnce(kIdleSleepMs);
      break;
    case JIX_DYNPASS_REQUESTING:
      ExchangePassword();
      break;
    case JIX_DYNPASS_REGISTERING:
      Register();
      break;
    default:
      EndRequest();
  }
}

void TJIXDynamicPassword::ReportError(const UnicodeString& reason, const AnsiString& answer) {
  if (OnError) OnError(reason, AnsiToUnicodeRaw(answer));
}

bool TJIXDynamicPassword::Exchange(const AnsiString& line, const std::function<void()>& sent,
                                   AnsiString& answer) {
  TJIXConnection& c = *f_Connection;
  try {
    c.SetHost(f_Active.Host);
    c.SetPort(f_Active.Port);
    ApplyConnectionParams(c, f_Maker, f_Active.ProxyMode);
    // A service that hangs up without an answer is a failure, whatever the
    // request.
    c.RaiseOnPeerClose = true;
    c.SetOnResolving(OnResolving);
    c.SetOnConnected(OnConnected);
    c.SetOnProxyResolving(OnProxyResolving);
    c.SetOnProxyConnected(OnProxyConnected);
    c.ClearWake();
    // A shutdown that came before the connect reset the connection's abort
    // flag must still stop the exchange.
    if (Terminated()) return false;
    c.Connect();
    if (Terminated()) {
      CloseQuietly();
      return false;
    }
  } catch (const EJIXErrorConnectionProxy& e) {
    CloseQuietly();
    const bool quiet = StopRequested();
    EndRequest();
    if (!quiet && OnProxyError) OnProxyError(e.ProxyKind, e.Message());
    return false;
  } catch (const Exception& e) {
    // Also the parameters the maker could not build: the request cannot be
    // made, and trying again would fail the same way.
    CloseQuietly();
    const bool quiet = StopRequested();
    EndRequest();
    if (!quiet && OnConnectError) OnConnectError(e.Message());
    return false;
  }
  try {
    if (sent) sent();
    const AnsiString wire = line + "\r\n";
    c.WriteBuffer(wire.data(), static_cast<int32_t>(wire.size()));
    c.Flush();
    c.ReadLine(answer, JIX_DYNPASS_MAX_ANSWER);
  } catch (...) {
    CloseQuietly();
    throw;
  }
  // Only Shutdown aborts: what the read returned then is no answer.
  const bool aborted = c.Aborted();
  CloseQuietly();
  if (aborted || Terminated()) return false;
  answer = TrimA(answer);
  return true;
}

void TJIXDynamicPassword::ExchangePassword() {
  {
    std::lock_guard<std::mutex> lock(f_ResultLock);
    f_NewPassword.clear();
  }
  AnsiString line;
  UnicodeString shown;
  try {
    line = BuildPasswordRequestLine(f_Active.EMail, f_Active.Password, f_Active.ServerName);
    shown = AnsiToUnicodeRaw(BuildPasswordRequestLine(f_Active.EMail, UnicodeString(), f_Active.ServerName));
  } catch (const Exception& e) {
    EndRequest();
    ReportError(e.Message(), AnsiString());
    return;
  }
  AnsiString answer;
  const auto sent = [&] {
    if (OnPasswordRequestSent) OnPasswordRequestSent(shown);
  };
  if (!Exchange(line, sent, answer)) return;
  ActOnPasswordAnswer(answer);
}

void TJIXDynamicPassword::ActOnPasswordAnswer(const AnsiString& answer) {
  if (answer.empty() || answer == "-") {
    EndRequest();
    ReportError(u"no answer", answer);
    return;
  }
  for (char c : answer) {
    if (!IsPasswordByte(c)) {
      EndRequest();
      ReportError(u"invalid answer", answer);
      return;
    }
  }
  if (answer == "A") {
    EndRequest();
    if (OnPasswordRefused) OnPasswordRefused(f_Active.Password);
    return;
  }
  if (f_Active.ApplyDelay > 0) {
    // A cancel ends the delay early and the password is still handed over;
    // a shutdown drops it.
    (void)SleepFor(static_cast<uint32_t>(f_Active.ApplyDelay), [this] { return StopRequested(); });
    if (Terminated()) return;
  }
  const UnicodeString password = AnsiToUnicodeRaw(answer);
  {
    std::lock_guard<std::mutex> lock(f_ResultLock);
    f_NewPassword = password;
  }
  EndRequest();
  if (OnNewPassword) OnNewPassword(password);
}

void TJIXDynamicPassword::Register() {
  // A fresh converter each time, so that a charset the converter refused
  // once is refused again rather than falling back silently.
  TAnsiUnicodeConverter converter;
  const TRequest& r = f_Active;
  const TJIXRegistrationTexts texts{r.OperatorText, r.EMail,   r.BandChannelText,
                                    r.Description,  r.Country, r.CityText};
  AnsiString line;
  UnicodeString shown;
  try {
    converter.SetCharset(r.CharsetName);
    line = BuildRegistrationLine(converter, texts);
    shown = converter.AnsiToUnicode(line);
  } catch (const Exception& e) {
    EndRequest();
    ReportError(e.Message(), AnsiString());
    return;
  }
  AnsiString answer;
  const auto sent = [&] {
    if (OnRegistrationSent) OnRegistrationSent(shown);
  };
  if (!Exchange(line, sent, answer)) return;
  ActOnRegistrationAnswer(answer);
}

void TJIXDynamicPassword::ActOnRegistrationAnswer(const AnsiString& answer) {
  EndRequest();
  if (answer == "OK") {
    if (OnRegistered) OnRegistered();
  } else if (answer == "NU") {
    ReportError(u"Callsign/User \"" + f_Active.OperatorText + u"\" already in use", answer);
  } else if (answer == "NOK") {
    ReportError(u"Wrong auth value(s) or user is online", answer);
  } else {
    ReportError(u"got unknown answer", answer);
  }
}
