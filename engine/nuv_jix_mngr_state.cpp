/*
 * Holds one tick for a whole pass, so that every reader of Now in it agrees, and dates each state
 * change by it.
 */
#include "engine/nuv_jix_mngr_state.h"

#include <chrono>
#include <thread>

TJIXMngrState::TJIXMngrState(TTickSource clock, std::function<void(uint32_t)> sleep)
    : f_Clock(std::move(clock)), f_Sleep(std::move(sleep)) {
  if (!f_Clock) f_Clock = GetTickMs;
  if (!f_Sleep) {
    f_Sleep = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  }
  f_Now = f_Clock();
}

void TJIXMngrState::Pause(uint32_t ms) {
  f_Sleep(ms);
  TakeNow();
}

void TJIXMngrState::SetState(uint8_t state) noexcept {
  // Setting the current state again keeps its start tick.
  if (State() != state) f_StateTick = f_Now;
  f_State.store(state, std::memory_order_release);
}
