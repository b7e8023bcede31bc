/*
 * Keeps the queued pointers in a linked chain of blocks, each a small ring: Push writes into the
 * tail block, Pop and Clear read from the head block. A full tail gets a new block linked behind
 * it, and a drained head is freed unless it is also the tail. One lock guards the chain and its
 * counters.
 */
#include "foundation/nuv_fifo_ts.h"

#include <cstdlib>
#include <mutex>
#include <new>

// One piece of memory: this header and then ItemsPerBlock slots.
struct TFifoThreadSafe::Block {
  Block* Next;
  int16_t WriteIndex;
  int16_t ReadIndex;
  // Items now in this block, not a number of blocks. It tells a full ring from an empty one, since
  // the two indices are equal in both cases.
  int16_t BlockCount;
  void** Items() { return reinterpret_cast<void**>(reinterpret_cast<char*>(this) + kHeader); }
  // Rounded up so that the slots are aligned for pointers: with 8-byte pointers, 8 + 6 = 14
  // becomes 16.
  static constexpr size_t kHeader = (sizeof(Block*) + 3 * sizeof(int16_t) + alignof(void*) - 1) /
                                    alignof(void*) * alignof(void*);
};

TFifoThreadSafe::Block* TFifoThreadSafe::NewBlock(int32_t itemsPerBlock) {
  const size_t bytes = Block::kHeader + sizeof(void*) * static_cast<size_t>(itemsPerBlock);
  void* mem = std::malloc(bytes);
  if (mem == nullptr) throw std::bad_alloc();
  auto* b = static_cast<Block*>(mem);
  b->Next = nullptr;
  b->WriteIndex = 0;
  b->ReadIndex = 0;
  b->BlockCount = 0;
  return b;
}

TFifoThreadSafe::TFifoThreadSafe(int32_t itemsPerBlock)
    : f_ItemsPerBlock(itemsPerBlock < MIN_ITEMS_PER_BLOCK   ? MIN_ITEMS_PER_BLOCK
                      : itemsPerBlock > MAX_ITEMS_PER_BLOCK ? MAX_ITEMS_PER_BLOCK
                                                            : itemsPerBlock) {
  f_HeadBlock = f_TailBlock = NewBlock(f_ItemsPerBlock);
  f_Blocks = 1;
}

TFifoThreadSafe::~TFifoThreadSafe() {
  Block* b = f_HeadBlock;
  while (b != nullptr) {
    Block* next = b->Next;
    std::free(b);
    b = next;
  }
}

void TFifoThreadSafe::Push(void* item) {
  std::lock_guard<TCriticalSection> lock(f_Lock);
  Block* tail = f_TailBlock;
  if (tail->BlockCount >= f_ItemsPerBlock) {
    // May throw, so it runs before the chain or a counter changes.
    Block* b = NewBlock(f_ItemsPerBlock);
    tail->Next = b;
    f_TailBlock = tail = b;
    ++f_Blocks;
    ++f_BlockAllocations;
  }
  tail->Items()[tail->WriteIndex] = item;
  if (++tail->WriteIndex >= f_ItemsPerBlock) tail->WriteIndex = 0;
  ++tail->BlockCount;
  ++f_Count;
}

bool TFifoThreadSafe::Pop(void*& item) {
  Block* emptied = nullptr;
  {
    std::lock_guard<TCriticalSection> lock(f_Lock);
    Block* head = f_HeadBlock;
    // An empty head means an empty queue: a drained block stays at the head only when it is the
    // tail.
    if (head->BlockCount < 1) return false;
    item = head->Items()[head->ReadIndex];
    if (++head->ReadIndex >= f_ItemsPerBlock) head->ReadIndex = 0;
    --f_Count;
    if (--head->BlockCount == 0) {
      if (head != f_TailBlock) {
        f_HeadBlock = head->Next;
        emptied = head;
        --f_Blocks;
      } else {
        // The last block is kept, so head and tail are never null and Push needs no special case.
        head->WriteIndex = 0;
        head->ReadIndex = 0;
      }
    }
  }
  // Freed after the lock is released, to keep the locked section short.
  std::free(emptied);
  return true;
}

void TFifoThreadSafe::Clear() {
  std::lock_guard<TCriticalSection> lock(f_Lock);
  void* batch[64];
  while (f_Count > 0) {
    Block* head = f_HeadBlock;
    int n = 0;
    // Items leave the ring and the count before FreeItem sees them. With 100 items in one block,
    // the batches are 64 and 36, and the block is dropped only once it is empty.
    while (n < 64 && head->BlockCount > 0) {
      batch[n++] = head->Items()[head->ReadIndex];
      if (++head->ReadIndex >= f_ItemsPerBlock) head->ReadIndex = 0;
      --head->BlockCount;
      --f_Count;
    }
    for (int i = 0; i < n; ++i) FreeItem(batch[i]);
    if (head->BlockCount == 0) {
      if (head != f_TailBlock) {
        f_HeadBlock = head->Next;
        std::free(head);
        --f_Blocks;
      }
    }
  }
  // The one block left starts again at its beginning.
  f_HeadBlock->WriteIndex = 0;
  f_HeadBlock->ReadIndex = 0;
}

// Another thread may change the number as soon as this returns, so a consumer should rely on the
// result of Pop instead.
int32_t TFifoThreadSafe::Count() const {
  std::lock_guard<TCriticalSection> lock(f_Lock);
  return f_Count;
}

int32_t TFifoThreadSafe::BlockCount() const {
  std::lock_guard<TCriticalSection> lock(f_Lock);
  return f_Blocks;
}

uint64_t TFifoThreadSafe::BlockAllocations() const {
  std::lock_guard<TCriticalSection> lock(f_Lock);
  return f_BlockAllocations;
}
