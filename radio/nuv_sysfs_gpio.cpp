#include "radio/nuv_sysfs_gpio.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"

const std::array<TGPIOSetup_TypeConvert_Rec, 4> GPIOSchemeAliases = {{
    {u"LINUX", TGPIOScheme::LINUX},
    {u"L", TGPIOScheme::LINUX},
    {u"SUNXI", TGPIOScheme::SUNXI},
    {u"S", TGPIOScheme::SUNXI},
}};

const std::array<const char16_t*, 2> GPIOSchemeNames = {u"LINUX", u"SUNXI"};

namespace {

struct TSchemeColumn {
  const char* BaseDir;
  const char* DirectionFile;
  const char* DirectionIn;
  const char* DirectionOut;
  const char* ValueFile;
  const char* ActiveLowFile;
};

constexpr TSchemeColumn kSchemes[2] = {
    {"/sys/class/gpio/", "direction", "in", "out", "value", "active_low"},
    {"/sys/class/gpio_sw/", "cfg", "0", "1", "data", ""},
};

// The selection is written once at start-up and read by the devices
// afterwards; the lock keeps tests that switch schemes and seams clean.
std::mutex g_Lock;
std::atomic<uint8_t> g_Scheme{0};
AnsiString g_BaseOverride[2];
TGPIOWriteFunction g_Write;

size_t SchemeIndex(TGPIOScheme s) {
  return static_cast<uint8_t>(s) == 1 ? 1 : 0;
}

int CallWrite(const AnsiString& path, const AnsiString& text, bool& atOpen) {
  TGPIOWriteFunction fn;
  {
    std::lock_guard<std::mutex> lock(g_Lock);
    fn = g_Write;
  }
  if (fn) return fn(path, text, atOpen);
  return GPIO_RealWrite(path, text, atOpen);
}

// A pin name names one directory entry directly below the base directory.
AnsiString CheckedPinName(const UnicodeString& name) {
  const AnsiString n = UnicodeToSysCharset(name);
  if (n.empty() || n == "." || n == ".." || n.find('/') != AnsiString::npos ||
      n.find('\0') != AnsiString::npos) {
    throw EGPIOError(u"invalid GPIO pin name \"" + name + u"\"");
  }
  return n;
}

AnsiString PinFile(const UnicodeString& name, const AnsiString& file) {
  return GPIO_Path(name) + "/" + file;
}

void ExportWrite(const UnicodeString& number, const AnsiString& (*fileOf)(const TGPIOSchemeItems&),
                 const char16_t* prefix, bool busyIsSuccess) {
  if (number.empty()) return;
  try {
    for (const char16_t c : number) {
      if (c < u'0' || c > u'9') throw EGPIOError(u"invalid GPIO number \"" + number + u"\"");
    }
    const TGPIOSchemeItems items = GPIO_Items();
    const AnsiString path = items.BaseDir + fileOf(items);
    bool atOpen = false;
    const int code = CallWrite(path, UnicodeToAnsiRaw(number), atOpen);
    if (code == 0 || (busyIsSuccess && !atOpen && code == EBUSY)) return;
    if (atOpen) RaiseFileOpenError(code, path);
    RaiseFileWriteError(code, path);
  } catch (const EFileExceptionOpenError& e) {
    throw EFileExceptionOpenError(prefix + e.Message());
  } catch (const EFileException& e) {
    throw EFileException(prefix + e.Message());
  } catch (const EGPIOError& e) {
    throw EGPIOError(prefix + e.Message());
  }
}

const AnsiString& ExportFileOf(const TGPIOSchemeItems& i) {
  return i.ExportFile;
}
const AnsiString& UnexportFileOf(const TGPIOSchemeItems& i) {
  return i.UnexportFile;
}

}  // namespace

UnicodeString GPIO_SchemeName(TGPIOScheme scheme) {
  const auto i = static_cast<size_t>(scheme);
  return i < GPIOSchemeNames.size() ? UnicodeString(GPIOSchemeNames[i]) : UnicodeString();
}

bool GPIO_SchemeFromText(const UnicodeString& text, TGPIOScheme& scheme) {
  const UnicodeString t = UpperCaseU(TrimU(text));
  int32_t n = 0;
  if (TryStrToIntU(t, n)) {
    if (n != 0 && n != 1) return false;
    scheme = static_cast<TGPIOScheme>(n);
    return true;
  }
  for (const TGPIOSetup_TypeConvert_Rec& row : GPIOSchemeAliases) {
    if (t == row.Text) {
      scheme = row.Scheme;
      return true;
    }
  }
  return false;
}

