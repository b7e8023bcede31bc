/*
 * Simulates a sound system behind the TPortAudioBinding calls, without PortAudio or a card. The
 * script calls set up host APIs, devices, failures, holds and budgets; the binding calls consult
 * that state under the one lock, f_Lock, to decide what an open, start, read or write gives back.
 * Time is a simulated clock, f_NowMs, which moves on when streams move audio or the script
 * advances it, and wraps like a 32-bit millisecond counter. A thread that has to wait does so on
 * f_Changed, which gives up the lock, so a stream is looked up again afterwards. Devices need
 * their host API first, and a stream must be opened and started before it moves audio.
 */
#include "audio/nuv_portaudio_fake.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

// Info.name points into Name, so the two live in one heap object whose address stays the same when
// the vector of owners grows. Devices holds indexes into f_Devices.
struct TPortAudioFake::THostApi {
  AnsiString Name;
  PaHostApiInfo Info{};
  std::vector<PaDeviceIndex> Devices;
};

struct TPortAudioFake::TDevice {
  AnsiString Name;
  PaDeviceInfo Info{};
  // The rates an open accepts; when empty, any rate above 0 will do.
  std::vector<double> Rates;
  // While false, opens return OpenError, and reads and writes on streams already open return
  // StreamError.
  bool Present = true;
  PaError OpenError = paDeviceUnavailable;
  PaError StreamError = paUnanticipatedHostError;
};

struct TPortAudioFake::TStream {
  // An index into f_Devices and not the listed number, so a rebuilt table does not move an open
  // stream to another device.
  size_t Device = 0;
  bool Input = false;
  double Rate = 0;
  bool Started = false;
  uint64_t Frames = 0;  // moved since the start
  PaStreamInfo Info{};
  // Output buffer: its size, what it holds and when that was reckoned.
  double BufferFrames = 0;
  double Held = 0;
  double HeldAtMs = 0;
  // Input in bursts: their length and when the stream started.
  uint32_t BurstMs = 0;
  double StartMs = 0;
};

namespace {

// PortAudio's own texts, so that messages read as they do with a real card.
const char* ErrorTextOf(PaError code) {
  // Each result is a string literal, so a caller may keep the pointer.
  switch (code) {
    case paNoError: return "Success";
    case paNotInitialized: return "PortAudio not initialized";
    case paUnanticipatedHostError: return "Unanticipated host error";
    case paInvalidChannelCount: return "Invalid number of channels";
    case paInvalidSampleRate: return "Invalid sample rate";
    case paInvalidDevice: return "Invalid device";
    case paInvalidFlag: return "Invalid flag";
    case paSampleFormatNotSupported: return "Sample format not supported";
    case paBadIODeviceCombination: return "Illegal combination of I/O devices";
    case paInsufficientMemory: return "Insufficient memory";
    case paBufferTooBig: return "Buffer too big";
    case paBufferTooSmall: return "Buffer too small";
    case paNullCallback: return "No callback routine specified";
    case paBadStreamPtr: return "Invalid stream pointer";
    case paTimedOut: return "Wait timed out";
    case paInternalError: return "Internal PortAudio error";
    case paDeviceUnavailable: return "Device unavailable";
    case paIncompatibleHostApiSpecificStreamInfo: return "Incompatible host API specific stream info";
    case paStreamIsStopped: return "Stream is stopped";
    case paStreamIsNotStopped: return "Stream is not stopped";
    case paInputOverflowed: return "Input overflowed";
    case paOutputUnderflowed: return "Output underflowed";
    case paHostApiNotFound: return "Host API not found";
    case paInvalidHostApi: return "Invalid host API";
    case paCanNotReadFromACallbackStream: return "Can't read from a callback stream";
    case paCanNotWriteToACallbackStream: return "Can't write to a callback stream";
    case paCanNotReadFromAnOutputOnlyStream: return "Can't read from an output only stream";
    case paCanNotWriteToAnInputOnlyStream: return "Can't write to an input only stream";
    case paIncompatibleStreamHostApi: return "Incompatible stream host API";
    case paBadBufferPtr: return "Bad buffer pointer";
    default: return code > 0 ? "Invalid error code (value greater than zero)" : "Invalid error code";
  }
}

// Takes the first queued result, paNoError when none is queued.
PaError TakeResult(std::vector<PaError>& queue) {
  if (queue.empty()) return paNoError;
  const PaError r = queue.front();
  queue.erase(queue.begin());
  return r;
}

// Starts near the wrap of the 32-bit clock, so that anything timing itself
// with it crosses the wrap early.
constexpr double kClockStartMs = 4294967296.0 - 30000.0;

}  // namespace

// The first tick is 4294937296; after 30 seconds of simulated time the clock passes through 0.
TPortAudioFake::TPortAudioFake() : f_NowMs(kClockStartMs) {}

