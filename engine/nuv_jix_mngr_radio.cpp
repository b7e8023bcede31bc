/*
 * Drives the PTT, COS and light lines and a list of static wires, all attached through one device
 * pool. The wires are opened first; Apply then switches the whole set on or off, and its flag
 * gates SetPtt, SetLight, ReadCos and DeviceUpkeep. The PTT and light states are kept apart from
 * the lines, so they can change while the radio is off. On enabling, the line takes up the
 * remembered PTT state, while the light starts dark.
 */
#include "engine/nuv_jix_mngr_radio.h"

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

TJIXMngrRadio::TJIXMngrRadio(TJIXMngrState& state, TJIXEventPort& events, TJIXRadioEnvironment env)
    : f_State(state), f_Events(events), f_Pool(std::make_unique<TJIXRadioIfcPool>(std::move(env))) {}

TJIXMngrRadio::~TJIXMngrRadio() {
  // The lines were attached through the pool, so they are released before it.
  FreeWires();
  f_Pool.reset();
}

void TJIXMngrRadio::On(const TEvRadioSwitch& e) { Apply(e.Enabled); }

void TJIXMngrRadio::Apply(bool value) {
  if (value == RadioApplied()) return;
  const TTickMs now = f_State.Tick();
  // Outputs are driven to 0 before the devices are closed below, while the lines can still be
  // written. COS is an input and gets no value.
  if (!value) {
    for (auto& w : f_StaticWires) (void)w->SetValue(0, now);
    if (f_WirePtt) (void)f_WirePtt->SetValue(0, now);
    if (f_WireLight) (void)f_WireLight->SetValue(0, now);
  }
  auto apply = [&](TJIXRadioIfcLine* w) {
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
    // Static wires stay at 1 for as long as the radio is on.
    for (auto& w : f_StaticWires) (void)w->SetValue(1, now);
    if (f_WirePtt) (void)f_WirePtt->SetValue(f_PttEnabled && PttState() ? 1 : 0, now);
    if (f_WireLight) (void)f_WireLight->SetValue(0, now);
    f_LightState.store(false, std::memory_order_release);
  }
  // On enabling, the flag is set after the wires are ready, because DeviceUpkeep leaves them alone
  // until it sees it.
  f_RadioApplied.store(value, std::memory_order_release);
  if (f_Sounds) f_Sounds->MarkHourSlotStale();
}

void TJIXMngrRadio::SetPtt(bool on) {
  if (on == PttState()) return;
  // Stored even when the radio is off or PTT is disabled; the line itself goes to 1 only if both
  // allow it.
  f_PttState.store(on, std::memory_order_release);
  if (RadioApplied() && f_WirePtt) (void)f_WirePtt->SetValue(f_PttEnabled && on ? 1 : 0, f_State.Tick());
}

void TJIXMngrRadio::SetLight(bool on) {
  if (on == LightState()) return;
  f_LightState.store(on, std::memory_order_release);
  // Raised after the new state is stored, and also when the radio is off.
  f_Events.Raise(&TJIXManagerSlots::OnLight);
  if (RadioApplied() && f_WireLight) (void)f_WireLight->SetValue(on ? 1 : 0, f_State.Tick());
}

bool TJIXMngrRadio::ReadCos(int32_t level) {
  if (!RadioApplied() || !f_WireCos) return false;
  uint8_t v = 0;
  (void)f_WireCos->GetValue(level, v, f_State.Now());
  return v != 0;
}

void TJIXMngrRadio::DeviceUpkeep(bool play, bool capt, bool idle) {
  // The wires belong to the main thread until the radio is switched on.
  if (!RadioApplied()) return;
  const TTickMs now = f_State.Now();
  auto check = [now](TJIXRadioIfcLine* w) {
    if (w && w->Device()) w->Device()->CheckDevice(now);
  };
  auto all = [&] {
    for (auto& w : f_StaticWires) check(w.get());
    check(f_WirePtt.get());
    check(f_WireLight.get());
    check(f_WireCos.get());
  };
  all();
  // With no flag set the device checks are all that is done. Otherwise outputs are restored by
  // flag: play alone covers the static wires and PTT, but not the light.
  if (!play && !capt && !idle) return;
  all();
  for (auto& w : f_StaticWires) w->RestoreOutput();
  if ((play || idle) && f_WirePtt) f_WirePtt->RestoreOutput();
  if ((capt || idle) && f_WireLight) f_WireLight->RestoreOutput();
}

// ---------------------------------------------------------------------------
// Wires

TJIXRadioIfcLine* TJIXMngrRadio::WireOf(uint8_t wire) const {
  if (wire == JIX_WIRE_PTT) return f_WirePtt.get();
  if (wire == JIX_WIRE_COS) return f_WireCos.get();
  if (wire == JIX_WIRE_LIGHT) return f_WireLight.get();
  return nullptr;
}

bool TJIXMngrRadio::OpenWire(uint8_t wire, const UnicodeString& spec, UnicodeString& errorText) {
  std::unique_ptr<TJIXRadioIfcLine>* slot = nullptr;
  if (wire == JIX_WIRE_PTT) slot = &f_WirePtt;
  if (wire == JIX_WIRE_COS) slot = &f_WireCos;
  if (wire == JIX_WIRE_LIGHT) slot = &f_WireLight;
  if (slot == nullptr) throw Exception(u"invalid wire");
  errorText.clear();
  auto line = AttachRadioLine(
      wire, spec, *f_Pool, [this](const UnicodeString& t) { RadioLog(t); },
      [this](const UnicodeString& t) { RadioError(t); }, errorText);
  // A failed attach leaves the line already in the slot in place.
  if (!line) return false;
  line->OnChange = [](uint8_t, uint8_t) {};
  *slot = std::move(line);
  return true;
}

void TJIXMngrRadio::OpenStaticWires(const UnicodeString& specs, TJIXIfcErrorList& errors) {
  size_t start = 0;
  // For "a; ;b" the rounds start at 0, 2 and 4; the blank middle part is skipped, and start=6 ends
  // the loop.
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
          JIX_WIRE_STATIC, spec, *f_Pool, [this](const UnicodeString& t) { RadioLog(t); },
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
    // Each non-blank spec gets a record, and an empty ErrorText means success. Failed specs are
    // not in f_StaticWires, so with "a;b;c" and b failing, c sits at index 1.
    errors.push_back(std::move(rec));
  }
}

bool TJIXMngrRadio::IsWireAssigned(uint8_t wire) const {
  // WireOf knows only the three named signals, so JIX_WIRE_STATIC counts as unassigned here.
  const TJIXRadioIfcLine* w = WireOf(wire);
  return w != nullptr && w->HasDevice();
}

void TJIXMngrRadio::CheckWireAssigned(uint8_t wire) const {
  if (IsWireAssigned(wire)) return;
  throw Exception(u"signal \"" + UnicodeString(WireTitle(wire)) + u"\" not assigned");
}

const TJIXRadioIfcLine& TJIXMngrRadio::Wire(uint8_t wire) const {
  // Throws first, so the pointer below is never null.
  CheckWireAssigned(wire);
  return *WireOf(wire);
}

// Can be called repeatedly: an empty list and null pointers are left as they are.
void TJIXMngrRadio::FreeWires() {
  for (auto& w : f_StaticWires) {
    if (w) w->CloseDevice();
  }
  f_StaticWires.clear();
  f_WirePtt.reset();
  f_WireCos.reset();
  f_WireLight.reset();
}
