/*
 * Drives a serial port's modem control lines as radio wires. AttachWire turns a wire name into a
 * table row, and that row number is the handle for later calls; the used and inverted flags share
 * the same index. SetWire and GetWire translate between logical values and modem bits through the
 * inverted flag. Bound outputs are put in their inactive state on open, on close and when bound to
 * an open port. f_Fd is -1 while no port is held.
 */
#include "radio/nuv_jix_ifc_com.h"

#include <cerrno>
#include <utility>

#include "foundation/nuv_ansi_unicode_converter.h"

// The row position is the handle, and Check passes JIX_COM_WIRE_CTS as one, so reordering rows
// must keep that constant in step.
const std::array<TJIXIfcWireCmdRec, JIX_COM_WIRE_COUNT> JIXComWireTable = {{
    {u"ST", JIX_TIOCM_ST, true, false},
    {u"SR", JIX_TIOCM_SR, true, false},
    {u"CTS", JIX_TIOCM_CTS, true, false},
    {u"DCD", JIX_TIOCM_CAR, true, false},
    {u"RING", JIX_TIOCM_RNG, true, false},
    {u"DSR", JIX_TIOCM_DSR, true, false},
    {u"LE", JIX_TIOCM_LE, false, true},
    {u"DTR", JIX_TIOCM_DTR, false, true},
    {u"RTS", JIX_TIOCM_RTS, false, true},
}};

namespace {
uint32_t WithBit(uint32_t bits, uint32_t bit, bool on) { return on ? (bits | bit) : (bits & ~bit); }
}  // namespace

TJIXRadioIfcCom::TJIXRadioIfcCom(UnicodeString deviceName, UnicodeString deviceKey,
                                 TSerialLineOps* ops)
    : TJIXRadioIfc(JIX_IFC_KIND_COM, u"COM", std::move(deviceName), std::move(deviceKey)),
      f_Ops(ops != nullptr ? *ops : RealSerialLineOps()) {}

TJIXRadioIfcCom::~TJIXRadioIfcCom() {
  // Covers only a device whose state is open. The call reaches this class's Close, since the
  // object is still a TJIXRadioIfcCom here.
  CloseOnDestroy();
  // A port left open by a failed state change is closed too.
  if (f_Fd != -1) (void)Close();
}

bool TJIXRadioIfcCom::Used(int32_t handle) const noexcept {
  return ValidHandle(handle) && f_Used[static_cast<size_t>(handle)];
}

// Tells whether a cleared modem bit would activate a bound output. AttachWire then turns hang-up
// on close off, because a hang-up clears the control lines.
bool TJIXRadioIfcCom::AnyInvertedOutput() const noexcept {
  for (size_t i = 0; i < JIXComWireTable.size(); ++i) {
    if (f_Used[i] && f_Inverted[i] && JIXComWireTable[i].Writable) return true;
  }
  return false;
}

int TJIXRadioIfcCom::DriveOutputsInactive() noexcept {
  bool anyOutput = false;
  for (size_t i = 0; i < JIXComWireTable.size(); ++i)
    anyOutput = anyOutput || (f_Used[i] && JIXComWireTable[i].Writable);
  // With no bound output the modem bits are neither read nor written, so a port used only for
  // inputs keeps its control lines as they are.
  if (!anyOutput || f_Fd == -1) return 0;
  uint32_t bits = 0;
  int code = f_Ops.TryGetModemBits(f_Fd, bits);
  if (code != 0) return code;
  for (size_t i = 0; i < JIXComWireTable.size(); ++i) {
    if (!f_Used[i] || !JIXComWireTable[i].Writable) continue;
    // Inactive is a clear bit, or a set bit for an INVERTED wire.
    bits = WithBit(bits, JIXComWireTable[i].Bit, f_Inverted[i]);
  }
  // All outputs change in one write based on the bits just read, so bits of unbound wires keep
  // their values.
  return f_Ops.TrySetModemBits(f_Fd, bits);
}

int TJIXRadioIfcCom::Open() {
  if (f_Fd != -1) (void)Close();
  const AnsiString path = UnicodeToSysCharset(DeviceName());
  int fd = -1;
  int code = f_Ops.TryOpenRaw(path, !AnyInvertedOutput(), fd);
  if (code != 0) return code;
  // Set before DriveOutputsInactive, which does nothing while f_Fd is -1.
  f_Fd = fd;
  code = DriveOutputsInactive();
  if (code != 0) {
    // A port whose outputs cannot be put in a known state is not usable.
    f_Ops.CloseLine(f_Fd);
    f_Fd = -1;
    return code;
  }
  return 0;
}

int TJIXRadioIfcCom::Close() {
  if (f_Fd == -1) return 0;
  (void)DriveOutputsInactive();
  // The outputs were released first, while the descriptor was still valid; an error there is
  // ignored so that the port is closed regardless.
  f_Ops.CloseLine(f_Fd);
  f_Fd = -1;
  return 0;
}

int TJIXRadioIfcCom::Check() {
  uint8_t value = 0;
  // Only the error code matters, the value is dropped. Reading the modem bits shows whether the
  // port still answers, and CTS need not be bound for that.
  return GetWire(JIX_COM_WIRE_CTS, 0, value);
}