// Defined here, where the nested types are complete, because the owning pointers need that to
// delete them.
TPortAudioFake::~TPortAudioFake() = default;

// ---------------------------------------------------------------------------
// Script.

PaHostApiIndex TPortAudioFake::AddHostApi(const AnsiString& name, PaHostApiTypeId type) {
  std::lock_guard<std::mutex> lock(f_Lock);
  auto api = std::make_unique<THostApi>();
  api->Name = name;
  api->Info.structVersion = 1;
  api->Info.type = type;
  api->Info.deviceCount = 0;
  api->Info.defaultInputDevice = paNoDevice;
  api->Info.defaultOutputDevice = paNoDevice;
  f_HostApis.push_back(std::move(api));
  THostApi& a = *f_HostApis.back();
  // The pointer is taken only once the string is in its final place.
  a.Info.name = a.Name.c_str();
  // In live mode an addition shows at once; otherwise it waits for the next successful Initialize.
  if (!f_TableAtInitialize) RebuildTable();
  return static_cast<PaHostApiIndex>(f_HostApis.size() - 1);
}

PaDeviceIndex TPortAudioFake::AddDevice(PaHostApiIndex hostApi, const AnsiString& name,
                                        int maxInputChannels, int maxOutputChannels) {
  std::lock_guard<std::mutex> lock(f_Lock);
  // An unknown host API adds nothing and gives paNoDevice.
  if (hostApi < 0 || static_cast<size_t>(hostApi) >= f_HostApis.size()) return paNoDevice;
  auto dev = std::make_unique<TDevice>();
  dev->Name = name;
  PaDeviceInfo& i = dev->Info;
  i.structVersion = 2;
  i.hostApi = hostApi;
  i.maxInputChannels = maxInputChannels;
  i.maxOutputChannels = maxOutputChannels;
  i.defaultLowInputLatency = 0.010;
  i.defaultLowOutputLatency = 0.010;
  i.defaultHighInputLatency = 0.050;
  i.defaultHighOutputLatency = 0.050;
  i.defaultSampleRate = 44100.0;
  f_Devices.push_back(std::move(dev));
  TDevice& d = *f_Devices.back();
  d.Info.name = d.Name.c_str();
  const auto index = static_cast<PaDeviceIndex>(f_Devices.size() - 1);
  THostApi& api = *f_HostApis[static_cast<size_t>(hostApi)];
  api.Devices.push_back(index);
  api.Info.deviceCount = static_cast<int>(api.Devices.size());
  if (!f_TableAtInitialize) RebuildTable();
  // This is the index the script calls take. The binding calls take the listed number, which can
  // differ when the table is built at Initialize.
  return index;
}

// Builds what the program sees from what the script has set up. The caller holds f_Lock. With
// f_TableAtInitialize, absent devices are left out and the rest are numbered without gaps, API by
// API: of devices 0, 1 and 2 with 1 lost, device 2 is listed as number 1. In live mode absent
// devices stay listed, and only opening them fails.
void TPortAudioFake::RebuildTable() {
  f_ListedApis.clear();
  f_ListedApiDevices.clear();
  f_Listed.clear();
  for (const auto& api : f_HostApis) {
    PaHostApiInfo info = api->Info;
    std::vector<PaDeviceIndex> listed;
    for (PaDeviceIndex d : api->Devices) {
      const TDevice& dev = *f_Devices[static_cast<size_t>(d)];
      if (f_TableAtInitialize && !dev.Present) continue;
      // Live, a device keeps the number AddDevice gave it.
      const size_t number = f_TableAtInitialize ? f_Listed.size() : static_cast<size_t>(d);
      // Device numbers need not rise from one API to the next, so the table may have to grow past
      // entries not yet filled. SIZE_MAX marks those, and ListedDevice gives null for them.
      if (f_Listed.size() <= number) f_Listed.resize(number + 1, SIZE_MAX);
      f_Listed[number] = static_cast<size_t>(d);
      listed.push_back(static_cast<PaDeviceIndex>(number));
    }
    // The copied record gets the count of listed devices, which is lower than that of api->Devices
    // when absent ones were left out.
    info.deviceCount = static_cast<int>(listed.size());
    f_ListedApis.push_back(info);
    f_ListedApiDevices.push_back(std::move(listed));
  }
}

// Turns a listed number into the device behind it, or null when out of range. The caller holds
// f_Lock.
TPortAudioFake::TDevice* TPortAudioFake::ListedDevice(PaDeviceIndex device) const {
  if (device < 0 || static_cast<size_t>(device) >= f_Listed.size()) return nullptr;
  const size_t d = f_Listed[static_cast<size_t>(device)];
  return d < f_Devices.size() ? f_Devices[d].get() : nullptr;
}

