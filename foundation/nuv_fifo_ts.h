// An unbounded, locked first-in-first-out queue of pointer-sized items that
// grows in blocks, so pushing never copies what is queued.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "foundation/nuv_thread.h"

class TFifoThreadSafe {
 public:
  static constexpr int32_t MIN_ITEMS_PER_BLOCK = 16;
  static constexpr int32_t MAX_ITEMS_PER_BLOCK = 4096;

  // itemsPerBlock is clamped to 16 .. 4096.
  explicit TFifoThreadSafe(int32_t itemsPerBlock);
  // Frees the blocks. Items still queued are NOT passed to FreeItem here (a
  // base destructor cannot reach the derived class): a descendant that owns
  // its items calls Clear() in its own destructor.
  virtual ~TFifoThreadSafe();
  TFifoThreadSafe(const TFifoThreadSafe&) = delete;
  TFifoThreadSafe& operator=(const TFifoThreadSafe&) = delete;

  // Appends an item (std::bad_alloc only when a new block cannot be had).
  void Push(void* item);
  // Takes the oldest item; false, item unchanged, when the queue is empty.
  bool Pop(void*& item);
  // Removes every item, calling FreeItem for each, oldest first, with the
  // queue's lock held: FreeItem must not use the queue.
  void Clear();

  int32_t Count() const;
  int32_t ItemsPerBlock() const noexcept { return f_ItemsPerBlock; }
  // Blocks in the chain now (at least 1), and blocks allocated since
  // construction besides the first: both for watching the memory use.
  int32_t BlockCount() const;
  uint64_t BlockAllocations() const;

 protected:
  // Disposes of one item removed by Clear. The base class owns nothing.
  virtual void FreeItem(void* /*item*/) {}

 private:
  struct Block;
  static Block* NewBlock(int32_t itemsPerBlock);

  mutable TCriticalSection f_Lock;
  Block* f_HeadBlock = nullptr;
  Block* f_TailBlock = nullptr;
  int32_t f_Count = 0;
  int32_t f_ItemsPerBlock;
  int32_t f_Blocks = 0;
  uint64_t f_BlockAllocations = 0;
};

// A queue that owns what it holds: items go in and come out as unique_ptr,
// and whatever is still queued is deleted by Clear() and by the destructor,
// so no holder has to remember to free it.
template <class T>
class TFifoOwning final {
 public:
  explicit TFifoOwning(int32_t itemsPerBlock) : f_Fifo(itemsPerBlock) {}
  ~TFifoOwning() { f_Fifo.Clear(); }
  TFifoOwning(const TFifoOwning&) = delete;
  TFifoOwning& operator=(const TFifoOwning&) = delete;

  // The queue takes the item only once it is stored, so a failed push (no
  // memory for a new block) leaves it with the caller.
  void Push(std::unique_ptr<T> item) {
    f_Fifo.Push(item.get());
    item.release();
  }
  // The oldest item, or null when the queue is empty.
  std::unique_ptr<T> Pop() {
    void* p = nullptr;
    if (!f_Fifo.Pop(p)) return nullptr;
    return std::unique_ptr<T>(static_cast<T*>(p));
  }
  // Deletes every queued item, oldest first.
  void Clear() { f_Fifo.Clear(); }
  int32_t Count() const { return f_Fifo.Count(); }
  int32_t ItemsPerBlock() const noexcept { return f_Fifo.ItemsPerBlock(); }
  int32_t BlockCount() const { return f_Fifo.BlockCount(); }

 private:
  class TOwned final : public TFifoThreadSafe {
   public:
    using TFifoThreadSafe::TFifoThreadSafe;

   protected:
    void FreeItem(void* item) override { delete static_cast<T*>(item); }
  };
  TOwned f_Fifo;
};

// A queue of small values (a character, a code) held in the queue's own
// pointer-sized slots: nothing is allocated per item, only a block of slots
// now and then as the queue grows.
template <class T>
class TFifoValues final {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(void*),
                "a value fits in one slot");

 public:
  explicit TFifoValues(int32_t itemsPerBlock) : f_Fifo(itemsPerBlock) {}
  TFifoValues(const TFifoValues&) = delete;
  TFifoValues& operator=(const TFifoValues&) = delete;

  // Appends a value (std::bad_alloc only when a new block cannot be had).
  void Push(T value) {
    void* slot = nullptr;
    std::memcpy(&slot, &value, sizeof(T));
    f_Fifo.Push(slot);
  }
  // Takes the oldest value; false, value unchanged, when the queue is empty.
  bool Pop(T& value) {
    void* slot = nullptr;
    if (!f_Fifo.Pop(slot)) return false;
    std::memcpy(&value, &slot, sizeof(T));
    return true;
  }
  void Clear() { f_Fifo.Clear(); }
  int32_t Count() const { return f_Fifo.Count(); }
  int32_t BlockCount() const { return f_Fifo.BlockCount(); }

 private:
  TFifoThreadSafe f_Fifo;
};
