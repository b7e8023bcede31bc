/*
 * Implements the modem-line operations twice, over system calls and over in-memory ports. The real
 * class keeps no state and returns errno from the call that failed. The fake keeps ports by path
 * and open descriptors by number, and its requests go from descriptor to port through PortOf. Both
 * maps are guarded by f_Lock, which the public methods take and PortOf expects to be held.
 */
#include "radio/nuv_serial_lines.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

class TRealSerialLineOps final : public TSerialLineOps {
 public:
  int TryOpenRaw(const AnsiString& path, bool hangUpOnClose, int& fd) noexcept override {
    fd = -1;
    // O_NONBLOCK keeps the open from waiting for a carrier signal, which may never come on a radio
    // cable.
    const int handle = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) return errno;
    termios tio{};
    if (::tcgetattr(handle, &tio) != 0) {
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(handle);
      return error;
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    // Makes the driver ignore the carrier line, so losing carrier does not hang up the port.
    tio.c_cflag |= CLOCAL;
    // Written both ways because tio starts from the port's current settings, which may already
    // contain HUPCL.
    if (hangUpOnClose)
      tio.c_cflag |= HUPCL;
    else
      tio.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    if (::tcsetattr(handle, TCSANOW, &tio) != 0) {
      const int error = errno;
      ::close(handle);
      return error;
    }
    // Set only after every step has worked, so a failed open leaves the caller with -1.
    fd = handle;
    return 0;
  }

  int TrySetHangUpOnClose(int fd, bool hangUpOnClose) noexcept override {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return errno;
    if (hangUpOnClose)
      tio.c_cflag |= HUPCL;
    else
      tio.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return errno;
    return 0;
  }

  int TryGetModemBits(int fd, uint32_t& bits) noexcept override {
    int word = 0;
    if (::ioctl(fd, TIOCMGET, &word) != 0) return errno;
    bits = static_cast<uint32_t>(word);
    return 0;
  }

  int TrySetModemBits(int fd, uint32_t bits) noexcept override {
    int word = static_cast<int>(bits);
    // TIOCMSET replaces the whole word, so a caller changing one line has to start from the bits
    // TryGetModemBits gave.
    if (::ioctl(fd, TIOCMSET, &word) != 0) return errno;
    return 0;
  }

  void CloseLine(int fd) noexcept override {
    if (fd >= 0) ::close(fd);
  }
};

// Bits pass to and from the kernel untranslated, so the build stops if the platform's values
// differ.
static_assert(JIX_TIOCM_LE == TIOCM_LE && JIX_TIOCM_DTR == TIOCM_DTR &&
              JIX_TIOCM_RTS == TIOCM_RTS && JIX_TIOCM_ST == TIOCM_ST &&
              JIX_TIOCM_SR == TIOCM_SR && JIX_TIOCM_CTS == TIOCM_CTS &&
              JIX_TIOCM_CAR == TIOCM_CAR && JIX_TIOCM_RNG == TIOCM_RNG &&
              JIX_TIOCM_DSR == TIOCM_DSR);

TRealSerialLineOps g_RealOps;

}  // namespace

TSerialLineOps& RealSerialLineOps() noexcept { return g_RealOps; }

// ---------------------------------------------------------------------------
// Fake ports.

void TFakeSerialLineOps::AddPort(const AnsiString& path, uint32_t bits) {
  std::lock_guard<std::mutex> guard(f_Lock);
  // Plugging in a known path reuses its entry: the generation, the counters and any injected
  // errors carry over.
  TPort& port = f_Ports[path];
  port.Present = true;
  port.Bits = bits;
}

void TFakeSerialLineOps::RemovePort(const AnsiString& path) {
  std::lock_guard<std::mutex> guard(f_Lock);
  const auto it = f_Ports.find(path);
  if (it == f_Ports.end()) return;
  it->second.Present = false;
  it->second.OpenCount = 0;
  // A descriptor opened at generation 0 no longer matches once this becomes 1, even after the port
  // is added again.
  it->second.Generation++;
}

void TFakeSerialLineOps::SetOpenError(const AnsiString& path, int error) {
  std::lock_guard<std::mutex> guard(f_Lock);
  // Indexing an unknown path creates a port that counts as present, here and in the setters below.
  f_Ports[path].OpenError = error;
}

void TFakeSerialLineOps::SetIoctlError(const AnsiString& path, int error) {
  std::lock_guard<std::mutex> guard(f_Lock);
  f_Ports[path].IoctlError = error;
}

void TFakeSerialLineOps::FailNextRequests(const AnsiString& path, int count, int error) {
  std::lock_guard<std::mutex> guard(f_Lock);
  TPort& port = f_Ports[path];
  port.FailCount = count;
  port.FailError = error;
}

void TFakeSerialLineOps::SetBits(const AnsiString& path, uint32_t mask, bool on) {
  std::lock_guard<std::mutex> guard(f_Lock);
  TPort& port = f_Ports[path];
  port.Bits = on ? (port.Bits | mask) : (port.Bits & ~mask);
}

// Copies one field under the lock, so the getters share a single lookup. For an unknown path the
// value comes from a default TPort.
template <typename T>
T TFakeSerialLineOps::PortField(const AnsiString& path, T TPort::*field) const {
  std::lock_guard<std::mutex> guard(f_Lock);
  const auto it = f_Ports.find(path);
  return it == f_Ports.end() ? TPort{}.*field : it->second.*field;
}