void TPortAudioFake::SetDeviceTableAtInitialize(bool on) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_TableAtInitialize = on;
  // Switching on leaves the current table in place until Initialize or Terminate; switching off
  // makes all devices visible at once.
  if (!on) RebuildTable();
}

// Takes the index from AddDevice and ignores an unknown one. The table is not rebuilt, so the
// program still sees the device and learns of the loss from the errors of its calls.
void TPortAudioFake::LoseDevice(PaDeviceIndex device, PaError openError, PaError streamError) {
  std::lock_guard<std::mutex> lock(f_Lock);
  if (device < 0 || static_cast<size_t>(device) >= f_Devices.size()) return;
  TDevice& d = *f_Devices[static_cast<size_t>(device)];
  d.Present = false;
  d.OpenError = openError;
  d.StreamError = streamError;
  f_Changed.notify_all();
}

// A device left out of a table built at Initialize stays unlisted until the next successful
// Initialize.
void TPortAudioFake::RegainDevice(PaDeviceIndex device) {
  std::lock_guard<std::mutex> lock(f_Lock);
  if (device < 0 || static_cast<size_t>(device) >= f_Devices.size()) return;
  f_Devices[static_cast<size_t>(device)]->Present = true;
}

void TPortAudioFake::LoseAllDevices(PaError openError, PaError streamError) {
  std::lock_guard<std::mutex> lock(f_Lock);
  for (auto& d : f_Devices) {
    d->Present = false;
    d->OpenError = openError;
    d->StreamError = streamError;
  }
  f_Changed.notify_all();
}

void TPortAudioFake::RegainAllDevices() {
  std::lock_guard<std::mutex> lock(f_Lock);
  for (auto& d : f_Devices) d->Present = true;
}

// Changes the device's own record, to which GetDeviceInfo hands out pointers, so a holder of such
// a pointer sees the new values too.
void TPortAudioFake::SetDeviceLatency(PaDeviceIndex device, PaTime lowInput, PaTime highOutput) {
  std::lock_guard<std::mutex> lock(f_Lock);
  if (device < 0 || static_cast<size_t>(device) >= f_Devices.size()) return;
  f_Devices[static_cast<size_t>(device)]->Info.defaultLowInputLatency = lowInput;
  f_Devices[static_cast<size_t>(device)]->Info.defaultHighOutputLatency = highOutput;
}

void TPortAudioFake::SetDeviceRates(PaDeviceIndex device, std::vector<double> rates) {
  std::lock_guard<std::mutex> lock(f_Lock);
  if (device < 0 || static_cast<size_t>(device) >= f_Devices.size()) return;
  f_Devices[static_cast<size_t>(device)]->Rates = std::move(rates);
}

PaDeviceIndex TPortAudioFake::AddAlsaCard(const AnsiString& name) {
  // The lock is not taken here: the three calls each take it themselves, and std::mutex cannot be
  // locked twice by one thread.
  PaHostApiIndex api = HostApiTypeIdToHostApiIndex(paALSA);
  if (api < 0) api = AddHostApi("ALSA", paALSA);
  return AddDevice(api, name, 1, 1);
}

void TPortAudioFake::SetInitializeResult(PaError code) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_InitializeResult = code;
}

void TPortAudioFake::SetInitializeNoise(const AnsiString& text) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_InitializeNoise = text;
}

// A positive count fails that many opens and then lets them through, 0 ends the failing, and a
// negative count fails every open until the next call.
void TPortAudioFake::FailOpen(PaError code, int times) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_OpenError = code;
  f_OpenErrorTimes = times;
}

void TPortAudioFake::SetHostError(PaHostApiTypeId type, long code, const AnsiString& text) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_HostErrorText = text;
  f_HostError.hostApiType = type;
  f_HostError.errorCode = code;
  // Points into f_HostErrorText, so it has to be set after the text was assigned, as the
  // assignment may move the characters.
  f_HostError.errorText = f_HostErrorText.c_str();
}

void TPortAudioFake::FailStart(PaError code, int times) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_StartError = code;
  f_StartErrorTimes = times;
}

void TPortAudioFake::SetStreamInfoMissing(bool missing) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_StreamInfoMissing = missing;
}

// Streams opened from now on report this latency in place of the suggested one; streams already
// open keep theirs.
void TPortAudioFake::SetStreamLatency(PaTime latency) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_HaveStreamLatency = true;
  f_StreamLatency = latency;
}

void TPortAudioFake::ClearStreamLatency() {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_HaveStreamLatency = false;
}

// Appends to what is still queued. Each read that gets as far as moving audio uses up one result,
// so paNoError entries can place an error at a chosen read.
void TPortAudioFake::QueueReadResults(const std::vector<PaError>& results) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_ReadResults.insert(f_ReadResults.end(), results.begin(), results.end());
}

