// TJIXManager: the public operations of the main thread that the other
// parts do not hold: the STATIC wires and the wire getters of the console's
// configuration check, the service sound files, the account registration
// and the text check that keeps an unsendable message off the link.
#include "engine/nuv_jix_mngr.h"
#include "foundation/nuv_ansi_unicode_converter.h"
#include "link/nuv_jix_message.h"
#include "settings/nuv_jix_cli_types.h"

namespace {

UnicodeString TrimSpaces(const UnicodeString& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == u' ' || s[a] == u'\t')) ++a;
  while (b > a && (s[b - 1] == u' ' || s[b - 1] == u'\t')) --b;
  return s.substr(a, b - a);
}

const char16_t* WireTitle(uint8_t wire) {
  switch (wire) {
    case JIX_WIRE_PTT:
      return u"PTT";
    case JIX_WIRE_COS:
      return u"COS";
    case JIX_WIRE_LIGHT:
      return u"LIGHT";
    default:
      return u"STATIC";
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Wires (before the radio is enabled, or after the thread ended)

void TJIXManager::OpenStaticWires(const UnicodeString& specs, TJIXIfcErrorList& errors) {
  size_t start = 0;
  while (start <= specs.size()) {
    size_t end = specs.find(u';', start);
    if (end == UnicodeString::npos) end = specs.size();
    const UnicodeString spec = TrimSpaces(specs.substr(start, end - start));
    start = end + 1;
    if (spec.empty()) continue;
    TJIXIfcErrorRec rec;
    rec.WireSpec = spec;
    std::unique_ptr<TJIXRadioIfcLine> line;
    try {
      line = AttachRadioLine(
          JIX_WIRE_STATIC, spec, *f_RadioPool, [this](const UnicodeString& t) { RadioLog(t); },
          [this](const UnicodeString& t) { RadioError(t); }, rec.ErrorText);
    } catch (const Exception& e) {
      // A spec that cannot be parsed is reported like one that cannot open.
      rec.ErrorText = e.Message();
    }
    if (line) {
      rec.ErrorText.clear();
      line->OnChange = [](uint8_t, uint8_t) {};
      f_StaticWires.push_back(std::move(line));
    } else if (rec.ErrorText.empty()) {
      rec.ErrorText = u"not attached";
    }
    errors.push_back(std::move(rec));
  }
}

namespace {

const TJIXRadioIfcLine* PickWire(uint8_t wire, const TJIXRadioIfcLine* ptt, const TJIXRadioIfcLine* cos,
                                 const TJIXRadioIfcLine* light) {
  if (wire == JIX_WIRE_PTT) return ptt;
  if (wire == JIX_WIRE_COS) return cos;
  if (wire == JIX_WIRE_LIGHT) return light;
  return nullptr;
}

}  // namespace

void TJIXManager::CheckWireAssigned(uint8_t wire) const {
  if (IsWireAssigned(wire)) return;
  throw Exception(u"signal \"" + UnicodeString(WireTitle(wire)) + u"\" not assigned");
}

UnicodeString TJIXManager::GetWireDeviceName(uint8_t wire) const {
  CheckWireAssigned(wire);
  return PickWire(wire, f_WirePtt.get(), f_WireCos.get(), f_WireLight.get())->GetDeviceName();
}

UnicodeString TJIXManager::GetWireLineName(uint8_t wire) const {
  CheckWireAssigned(wire);
  return PickWire(wire, f_WirePtt.get(), f_WireCos.get(), f_WireLight.get())->GetWireName();
}

uint8_t TJIXManager::GetWireIfcType(uint8_t wire) const {
  CheckWireAssigned(wire);
  return PickWire(wire, f_WirePtt.get(), f_WireCos.get(), f_WireLight.get())->GetDeviceKind();
}

uint8_t TJIXManager::GetWireMode(uint8_t wire) const {
  CheckWireAssigned(wire);
  return PickWire(wire, f_WirePtt.get(), f_WireCos.get(), f_WireLight.get())->IsInverted() ? 1 : 0;
}

bool TJIXManager::IsWireDeviceOpen(uint8_t wire) const {
  CheckWireAssigned(wire);
  return PickWire(wire, f_WirePtt.get(), f_WireCos.get(), f_WireLight.get())->IsDeviceOpen();
}

int32_t TJIXManager::GetStaticWireCount() const { return static_cast<int32_t>(f_StaticWires.size()); }

UnicodeString TJIXManager::GetStaticWireDeviceName(int32_t i) const {
  return f_StaticWires.at(static_cast<size_t>(i))->GetDeviceName();
}

UnicodeString TJIXManager::GetStaticWireLineName(int32_t i) const {
  return f_StaticWires.at(static_cast<size_t>(i))->GetWireName();
}

uint8_t TJIXManager::GetStaticWireIfcType(int32_t i) const {
  return f_StaticWires.at(static_cast<size_t>(i))->GetDeviceKind();
}

uint8_t TJIXManager::GetStaticWireMode(int32_t i) const {
  return f_StaticWires.at(static_cast<size_t>(i))->IsInverted() ? 1 : 0;
}

bool TJIXManager::IsStaticWireDeviceOpen(int32_t i) const {
  return f_StaticWires.at(static_cast<size_t>(i))->IsDeviceOpen();
}

// ---------------------------------------------------------------------------
// Queries

void TJIXManager::GetSoundFileName(UnicodeString& name, TJIXSoundKind kind) const {
  f_SoundReader->GetSoundFileName(name, kind);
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
  if (!BuildTextMessageLine(msg, f_Protocol->ServerFeatures(), converter, line, error)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Account registration: a request served by the manager thread, which owns
// the dynamic-password thread's input fields.

void TJIXManager::RegisterAccount(const TJIXAccount& account) {
  {
    std::lock_guard<std::mutex> lock(f_Lock);
    f_RegisteredEMail = account.EMailAddress;
    CopyAccount(f_RegisterAccount, account);
  }
  Post<MF_REGISTRATION>();
}

UnicodeString TJIXManager::RegisteredEMail() const {
  std::lock_guard<std::mutex> lock(f_Lock);
  return f_RegisteredEMail;
}

void TJIXManager::On(const TEvRegistration&) {
  TJIXAccount a;
  {
    std::lock_guard<std::mutex> lock(f_Lock);
    CopyAccount(a, f_RegisterAccount);
  }
  TJIXDynamicPassword& d = *f_DynPass;
  d.EMail = a.EMailAddress;
  d.OperatorText = GetCallsignOpname(a);
  d.BandChannelText = GetBandChannel(a);
  d.CityText = GetCityCityPart(a);
  d.Description = a.Description;
  d.Country = a.Country;
  d.CharsetName = a.CharsetName;
  d.Host = f_Settings.Service.ManagerAddress;
  d.Port = f_Settings.Service.ManagerPort;
  // A registration is no link attempt: it runs with the current one.
  d.RequestRegistration(f_LinkAttempt);
}
