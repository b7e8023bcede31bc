// The carrier detector: turns the raw carrier input (the COS wire, or the
// VOX threshold behind it) into a debounced carrier with on and off edges.
//
// One evaluation per capture status of the audio thread:
//
//   if (det.Admit(now, radioApplied, ignore))        // held reset otherwise
//     step = det.Check(ReadCos(level), now, radioApplied);
//
// or Evaluate(now, radioApplied, ignore, readCos), which does both. The
// detector does nothing itself: the step says which edge to raise and
// whether the capture is to go active (the first raw sign of a carrier, so
// that the audio from before the catch time stays in the capture ring) or
// back to the background (a carrier that dropped before it was caught).
//
// Timing (all ticks are 32-bit ms, intervals taken as now - start):
//   CatchTime  a raw carrier becomes the carrier after this long (0: at once)
//   LostTime   a raw drop ends the carrier after this long (0: at once)
//   Without the radio interface both are taken as 0.
//   Hold-off   after own audio the input is ignored and the detector kept
//              reset for a while, so that the radio's squelch tail does not
//              start a transmission: SettlingTimeIn after an own
//              transmission or a control sound, SettlingTime after local or
//              received playback. It only counts with the radio interface
//              enabled; without it a hold-off stays armed until it is.
//   Reject     with ResetOnReject, a carrier that stays on after the server
//              refused the request is caught anew: at once with ResetDelay
//              0 (the detector is reset, the catch time runs again), else
//              after ResetDelay.
//
// To reset the detector clears the raw and debounced carrier and both
// pending timers, without an edge. The engine's TX end reason is zeroed
// with every reset as well (it is not the detector's, so the caller does
// it: an evaluation that is not admitted was a reset).
//
// Manager thread only.
#pragma once

#include <cstdint>

#include "foundation/nuv_types.h"

// The detector's settings, clamped where the configuration is read.
struct TJIXCarrierSettings {
  int32_t CatchTime = 0;       // ms, 0..5000
  int32_t LostTime = 0;        // ms, 0..5000
  int32_t SettlingTimeIn = 1;  // ms, 1..10000: after an own transmission or a control sound
  int32_t SettlingTime = 1;    // ms, 1..10000: after local or received playback
  bool ResetOnReject = false;
  int32_t ResetDelay = 500;  // ms; taken as given (a negative one acts as 0 in the re-trigger)
  bool operator==(const TJIXCarrierSettings&) const = default;
};

// What the capture is to do after a check.
enum class TJIXCaptureRequest : uint8_t { NONE = 0, ACTIVE = 1, BACK = 2 };

// The outcome of one evaluation.
struct TJIXCarrierStep {
  bool Checked = false;     // false: held reset (input ignored or hold-off), COS not read
  bool CarrierOn = false;   // raise carrier on (and cancel a pending hour or informer start)
  bool CarrierOff = false;  // raise carrier off
  TJIXCaptureRequest Capture = TJIXCaptureRequest::NONE;
  bool operator==(const TJIXCarrierStep&) const = default;
};

class TJIXCarrierDetector {
 public:
  TJIXCarrierDetector() = default;
  explicit TJIXCarrierDetector(const TJIXCarrierSettings& settings) : f_Settings(settings) {}

  void SetSettings(const TJIXCarrierSettings& settings) noexcept { f_Settings = settings; }
  const TJIXCarrierSettings& Settings() const noexcept { return f_Settings; }

  // The gate before the input is read: with the input to be ignored (a state
  // that ignores the carrier, no capture running, a local sound owning the
  // output) or inside the hold-off, the detector is reset and false
  // returned; an expired hold-off is disarmed. True: read the COS and Check.
  bool Admit(TTickMs now, bool radioApplied, bool ignoreInput) noexcept;
  // One check of the raw input (false without the radio interface).
  TJIXCarrierStep Check(bool cos, TTickMs now, bool radioApplied) noexcept;
  // Admit and, when admitted, Check with readCos().
  template <class TReadCos>
  TJIXCarrierStep Evaluate(TTickMs now, bool radioApplied, bool ignoreInput, TReadCos&& readCos) {
    if (!Admit(now, radioApplied, ignoreInput)) return {};
    return Check(readCos(), now, radioApplied);
  }
  // The active capture the last Check asked for could not be started: the
  // catch it made is taken back. The raw carrier stays stored, so the next
  // check does not try again until the input changes.
  void WithdrawCatch() noexcept;

  void Reset() noexcept;
  // The capture device is lost: nothing is captured until it is back, so a
  // carrier that was on ends now (an off edge), as when it drops.
  TJIXCarrierStep CaptureLost(TTickMs now) noexcept;

  // The hold-off after own audio, from now.
  void HoldOffAfterOwnTx(TTickMs now) noexcept { Hold(f_Settings.SettlingTimeIn, now); }
  void HoldOffAfterPlayback(TTickMs now) noexcept { Hold(f_Settings.SettlingTime, now); }
  // An incoming transmission clears it.
  void ClearHoldOff() noexcept { f_HoldOff = 0; }

  // The server refused the request for the right to transmit.
  void TxRejected(TTickMs now) noexcept;

  // How long the courtesy sound still waits so that it comes at least
  // delayMs after the raw carrier dropped (0 with delay 0).
  uint32_t CourtesyWait(TTickMs now, int32_t delayMs) const noexcept;

  bool CarrierOn() const noexcept { return f_CarrierOn; }
  bool RawCos() const noexcept { return f_RawCos; }
  bool CatchPending() const noexcept { return f_CatchPending; }
  bool LostPending() const noexcept { return f_LostPending; }
  bool RejectPending() const noexcept { return f_RejectPending; }
  TTickMs CarrierOffTime() const noexcept { return f_CarrierOffTime; }

 private:
  void Hold(int32_t ms, TTickMs now) noexcept {
    f_HoldOff = ms;
    f_HoldStart = now;
  }
  void Caught(TJIXCarrierStep& step) noexcept;
  void Dropped(TJIXCarrierStep& step) noexcept;

  TJIXCarrierSettings f_Settings;
  bool f_RawCos = false;
  bool f_CarrierOn = false;
  bool f_CatchPending = false;
  TTickMs f_CatchStart = 0;
  bool f_LostPending = false;
  TTickMs f_LostStart = 0;
  TTickMs f_CarrierOffTime = 0;
  int32_t f_HoldOff = 0;
  TTickMs f_HoldStart = 0;
  bool f_RejectPending = false;
  TTickMs f_RejectTime = 0;
  // What a catch of the last Check overwrote (WithdrawCatch).
  struct TBeforeCatch {
    bool Valid = false;
    bool CarrierOn = false;
    bool CatchPending = false;
    TTickMs CatchStart = 0;
    bool RejectPending = false;
  } f_BeforeCatch;
};
