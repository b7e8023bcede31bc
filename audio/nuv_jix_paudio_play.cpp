// The playback step of the audio thread: pre-roll silence, queued blocks
// written at the device rate, silence while nothing waits, and the report
// that everything has been played out.
#include <algorithm>
#include <cstring>

#include "audio/nuv_jix_paudio.h"

namespace {

bool WriteOk(PaError rc) { return rc == paNoError || rc == paOutputUnderflowed; }

}  // namespace

void TJIXAudioPA::PlaybackStep() {
  // Pre-roll: silence before the first block, so that the radio's
  // transmitter has settled when the audio begins.
  while (f_PreRollCountdown > 0) {
    if (WaitForRoom()) return;
    bool written = false;
    const PaError rc = WriteSilence(true, written);
    if (Terminated() || RequestPending(HW_STOP_PLAY)) return;
    if (!WriteOk(rc)) {
      f_PreRollCountdown = 0;
      WriteError(rc);
      return;
    }
    if (rc == paOutputUnderflowed) CountXRun(false);
    --f_PreRollCountdown;
    SetStatus(AudioStatusPreRoll);
    RaisePlay();
  }

  // A device with a buffer of its own (ALSA over a sound server holds a
  // few periods) takes the blocks of a packet at once, ahead of real time.
  // Before the first audio of a stream it is given silence until it has
  // room for one buffer only: that lead carries the audio across the time
  // between two packets and whatever the network adds to it, and the first
  // audio still goes in at once. After that, fewer blocks
  // than a buffer while the device still holds more than a buffer: more
  // blocks are waited for. Silence written then (or a short queue padded
  // with it) would go in behind the audio the device holds and be heard as
  // a hole in it; the device is fed silence only when it would otherwise
  // run dry.
  if (WaitForRoom()) return;
  bool lead = false;
  if (!f_AudioWritten && f_DeviceBufferFrames > 2 * f_BufferFrames) {
    const signed long avail = f_Pa.GetStreamWriteAvailable(f_Stream);
    lead = avail >= 2 * f_BufferFrames;
  }
  long held = 0;
  if (!lead && f_AudioWritten && f_Ring.Count() < f_Factor && DeviceHoldsAudio(held)) {
    const int64_t ms = (static_cast<int64_t>(held) - 2 * f_BufferFrames) * 1000 / f_Rate;
    f_Sleep(*this, static_cast<uint32_t>(std::clamp<int64_t>(ms, 2, f_BufferMs)));
    return;
  }

  if (!lead && f_Ring.Count() > 0) {
    {
      // All of them go back to the pool in one push when the copy is made,
      // also through an exception.
      TNuvPoolBlocks<MAX_FACTOR> taken(f_Pool);
      const int32_t queued = taken.TakeFrom(f_Ring, f_Factor);
      if (queued < f_Factor) {
        // A short queue is played padded with silence to a whole buffer.
        taken.TakeFromPool(f_Factor - queued);
        if (taken.Count() < f_Factor) throw Exception(u"Buffer pool underflow");
        for (int32_t i = queued; i < f_Factor; ++i) std::memset(taken.Bytes(i), 0, BLOCK_BYTES);
      }
      for (int32_t i = 0; i < f_Factor; ++i) {
        std::memcpy(f_Samples8k + i * BLOCK_SAMPLES, taken.Bytes(i), BLOCK_BYTES);
      }
    }
    SetStatus(Level(f_Samples8k, f_BufferSamples));
    if (RequestPending(HW_STOP_PLAY)) return;
    PaError rc;
    if (f_Rate == 8000) {
      f_LastWriteMs = f_Clock();
      f_LastAnyWriteMs = f_LastWriteMs;
      rc = f_Pa.WriteStream(f_Stream, f_Samples8k, static_cast<unsigned long>(f_BufferSamples));
    } else {
      ConvertPlayback(false);
      if (RequestPending(HW_STOP_PLAY)) return;
      f_LastWriteMs = f_Clock();
      f_LastAnyWriteMs = f_LastWriteMs;
      rc = f_Pa.WriteStream(f_Stream, f_DeviceSamples, static_cast<unsigned long>(f_BufferFrames));
    }
    if (Terminated()) return;
    if (!WriteOk(rc)) {
      WriteError(rc);
      return;
    }
    f_AudioWritten = true;
    if (rc == paOutputUnderflowed) CountXRun(false);
    RaisePlay();
    return;
  }

  // Nothing queued (or the lead): silence, and once the output delay has
  // passed since the last real write, the report that playback has
  // finished.
  bool written = false;
  const PaError rc = WriteSilence(false, written);
  if (Terminated() || !written) return;
  if (!WriteOk(rc)) {
    WriteError(rc);
    return;
  }
  if (rc == paOutputUnderflowed) CountXRun(false);
  const uint32_t since = f_Clock() - f_LastWriteMs;
  const auto delay = static_cast<uint32_t>(OutputDelayMs());
  {
    std::lock_guard<TCriticalSection> lock(f_DrainLock);
    // Played out only when nothing at all waits: a few blocks short of a
    // buffer are still to be played.
    if (since >= delay && f_Ring.Count() == 0) {
      f_Drained.store(1, std::memory_order_release);
      SetStatus(AudioStatusPlayedOut);
    } else {
      SetStatus(AudioStatusPlayEmpty);
    }
  }
  RaisePlay();
}

