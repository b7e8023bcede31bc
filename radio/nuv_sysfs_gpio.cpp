/*
 * Maps GPIO pin operations onto small text files under a sysfs base directory. A process-wide
 * atomic holds the selected scheme; GPIO_Items turns it into a set of file names and texts, and
 * the pin routines join these with a checked pin name. Writes go through CallWrite, which uses the
 * caller's replacement function or GPIO_RealWrite, and error numbers become exceptions one level
 * higher. The scheme must be selected before pins are used, because a single operation may load it
 * more than once.
 */
#include "radio/nuv_sysfs_gpio.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

// Rows are indexed by the numeric value of TGPIOScheme, so their order must match the enum and
// GPIOSchemeNames. An empty last column marks a scheme without an active-low file.
constexpr TSchemeColumn kSchemes[2] = {
    {"/sys/class/gpio/", "direction", "in", "out", "value", "active_low"},
    {"/sys/class/gpio_sw/", "cfg", "0", "1", "data", ""},
};

// The selection is written once at start-up and read by the devices
// afterwards.
std::atomic<uint8_t> g_Scheme{0};

const TGPIOSysfs g_RealSysfs;

// Maps 1 to row 1 and anything else to row 0, so that an unknown enum value cannot index past
// kSchemes.
size_t SchemeIndex(TGPIOScheme s) {
  return static_cast<uint8_t>(s) == 1 ? 1 : 0;
}

int CallWrite(const AnsiString& path, const AnsiString& text, bool& atOpen,
              const TGPIOSysfs& sysfs) {
  if (sysfs.Write) return sysfs.Write(path, text, atOpen);
  return GPIO_RealWrite(path, text, atOpen);
}

// A pin name names one directory entry directly below the base directory.
AnsiString CheckedPinName(const UnicodeString& name) {
  // The tests below look at the converted bytes, since those are what ends up in the path.
  const AnsiString n = UnicodeToSysCharset(name);
  // A NUL byte is refused because open() takes a C string and would stop there, addressing a
  // different file than the one named.
  if (n.empty() || n == "." || n == ".." || n.find('/') != AnsiString::npos ||
      n.find('\0') != AnsiString::npos) {
    throw EGPIOError(u"invalid GPIO pin name \"" + name + u"\"");
  }
  return n;
}

AnsiString PinFile(const UnicodeString& name, const AnsiString& file, const TGPIOSysfs& sysfs) {
  return GPIO_Path(name, sysfs) + "/" + file;
}