void TPortAudioFake::QueueWriteResults(const std::vector<PaError>& results) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_WriteResults.insert(f_WriteResults.end(), results.begin(), results.end());
}

// Unlike a queued result, this stays until it is set to paNoError, and the failing reads move no
// audio and no time.
void TPortAudioFake::FailReads(PaError code) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_ReadFailure = code;
}

void TPortAudioFake::FailWrites(PaError code) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_WriteFailure = code;
}

void TPortAudioFake::SetCaptureSource(TCaptureSource source) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_Source = std::move(source);
}

// OpenStream reads the value, so it applies to later opens only. With 0 a stream has no buffer and
// a write takes the full time of its audio.
void TPortAudioFake::SetOutputBufferMs(uint32_t ms) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_OutputBufferMs = ms;
}

// A stream takes its burst length when opened. Setting 0 also releases reads that are waiting for
// a burst.
void TPortAudioFake::SetCaptureBurstMs(uint32_t ms) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_CaptureBurstMs = ms;
  f_Changed.notify_all();
}

void TPortAudioFake::SetRecordWrites(bool record) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_RecordWrites = record;
}

std::vector<int16_t> TPortAudioFake::Written() const {
  std::lock_guard<std::mutex> lock(f_Lock);
  return f_Written;
}

uint64_t TPortAudioFake::WrittenFrames() const {
  std::lock_guard<std::mutex> lock(f_Lock);
  return f_WrittenFrames;
}

// Drops the recorded samples only; the total from WrittenFrames goes on counting.
void TPortAudioFake::ClearWritten() {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_Written.clear();
}

// 1 lets audio take its real time and 2 half of it. With 0, which negative values become too, the
// clock moves without any sleeping.
void TPortAudioFake::SetPacing(double speed) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_Pacing = speed > 0 ? speed : 0;
}

void TPortAudioFake::HoldReads(bool hold) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_HoldReads = hold;
  f_Changed.notify_all();
}

void TPortAudioFake::HoldWrites(bool hold) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_HoldWrites = hold;
  f_Changed.notify_all();
}

void TPortAudioFake::HoldOpens(bool hold) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_HoldOpens = hold;
  f_Changed.notify_all();
}

// Either way the budget restarts at 0: switching on stops reads and writes until GrantFrames,
// switching off releases those that wait.
void TPortAudioFake::SetBudget(bool on) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_Budgeted = on;
  f_Budget = 0;
  f_Changed.notify_all();
}

void TPortAudioFake::GrantFrames(uint64_t frames) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_Budget += frames;
  f_Changed.notify_all();
}

// True once a read or write asks for more than is left. With 1000 frames granted and reads of 480,
// two go through and leave 40; the third wants 480, which is what is waited for here. False on
// timeout.
bool TPortAudioFake::WaitBudgetSpent(int timeoutMs) {
  std::unique_lock<std::mutex> lock(f_Lock);
  return f_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return f_BudgetWanted > f_Budget; });
}

// Counts threads in any simulated wait: a hold, a missing budget or a burst that has not come.
bool TPortAudioFake::WaitHeld(int timeoutMs) {
  std::unique_lock<std::mutex> lock(f_Lock);
  return f_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return f_Held > 0; });
}

TTickMs TPortAudioFake::NowMs() const {
  std::lock_guard<std::mutex> lock(f_Lock);
  // The clock keeps fractions of a millisecond, which are cut off here.
  return static_cast<TTickMs>(static_cast<uint64_t>(f_NowMs));
}

// The function refers to this object and must not be called after it is gone.
TTickSource TPortAudioFake::Clock() {
  return [this] { return NowMs(); };
}

void TPortAudioFake::SetNowMs(TTickMs now) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_NowMs = now;
}

void TPortAudioFake::AdvanceMs(uint32_t ms) {
  std::lock_guard<std::mutex> lock(f_Lock);
  // Wraps at 2^32: 4294967290 plus 10 gives 4. No real time passes here, whatever the pacing.
  f_NowMs = std::fmod(f_NowMs + ms, 4294967296.0);
  f_Changed.notify_all();
}

TPortAudioFake::TCounts TPortAudioFake::Counts() const {
  std::lock_guard<std::mutex> lock(f_Lock);
  return f_Counts;
}

std::vector<TPortAudioFake::TOpenRecord> TPortAudioFake::Opens() const {
  std::lock_guard<std::mutex> lock(f_Lock);
  return f_Opens;
}

// ---------------------------------------------------------------------------
// The binding.

PaError TPortAudioFake::Initialize() {
  std::lock_guard<std::mutex> lock(f_Lock);
  ++f_Counts.Initialize;
  if (!f_InitializeNoise.empty()) {
    // What a sound library prints while it probes the hardware.
    const ssize_t n = write(2, f_InitializeNoise.data(), f_InitializeNoise.size());
    (void)n;
  }
  // A failed Initialize leaves the table as it was, which after Terminate means empty.
  if (f_TableAtInitialize && f_InitializeResult == paNoError) RebuildTable();
  return f_InitializeResult;
}

