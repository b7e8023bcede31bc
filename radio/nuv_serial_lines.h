// The serial line operations the COM radio interface needs, behind one thin
// seam: open a port raw at 9600 baud, close it, and read and write its
// modem-control word (TIOCMGET / TIOCMSET bits). No data is ever sent.
//
// Two implementations:
//  - RealSerialLineOps(): the system calls (open, TCGETS/TCSETS, ioctl).
//  - TFakeSerialLineOps: named in-memory ports for tests and for running
//    without hardware. It behaves like a Linux serial port where that matters
//    to the radio: opening raises DTR and RTS, closing with hang-up-on-close
//    drops them, an unplugged port fails every request with EIO, and the
//    input bits (CTS, DCD, ...) are set from outside.
//
// Every operation returns 0 or a system error number and never throws.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "foundation/nuv_types.h"

// Linux modem-control bits (the values of TIOCM_*).
constexpr uint32_t JIX_TIOCM_LE = 0x001;
constexpr uint32_t JIX_TIOCM_DTR = 0x002;
constexpr uint32_t JIX_TIOCM_RTS = 0x004;
constexpr uint32_t JIX_TIOCM_ST = 0x008;
constexpr uint32_t JIX_TIOCM_SR = 0x010;
constexpr uint32_t JIX_TIOCM_CTS = 0x020;
constexpr uint32_t JIX_TIOCM_CAR = 0x040;
constexpr uint32_t JIX_TIOCM_RNG = 0x080;
constexpr uint32_t JIX_TIOCM_DSR = 0x100;

class TSerialLineOps {
 public:
  virtual ~TSerialLineOps() = default;

  // Opens `path` read-write, not as the controlling terminal, non-blocking
  // and close-on-exec; switches it to raw mode at 9600 baud with CLOCAL, and
  // with HUPCL only when `hangUpOnClose` is true. On failure nothing stays
  // open and fd is -1.
  [[nodiscard]] virtual int TryOpenRaw(const AnsiString& path, bool hangUpOnClose,
                                       int& fd) noexcept = 0;
  // Sets or clears HUPCL on an open port.
  [[nodiscard]] virtual int TrySetHangUpOnClose(int fd, bool hangUpOnClose) noexcept = 0;
  [[nodiscard]] virtual int TryGetModemBits(int fd, uint32_t& bits) noexcept = 0;
  [[nodiscard]] virtual int TrySetModemBits(int fd, uint32_t bits) noexcept = 0;
  virtual void CloseLine(int fd) noexcept = 0;
};

// The system-call implementation (one shared, stateless instance). A COM
// device gets its operations when it is created (through the radio
// environment of the device factory); nothing process-wide selects them.
TSerialLineOps& RealSerialLineOps() noexcept;

class TFakeSerialLineOps : public TSerialLineOps {
 public:
  // A port that exists (plugged in) with the given modem-control word.
  void AddPort(const AnsiString& path, uint32_t bits = 0);
  // Unplugs a port: opening fails with ENOENT, and every request on a
  // descriptor still open on it fails with EIO. Plugging it in again with
  // AddPort makes new opens work; old descriptors stay broken.
  void RemovePort(const AnsiString& path);
  // Makes the next opens of a port fail with `error` (0 clears).
  void SetOpenError(const AnsiString& path, int error);
  // Makes every TIOCMGET / TIOCMSET on the port fail with `error` (0 clears).
  void SetIoctlError(const AnsiString& path, int error);
  // Makes the next `count` TIOCMGET / TIOCMSET requests on the port fail with
  // `error` (a passing glitch).
  void FailNextRequests(const AnsiString& path, int count, int error);
  // Sets or clears bits of the port's word from outside (e.g. CTS).
  void SetBits(const AnsiString& path, uint32_t mask, bool on);

  // Current modem-control word of the port (0 for an unknown port).
  uint32_t Bits(const AnsiString& path) const;
  // Number of descriptors open on the port.
  int OpenCount(const AnsiString& path) const;
  // Total number of successful opens of the port.
  int OpenTotal(const AnsiString& path) const;
  // HUPCL as last set by an open or TrySetHangUpOnClose.
  bool HangUpOnClose(const AnsiString& path) const;
  // Number of TIOCMSET requests made on the port.
  int SetCount(const AnsiString& path) const;

  int TryOpenRaw(const AnsiString& path, bool hangUpOnClose, int& fd) noexcept override;
  int TrySetHangUpOnClose(int fd, bool hangUpOnClose) noexcept override;
  int TryGetModemBits(int fd, uint32_t& bits) noexcept override;
  int TrySetModemBits(int fd, uint32_t bits) noexcept override;
  void CloseLine(int fd) noexcept override;

 private:
  struct TPort {
    bool Present = true;
    uint32_t Bits = 0;
    int OpenError = 0;
    int IoctlError = 0;
    int FailCount = 0;
    int FailError = 0;
    int OpenCount = 0;
    int OpenTotal = 0;
    int SetCount = 0;
    bool HangUpOnClose = false;
    int Generation = 0;  // bumped on unplug, so old descriptors stay broken
  };
  struct TOpenLine {
    AnsiString Path;
    int Generation = 0;
  };
  // The port of an open descriptor, or nullptr with the error to return;
  // for a modem-control request also the injected error, if any.
  TPort* PortOf(int fd, bool modemRequest, int& error);
  // One field of a port, or the field's initial value for an unknown port.
  template <typename T>
  T PortField(const AnsiString& path, T TPort::*field) const;

  mutable std::mutex f_Lock;
  std::map<AnsiString, TPort> f_Ports;
  std::map<int, TOpenLine> f_Open;
  int f_NextFd = 1000;
};