// Shared body of export and unexport; `fileOf` picks the target file. For number "17" under LINUX
// it writes "17" to /sys/class/gpio/export. The digit check sits inside the try block so that its
// error gets the prefix too.
void ExportWrite(const UnicodeString& number, const AnsiString& (*fileOf)(const TGPIOSchemeItems&),
                 const char16_t* prefix, bool busyIsSuccess, const TGPIOSysfs& sysfs) {
  if (number.empty()) return;
  try {
    for (const char16_t c : number) {
      if (c < u'0' || c > u'9') throw EGPIOError(u"invalid GPIO number \"" + number + u"\"");
    }
    const TGPIOSchemeItems items = GPIO_Items(sysfs);
    const AnsiString path = items.BaseDir + fileOf(items);
    bool atOpen = false;
    const int code = CallWrite(path, UnicodeToAnsiRaw(number), atOpen, sysfs);
    // EBUSY counts as success only when it came from the write; the same code from opening the
    // file is still an error.
    if (code == 0 || (busyIsSuccess && !atOpen && code == EBUSY)) return;
    if (atOpen) RaiseFileOpenError(code, path);
    RaiseFileWriteError(code, path);
  } catch (const EFileExceptionOpenError& e) {
    // Handlers are tried in order, so the open error stands before the general file error. Each
    // rethrow keeps the exception type and the error number, which callers may test.
    throw EFileExceptionOpenError(prefix + e.Message(), e.ErrorCode());
  } catch (const EFileException& e) {
    throw EFileException(prefix + e.Message(), e.ErrorCode());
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
  // A value beyond the table gives an empty string instead of an out-of-range read.
  return i < GPIOSchemeNames.size() ? UnicodeString(GPIOSchemeNames[i]) : UnicodeString();
}

bool GPIO_SchemeFromText(const UnicodeString& text, TGPIOScheme& scheme) {
  const UnicodeString t = UpperCaseU(TrimU(text));
  int32_t n = 0;
  // Numbers are settled before the alias table: "1" selects SUNXI, while "2" fails at once.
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

const TGPIOSysfs& GPIO_RealSysfs() noexcept { return g_RealSysfs; }

TGPIOSchemeItems GPIO_Items(const TGPIOSysfs& sysfs) {
  // Taken by value from one load, so the returned names and texts belong to one scheme even if the
  // selection changes later.
  const size_t i = g_Scheme.load(std::memory_order_acquire) == 1 ? 1 : 0;
  const TSchemeColumn& c = kSchemes[i];
  TGPIOSchemeItems items;
  items.BaseDir =
      sysfs.BaseDir.empty() ? AnsiString(c.BaseDir) : IncludeTrailingSlash(sysfs.BaseDir);
  items.ExportFile = "export";
  items.UnexportFile = "unexport";
  items.DirectionFile = c.DirectionFile;
  items.DirectionIn = c.DirectionIn;
  items.DirectionOut = c.DirectionOut;
  items.ValueFile = c.ValueFile;
  items.ActiveLowFile = c.ActiveLowFile;
  return items;
}

// Decided by the scheme, not by the table; a change to the ActiveLowFile column of kSchemes must
// be matched here.
bool GPIO_HasActiveLow() {
  return GPIO_SelectedScheme() == TGPIOScheme::LINUX;
}
bool GPIO_InvertsInSoftware() {
  return !GPIO_HasActiveLow();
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
  // Holds the first failure: an error from close() is taken over only when the writes succeeded.
  int result = 0;
  size_t done = 0;
  // A short write continues at the offset reached: if "out" is accepted for one byte, the next
  // call sends "ut". Empty text skips the loop, but the file has still been opened and truncated.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = errno;
      break;
    }
    // Without this exit, a write that accepts no bytes would repeat forever.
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

AnsiString GPIO_Path(const UnicodeString& name, const TGPIOSysfs& sysfs) {
  return GPIO_Items(sysfs).BaseDir + CheckedPinName(name);
}

// An invalid pin name raises EGPIOError here as well; it does not give false.
bool GPIO_Exists(const UnicodeString& name, const TGPIOSysfs& sysfs) {
  return DirectoryExists(GPIO_Path(name, sysfs));
}

void GPIO_WriteFile(const AnsiString& path, const AnsiString& text, const TGPIOSysfs& sysfs) {
  bool atOpen = false;
  const int code = CallWrite(path, text, atOpen, sysfs);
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
  // The read error is raised only after the file has been closed, so a failing read leaves no
  // descriptor open.
  if (code != 0) RaiseFileReadError(code, path);
  return line;
}

void GPIO_Export(const UnicodeString& number, const UnicodeString& /*name*/,
                 const TGPIOSysfs& sysfs) {
  ExportWrite(number, &ExportFileOf, u"GPIO_Export: ", true, sysfs);
}

void GPIO_Unexport(const UnicodeString& number, const UnicodeString& /*name*/,
                   const TGPIOSysfs& sysfs) {
  // Unlike export, EBUSY is reported as an error here.
  ExportWrite(number, &UnexportFileOf, u"GPIO_Unexport: ", false, sysfs);
}

void GPIO_SetDirection(const UnicodeString& name, bool input, const TGPIOSysfs& sysfs) {
  const TGPIOSchemeItems items = GPIO_Items(sysfs);
  GPIO_WriteFile(PinFile(name, items.DirectionFile, sysfs),
                 input ? items.DirectionIn : items.DirectionOut, sysfs);
}

void GPIO_SetActiveLow(const UnicodeString& name, bool on, const TGPIOSysfs& sysfs) {
  const TGPIOSchemeItems items = GPIO_Items(sysfs);
  // Returns before PinFile is called, so under such a scheme the pin name is not checked either.
  if (items.ActiveLowFile.empty()) return;  // the scheme inverts in software
  GPIO_WriteFile(PinFile(name, items.ActiveLowFile, sysfs), on ? "1" : "0", sysfs);
}

// Writes `on` unchanged; where GPIO_InvertsInSoftware() is true, the caller has to invert
// beforehand.
void GPIO_SetValue(const UnicodeString& name, bool on, const TGPIOSysfs& sysfs) {
  GPIO_WriteFile(PinFile(name, GPIO_Items(sysfs).ValueFile, sysfs), on ? "1" : "0", sysfs);
}

bool GPIO_GetValue(const UnicodeString& name, const TGPIOSysfs& sysfs) {
  // Trimming removes blanks around the digit; any text other than "1" reads as false.
  return TrimA(GPIO_ReadFile(PinFile(name, GPIO_Items(sysfs).ValueFile, sysfs))) == "1";
}
