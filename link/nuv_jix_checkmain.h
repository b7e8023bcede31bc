// The main-server probe. While the engine works on a backup server it wants
// to know when the main server is back; this thread probes it in the
// background over its own connection: connect, send the login line of a
// placeholder account (no credential), check that the two answer lines look
// like a Jix server's (a decimal number, then a line with the tagged fields
// AL, SV and MT), disconnect. It never logs in for real.
//
// Every probe is reported by OnResult. Three successes in a row confirm that
// the main server is back (OnConfirmed); after the first success two more
// probes follow RetryMs apart, after a confirmation or a failure the next
// probe follows the interval ([Server] CheckServerInterval, 3..300 s). Each
// further success confirms again until the engine stops the probing.
//
// The engine calls SetServer, RequestCheck, RequestStop and Shutdown from its
// own thread; the events run on this thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "foundation/nuv_types.h"
#include "link/nuv_jix_conn_mk.h"
#include "link/nuv_jix_link_attr.h"
#include "link/nuv_jix_logininfo.h"
#include "link/nuv_jix_side_thread.h"
#include "settings/nuv_jix_setup.h"

// Mode of the probe.
constexpr uint8_t JIX_CHECKMAIN_IDLE = 0;
constexpr uint8_t JIX_CHECKMAIN_PROBING = 1;

// Successful probes in a row that confirm the main server.
constexpr int32_t JIX_CHECKMAIN_CONFIRMATIONS = 3;
// Wait after a success that does not yet confirm.
constexpr uint32_t JIX_CHECKMAIN_RETRY_MS = 3000;
// Time-out of each answer line and the longest line read.
constexpr int32_t JIX_CHECKMAIN_READ_TIMEOUT = 8000;
constexpr int32_t JIX_CHECKMAIN_MAX_LINE = 16384;

class TJIXCheckMain : public TJIXSideThread {
 public:
  using TOnCreate = std::function<void(TJIXCheckMain&)>;
  using TOnResult = std::function<void(bool isBackup, const UnicodeString& host, int32_t port,
                                       bool success, const UnicodeString& text)>;
  using TOnConfirmed = std::function<void(bool isBackup)>;
  using TOnText = std::function<void(const UnicodeString& text)>;

  // Server: the [Server] behaviour settings (its CheckServerInterval sets the
  // interval). Creates the connection through Maker (which must outlive this
  // object), runs OnCreate (the place to assign the events and, in tests, the
  // clock and the sleep) and starts the thread, idle.
  TJIXCheckMain(const TJIXServerParametersConn& server, const TJIXConnectionMaker& maker,
                const TOnCreate& onCreate = {});
  // Stops the thread at once (a running probe is aborted) and waits for it.
  ~TJIXCheckMain() override;

  // Seconds <= 0 give 10, below 3 give 3, above 300 give 300.
  void SetInterval(int32_t seconds);
  // Takes what the probe needs from the engine's link attributes: the main
  // server of their server entry (host, port and proxy use), the client
  // version, the configured network and the charset of the link. They are
  // copied, so the engine calls it again after changing the main server
  // while probing. Without a server entry every probe fails.
  void SetServer(const TJIXLinkAttr& linkAttr);
  // Starts probing with a fresh count; nothing while probing.
  void RequestCheck();
  // Stops probing: the thread goes idle without probing again. A check
  // requested before and not yet taken is dropped; a check requested after
  // starts the probing again with a fresh count.
  void RequestStop();
  // Ends the thread at once, however long its wait; a running probe is
  // aborted without a result.
  void Shutdown();

  uint8_t Mode() const noexcept { return f_Mode.load(std::memory_order_acquire); }
  int32_t SuccessesLeft() const noexcept { return f_SuccessesLeft.load(std::memory_order_acquire); }
  int32_t IntervalSeconds() const noexcept {
    return f_IntervalSeconds.load(std::memory_order_acquire);
  }
  uint32_t IntervalMs() const noexcept { return f_IntervalMs.load(std::memory_order_acquire); }
  uint32_t RetryMs() const noexcept { return JIX_CHECKMAIN_RETRY_MS; }

  // ---- events (assign in OnCreate) ----
  // After every probe: Text "OK" on success, else the error's message.
  // IsBackup is always false: the probe is for the main server.
  TOnResult OnResult;
  // A success that completes three in a row (and every further one).
  TOnConfirmed OnConfirmed;
  // A failure outside the probe: "ClassName: message".
  TOnText OnException;

 protected:
  void Execute() override;

 private:
  // What one probe needs, copied under the lock.
  struct TTarget {
    bool HasServer = false;
    UnicodeString Host;
    int32_t Port = 0;
    TJIXTriState UseProxy = TJIXTriState::NOT_SET;
    uint32_t ClientVersion = 0;
    UnicodeString Network;
    UnicodeString CharsetName;
  };
  enum TProbeResult { WAIT_RETRY, WAIT_INTERVAL, INTERRUPTED };

  void RunPass();
  TProbeResult Probe();
  // One answer line; false when the probe was stopped meanwhile.
  bool ReadAnswerLine(AnsiString& line);
  bool Interrupted() const noexcept;
  void Report(const TTarget& target, bool success, const UnicodeString& text);

  const TJIXConnectionMaker& f_Maker;
  // The account with its own field captions: the login line carries no
  // credential.
  TJIXLoginInfo f_Placeholder;
  mutable std::mutex f_TargetLock;
  TTarget f_Target;
  std::atomic<uint8_t> f_Mode{JIX_CHECKMAIN_IDLE};
  std::atomic<int32_t> f_SuccessesLeft{JIX_CHECKMAIN_CONFIRMATIONS};
  std::atomic<int32_t> f_IntervalSeconds{10};
  std::atomic<uint32_t> f_IntervalMs{10000};
  std::atomic<uint8_t> f_CheckRequested{0};
  std::atomic<uint8_t> f_StopRequested{0};
};