PaError TPortAudioFake::Terminate() {
  std::lock_guard<std::mutex> lock(f_Lock);
  ++f_Counts.Terminate;
  if (f_TableAtInitialize) {
    f_ListedApis.clear();
    f_ListedApiDevices.clear();
    f_Listed.clear();
  }
  return paNoError;
}

const char* TPortAudioFake::GetErrorText(PaError code) { return ErrorTextOf(code); }

const PaHostErrorInfo* TPortAudioFake::GetLastHostErrorInfo() {
  std::lock_guard<std::mutex> lock(f_Lock);
  return &f_HostError;
}

PaHostApiIndex TPortAudioFake::GetHostApiCount() {
  std::lock_guard<std::mutex> lock(f_Lock);
  return static_cast<PaHostApiIndex>(f_ListedApis.size());
}

const PaHostApiInfo* TPortAudioFake::GetHostApiInfo(PaHostApiIndex hostApi) {
  std::lock_guard<std::mutex> lock(f_Lock);
  if (hostApi < 0 || static_cast<size_t>(hostApi) >= f_ListedApis.size()) return nullptr;
  // Points into the table, so the next rebuild or clearing ends its validity.
  return &f_ListedApis[static_cast<size_t>(hostApi)];
}

PaHostApiIndex TPortAudioFake::HostApiTypeIdToHostApiIndex(PaHostApiTypeId type) {
  std::lock_guard<std::mutex> lock(f_Lock);
  // Searches the script's list and not the table, so an API is found even while no table is built.
  // The positions agree, as RebuildTable lists every API in the same order.
  for (size_t i = 0; i < f_HostApis.size(); ++i) {
    if (f_HostApis[i]->Info.type == type) return static_cast<PaHostApiIndex>(i);
  }
  return paHostApiNotFound;
}

PaDeviceIndex TPortAudioFake::HostApiDeviceIndexToDeviceIndex(PaHostApiIndex hostApi,
                                                              int hostApiDeviceIndex) {
  std::lock_guard<std::mutex> lock(f_Lock);
  if (hostApi < 0 || static_cast<size_t>(hostApi) >= f_ListedApiDevices.size()) return paInvalidHostApi;
  const auto& devices = f_ListedApiDevices[static_cast<size_t>(hostApi)];
  if (hostApiDeviceIndex < 0 || static_cast<size_t>(hostApiDeviceIndex) >= devices.size()) {
    return paInvalidDevice;
  }
  return devices[static_cast<size_t>(hostApiDeviceIndex)];
}

PaDeviceIndex TPortAudioFake::GetDeviceCount() {
  std::lock_guard<std::mutex> lock(f_Lock);
  return static_cast<PaDeviceIndex>(f_Listed.size());
}

// The pointer leads to the device's own record and not into the table, so it outlasts a rebuild.
const PaDeviceInfo* TPortAudioFake::GetDeviceInfo(PaDeviceIndex device) {
  std::lock_guard<std::mutex> lock(f_Lock);
  const TDevice* d = ListedDevice(device);
  return d != nullptr ? &d->Info : nullptr;
}

