/*
 * Keeps the life cycle of a radio device and the list of lines bound to it, while derived kinds do
 * the actual input and output. The state moves between closed, open and failed; OpenDevice,
 * CloseDevice and MarkFailed carry out those moves, and CheckDevice and IsUsable lead to them
 * through TryReopen. The caller passes in the time, which is compared with the last failure to
 * space out attempts. State is updated before an error is reported, because ReportError may throw.
 */
#include "radio/nuv_jix_ifc.h"

#include <algorithm>
#include <utility>

#include "radio/nuv_jix_ifc_line_base.h"

TJIXRadioIfc::TJIXRadioIfc(uint8_t kind, UnicodeString typeName, UnicodeString deviceName,
                           UnicodeString deviceKey)
    : f_Kind(kind),
      f_TypeName(std::move(typeName)),
      f_DeviceName(std::move(deviceName)),
      f_DeviceKey(std::move(deviceKey)) {}

TJIXRadioIfc::~TJIXRadioIfc() {
  // Lines hold a pointer to their device; a line that outlives its device
  // must not reach freed memory.
  std::vector<TJIXRadioIfcLineBase*> lines;
  // With f_Lines already empty, a RemoveLine call made from DeviceDestroyed finds nothing and
  // returns. It neither disturbs this loop nor reaches CloseDevice, whose Close is pure virtual by
  // now.
  lines.swap(f_Lines);
  for (TJIXRadioIfcLineBase* line : lines) line->DeviceDestroyed(this);
}

TJIXIfcWires TJIXRadioIfc::GetDeviceWires() const { return {}; }

TJIXIfcWires TJIXRadioIfc::GetConfigWires() const { return {}; }

void TJIXRadioIfc::OpenDevice(TTickMs now) {
  if (f_State == JIX_IFC_STATE_OPEN) return;
  const int code = Open();
  // Stored on success too, so a good open resets the last error to 0.
  f_LastOpenError = code;
  if (code == 0) {
    f_State = JIX_IFC_STATE_OPEN;
    return;
  }
  f_FailureTime = now;
  f_State = JIX_IFC_STATE_FAILED;
  ReportError(u"OPEN DEVICE: " + f_DeviceKey + u": " + ErrorText(code));
}

void TJIXRadioIfc::CloseDevice() {
  if (f_State == JIX_IFC_STATE_OPEN) (void)Close();
  f_State = JIX_IFC_STATE_CLOSED;
}

void TJIXRadioIfc::MarkFailed(TTickMs now) {
  (void)Close();
  f_FailureTime = now;
  f_State = JIX_IFC_STATE_FAILED;
}

void TJIXRadioIfc::CheckDevice(TTickMs now) {
  if (f_State == JIX_IFC_STATE_OPEN) {
    const int code = Check();
    if (code != 0) {
      const UnicodeString text = ErrorText(code);
      // Marked failed before the report: a report that raises must not leave
      // a broken device looking open.
      MarkFailed(now);
      ReportError(text);
    }
  }
  // Right after MarkFailed the elapsed time is 0, so a device that failed in this call waits out
  // the interval before it is tried again.
  if (f_State == JIX_IFC_STATE_FAILED) TryReopen(now);
}

void TJIXRadioIfc::TryReopen(TTickMs now) {
  switch (f_State) {
    case JIX_IFC_STATE_OPEN:
      return;
    case JIX_IFC_STATE_CLOSED:
      OpenDevice(now);
      return;
    default:
      break;
  }
  const TTickMs elapsed = now - f_FailureTime;
  if (elapsed < JIX_IFC_REOPEN_INTERVAL_MS) return;
  // A failed attempt sets f_FailureTime to now, so the next one waits a full interval again.
  OpenDevice(now);
  if (f_State != JIX_IFC_STATE_OPEN) return;
  DoLog(u"Device is successfully reopened: " + f_DeviceKey);
  // A copy: a line's change handler may bind or unbind lines.
  const std::vector<TJIXRadioIfcLineBase*> lines = f_Lines;
  for (TJIXRadioIfcLineBase* line : lines) {
    // An earlier handler may have unbound this line or even destroyed it; the pointer is only
    // compared until it is found in the live list.
    if (std::find(f_Lines.begin(), f_Lines.end(), line) != f_Lines.end()) line->RestoreOutput();
  }
}

bool TJIXRadioIfc::IsUsable(TTickMs now) {
  TryReopen(now);
  return f_State == JIX_IFC_STATE_OPEN;
}

void TJIXRadioIfc::AddLine(TJIXRadioIfcLineBase* line) {
  if (line == nullptr) return;
  if (std::find(f_Lines.begin(), f_Lines.end(), line) != f_Lines.end()) return;
  f_Lines.push_back(line);
}

void TJIXRadioIfc::RemoveLine(TJIXRadioIfcLineBase* line) {
  const auto it = std::find(f_Lines.begin(), f_Lines.end(), line);
  if (it == f_Lines.end()) return;
  f_Lines.erase(it);
  // Reached only when a line was really removed; an unknown line returns above and leaves the
  // device open.
  if (f_Lines.empty() && IsOpen()) CloseDevice();
}

void TJIXRadioIfc::ReportError(const UnicodeString& text) {
  if (OnError) {
    OnError(text);
    // With a handler set, control returns to the caller, which carries on after the report;
    // without one the exception ends the caller's work.
    return;
  }
  throw Exception(text);
}

void TJIXRadioIfc::DoLog(const UnicodeString& text) {
  if (OnLog) OnLog(text);
}

UnicodeString TJIXRadioIfc::WireErrorText(int code) {
  switch (code) {
    case JIX_WIRE_ERR_OK:
      return u"ok";
    case JIX_WIRE_ERR_NOT_IMPLEMENTED:
      return u"not implemented";
    case JIX_WIRE_ERR_NOT_FOUND:
      return u"wire not found on device";
    case JIX_WIRE_ERR_ALREADY_USED:
      return u"wire already used";
    case JIX_WIRE_ERR_INVALID_ACCESS:
      return u"invalid access to wire";
    default:
      throw Exception(u"unknown error code");
  }
}

// Must be called from the derived destructor, while its Close can still be reached. The state
// becomes closed even when Close throws.
void TJIXRadioIfc::CloseOnDestroy() noexcept {
  if (f_State != JIX_IFC_STATE_OPEN) return;
  try {
    (void)Close();
  } catch (...) {
  }
  f_State = JIX_IFC_STATE_CLOSED;
}
