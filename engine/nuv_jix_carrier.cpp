/*
 * Debounces a carrier input by comparing stored ticks with the caller's now; it has no timer of
 * its own. Admit has to pass before Check, which stores the raw level, starts or ends the catch
 * and lost waits and returns the resulting edges in a step. Check also saves the state that a new
 * catch overwrites, and WithdrawCatch can restore it until the next Check.
 */
#include "engine/nuv_jix_carrier.h"

#include <algorithm>

bool TJIXCarrierDetector::Admit(TTickMs now, bool radioApplied, bool ignoreInput) noexcept {
  if (ignoreInput) {
    Reset();
    return false;
  }
  if (radioApplied && f_HoldOff != 0) {
    // A hold-off of 300 armed at 1000 still refuses at 1299; at 1300 it is disarmed and the input
    // admitted.
    if (now - f_HoldStart < static_cast<TTickMs>(f_HoldOff)) {
      Reset();
      return false;
    }
    f_HoldOff = 0;
  }
  return true;
}

// Leaves the hold-off and f_CarrierOffTime alone. As f_RawCos becomes false, an input that is
// still on counts as a new rise in the next Check and runs the catch time again.
void TJIXCarrierDetector::Reset() noexcept {
  f_RejectPending = false;
  f_CarrierOn = false;
  f_RawCos = false;
  f_CatchPending = false;
  f_LostPending = false;
}

TJIXCarrierStep TJIXCarrierDetector::CaptureLost(TTickMs now) noexcept {
  TJIXCarrierStep step;
  f_RawCos = false;
  f_CatchPending = false;
  f_LostPending = false;
  f_RejectPending = false;
  // Without a carrier there is no edge, so a repeated call raises no second off.
  if (!f_CarrierOn) return step;
  f_CarrierOn = false;
  f_CarrierOffTime = now;
  step.CarrierOff = true;
  return step;
}

void TJIXCarrierDetector::Caught(TJIXCarrierStep& step) noexcept {
  f_CatchPending = false;
  f_RejectPending = false;
  f_CarrierOn = true;
  step.CarrierOn = true;
}

void TJIXCarrierDetector::Dropped(TJIXCarrierStep& step) noexcept {
  f_LostPending = false;
  f_RejectPending = false;
  f_CarrierOn = false;
  step.CarrierOff = true;
}

TJIXCarrierStep TJIXCarrierDetector::Check(bool cos, TTickMs now, bool radioApplied) noexcept {
  TJIXCarrierStep step;
  step.Checked = true;
  f_BeforeCatch.Valid = false;
  // A carrier that outlasted the refusal counts as a new one: checked before
  // the input, which is not looked at in this evaluation.
  if (f_CarrierOn && f_Settings.ResetOnReject && f_RejectPending &&
      now - f_RejectTime >= static_cast<TTickMs>(std::max(f_Settings.ResetDelay, 0))) {
    // f_RawCos is not updated on this path, so an input that changed meanwhile is still seen as a
    // change by the next Check.
    f_RejectPending = false;
    Caught(step);
    return step;
  }
  const bool changed = cos != f_RawCos;
  f_RawCos = cos;
  if (changed && !cos) {
    f_CatchPending = false;
    // Taken at the raw drop and not when LostTime ends, so CourtesyWait already counts the lost
    // time as waited.
    f_CarrierOffTime = now;
    if (!f_CarrierOn) {
      // The catch was still pending: the capture goes back.
      step.Capture = TJIXCaptureRequest::BACK;
    } else if (!radioApplied || f_Settings.LostTime == 0) {
      f_CarrierOn = false;
      f_RejectPending = false;
      step.CarrierOff = true;
    } else {
      f_LostStart = now;
      f_LostPending = true;
    }
  } else if (changed && cos) {
    // A return within LostTime cancels the drop without an edge: with LostTime 200, a drop at 1000
    // and a rise at 1150 leave the carrier on.
    f_LostPending = false;
    if (!f_CarrierOn) {
      step.Capture = TJIXCaptureRequest::ACTIVE;
      f_BeforeCatch = {true, f_CarrierOn, f_CatchPending, f_CatchStart, f_RejectPending};
      if (!radioApplied || f_Settings.CatchTime == 0) {
        Caught(step);
      } else {
        f_CatchStart = now;
        f_CatchPending = true;
      }
    }
  } else if (!cos) {
    if (f_CarrierOn && f_LostPending &&
        now - f_LostStart >= static_cast<TTickMs>(f_Settings.LostTime)) {
      Dropped(step);
    }
  } else if (!f_CarrierOn && f_CatchPending &&
             now - f_CatchStart >= static_cast<TTickMs>(f_Settings.CatchTime)) {
    Caught(step);
  }
  return step;
}

void TJIXCarrierDetector::WithdrawCatch() noexcept {
  if (!f_BeforeCatch.Valid) return;
  f_CarrierOn = f_BeforeCatch.CarrierOn;
  f_CatchPending = f_BeforeCatch.CatchPending;
  f_CatchStart = f_BeforeCatch.CatchStart;
  f_RejectPending = f_BeforeCatch.RejectPending;
  f_BeforeCatch.Valid = false;
}

void TJIXCarrierDetector::TxRejected(TTickMs now) noexcept {
  if (!f_Settings.ResetOnReject) return;
  if (f_Settings.ResetDelay == 0) {
    Reset();
  } else {
    f_RejectPending = true;
    f_RejectTime = now;
  }
}

uint32_t TJIXCarrierDetector::CourtesyWait(TTickMs now, int32_t delayMs) const noexcept {
  if (delayMs == 0) return 0;
  const TTickMs since = now - f_CarrierOffTime;
  if (since >= static_cast<TTickMs>(delayMs)) return 0;
  // With a drop at 1000 and a delay of 300, a call at 1100 gives 200. The test above keeps this
  // subtraction from going below zero.
  return static_cast<uint32_t>(delayMs) - since;
}
