/*
 * Keeps texts and their object pointers together in one vector, in the order of adding, with
 * duplicates allowed. Access by index goes through CheckIndex, while the searches scan from the
 * front and report a miss as -1.
 */
#include "foundation/nuv_unicodestringlist.h"

int TUnicodeStringList::AddObjectU(const UnicodeString& s, void* object) {
  f_Items.push_back({s, object});
  return Count() - 1;
}

// Must run before the casts to size_t, which would turn a negative index into a huge one.
void TUnicodeStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw Exception("List index out of bounds");
}

const UnicodeString& TUnicodeStringList::GetStringU(int index) const {
  CheckIndex(index);
  return f_Items[static_cast<size_t>(index)].Text;
}

void* TUnicodeStringList::GetObject(int index) const {
  CheckIndex(index);
  return f_Items[static_cast<size_t>(index)].Object;
}

void TUnicodeStringList::SetObject(int index, void* object) {
  CheckIndex(index);
  f_Items[static_cast<size_t>(index)].Object = object;
}

int TUnicodeStringList::IndexOfU(const UnicodeString& s) const noexcept {
  for (size_t i = 0; i < f_Items.size(); ++i)
    if (SameTextU(f_Items[i].Text, s)) return static_cast<int>(i);
  return -1;
}

int TUnicodeStringList::IndexOfExactU(const UnicodeString& s) const noexcept {
  for (size_t i = 0; i < f_Items.size(); ++i)
    if (f_Items[i].Text == s) return static_cast<int>(i);
  return -1;
}

// Later items move down by one index; the object pointed to is not freed.
void TUnicodeStringList::Delete(int index) {
  CheckIndex(index);
  f_Items.erase(f_Items.begin() + index);
}