void TJIXAudioPA::ConvertPlayback(bool silence) {
  const int32_t samples = f_BufferSamples;
  const int32_t frames = f_BufferFrames;
  int32_t generated = 0;
  if (f_Conv.Kind == RESAMPLE_KIND_RESAMPLER) {
    if (silence) {
      std::memset(f_Float8k, 0, sizeof(float) * static_cast<size_t>(samples));
    } else {
      Int16ToFloat(f_Samples8k, f_Float8k, samples);
    }
    int error = 0;
    int used = 0;
    const int n = resample_process(f_Conv.Handle, f_Conv.Ratio, f_Float8k, samples, 0, &used,
                                   f_FloatDevice, frames, &error);
    if (n < 0) {
      std::memset(f_DeviceSamples, 0, sizeof(int16_t) * static_cast<size_t>(frames));
      ReportError((silence ? u"resample_process1: " : u"PLAY: resample_process: ") +
                  ResamplerErrorText(error));
      return;
    }
    if (n > frames) {
      throw Exception(silence ? u"resample_process: wrong var frames count"
                              : u"PLAY: resample_process: wrong output frames count");
    }
    generated = n;
    FloatToInt16Clip(f_FloatDevice, f_DeviceSamples + (frames - generated), generated);
  } else if (f_Conv.Kind == RESAMPLE_KIND_SRC) {
    if (silence) {
      std::memset(f_Float8k, 0, sizeof(float) * static_cast<size_t>(samples));
    } else {
      src_short_to_float_array(f_Samples8k, f_Float8k, samples);
    }
    (void)src_data_set(&f_Conv.Data, f_Float8k, f_FloatDevice, samples, f_Conv.Ratio, frames, false);
    const int error = src_process(f_Conv.Src, &f_Conv.Data);
    if (error != 0) {
      std::memset(f_DeviceSamples, 0, sizeof(int16_t) * static_cast<size_t>(frames));
      ReportError((silence ? u"SRC_process1: " : u"PLAY: SRC_process3: ") +
                  AnsiToUnicodeRaw(src_strerror(error)));
      return;
    }
    long used = 0;
    long made = 0;
    (void)src_data_get(&f_Conv.Data, &used, &made);
    generated = static_cast<int32_t>(made > frames ? frames : (made < 0 ? 0 : made));
    FloatToInt16Scaled(f_FloatDevice, f_DeviceSamples + (frames - generated), generated);
  } else {
    throw Exception(silence ? u"Resample Mode{1}" : u"Resample mode {5}");
  }
  std::memset(f_DeviceSamples, 0, sizeof(int16_t) * static_cast<size_t>(frames - generated));
}

