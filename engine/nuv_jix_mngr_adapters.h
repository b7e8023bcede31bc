// The engine's ports over the real owned objects: what the parts of the
// engine ask of the audio thread, the protocol, the dynamic-password
// thread, the probe, the sound player with the recorder and the connect
// sounds, and the executor. Each adapter only forwards (the one rule it
// adds is the audio port's: a capture request never cuts a running
// playback short). Without an audio thread every audio request is skipped
// and blocks handed to it go back to the pool.
#pragma once

#include "audio/nuv_jix_cli_net_sound_obj.h"
#include "audio/nuv_jix_paudio.h"
#include "audio/nuv_jix_sound_reader.h"
#include "audio/nuv_jix_sound_writer.h"
#include "engine/nuv_jix_executor.h"
#include "engine/nuv_jix_mngr_ports.h"
#include "foundation/nuv_buffer_ptr.h"
#include "foundation/nuv_pool_buffers.h"
#include "link/nuv_jix_checkmain.h"
#include "link/nuv_jix_dyn_pass.h"
#include "link/nuv_jix_proto.h"

// Works with or without an audio thread: the pointer may be null for the adapter's whole life, and
// each query then has a fixed answer chosen so that callers need no test of their own. The pool is
// a reference because it is there in both cases. Neither is owned; the manager frees its ports
// before the objects behind them.
class TJIXAudioAdapter final : public TJIXAudioPort {
 public:
  TJIXAudioAdapter(TJIXAudioPA* audio, TNuvPoolBuffers& pool) : f_Audio(audio), f_Pool(pool) {}
  bool Exists() const override { return f_Audio != nullptr; }
  TJIXAudioMode Mode() const override { return f_Audio ? f_Audio->Mode() : TJIXAudioMode::STOP; }
  // Stricter than Mode() being PLAY: the stream must be open as well, so a playback still waiting
  // for its device does not count. Unlike PlaybackRunning this only looks and stops nothing.
  bool Playing() const override {
    return f_Audio && f_Audio->Mode() == TJIXAudioMode::PLAY && f_Audio->StreamOpen();
  }
  bool Failed() const override { return f_Audio && f_Audio->Failed(); }
  // True without an audio thread, since nothing can be left to play; false would hold up a caller
  // that waits for the end of a playback.
  bool Drained() const override { return !f_Audio || f_Audio->Drained(); }
  int32_t PlayRingCount() const override { return f_Audio ? f_Audio->Ring().Count() : 0; }
  // Zero room without an audio thread, so a caller that sizes its batch by the free room prepares
  // no blocks. PlayRingCount is 0 then too, which means the two do not add up to a ring size in
  // that case.
  int32_t PlayRingFreeRoom() const override { return f_Audio ? f_Audio->Ring().FreeRoom() : 0; }
  void CaptureActive() override;
  void CaptureBack() override;
  void StopAudio() override;
  void ClearRing() override;
  void PlayStart(int32_t preRollMs, int32_t bufferLimitMs) override;
  void PlayStop() override;
  TNuvPoolBuffers& Pool() override { return f_Pool; }
  void PlayBlocks(TJIXBlockBatch& blocks) override;
  void SetOutBufferLimitTime(int32_t ms) override;
  void TrimCaptureRing() override;
  void PopCaptured(TJIXBlockBatch& into, int32_t max) override;
  // When this gives false for want of an audio thread, ch keeps its old value, so it may be read
  // only after true.
  bool PopDtmfChar(char& ch) override { return f_Audio && f_Audio->PopDtmfChar(ch); }
  int32_t RoundToOutBufferMs(int32_t ms) const override {
    // Without a device there is no buffer length to round to, and the time comes back as it was:
    // 130 stays 130.
    return f_Audio ? f_Audio->RoundToOutBufferMs(ms) : ms;
  }

 private:
  // A playback whose device is lost has stopped already (the audio thread
  // only waits to try the device again): it is stopped, and capture takes
  // over.
  bool PlaybackRunning();
  // Null when the engine runs without audio; set once by the constructor and not changed later.
  TJIXAudioPA* f_Audio;
  TNuvPoolBuffers& f_Pool;
};

// Keeps no link state of its own: the target, the state and the statistics are read from the
// protocol at each call. SetTarget only stores the values and starts nothing; Connect is a
// separate call and takes no target, so the target has to be set before it.
class TJIXLinkAdapter final : public TJIXLinkPort {
 public:
  TJIXLinkAdapter(TJIXProtocol& protocol, TNuvBufferPtr& captureRing)
      : f_Protocol(protocol), f_CaptureRing(captureRing) {}
  uint8_t ProtocolState() const override { return f_Protocol.State(); }
  void SetTarget(const TJIXLinkTarget& target) override;
  TJIXLinkTarget Target() const override;
  // The attempt number is handed on unchanged, as the events of this link must carry it for the
  // engine to tell them from those of an earlier one.
  uint8_t Connect(uint32_t attempt) override { return f_Protocol.Connect(attempt); }
  void Disconnect() override { f_Protocol.Disconnect(); }
  void AbortConnection() override { f_Protocol.AbortConnection(); }
  UnicodeString NetworkName() const override;
  void RequestTransmit() override { f_Protocol.RequestTransmit(); }
  void StopTransmit() override { f_Protocol.StopTransmit(); }
  void SetTxCaptureEnded() override { f_Protocol.SetTxCaptureEnded(); }
  // Captured sound goes straight into the ring and not through a protocol call. It is the second
  // half of the way that begins with PopCaptured of the audio port: audio ring, batch, capture
  // ring. DiscardCapture, by contrast, is asked of the protocol.
  void PushCaptured(TJIXBlockBatch& blocks) override { (void)blocks.ReleaseTo(f_CaptureRing); }
  void DiscardCapture() override { f_Protocol.DiscardCapture(); }
  TJIXTalkStats TalkStats() const override;
  void ZeroTalkStats() override { f_Protocol.ZeroTalkStats(); }
  void EnableSound() override { f_Protocol.EnableSound(); }
  void DisableSound() override { f_Protocol.DisableSound(); }

