// Sysfs GPIO: the two supported sysfs layouts ("schemes"), the process-wide
// selection of one of them, and the file routines that export, configure,
// write and read one pin.
//
// Schemes:                LINUX                SUNXI
//   base directory        /sys/class/gpio/     /sys/class/gpio_sw/
//   export / unexport     export / unexport    export / unexport
//   direction file        direction            cfg
//   input / output text   in / out             0 / 1
//   value file            value                data
//   active-low file       active_low           (none: the program inverts)
//
// The scheme is selected once while the configuration is read, before any
// GPIO device exists; LINUX holds until then.
//
// The seam (a first-class option, used by tests and by boards with an unusual
// mount point) is TGPIOSysfs: the base directory to use instead of the
// scheme's, and the low-level write (a fake kernel that creates pin
// directories on export, or answers EBUSY). Every routine takes one; its
// default is the real sysfs. The GPIO device keeps the one it was created
// with, so nothing of it is process-wide. The scheme stays process-wide, as
// the configuration selects it for the whole program.
//
// Pin names and export numbers come from the configuration. A name that would
// leave the base directory (empty, ".", "..", or containing "/") and an export
// number that is not all decimal digits are refused with EGPIOError.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "foundation/nuv_types.h"

NUV_DECLARE_EXCEPTION(EGPIOError, Exception);

enum class TGPIOScheme : uint8_t { LINUX = 0, SUNXI = 1 };

struct TGPIOSetup_TypeConvert_Rec {
  const char16_t* Text;
  TGPIOScheme Scheme;
};
// "LINUX", "L", "SUNXI", "S".
extern const std::array<TGPIOSetup_TypeConvert_Rec, 4> GPIOSchemeAliases;
// Display names, indexed by the scheme.
extern const std::array<const char16_t*, 2> GPIOSchemeNames;
UnicodeString GPIO_SchemeName(TGPIOScheme scheme);

// Trimmed and upper-cased; the number 0 or 1 is the scheme, any other number
// fails; otherwise the alias table. Scheme untouched on failure.
bool GPIO_SchemeFromText(const UnicodeString& text, TGPIOScheme& scheme);

// Makes `scheme` the process-wide one (an unknown value selects LINUX).
void GPIO_SelectScheme(TGPIOScheme scheme);
TGPIOScheme GPIO_SelectedScheme();

struct TGPIOSchemeItems {
  AnsiString BaseDir;        // with a trailing "/"
  AnsiString ExportFile;     // in the base directory
  AnsiString UnexportFile;   // in the base directory
  AnsiString DirectionFile;  // in the pin directory
  AnsiString DirectionIn;
  AnsiString DirectionOut;
  AnsiString ValueFile;      // in the pin directory
  AnsiString ActiveLowFile;  // in the pin directory; empty when the scheme has none
  bool operator==(const TGPIOSchemeItems&) const = default;
};

// Writes `text` into the existing file `path` (no creation, truncated).
// Returns 0 or the error number; `atOpen` tells whether opening failed.
using TGPIOWriteFunction =
    std::function<int(const AnsiString& path, const AnsiString& text, bool& atOpen)>;
// The real write: open write-only without O_CREAT, truncate, write, close;
// errors of write() and of close() are both reported.
int GPIO_RealWrite(const AnsiString& path, const AnsiString& text, bool& atOpen) noexcept;

// Where the routines find the sysfs files and how they write them. Reads
// always go to the files themselves.
struct TGPIOSysfs {
  // Used instead of the selected scheme's base directory when not empty; a
  // trailing "/" is added when missing.
  AnsiString BaseDir;
  // Empty: GPIO_RealWrite.
  TGPIOWriteFunction Write;
};
// The real sysfs (both members empty).
const TGPIOSysfs& GPIO_RealSysfs() noexcept;

// The items of the selected scheme, with the base directory of `sysfs`.
TGPIOSchemeItems GPIO_Items(const TGPIOSysfs& sysfs = GPIO_RealSysfs());
// The scheme has an active-low file (LINUX): the kernel inverts.
bool GPIO_HasActiveLow();
// The scheme has none (SUNXI): the device inverts by exclusive-or itself.
bool GPIO_InvertsInSoftware();

// Base directory + pin name (the pin's directory). Raises EGPIOError for a
// name that would leave the base directory.
AnsiString GPIO_Path(const UnicodeString& name, const TGPIOSysfs& sysfs = GPIO_RealSysfs());
// The pin's directory exists.
bool GPIO_Exists(const UnicodeString& name, const TGPIOSysfs& sysfs = GPIO_RealSysfs());

// Writes `text` (nothing when empty) to the existing file; raises the file
// errors of the file utilities (open error, write error), which carry the
// error number.
void GPIO_WriteFile(const AnsiString& path, const AnsiString& text,
                    const TGPIOSysfs& sysfs = GPIO_RealSysfs());
// The first line of the file (without its line end); raises the file errors.
AnsiString GPIO_ReadFile(const AnsiString& path);

// Writes the pin number to the export file when `number` is not empty; an
// already exported pin (EBUSY) counts as success. Errors are raised with the
// prefix "GPIO_Export: ". `name` is not used.
void GPIO_Export(const UnicodeString& number, const UnicodeString& name,
                 const TGPIOSysfs& sysfs = GPIO_RealSysfs());
// The same with the unexport file and the prefix "GPIO_Unexport: ".
void GPIO_Unexport(const UnicodeString& number, const UnicodeString& name,
                   const TGPIOSysfs& sysfs = GPIO_RealSysfs());
void GPIO_SetDirection(const UnicodeString& name, bool input,
                       const TGPIOSysfs& sysfs = GPIO_RealSysfs());
void GPIO_SetActiveLow(const UnicodeString& name, bool on,
                       const TGPIOSysfs& sysfs = GPIO_RealSysfs());
void GPIO_SetValue(const UnicodeString& name, bool on, const TGPIOSysfs& sysfs = GPIO_RealSysfs());
// The first line of the value file, trimmed, equals "1".
bool GPIO_GetValue(const UnicodeString& name, const TGPIOSysfs& sysfs = GPIO_RealSysfs());