PaError TJIXAudioPA::WriteSilence(bool setWriteTime, bool& written) {
  written = false;
  if (f_Rate == 8000) {
    std::memset(f_DeviceSamples, 0, sizeof(int16_t) * static_cast<size_t>(f_BufferFrames));
  } else {
    // Through the converter, so that its state runs on without a jump.
    ConvertPlayback(true);
  }
  if (RequestPending(HW_STOP_PLAY)) return paNoError;
  f_LastAnyWriteMs = f_Clock();
  if (setWriteTime) f_LastWriteMs = f_LastAnyWriteMs;
  written = true;
  return f_Pa.WriteStream(f_Stream, f_DeviceSamples, static_cast<unsigned long>(f_BufferFrames));
}

void TJIXAudioPA::WriteError(PaError code) {
  ReportError(u"Pa_WriteStream: " + PaErrorText(f_Pa, code));
  AbortStream();
  SetStatus(AudioStatusPreRoll);
  RaisePlay();
  // Reopened without pre-roll: the one asked for went with the first open.
  (void)ReopenStream(false);
  // A request that cut the reopen short decides what follows.
  if (f_Stream == nullptr && AnyRequestPending()) return;
  SetStatus(AudioStatusPreRoll);
  if (f_Stream == nullptr) {
    ClearRing();
    SetStatus(Status() | AudioStatusCaptData);
  }
  RaisePlay();
}

void TJIXAudioPA::MeasureDeviceBuffer() {
  // Nothing is written yet: all of the buffer is free.
  const signed long avail = f_Pa.GetStreamWriteAvailable(f_Stream);
  f_DeviceBufferFrames = avail > 0 ? avail : 0;
  f_DeviceBufferMs = static_cast<uint32_t>(static_cast<int64_t>(f_DeviceBufferFrames) * 1000 / f_Rate);
  f_LastAnyWriteMs = f_Clock();
  f_AudioWritten = false;
}

bool TJIXAudioPA::WaitForRoom() {
  // A write goes in when the device has room for it. A write that waits in
  // the sound system for room cannot be cut short: a stop would wait for
  // whatever the device does (an idle sound server takes its audio every two
  // seconds). Waiting here instead, the thread sees each request at once.
  if (f_DeviceBufferFrames <= f_BufferFrames) return false;
  const signed long avail = f_Pa.GetStreamWriteAvailable(f_Stream);
  if (avail < 0 || avail >= f_BufferFrames) return false;
  // A count that shows no room for this long is not waited on any more.
  if (f_Clock() - f_LastAnyWriteMs >= ROOM_WAIT_LIMIT_MS) return false;
  const int64_t ms = (static_cast<int64_t>(f_BufferFrames) - avail) * 1000 / f_Rate;
  f_Sleep(*this, static_cast<uint32_t>(std::clamp<int64_t>(ms, 2, f_BufferMs)));
  return true;
}

bool TJIXAudioPA::DeviceHoldsAudio(long& heldFrames) {
  heldFrames = 0;
  // Two buffers of a write or less, or none known: nothing to wait for.
  if (f_DeviceBufferFrames <= 2 * f_BufferFrames) return false;
  // Whatever the count says, the device has played all it had once its
  // buffer's time has passed since the last write.
  if (f_Clock() - f_LastAnyWriteMs >= f_DeviceBufferMs) return false;
  const signed long avail = f_Pa.GetStreamWriteAvailable(f_Stream);
  if (avail < 0) return false;
  if (avail > f_DeviceBufferFrames) {
    f_DeviceBufferFrames = avail;
    f_DeviceBufferMs = static_cast<uint32_t>(static_cast<int64_t>(avail) * 1000 / f_Rate);
  }
  heldFrames = f_DeviceBufferFrames - avail;
  // The count moves in steps of a period (a buffer of a write here): one
  // buffer by the count may be all but played, and the device is fed while
  // it still has that much.
  return heldFrames > f_BufferFrames;
}
