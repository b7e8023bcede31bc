// The console runner's engine side. The engine is not part of this build
// yet: the commands that need it end with an error instead of running.
#include "console/nuv_jix_run.h"

#include "audio/nuv_jix_paudio_rt.h"
#include "audio/nuv_portaudio.h"
#include "console/nuv_jix_console_cmd.h"
#include "console/nuv_jix_run_types.h"
#include "link/nuv_jix_logininfo.h"
#include "link/nuv_jix_server.h"
#include "radio/nuv_jix_run_checkinp.h"

class TJIXManager {};

TJIXRun::TJIXRun(uint32_t runFlags, TJIXSetupData& setup, const UnicodeString& configName,
                 TJIXRunOutput* output, bool debug, TPortAudioBinding* audio)
    : f_Output(output), f_Setup(setup), f_Debug(debug) {
  if (!(runFlags & RUN_NO_AUDIO))
    f_AudioRT = std::make_unique<TJIXAudioRT>(audio != nullptr ? *audio : PortAudioRealBinding());
  // On an exception the members built so far are freed by their owners.
  if (!(runFlags & RUN_NO_MANAGER)) CreateManager(runFlags, configName);
}

TJIXRun::TJIXRun(TJIXSetupData& setup, TJIXRunOutput* output) : f_Output(output), f_Setup(setup) {}


TJIXRun::~TJIXRun() {
  f_CheckInput.reset();
  f_Manager.reset();
  f_AudioRT.reset();
}

void TJIXRun::CreateManager(uint32_t, const UnicodeString&) {
  RaiseRunError(u"the gateway engine is not part of this build");
}

void TJIXRun::RequestStop(int sig) noexcept {
  int none = 0;
  f_AbortReason.compare_exchange_strong(none, sig);
}

void TJIXRun::RequestLogReopen() noexcept {}

void TJIXRun::Run() {}
bool TJIXRun::CheckConfiguration() { return false; }
void TJIXRun::CheckInput(const UnicodeString&) {}
void TJIXRun::AudioLevel(int32_t, int32_t) {}
void TJIXRun::Register(const TJIXSetupData&) {}
