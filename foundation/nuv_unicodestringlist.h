// An ordered, unsorted list of texts, each with an optional object pointer
// that the list does not own.
#pragma once

#include <vector>

#include "foundation/nuv_types.h"

class TUnicodeStringList {
 public:
  int Count() const noexcept { return static_cast<int>(f_Items.size()); }
  // Appends; returns the new index.
  int AddObjectU(const UnicodeString& s, void* object);
  int AddU(const UnicodeString& s) { return AddObjectU(s, nullptr); }
  // The index must be valid (0 .. Count()-1); raises Exception "List index out of bounds".
  const UnicodeString& GetStringU(int index) const;
  void* GetObject(int index) const;
  template <class T>
  T* GetObjectAs(int index) const {
    return static_cast<T*>(GetObject(index));
  }
  void SetObject(int index, void* object);
  // First index whose text equals `s` with ASCII case ignored; -1 when none.
  int IndexOfU(const UnicodeString& s) const noexcept;
  // First index whose text equals `s` exactly; -1 when none.
  int IndexOfExactU(const UnicodeString& s) const noexcept;
  void Delete(int index);
  void Clear() noexcept { f_Items.clear(); }

 private:
  struct TItem {
    UnicodeString Text;
    void* Object;
  };
  void CheckIndex(int index) const;
  std::vector<TItem> f_Items;
};
