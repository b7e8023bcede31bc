#include "link/nuv_jix_checkmain.h"

#include "foundation/nuv_ansi_unicode_converter.h"
#include "link/nuv_jix_exception.h"
#include "link/nuv_jix_server.h"
#include "link/nuv_jix_tags.h"

namespace {

// The idle sleep; RequestCheck wakes it at once.
constexpr uint32_t kIdleSleepMs = 610000;

}  // namespace

TJIXCheckMain::TJIXCheckMain(const TJIXServerParametersConn& server,
                             const TJIXConnectionMaker& maker, const TOnCreate& onCreate)
    : TJIXSideThread(maker.CreateConnection(true), "probe"), f_Maker(maker) {
  f_Placeholder.LoadPlaceholders();
  SetInterval(server.CheckServerInterval);
  if (onCreate) onCreate(*this);
  Start();
}

TJIXCheckMain::~TJIXCheckMain() {
  StopAndWait();
}

void TJIXCheckMain::SetInterval(int32_t seconds) {
  const int32_t s = ClampCheckServerInterval(seconds);
  f_IntervalSeconds.store(s, std::memory_order_release);
  f_IntervalMs.store(static_cast<uint32_t>(s) * 1000u, std::memory_order_release);
}

void TJIXCheckMain::SetServer(const TJIXLinkAttr& linkAttr) {
  TTarget t;
  if (linkAttr.Server != nullptr) {
    t.HasServer = true;
    t.Host = linkAttr.Server->MainAddress;
    t.Port = linkAttr.Server->MainPort;
    t.UseProxy = linkAttr.Server->MainUseProxy;
  }
  t.ClientVersion = linkAttr.ClientVersion;
  t.Network = linkAttr.Network;
  t.CharsetName = AnsiToUnicodeRaw(linkAttr.Converter.CharsetName());
  std::lock_guard<std::mutex> lock(f_TargetLock);
  f_Target = std::move(t);
}

void TJIXCheckMain::RequestCheck() {
  // While probing a check changes nothing, and a wake-up would cut a connect
  // under way short: the probe would fail and the count start again. So only
  // an idle thread is woken. The flag store and the Mode load here, and the
  // thread's Mode store and flag exchange in RunPass, are sequentially
  // consistent: either this call sees the thread idle and wakes it, or the
  // thread sees the flag after going idle.
  f_CheckRequested.store(1, std::memory_order_seq_cst);
  if (f_Mode.load(std::memory_order_seq_cst) != JIX_CHECKMAIN_PROBING) f_Connection->WakeUp();
}

void TJIXCheckMain::RequestStop() {
  // The later request wins: a check still pending from before must not
  // start the probing again behind the stop (which would confirm a main
  // server the engine is already on and make it reconnect for nothing).
  f_CheckRequested.store(0, std::memory_order_release);
  f_StopRequested.store(1, std::memory_order_release);
  f_Connection->WakeUp();
}

void TJIXCheckMain::Shutdown() {
  Terminate();
  f_Connection->Abort();
  f_Connection->WakeUp();
}

bool TJIXCheckMain::Interrupted() const noexcept {
  return Terminated() || f_StopRequested.load(std::memory_order_acquire) != 0;
}

void TJIXCheckMain::Execute() {
  BeginBody();
  while (!Terminated()) {
    CountPass();
    UnicodeString failure;
    try {
      RunPass();
      continue;
    } catch (const Exception& e) {
      failure = UnicodeString(AnsiToUnicodeRaw(e.ClassName())) + u": " + e.Message();
    } catch (const std::exception& e) {
      failure = u"std::exception: " + nuv_detail::Utf8ToUtf16ForMessage(e.what());
    }
    CloseQuietly();
    if (Terminated()) break;
    try {
      if (OnException) OnException(failure);
    } catch (...) {
      // A failing handler must not end the thread.
    }
    SleepBackoff([this] { return Interrupted(); });
  }
  CloseQuietly();
}

