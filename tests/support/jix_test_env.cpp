/*
 * Saves each variable as a set flag plus its text, index for index with the names, so that
 * restoring tells an empty variable from an unset one.
 */
#include "support/jix_test_env.h"

#include <stdlib.h>

namespace jix_test {

TEnvGuard::TEnvGuard(std::vector<std::string> names) : f_Names(std::move(names)) {
  for (const auto& n : f_Names) {
    const char* v = ::getenv(n.c_str());
    f_Saved.emplace_back(v != nullptr, v != nullptr ? v : "");
  }
}

TEnvGuard::~TEnvGuard() { Restore(); }

void TEnvGuard::Restore() {
  for (size_t i = 0; i < f_Names.size(); ++i) {
    if (f_Saved[i].first) {
      ::setenv(f_Names[i].c_str(), f_Saved[i].second.c_str(), 1);
    } else {
      ::unsetenv(f_Names[i].c_str());
    }
  }
}

}  // namespace jix_test