void GPIO_SelectScheme(TGPIOScheme scheme) {
  g_Scheme.store(static_cast<uint8_t>(SchemeIndex(scheme)), std::memory_order_release);
}

TGPIOScheme GPIO_SelectedScheme() {
  return static_cast<TGPIOScheme>(g_Scheme.load(std::memory_order_acquire));
}

TGPIOSchemeItems GPIO_Items() {
  const size_t i = g_Scheme.load(std::memory_order_acquire) == 1 ? 1 : 0;
  const TSchemeColumn& c = kSchemes[i];
  TGPIOSchemeItems items;
  {
    std::lock_guard<std::mutex> lock(g_Lock);
    items.BaseDir = g_BaseOverride[i].empty() ? AnsiString(c.BaseDir) : g_BaseOverride[i];
  }
  items.ExportFile = "export";
  items.UnexportFile = "unexport";
  items.DirectionFile = c.DirectionFile;
  items.DirectionIn = c.DirectionIn;
  items.DirectionOut = c.DirectionOut;
  items.ValueFile = c.ValueFile;
  items.ActiveLowFile = c.ActiveLowFile;
  return items;
}

bool GPIO_HasActiveLow() {
  return GPIO_SelectedScheme() == TGPIOScheme::LINUX;
}
bool GPIO_InvertsInSoftware() {
  return !GPIO_HasActiveLow();
}

void GPIO_SetBaseDir(TGPIOScheme scheme, const AnsiString& dir) {
  std::lock_guard<std::mutex> lock(g_Lock);
  g_BaseOverride[SchemeIndex(scheme)] = dir.empty() ? AnsiString() : IncludeTrailingSlash(dir);
}

int GPIO_RealWrite(const AnsiString& path, const AnsiString& text, bool& atOpen) noexcept {
  atOpen = false;
  if (path.empty()) {
    atOpen = true;
    return ENOENT;
  }
  // Sysfs attributes exist or not: never create one, and start from empty.
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    atOpen = true;
    return errno;
  }
  int result = 0;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = errno;
      break;
    }
    if (n == 0) {
      result = EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Some drivers report a refused value only when the file is closed.
  if (::close(fd) != 0 && result == 0 && errno != EINTR) result = errno;
  return result;
}

void GPIO_SetWriteFunction(TGPIOWriteFunction fn) {
  std::lock_guard<std::mutex> lock(g_Lock);
  g_Write = std::move(fn);
}

AnsiString GPIO_Path(const UnicodeString& name) {
  return GPIO_Items().BaseDir + CheckedPinName(name);
}

bool GPIO_Exists(const UnicodeString& name) {
  return DirectoryExists(GPIO_Path(name));
}

void GPIO_WriteFile(const AnsiString& path, const AnsiString& text) {
  bool atOpen = false;
  const int code = CallWrite(path, text, atOpen);
  if (code == 0) return;
  if (atOpen) RaiseFileOpenError(code, path);
  RaiseFileWriteError(code, path);
}

AnsiString GPIO_ReadFile(const AnsiString& path) {
  TNuvTextFile file;
  OpenTextForRead(file, path);
  AnsiString line;
  const int code = [&]() {
    bool gotLine = false;
    return TryReadTextLine(file, line, gotLine);
  }();
  (void)TryCloseText(file);
  if (code != 0) RaiseFileReadError(code, path);
  return line;
}

void GPIO_Export(const UnicodeString& number, const UnicodeString& /*name*/) {
  ExportWrite(number, &ExportFileOf, u"GPIO_Export: ", true);
}

void GPIO_Unexport(const UnicodeString& number, const UnicodeString& /*name*/) {
  ExportWrite(number, &UnexportFileOf, u"GPIO_Unexport: ", false);
}

void GPIO_SetDirection(const UnicodeString& name, bool input) {
  const TGPIOSchemeItems items = GPIO_Items();
  GPIO_WriteFile(PinFile(name, items.DirectionFile),
                 input ? items.DirectionIn : items.DirectionOut);
}

void GPIO_SetActiveLow(const UnicodeString& name, bool on) {
  const TGPIOSchemeItems items = GPIO_Items();
  if (items.ActiveLowFile.empty()) return;  // the scheme inverts in software
  GPIO_WriteFile(PinFile(name, items.ActiveLowFile), on ? "1" : "0");
}

void GPIO_SetValue(const UnicodeString& name, bool on) {
  GPIO_WriteFile(PinFile(name, GPIO_Items().ValueFile), on ? "1" : "0");
}

bool GPIO_GetValue(const UnicodeString& name) {
  return TrimA(GPIO_ReadFile(PinFile(name, GPIO_Items().ValueFile))) == "1";
}