PaError TPortAudioFake::OpenStream(PaStream** stream, const PaStreamParameters* input,
                                   const PaStreamParameters* output, double sampleRate,
                                   unsigned long framesPerBuffer, PaStreamFlags flags,
                                   PaStreamCallback* callback, void* /*userData*/) {
  std::unique_lock<std::mutex> lock(f_Lock);
  // Waits before looking at anything else, so changes the script makes during the hold count for
  // this open.
  WaitWhileHeld(&TPortAudioFake::f_HoldOpens, lock);
  if (stream == nullptr) return paBadStreamPtr;
  *stream = nullptr;
  // Scripted failures come before the checks of the parameters, so they also hit an open that
  // would be refused anyway.
  if (f_OpenErrorTimes != 0) {
    if (f_OpenErrorTimes > 0) --f_OpenErrorTimes;
    return f_OpenError;
  }
  // One direction only, as the program opens them.
  if ((input == nullptr) == (output == nullptr)) return paBadIODeviceCombination;
  const PaStreamParameters& p = input != nullptr ? *input : *output;
  const TDevice* listed = ListedDevice(p.device);
  if (listed == nullptr) return paInvalidDevice;
  const TDevice& dev = *listed;
  if (!dev.Present) {
    // Counts only opens refused because the device is absent.
    ++f_Counts.OpenRefused;
    return dev.OpenError;
  }
  const int channels = input != nullptr ? dev.Info.maxInputChannels : dev.Info.maxOutputChannels;
  // A device without channels in the wanted direction ends here, as its maximum is 0.
  if (p.channelCount < 1 || p.channelCount > channels) return paInvalidChannelCount;
  // Two channels on a stereo device pass the line above and are refused here: the reads and writes
  // handle 16-bit mono only.
  if (p.channelCount != 1 || p.sampleFormat != paInt16) return paSampleFormatNotSupported;
  // Written as a negation so that NaN is refused as well. A listed rate must match exactly.
  if (!(sampleRate > 0) ||
      (!dev.Rates.empty() &&
       std::find(dev.Rates.begin(), dev.Rates.end(), sampleRate) == dev.Rates.end())) {
    return paInvalidSampleRate;
  }
  auto s = std::make_unique<TStream>();
  s->Device = f_Listed[static_cast<size_t>(p.device)];
  s->Input = input != nullptr;
  // Whole frames, rounded down: 25 ms at 11025 Hz is 275.625, so the buffer takes 275.
  if (!s->Input) s->BufferFrames = std::floor(f_OutputBufferMs * sampleRate / 1000.0);
  if (s->Input) s->BurstMs = f_CaptureBurstMs;
  s->Rate = sampleRate;
  s->Info.structVersion = 1;
  const PaTime latency = f_HaveStreamLatency ? f_StreamLatency : p.suggestedLatency;
  (s->Input ? s->Info.inputLatency : s->Info.outputLatency) = latency;
  s->Info.sampleRate = sampleRate;
  TOpenRecord rec;
  rec.Device = p.device;
  rec.Input = s->Input;
  rec.Channels = p.channelCount;
  rec.Format = p.sampleFormat;
  rec.SuggestedLatency = p.suggestedLatency;
  rec.HostSpecific = p.hostApiSpecificStreamInfo != nullptr;
  rec.Rate = sampleRate;
  rec.FramesPerBuffer = framesPerBuffer;
  rec.Flags = flags;
  rec.Callback = callback != nullptr;
  rec.AtMs = static_cast<TTickMs>(static_cast<uint64_t>(f_NowMs));
  // Recorded only for opens that succeed.
  f_Opens.push_back(rec);
  *stream = s.get();
  f_Streams.push_back(std::move(s));
  ++f_Counts.Open;
  ++f_Counts.OpenNow;
  return paNoError;
}

// Compares addresses without following the handle, so a closed or foreign one gives null. The
// caller holds f_Lock, and the result may dangle once the lock has been given up.
TPortAudioFake::TStream* TPortAudioFake::FindStream(PaStream* stream) const {
  for (const auto& s : f_Streams) {
    if (s.get() == stream) return s.get();
  }
  return nullptr;
}

PaError TPortAudioFake::StartStream(PaStream* stream) {
  std::lock_guard<std::mutex> lock(f_Lock);
  TStream* s = FindStream(stream);
  if (s == nullptr) return paBadStreamPtr;
  // A scripted failure leaves the stream open and not started.
  if (f_StartErrorTimes != 0) {
    if (f_StartErrorTimes > 0) --f_StartErrorTimes;
    return f_StartError;
  }
  if (s->Started) return paStreamIsNotStopped;
  s->Started = true;
  // A restart begins afresh: the frame count, the buffer's contents and the burst timing all run
  // from this moment.
  s->Frames = 0;
  s->Held = 0;
  s->HeldAtMs = f_NowMs;
  s->StartMs = f_NowMs;
  ++f_Counts.Start;
  return paNoError;
}

PaError TPortAudioFake::StopStream(PaStream* stream) {
  std::lock_guard<std::mutex> lock(f_Lock);
  TStream* s = FindStream(stream);
  if (s == nullptr) return paBadStreamPtr;
  // Counts the call even if the stream was not running, but not for an unknown handle.
  ++f_Counts.Stop;
  if (!s->Started) return paStreamIsStopped;
  s->Started = false;
  return paNoError;
}

PaError TPortAudioFake::AbortStream(PaStream* stream) {
  std::lock_guard<std::mutex> lock(f_Lock);
  TStream* s = FindStream(stream);
  if (s == nullptr) return paBadStreamPtr;
  ++f_Counts.Abort;
  if (!s->Started) return paStreamIsStopped;
  s->Started = false;
  // Wakes a read that waits for a burst; it finds the stream stopped and returns
  // paStreamIsStopped.
  f_Changed.notify_all();
  return paNoError;
}

PaError TPortAudioFake::CloseStream(PaStream* stream) {
  std::lock_guard<std::mutex> lock(f_Lock);
  for (auto it = f_Streams.begin(); it != f_Streams.end(); ++it) {
    if (it->get() == stream) {
      // Destroys the stream here. Threads woken by the notification look it up again and return
      // paBadStreamPtr.
      f_Streams.erase(it);
      ++f_Counts.Close;
      --f_Counts.OpenNow;
      f_Changed.notify_all();
      return paNoError;
    }
  }
  return paBadStreamPtr;
}

