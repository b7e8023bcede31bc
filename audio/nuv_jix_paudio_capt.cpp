// The capture step of the audio thread: one device buffer read, brought to
// 8000 Hz, metered, given to the DTMF decoder, cut into blocks and put into
// the ring for the manager.
#include <algorithm>
#include <cstring>

#include "audio/nuv_jix_paudio.h"

void TJIXAudioPA::TrimRingTo(int32_t blocks) {
  const int32_t excess = f_Ring.Count() - blocks;
  if (excess > 0) f_Pool.FreeList.MoveFrom(f_Ring, excess);
}

void TJIXAudioPA::CaptureStep() {
  TrimRingTo(CAPTURE_WINDOW_BLOCKS);
  // Only a buffer the device already has is read. A blocking read waits for
  // whatever the sound system does: an idle sound server hands out its
  // audio every two seconds, a starved one late, and a stop request could
  // not be served until the read returns. Waiting here instead, the thread
  // sees each request at once.
  const signed long avail = f_Pa.GetStreamReadAvailable(f_Stream);
  if (avail >= 0 && avail < f_BufferFrames) {
    const int64_t missing = static_cast<int64_t>(f_BufferFrames) - avail;
    const int64_t ms = missing * 1000 / f_Rate;
    f_Sleep(*this, static_cast<uint32_t>(std::clamp<int64_t>(ms, 2, f_BufferMs)));
    return;
  }
  const PaError rc =
      f_Rate == 8000
          ? f_Pa.ReadStream(f_Stream, f_Samples8k, static_cast<unsigned long>(f_BufferSamples))
          : f_Pa.ReadStream(f_Stream, f_DeviceSamples, static_cast<unsigned long>(f_BufferFrames));
  if (Terminated()) return;
  if (rc == paInputOverflowed) {
    CountXRun(true);
  } else if (rc != paNoError) {
    ReportError(u"Pa_ReadStream: " + PaErrorText(f_Pa, rc));
    AbortStream();
    SetStatus(0);
    RaiseCapt();
    if (!ReopenStream(true) && Failed()) {
      // Nothing more comes from this device until it is back: the manager
      // learns it now, not from statuses that stop.
      SetStatus(AudioStatusFailed);
      RaiseCapt();
    }
    return;
  }
  if (f_Rate != 8000) ConvertCapture();
  SetStatus(Level(f_Samples8k, f_BufferSamples));
  if (f_InDtmfEnabled) {
    for (int32_t i = 0; i < f_Factor; ++i) {
      f_Dtmf.DecodeBlock(f_Samples8k + i * BLOCK_SAMPLES, BLOCK_SAMPLES);
      char ch = 0;
      if (f_Dtmf.GetDigit(ch) && OnDtmf) {
        f_DtmfChars.Push(ch);
        OnDtmf();
      }
    }
  }
  DeliverBlocks();
}

void TJIXAudioPA::ConvertCapture() {
  const int32_t frames = f_BufferFrames;
  const int32_t samples = f_BufferSamples;
  int32_t generated = 0;
  if (f_Conv.Kind == RESAMPLE_KIND_RESAMPLER) {
    Int16ToFloat(f_DeviceSamples, f_FloatDevice, frames);
    int error = 0;
    int used = 0;
    const int n = resample_process(f_Conv.Handle, f_Conv.Ratio, f_FloatDevice, frames, 0, &used,
                                   f_Float8k, samples, &error);
    if (n < 0) {
      std::memset(f_Samples8k, 0, sizeof(int16_t) * static_cast<size_t>(samples));
      ReportError(u"CAPT: resample_process: " + ResamplerErrorText(error));
      return;
    }
    if (n > samples) throw Exception(u"CAPT: resample_process: wrong output frames count");
    if (used != frames) throw Exception(u"CAPT: resample_process: wrong input frames count");
    generated = n;
    FloatToInt16Clip(f_Float8k, f_Samples8k + (samples - generated), generated);
  } else if (f_Conv.Kind == RESAMPLE_KIND_SRC) {
    src_short_to_float_array(f_DeviceSamples, f_FloatDevice, frames);
    (void)src_data_set(&f_Conv.Data, f_FloatDevice, f_Float8k, frames, f_Conv.Ratio, samples, false);
    const int error = src_process(f_Conv.Src, &f_Conv.Data);
    if (error != 0) {
      std::memset(f_Samples8k, 0, sizeof(int16_t) * static_cast<size_t>(samples));
      ReportError(u"CAPT: SRC_process2: " + AnsiToUnicodeRaw(src_strerror(error)));
      return;
    }
    long used = 0;
    long made = 0;
    (void)src_data_get(&f_Conv.Data, &used, &made);
    // Only what the converter made this time: the values behind it are
    // left over from an earlier buffer (or from none).
    generated = static_cast<int32_t>(made > samples ? samples : (made < 0 ? 0 : made));
    FloatToInt16Scaled(f_Float8k, f_Samples8k + (samples - generated), generated);
  } else {
    throw Exception(u"Resample mode {4}");
  }
  // Fewer samples than a buffer: the output sits at its end, after silence.
  std::memset(f_Samples8k, 0, sizeof(int16_t) * static_cast<size_t>(samples - generated));
}

void TJIXAudioPA::DeliverBlocks() {
  // Whatever the ring does not take goes back to the pool when the step
  // leaves, also through an exception.
  TNuvPoolBlocks<MAX_FACTOR> blocks(f_Pool);
  const int32_t got = blocks.TakeFromPool(f_Factor);
  if (got < f_Factor && OnPoolUnderflow) OnPoolUnderflow();
  for (int32_t i = 0; i < got; ++i) {
    std::memcpy(blocks.Bytes(i), f_Samples8k + i * BLOCK_SAMPLES, BLOCK_BYTES);
  }
  const TJIXAudioMode mode = Mode();
  if (mode != TJIXAudioMode::CAPT && mode != TJIXAudioMode::CAPT_BACK) return;
  // Room for the new blocks at the cost of the oldest.
  const int32_t room = f_Ring.FreeRoom();
  if (got > room) f_Pool.FreeList.MoveFrom(f_Ring, got - room);
  (void)blocks.ReleaseTo(f_Ring);
  if (mode == TJIXAudioMode::CAPT) {
    SetStatus(Status() | AudioStatusCaptData);
  } else {
    TrimRingTo(CAPTURE_WINDOW_BLOCKS);
  }
  RaiseCapt();
}
