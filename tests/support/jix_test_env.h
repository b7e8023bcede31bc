// Keeps environment variables a test changes and puts them back.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace jix_test {

// Saves the named variables (set or not) on construction; Restore() and the
// destructor give each its saved value again or unset it.
class TEnvGuard {
 public:
  explicit TEnvGuard(std::vector<std::string> names);
  ~TEnvGuard();
  TEnvGuard(const TEnvGuard&) = delete;
  TEnvGuard& operator=(const TEnvGuard&) = delete;

  // May be called more than once; each call puts the saved values back.
  void Restore();

 private:
  std::vector<std::string> f_Names;
  std::vector<std::pair<bool, std::string>> f_Saved;
};

}  // namespace jix_test