uint32_t TFakeSerialLineOps::Bits(const AnsiString& path) const {
  return PortField(path, &TPort::Bits);
}

int TFakeSerialLineOps::OpenCount(const AnsiString& path) const {
  return PortField(path, &TPort::OpenCount);
}

int TFakeSerialLineOps::OpenTotal(const AnsiString& path) const {
  return PortField(path, &TPort::OpenTotal);
}

bool TFakeSerialLineOps::HangUpOnClose(const AnsiString& path) const {
  return PortField(path, &TPort::HangUpOnClose);
}

int TFakeSerialLineOps::SetCount(const AnsiString& path) const {
  return PortField(path, &TPort::SetCount);
}

// Call with f_Lock held; the mutex is not recursive, so locking here would deadlock. An injected
// error comes back together with a valid pointer, so modem callers must test both results.
TFakeSerialLineOps::TPort* TFakeSerialLineOps::PortOf(int fd, bool modemRequest, int& error) {
  const auto line = f_Open.find(fd);
  if (line == f_Open.end()) {
    error = EBADF;
    return nullptr;
  }
  const auto it = f_Ports.find(line->second.Path);
  // The generation test catches a port that was unplugged and plugged in again since this
  // descriptor was opened.
  if (it == f_Ports.end() || !it->second.Present ||
      it->second.Generation != line->second.Generation) {
    error = EIO;
    return nullptr;
  }
  error = modemRequest ? it->second.IoctlError : 0;
  // A standing IoctlError comes first and does not use up FailCount. With a count of 2 and no
  // standing error, two requests fail and the third succeeds.
  if (modemRequest && error == 0 && it->second.FailCount > 0) {
    it->second.FailCount--;
    error = it->second.FailError;
  }
  return &it->second;
}

int TFakeSerialLineOps::TryOpenRaw(const AnsiString& path, bool hangUpOnClose,
                                   int& fd) noexcept {
  fd = -1;
  // Storing the open line allocates and may throw, which would end the program in a noexcept
  // method.
  try {
    std::lock_guard<std::mutex> guard(f_Lock);
    const auto it = f_Ports.find(path);
    if (it == f_Ports.end() || !it->second.Present) return ENOENT;
    TPort& port = it->second;
    if (port.OpenError != 0) return port.OpenError;
    // Like the kernel: the first open of a port raises DTR and RTS.
    if (port.OpenCount == 0) port.Bits |= JIX_TIOCM_DTR | JIX_TIOCM_RTS;
    port.OpenCount++;
    port.OpenTotal++;
    port.HangUpOnClose = hangUpOnClose;
    // Numbers rise and are not reused, so a closed descriptor gives EBADF and cannot reach a later
    // open.
    fd = f_NextFd++;
    f_Open[fd] = TOpenLine{path, port.Generation};
    return 0;
  } catch (...) {
    return ENOMEM;
  }
}

int TFakeSerialLineOps::TrySetHangUpOnClose(int fd, bool hangUpOnClose) noexcept {
  std::lock_guard<std::mutex> guard(f_Lock);
  int error = 0;
  // Not a modem request, so injected ioctl errors neither fail this call nor get used up by it.
  TPort* port = PortOf(fd, false, error);
  if (port == nullptr) return error;
  port->HangUpOnClose = hangUpOnClose;
  return 0;
}

int TFakeSerialLineOps::TryGetModemBits(int fd, uint32_t& bits) noexcept {
  std::lock_guard<std::mutex> guard(f_Lock);
  int error = 0;
  TPort* port = PortOf(fd, true, error);
  if (port == nullptr || error != 0) return error;
  bits = port->Bits;
  return 0;
}

int TFakeSerialLineOps::TrySetModemBits(int fd, uint32_t bits) noexcept {
  std::lock_guard<std::mutex> guard(f_Lock);
  int error = 0;
  TPort* port = PortOf(fd, true, error);
  if (port == nullptr || error != 0) return error;
  // Only the output bits follow the request; the inputs belong to the far end.
  constexpr uint32_t outputs = JIX_TIOCM_LE | JIX_TIOCM_DTR | JIX_TIOCM_RTS;
  // With the word at 0x026 (CTS, RTS, DTR), a request of 0x004 gives 0x020 | 0x004 = 0x024: DTR
  // drops and CTS stays.
  port->Bits = (port->Bits & ~outputs) | (bits & outputs);
  port->SetCount++;
  return 0;
}

void TFakeSerialLineOps::CloseLine(int fd) noexcept {
  std::lock_guard<std::mutex> guard(f_Lock);
  const auto line = f_Open.find(fd);
  if (line == f_Open.end()) return;
  const auto it = f_Ports.find(line->second.Path);
  // A descriptor from before an unplug must not lower the count, which by now may belong to newer
  // opens.
  if (it != f_Ports.end() && it->second.Generation == line->second.Generation) {
    TPort& port = it->second;
    if (port.OpenCount > 0) port.OpenCount--;
    // Like the kernel: the last close with HUPCL drops DTR and RTS.
    if (port.OpenCount == 0 && port.HangUpOnClose && port.Present)
      port.Bits &= ~(JIX_TIOCM_DTR | JIX_TIOCM_RTS);
  }
  // Stale lines are removed too, so closing the same descriptor twice does nothing the second
  // time.
  f_Open.erase(line);
}