void TJIXCheckMain::RunPass() {
  if (f_StopRequested.exchange(0, std::memory_order_acq_rel) != 0) {
    f_Mode.store(JIX_CHECKMAIN_IDLE, std::memory_order_seq_cst);
  }
  // Sequentially consistent with RequestCheck, which wakes only an idle
  // thread.
  if (f_CheckRequested.exchange(0, std::memory_order_seq_cst) != 0 &&
      Mode() != JIX_CHECKMAIN_PROBING) {
    f_SuccessesLeft.store(JIX_CHECKMAIN_CONFIRMATIONS, std::memory_order_release);
    f_Mode.store(JIX_CHECKMAIN_PROBING, std::memory_order_release);
  }
  if (Mode() == JIX_CHECKMAIN_IDLE) {
    (void)SleepOnce(kIdleSleepMs);
    return;
  }
  const TProbeResult result = Probe();
  ResetBackoff();
  if (Terminated() || f_StopRequested.load(std::memory_order_acquire) != 0) return;
  // Only a stop or the end cuts the wait short: a repeated RequestCheck
  // changes nothing while probing, so it must not hurry the probes either.
  const uint32_t wait = result == WAIT_RETRY ? RetryMs() : IntervalMs();
  (void)SleepFor(wait, [this] { return Interrupted(); });
}

void TJIXCheckMain::Report(const TTarget& target, bool success, const UnicodeString& text) {
  if (OnResult) OnResult(false, target.Host, target.Port, success, text);
}

bool TJIXCheckMain::ReadAnswerLine(AnsiString& line) {
  TJIXConnection& c = *f_Connection;
  c.ReadLine(line, JIX_CHECKMAIN_MAX_LINE);
  // An abort ends the read without an error; what it returned is no answer.
  if (c.Aborted() || Interrupted()) return false;
  c.CheckReadTimedOut();
  return true;
}

TJIXCheckMain::TProbeResult TJIXCheckMain::Probe() {
  TTarget target;
  {
    std::lock_guard<std::mutex> lock(f_TargetLock);
    target = f_Target;
  }
  TJIXConnection& c = *f_Connection;
  try {
    if (!target.HasServer) throw EJIXError(u"server is not assigned");
    TJIXConnectionParams params;
    f_Maker.ApplyTo(params, target.UseProxy);
    c.SetParams(params);
    c.SetHost(target.Host);
    c.SetPort(target.Port);
    // A shutdown that came before the connect reset the abort flag must still
    // stop the probe.
    if (Interrupted()) return INTERRUPTED;
    c.Connect();
    // The connect began by resetting the connection, which also cleared an
    // abort that came in just before it; the flags still tell.
    if (Interrupted()) {
      CloseQuietly();
      return INTERRUPTED;
    }
    try {
      TAnsiUnicodeConverter converter;
      converter.SetCharset(target.CharsetName);
      AnsiString line;
      BuildLoginLine(line, target.ClientVersion, f_Placeholder, target.Network, 0, converter);
      c.WriteBuffer(line.data(), static_cast<int32_t>(line.size()));
      c.Flush();
      c.Params.ReadTimeout = JIX_CHECKMAIN_READ_TIMEOUT;
      AnsiString line1;
      if (!ReadAnswerLine(line1)) {
        CloseQuietly();
        return INTERRUPTED;
      }
      int32_t version = 0;
      if (!TryBufToInt(line1.data(), line1.size(), version)) {
        RaiseInvalidServerResponse(u"Invalid last client version", line1);
      }
      AnsiString line2;
      if (!ReadAnswerLine(line2)) {
        CloseQuietly();
        return INTERRUPTED;
      }
      AnsiString value;
      if (!ExtractTag("AL", line2, value) || !ExtractTag("SV", line2, value) ||
          !ExtractTag("MT", line2, value)) {
        RaiseInvalidServerResponse(u"Could be not JIX server", line2);
      }
    } catch (...) {
      CloseQuietly();
      throw;
    }
  } catch (const Exception& e) {
    // A probe cut short by a stop or the shutdown says nothing about the
    // server.
    if (Interrupted()) return INTERRUPTED;
    Report(target, false, e.Message());
    f_SuccessesLeft.store(JIX_CHECKMAIN_CONFIRMATIONS, std::memory_order_release);
    return WAIT_INTERVAL;
  }
  try {
    c.Close();
  } catch (...) {
    return WAIT_INTERVAL;
  }
  Report(target, true, u"OK");
  int32_t left = SuccessesLeft();
  if (left > 0) {
    --left;
    f_SuccessesLeft.store(left, std::memory_order_release);
  }
  if (left == 0) {
    if (OnConfirmed) OnConfirmed(false);
    return WAIT_INTERVAL;
  }
  return WAIT_RETRY;
}
