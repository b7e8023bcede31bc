/*
 * Turns the engine's port calls into field writes and calls on the objects that do the work. A
 * request to the password thread goes in two steps: its input fields are filled first, then the
 * call with the attempt number starts it, so the order must stay. Sound moves in batches of pool
 * blocks that the caller holds and an adapter fills or hands on. The audio calls test for a
 * missing audio thread before they touch it.
 */
#include "engine/nuv_jix_mngr_adapters.h"

#include "settings/nuv_jix_cli_types.h"

// ---------------------------------------------------------------------------
// The audio thread

bool TJIXAudioAdapter::PlaybackRunning() {
  if (!f_Audio || f_Audio->Mode() != TJIXAudioMode::PLAY) return false;
  if (!f_Audio->Failed()) return true;
  // The stop comes before the false because CaptureActive and CaptureBack go on to request capture
  // on false. With the mode PLAY and Failed() true, the calls are PlayStop, then CaptStart or
  // CaptStartBack.
  f_Audio->PlayStop();
  return false;
}

void TJIXAudioAdapter::CaptureActive() {
  // PlaybackRunning also gives false without an audio thread, so the null test must stand on its
  // own; without it CaptStart would be called through a null pointer.
  if (!f_Audio || PlaybackRunning()) return;
  f_Audio->CaptStart();
}

void TJIXAudioAdapter::CaptureBack() {
  if (!f_Audio || PlaybackRunning()) return;
  f_Audio->CaptStartBack();
}

void TJIXAudioAdapter::StopAudio() {
  if (f_Audio) f_Audio->StopAudio();
}

void TJIXAudioAdapter::ClearRing() {
  if (f_Audio) f_Audio->ClearRing();
}

void TJIXAudioAdapter::PlayStart(int32_t preRollMs, int32_t bufferLimitMs) {
  if (f_Audio) f_Audio->PlayStart(preRollMs, bufferLimitMs);
}

void TJIXAudioAdapter::PlayStop() {
  if (f_Audio) f_Audio->PlayStop();
}

void TJIXAudioAdapter::PlayBlocks(TJIXBlockBatch& blocks) {
  if (!f_Audio || blocks.Empty()) return;  // the batch returns them
  // The audio thread takes every block it is handed (those it drops it
  // returns itself).
  f_Audio->PlayPCMArray(blocks);
}

void TJIXAudioAdapter::SetOutBufferLimitTime(int32_t ms) {
  if (f_Audio) f_Audio->SetOutBufferLimitTime(ms);
}

void TJIXAudioAdapter::TrimCaptureRing() {
  if (f_Audio) f_Audio->TrimCaptureRing();
}

void TJIXAudioAdapter::PopCaptured(TJIXBlockBatch& into, int32_t max) {
  if (f_Audio) (void)into.TakeFrom(f_Audio->Ring(), max);
}

// ---------------------------------------------------------------------------
// The protocol

void TJIXLinkAdapter::SetTarget(const TJIXLinkTarget& t) {
  f_Protocol.WantedNetwork = t.Network;
  f_Protocol.ServerHost = t.Host;
  f_Protocol.ServerPort = t.Port;
  f_Protocol.UseProxy = t.UseProxy;
  f_Protocol.ClientVersion = t.ClientVersion;
}

TJIXLinkTarget TJIXLinkAdapter::Target() const {
  TJIXLinkTarget t;
  t.Host = f_Protocol.ServerHost;
  t.Port = f_Protocol.ServerPort;
  t.Network = f_Protocol.WantedNetwork;
  t.UseProxy = f_Protocol.UseProxy;
  t.ClientVersion = f_Protocol.ClientVersion;
  return t;
}

UnicodeString TJIXLinkAdapter::NetworkName() const {
  UnicodeString s;
  f_Protocol.GetNetworkName(s);
  return s;
}

TJIXTalkStats TJIXLinkAdapter::TalkStats() const {
  TJIXTalkStats s;
  f_Protocol.GetTalkStats(s.ElapsedMs, s.AudioMs, s.Passes, s.Waits);
  return s;
}

// ---------------------------------------------------------------------------
// The sound player

void TJIXSoundAdapter::PopBlocks(TJIXBlockBatch& into, int32_t max) {
  (void)f_Reader.PopBlocks(into, max);
}

// ---------------------------------------------------------------------------
// The dynamic-password thread (its input fields are the manager thread's)

void TJIXPasswordAdapter::RequestPassword(const TJIXPasswordRequest& r, uint32_t attempt) {
  TJIXDynamicPassword& d = f_DynPass;
  d.Host = r.Host;
  d.Port = r.Port;
  d.EMail = r.EMail;
  d.Password = r.Password;
  d.ApplyDelay = r.ApplyDelay;
  d.ServerName = r.ServerName;
  d.RequestPassword(attempt);
}

void TJIXPasswordAdapter::RequestRegistration(const UnicodeString& host, int32_t port,
                                              const TJIXAccount& a, uint32_t attempt) {
  // Password, ApplyDelay and ServerName are not written here and keep what the last
  // RequestPassword left, while EMail, Host and Port are shared and overwritten by either request.
  TJIXDynamicPassword& d = f_DynPass;
  d.EMail = a.EMailAddress;
  d.OperatorText = GetCallsignOpname(a);
  d.BandChannelText = GetBandChannel(a);
  d.CityText = GetCityCityPart(a);
  d.Description = a.Description;
  d.Country = a.Country;
  d.CharsetName = a.CharsetName;
  d.Host = host;
  d.Port = port;
  d.RequestRegistration(attempt);
}

// ---------------------------------------------------------------------------
// Detached programs

int TJIXScriptAdapter::RunDetached(const AnsiString& program, const std::vector<AnsiString>& args) {
  const AnsiString none;
  // Fills the fixed seven text places from a list that may be shorter. With two arguments the
  // count passed is 2, at(0) and at(1) give them, and at(2) to at(6) refer to the empty none,
  // which lives until the call returns.
  auto at = [&](size_t i) -> const AnsiString& { return i < args.size() ? args[i] : none; };
  return RunProgramDetached(program, static_cast<int>(args.size()), at(0), at(1), at(2), at(3),
                            at(4), at(5), at(6));
}