const PaStreamInfo* TPortAudioFake::GetStreamInfo(PaStream* stream) {
  std::lock_guard<std::mutex> lock(f_Lock);
  TStream* s = FindStream(stream);
  if (s == nullptr || f_StreamInfoMissing) return nullptr;
  // Points into the stream and is valid until CloseStream.
  return &s->Info;
}

// Blocks while the given flag is set. Raising f_Held and notifying first lets WaitHeld see that
// the thread has arrived. The lock is free during the wait, so callers look up their stream only
// afterwards.
bool TPortAudioFake::WaitWhileHeld(bool TPortAudioFake::*hold, std::unique_lock<std::mutex>& lock) {
  if (!(this->*hold)) return true;
  ++f_Held;
  f_Changed.notify_all();
  f_Changed.wait(lock, [&] { return !(this->*hold); });
  --f_Held;
  return true;
}

// Takes the frames from the budget, waiting until all of them are there; a request is not served
// in part. Subtracting only after the comparison keeps the unsigned budget from going below 0.
void TPortAudioFake::WaitForBudget(unsigned long frames, std::unique_lock<std::mutex>& lock) {
  if (!f_Budgeted || f_Budget >= frames) {
    if (f_Budgeted) f_Budget -= frames;
    return;
  }
  ++f_Held;
  // Published before the notification, since WaitBudgetSpent compares it with what is left.
  f_BudgetWanted = frames;
  f_Changed.notify_all();
  f_Changed.wait(lock, [&] { return !f_Budgeted || f_Budget >= frames; });
  f_BudgetWanted = 0;
  --f_Held;
  // If the wait ended because budgeting was switched off, nothing is subtracted.
  if (f_Budgeted) f_Budget -= frames;
}

// Advances the clock by the audio moved and, with pacing, lets real time pass
// outside the lock.
void TPortAudioFake::Move(double rate, unsigned long frames, std::unique_lock<std::mutex>& lock) {
  MoveMs(rate > 0 ? frames * 1000.0 / rate : 0.0, lock);
}

// 480 frames at 48000 Hz come here as 10 ms; with a pacing of 2 the thread then sleeps 5 ms.
void TPortAudioFake::MoveMs(double ms, std::unique_lock<std::mutex>& lock) {
  f_NowMs = std::fmod(f_NowMs + ms, 4294967296.0);
  f_Changed.notify_all();
  const double pacing = f_Pacing;
  if (pacing > 0) {
    // Sleeping without the lock lets other threads work on the fake meanwhile. The stream may be
    // closed by then, so callers must not use an earlier TStream pointer afterwards.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000.0 / pacing)));
    lock.lock();
  }
}

PaError TPortAudioFake::ReadStream(PaStream* stream, void* buffer, unsigned long frames) {
  std::unique_lock<std::mutex> lock(f_Lock);
  ++f_Counts.Read;
  WaitWhileHeld(&TPortAudioFake::f_HoldReads, lock);
  TStream* s = FindStream(stream);
  if (s == nullptr) return paBadStreamPtr;
  if (!s->Input) return paCanNotReadFromAnOutputOnlyStream;
  if (buffer == nullptr) return paBadBufferPtr;
  if (!s->Started) return paStreamIsStopped;
  // Loss and lasting failures are tested before any budget is taken, so these errors use up
  // neither frames nor queued results.
  if (!f_Devices[s->Device]->Present) return f_Devices[s->Device]->StreamError;
  if (f_ReadFailure != paNoError) return f_ReadFailure;
  // Tested first because Delivered divides by BurstMs.
  if (s->BurstMs > 0 && Delivered(*s) < frames) {
    // The next burst has not come: the read waits for it.
    ++f_Held;
    f_Changed.notify_all();
    f_Changed.wait(lock, [&] {
      TStream* t = FindStream(stream);
      // Ends also when the stream is closed or stopped or bursts are switched off, so the read
      // does not hang on audio that will not come.
      return t == nullptr || !t->Started || f_CaptureBurstMs == 0 || Delivered(*t) >= frames;
    });
    --f_Held;
    s = FindStream(stream);
    if (s == nullptr) return paBadStreamPtr;
    if (!s->Started) return paStreamIsStopped;
  }
  WaitForBudget(frames, lock);
  s = FindStream(stream);
  if (s == nullptr) return paBadStreamPtr;
  // Taken just before the audio moves: a queued error such as paInputOverflowed is returned along
  // with a filled buffer, and the stream goes on.
  const PaError result = TakeResult(f_ReadResults);
  auto* out = static_cast<int16_t*>(buffer);
  if (f_Source) {
    // Frames counts what was read since the start, so the source can continue a signal without a
    // break. It runs with f_Lock held and must not call this object's locking methods, or it would
    // deadlock.
    f_Source(out, frames, s->Rate, s->Frames);
  } else {
    std::memset(out, 0, frames * sizeof(int16_t));
  }
  s->Frames += frames;
  // Audio that came in a burst is there already: the read takes no time.
  if (s->BurstMs == 0) Move(s->Rate, frames, lock);
  return result;
}