 private:
  TJIXProtocol& f_Protocol;
  TNuvBufferPtr& f_CaptureRing;
};

class TJIXPasswordAdapter final : public TJIXPasswordPort {
 public:
  explicit TJIXPasswordAdapter(TJIXDynamicPassword& dp) : f_DynPass(dp) {}
  void RequestPassword(const TJIXPasswordRequest& request, uint32_t attempt) override;
  void RequestRegistration(const UnicodeString& host, int32_t port, const TJIXAccount& account,
                           uint32_t attempt) override;
  void Cancel() override { f_DynPass.Cancel(); }
  // Reads back the field that RequestPassword fills, so it names the server of the latest password
  // request; a registration leaves it as it was.
  UnicodeString ServerName() const override { return f_DynPass.ServerName; }

 private:
  TJIXDynamicPassword& f_DynPass;
};

// SetServer and RequestCheck are separate calls, and RequestCheck carries no server, so the link
// attributes have to be given first. No attempt number is passed here, unlike the password and
// link requests.
class TJIXProbeAdapter final : public TJIXProbePort {
 public:
  explicit TJIXProbeAdapter(TJIXCheckMain& probe) : f_Probe(probe) {}
  void SetServer(const TJIXLinkAttr& linkAttr) override { f_Probe.SetServer(linkAttr); }
  void RequestCheck() override { f_Probe.RequestCheck(); }
  void RequestStop() override { f_Probe.RequestStop(); }

 private:
  TJIXCheckMain& f_Probe;
};

// Joins three objects behind one port: the reader plays and queues files, the connect sounds only
// look up a file name, and the recorder is reached for nothing but its stop.
class TJIXSoundAdapter final : public TJIXSoundPort {
 public:
  TJIXSoundAdapter(TJIXSoundReader& reader, TJIXSoundWriter& recorder, TJIXConnectSounds& sounds)
      : f_Reader(reader), f_Recorder(recorder), f_Sounds(sounds) {}
  bool IsSoundEnabled(TJIXSoundKind kind) const override { return f_Reader.IsSoundEnabled(kind); }
  void PlaySound(TJIXSoundKind kind) override { f_Reader.PlaySound(kind); }
  void AddFile(const UnicodeString& fileName) override { f_Reader.AddFile(fileName); }
  int32_t QueuedFileCount() const override { return f_Reader.QueuedFileCount(); }
  void PlayFiles() override { f_Reader.PlayFiles(); }
  void Stop() override { f_Reader.Stop(); }
  int32_t ReadyBlockCount() const override { return f_Reader.ReadyBlockCount(); }
  void PopBlocks(TJIXBlockBatch& into, int32_t max) override;
  void SetExternalConnectSound(const UnicodeString& fileName) override {
    f_Reader.SetExternalConnectSound(fileName);
  }
  // The file name comes back through the last parameter and the result tells whether to use it;
  // the lookup starts no playback.
  bool FindConnectSound(const UnicodeString& host, int32_t port, const UnicodeString& network,
                        UnicodeString& file) override {
    return f_Sounds.FindSound(host, port, network, file);
  }
  void StopRecording() override { f_Recorder.StopRecording(); }

 private:
  TJIXSoundReader& f_Reader;
  TJIXSoundWriter& f_Recorder;
  TJIXConnectSounds& f_Sounds;
};

// Offers two separate ways to run a program. Start goes through the executor, whose lines are
// fetched with PopLine and which Cancel addresses; RunDetached does not touch the executor, so
// neither of those calls applies to a program started that way.
class TJIXScriptAdapter final : public TJIXScriptPort {
 public:
  explicit TJIXScriptAdapter(TJIXExecutorProcess& executor) : f_Executor(executor) {}
  void SetTempDir(const AnsiString& dir) override { f_Executor.SetTempDir(dir); }
  void Start(const UnicodeString& program, const UnicodeString& parameter) override {
    f_Executor.Start(program, parameter);
  }
  void Cancel() override { f_Executor.Cancel(); }
  bool PopLine(UnicodeString& line) override { return f_Executor.PopLine(line); }
  int RunDetached(const AnsiString& program, const std::vector<AnsiString>& args) override;

 private:
  TJIXExecutorProcess& f_Executor;
};
