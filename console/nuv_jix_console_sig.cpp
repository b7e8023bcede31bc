/*
 * Turns process signals into two requests on one registered target, and keeps the first stop
 * signal in an atomic that does not depend on a target being set. The stop handler records the
 * signal before it looks for the target, while SetSignalTarget publishes the target before it
 * reads the record. A stop that lands between those steps is therefore passed on by at least one
 * side, and possibly by both.
 */
#include "console/nuv_jix_console_sig.h"

#include <signal.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> g_StopSignal{0};
std::atomic<TJIXSignalTarget*> g_Target{nullptr};

extern "C" void IgnoreSignal(int) {}

extern "C" void OnTerminateSignal(int sig) {
  const int savedErrno = errno;
  int none = 0;
  // Only the first stop signal is kept: SIGTERM followed by SIGINT leaves SIGTERM here, though the
  // target hears of both.
  g_StopSignal.compare_exchange_strong(none, sig);
  if (TJIXSignalTarget* target = g_Target.load()) target->RequestStop(sig);
  errno = savedErrno;
}

extern "C" void OnHangupSignal(int) {
  const int savedErrno = errno;
  if (TJIXSignalTarget* target = g_Target.load()) target->RequestLogReopen();
  errno = savedErrno;
}

void Install(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

}  // namespace

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<TJIXSignalTarget*>::is_always_lock_free);

void InstallSignalHandlers(bool hangupReopensLog) {
  Install(SIGPIPE, IgnoreSignal);
  Install(SIGHUP, hangupReopensLog ? OnHangupSignal : IgnoreSignal);
  for (int sig : {SIGINT, SIGQUIT, SIGABRT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGPROF, SIGVTALRM})
    Install(sig, OnTerminateSignal);
}

int StopSignal() noexcept { return g_StopSignal.load(); }

void SetSignalTarget(TJIXSignalTarget* target) noexcept {
  g_Target.store(target);
  // A stop that came before the target: the handler found no one to tell.
  const int sig = g_StopSignal.load();
  if (target != nullptr && sig != 0) target->RequestStop(sig);
}

void ResetSignalState() noexcept {
  g_Target.store(nullptr);
  g_StopSignal.store(0);
}