// Frames that have arrived and are not yet read; negative when more was read than came. With
// bursts of 100 ms at 8000 Hz, 250 ms after the start two bursts are complete, 1600 frames; after
// 1000 read, 600 remain. BurstMs must not be 0.
double TPortAudioFake::Delivered(const TStream& s) const {
  // Adding 2^32 before the remainder keeps the span right across the wrap: from 4294967000 to 200
  // is 496 ms.
  const double elapsed = std::fmod(f_NowMs - s.StartMs + 4294967296.0, 4294967296.0);
  const double bursts = std::floor(elapsed / s.BurstMs);
  return bursts * s.BurstMs * s.Rate / 1000.0 - static_cast<double>(s.Frames);
}

PaError TPortAudioFake::WriteStream(PaStream* stream, const void* buffer, unsigned long frames) {
  std::unique_lock<std::mutex> lock(f_Lock);
  ++f_Counts.Write;
  WaitWhileHeld(&TPortAudioFake::f_HoldWrites, lock);
  TStream* s = FindStream(stream);
  if (s == nullptr) return paBadStreamPtr;
  if (s->Input) return paCanNotWriteToAnInputOnlyStream;
  if (buffer == nullptr) return paBadBufferPtr;
  if (!s->Started) return paStreamIsStopped;
  if (!f_Devices[s->Device]->Present) return f_Devices[s->Device]->StreamError;
  if (f_WriteFailure != paNoError) return f_WriteFailure;
  WaitForBudget(frames, lock);
  s = FindStream(stream);
  if (s == nullptr) return paBadStreamPtr;
  // As with reads, a queued error does not keep the audio from being recorded and counted.
  const PaError result = TakeResult(f_WriteResults);
  const auto* in = static_cast<const int16_t*>(buffer);
  if (f_RecordWrites) f_Written.insert(f_Written.end(), in, in + frames);
  f_WrittenFrames += frames;
  s->Frames += frames;
  if (s->BufferFrames > 0) {
    // Into the buffer; the write waits only for the room it lacks.
    PlayOut(*s);
    // With room for 800 frames, 600 held and 400 written at 8000 Hz, 200 lack room. The write
    // takes 25 ms, in which those 200 play, and the buffer ends full at 800.
    const double lacking = s->Held + frames - s->BufferFrames;
    s->Held += frames;
    const double rate = s->Rate;
    if (lacking > 0) {
      MoveMs(lacking * 1000.0 / rate, lock);
      // MoveMs may have released the lock, so the stream can be gone; the frames were taken all
      // the same and the result stands.
      s = FindStream(stream);
      if (s != nullptr) PlayOut(*s);
    }
    return result;
  }
  Move(s->Rate, frames, lock);
  return result;
}

// Brings Held up to the present: 800 frames at 8000 Hz are 400 after 50 ms, and an empty buffer
// stays at 0. HeldAtMs moves along so that no time is counted twice.
void TPortAudioFake::PlayOut(TStream& s) const {
  const double elapsed = std::fmod(f_NowMs - s.HeldAtMs + 4294967296.0, 4294967296.0);
  s.Held = std::max(0.0, s.Held - elapsed * s.Rate / 1000.0);
  s.HeldAtMs = f_NowMs;
}

signed long TPortAudioFake::GetStreamReadAvailable(PaStream* stream) {
  std::lock_guard<std::mutex> lock(f_Lock);
  TStream* s = FindStream(stream);
  if (s == nullptr) return paBadStreamPtr;
  if (!s->Input) return paCanNotReadFromAnOutputOnlyStream;
  // Without bursts a read does not wait for audio to arrive, so a fixed large count is given.
  if (s->BurstMs == 0) return 1L << 24;
  return static_cast<signed long>(std::max(0.0, std::floor(Delivered(*s))));
}

signed long TPortAudioFake::GetStreamWriteAvailable(PaStream* stream) {
  std::lock_guard<std::mutex> lock(f_Lock);
  TStream* s = FindStream(stream);
  if (s == nullptr) return paBadStreamPtr;
  if (s->Input) return paCanNotWriteToAnInputOnlyStream;
  // Without a buffer every write takes time, so no frame can be promised without waiting.
  if (s->BufferFrames <= 0) return 0;
  // Held is only as fresh as the last reckoning, so the frames played since then are taken off
  // first.
  PlayOut(*s);
  return static_cast<signed long>(std::floor(s->BufferFrames - s->Held));
}