TJIXIfcWires TJIXRadioIfcCom::GetDeviceWires() const {
  TJIXIfcWires wires;
  wires.reserve(JIXComWireTable.size());
  for (const TJIXIfcWireCmdRec& row : JIXComWireTable) {
    uint8_t access = 0;
    if (row.Readable) access |= JIX_IFC_ACCESS_READ;
    if (row.Writable) access |= JIX_IFC_ACCESS_WRITE;
    wires.push_back(TJIXIfcWireRecord{row.Name, access});
  }
  return wires;
}

TJIXIfcWires TJIXRadioIfcCom::GetConfigWires() const { return GetDeviceWires(); }

UnicodeString TJIXRadioIfcCom::ErrorText(int code) const {
  if (code == 0) return UnicodeString();
  return u"Serial port error [" + IntToStrU(code) + u"]: " + RadioIfcSysErrorText(code);
}

int TJIXRadioIfcCom::SetWire(int32_t handle, uint8_t value) {
  if (!ValidHandle(handle) || !JIXComWireTable[static_cast<size_t>(handle)].Writable)
    return EINVAL;
  if (f_Fd == -1) return EBADF;
  const size_t row = static_cast<size_t>(handle);
  // Any non-zero value counts as 1, and inversion flips it: 1 on an INVERTED RTS gives on = false
  // and clears the bit, 0 sets it.
  const bool on = (value != 0) != f_Inverted[row];
  uint32_t bits = 0;
  const int code = f_Ops.TryGetModemBits(f_Fd, bits);
  if (code != 0) return code;
  // The bits are read, changed in one place and written back, so driving RTS leaves DTR as it was.
  return f_Ops.TrySetModemBits(f_Fd, WithBit(bits, JIXComWireTable[row].Bit, on));
}

int TJIXRadioIfcCom::GetWire(int32_t handle, int32_t /*level*/, uint8_t& value) {
  if (!ValidHandle(handle) || !JIXComWireTable[static_cast<size_t>(handle)].Readable)
    return EINVAL;
  if (f_Fd == -1) return EBADF;
  const size_t row = static_cast<size_t>(handle);
  uint32_t bits = 0;
  const int code = f_Ops.TryGetModemBits(f_Fd, bits);
  if (code != 0) return code;
  const bool on = (bits & JIXComWireTable[row].Bit) != 0;
  // The same flip in the other direction: a clear bit on an INVERTED CTS reads as 1. On an error
  // above, value is left untouched.
  value = (on != f_Inverted[row]) ? 1 : 0;
  return 0;
}

bool TJIXRadioIfcCom::IsInverted(int32_t handle) const {
  return ValidHandle(handle) && f_Inverted[static_cast<size_t>(handle)];
}

TJIXRadioIfcDirection TJIXRadioIfcCom::Direction(int32_t handle) const {
  // An invalid handle is reported as an input.
  return ValidHandle(handle) && JIXComWireTable[static_cast<size_t>(handle)].Writable
             ? JIX_IFC_DIR_OUTPUT
             : JIX_IFC_DIR_INPUT;
}

UnicodeString TJIXRadioIfcCom::WireName(int32_t handle) const {
  return ValidHandle(handle) ? UnicodeString(JIXComWireTable[static_cast<size_t>(handle)].Name)
                             : UnicodeString();
}

int TJIXRadioIfcCom::AttachWire(TJIXRadioIfcDirection direction, const UnicodeString& name,
                                TJIXRadioIfcWireMode mode, const UnicodeString& /*extra1*/,
                                const UnicodeString& /*extra2*/, int32_t& handle) {
  // Names match regardless of case as long as the table holds capitals: "rts" finds row 8.
  const UnicodeString upper = UpperCaseU(name);
  size_t row = 0;
  while (row < JIXComWireTable.size() && upper != JIXComWireTable[row].Name) ++row;
  if (row == JIXComWireTable.size()) return JIX_WIRE_ERR_NOT_FOUND;
  if (f_Used[row]) return JIX_WIRE_ERR_ALREADY_USED;
  const TJIXIfcWireCmdRec& rec = JIXComWireTable[row];
  // Any direction other than output is treated as input, so CTS as an output and RTS as an input
  // are both refused.
  if ((direction == JIX_IFC_DIR_OUTPUT && !rec.Writable) ||
      (direction != JIX_IFC_DIR_OUTPUT && !rec.Readable))
    return JIX_WIRE_ERR_INVALID_ACCESS;
  // The flags change only after every check has passed, so a refused call leaves the row alone.
  // They must be set before the block below, which reads them through AnyInvertedOutput and
  // SetWire.
  f_Inverted[row] = (mode == JIX_IFC_MODE_INVERTED);
  f_Used[row] = true;
  handle = static_cast<int32_t>(row);
  // For an INVERTED RTS, hang-up is switched off and SetWire with 0 sets the bit. Errors of both
  // calls are ignored and the wire stays bound.
  if (f_Fd != -1 && rec.Writable) {
    // Bound on an open port: it starts inactive, and the hang-up on close
    // must not key it.
    (void)f_Ops.TrySetHangUpOnClose(f_Fd, !AnyInvertedOutput());
    (void)SetWire(handle, 0);
  }
  return JIX_WIRE_ERR_OK;
}
