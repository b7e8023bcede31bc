// The engine's radio side: the wires (PTT, COS, LIGHT and the STATIC ones),
// their devices' upkeep on every pass, the radio switch, and the PTT and
// LIGHT outputs the other parts drive (TJIXRadioPort). PTT is driven on
// only with the PTT switch of the settings; LIGHT changes raise OnLight.
//
// The wires belong to the main thread until the radio is switched on (the
// console's configuration check opens them), and again after the manager
// thread has ended; in between to the manager thread.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "engine/nuv_jix_mngr_ports.h"
#include "engine/nuv_jix_mngr_state.h"
#include "radio/nuv_jix_ifc_line.h"
#include "radio/nuv_jix_ifc_pool.h"
#include "settings/nuv_jix_cli_types.h"

class TJIXMngrRadio final : public TJIXRadioPort {
 public:
  TJIXMngrRadio(TJIXMngrState& state, TJIXEventPort& events, TJIXRadioEnvironment env);
  ~TJIXMngrRadio() override;
  void Connect(TJIXSoundsCalls* sounds) noexcept { f_Sounds = sounds; }
  void SetPttEnabled(bool enabled) noexcept { f_PttEnabled.store(enabled, std::memory_order_release); }

  // ---- rows ----
  void On(const TEvRadioSwitch& e);
  // CheckDevice on every wire's device; with play status, capture status or
  // the idle tick (Refresh*) a second time, and the outputs re-applied.
  void DeviceUpkeep(bool play, bool capt, bool idle);

  // Switches the radio interface: opens (or reopens failed) devices and
  // drives the outputs, or drives them off and closes the devices.
  void Apply(bool value);

  // ---- TJIXRadioPort ----
  bool RadioApplied() const override { return f_RadioApplied.load(std::memory_order_acquire); }
  bool PttState() const override { return f_PttState.load(std::memory_order_acquire); }
  void SetPtt(bool on) override;
  void SetLight(bool on) override;
  bool ReadCos(int32_t level) override;
  bool LightState() const noexcept { return f_LightState.load(std::memory_order_acquire); }

  // ---- wires (main thread, while the manager thread does not use them) ----
  // Wire 0 PTT, 1 COS, 2 LIGHT.
  bool OpenWire(uint8_t wire, const UnicodeString& spec, UnicodeString& errorText);
  void OpenStaticWires(const UnicodeString& specs, TJIXIfcErrorList& errors);
  bool IsWireAssigned(uint8_t wire) const;
  // Raises 'signal "%s" not assigned' for a wire without a device.
  void CheckWireAssigned(uint8_t wire) const;
  // The wire after CheckWireAssigned.
  const TJIXRadioIfcLine& Wire(uint8_t wire) const;
  int32_t StaticWireCount() const { return static_cast<int32_t>(f_StaticWires.size()); }
  const TJIXRadioIfcLine& StaticWire(int32_t i) const { return *f_StaticWires.at(static_cast<size_t>(i)); }
  void FreeWires();

 private:
  TJIXRadioIfcLine* WireOf(uint8_t wire) const;
  void RadioError(const UnicodeString& text) { f_Events.ErrorLine(u"RADIO: " + text); }
  void RadioLog(const UnicodeString& text) { f_Events.LogLine(u"RADIO: " + text); }

  TJIXMngrState& f_State;
  TJIXEventPort& f_Events;
  TJIXSoundsCalls* f_Sounds = nullptr;
  std::unique_ptr<TJIXRadioIfcPool> f_Pool;
  std::unique_ptr<TJIXRadioIfcLine> f_WirePtt;
  std::unique_ptr<TJIXRadioIfcLine> f_WireCos;
  std::unique_ptr<TJIXRadioIfcLine> f_WireLight;
  std::vector<std::unique_ptr<TJIXRadioIfcLine>> f_StaticWires;
  std::atomic<bool> f_RadioApplied{false};
  std::atomic<bool> f_PttEnabled{true};
  std::atomic<bool> f_PttState{false};
  std::atomic<bool> f_LightState{false};
};
