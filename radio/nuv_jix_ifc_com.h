// The COM radio interface: the modem-control lines of a serial port. Outputs
// (PTT, LIGHT, STATIC) drive LE, DTR or RTS; inputs (COS) read ST, SR, CTS,
// DCD, RING or DSR. Several logical wires may share one port, each on its own
// serial wire. No data is sent or received.
//
// No output is ever left active by this device: right after opening, every
// bound output is driven to its inactive level (the kernel raises DTR and RTS
// on open), and before closing they are set inactive again. HUPCL, which
// drops DTR and RTS on close and so would key an INVERTED output, is set only
// while no INVERTED output is bound.
//
// Codes returned by the device operations are system error numbers.
#pragma once

#include <array>
#include <cstdint>

#include "foundation/nuv_types.h"
#include "radio/nuv_jix_ifc.h"
#include "radio/nuv_serial_lines.h"

// One row of the serial wire table; the row index is the wire handle.
struct TJIXIfcWireCmdRec {
  const char16_t* Name;
  uint32_t Bit;    // TIOCM_* bit
  bool Readable;   // has a read routine
  bool Writable;   // has a write routine
};

constexpr int JIX_COM_WIRE_COUNT = 9;
// ST, SR, CTS, DCD, RING, DSR (read), LE, DTR, RTS (write).
extern const std::array<TJIXIfcWireCmdRec, JIX_COM_WIRE_COUNT> JIXComWireTable;
// Handle of the CTS row, which the health probe reads.
constexpr int32_t JIX_COM_WIRE_CTS = 2;

class TJIXRadioIfcCom final : public TJIXRadioIfc {
 public:
  // ops: the serial line operations to use (not owned); nullptr takes
  // RealSerialLineOps(). Does not touch the port.
  TJIXRadioIfcCom(UnicodeString deviceName, UnicodeString deviceKey,
                  TSerialLineOps* ops = nullptr);
  ~TJIXRadioIfcCom() override;

  // The port's descriptor, -1 while closed.
  int Fd() const noexcept { return f_Fd; }
  bool Used(int32_t handle) const noexcept;

  [[nodiscard]] int Open() override;
  [[nodiscard]] int Close() override;
  [[nodiscard]] int Check() override;
  TJIXIfcWires GetDeviceWires() const override;
  TJIXIfcWires GetConfigWires() const override;
  // "Serial port error [<code>]: <system message>"; empty for 0.
  UnicodeString ErrorText(int code) const override;
  [[nodiscard]] int SetWire(int32_t handle, uint8_t value) override;
  [[nodiscard]] int GetWire(int32_t handle, int32_t level, uint8_t& value) override;
  bool IsInverted(int32_t handle) const override;
  TJIXRadioIfcDirection Direction(int32_t handle) const override;
  UnicodeString WireName(int32_t handle) const override;
  [[nodiscard]] int AttachWire(TJIXRadioIfcDirection direction, const UnicodeString& name,
                               TJIXRadioIfcWireMode mode, const UnicodeString& extra1,
                               const UnicodeString& extra2, int32_t& handle) override;

 private:
  static bool ValidHandle(int32_t handle) noexcept {
    return handle >= 0 && handle < JIX_COM_WIRE_COUNT;
  }
  bool AnyInvertedOutput() const noexcept;
  // Sets every bound output to its inactive level in one read-modify-write.
  int DriveOutputsInactive() noexcept;

  TSerialLineOps& f_Ops;
  int f_Fd = -1;
  std::array<bool, JIX_COM_WIRE_COUNT> f_Inverted{};
  std::array<bool, JIX_COM_WIRE_COUNT> f_Used{};
};
