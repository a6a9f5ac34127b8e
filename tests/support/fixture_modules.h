// What tests of activation share: the log a fixture class module keeps, found
// by loading the module as the runtime does, and the process environment put
// back whole after a test that rewrites it.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "fixture.h"

extern char** environ;

namespace host {

// The fixture's own log, or null when the module or its log is missing.
inline FixtureLog* fixture_log_of(const char* module) {
  void* h = dlopen(module, RTLD_LAZY);
  auto fn = h ? reinterpret_cast<FixtureLogFn>(dlsym(h, "fixture_log")) : nullptr;
  return fn ? fn() : nullptr;
}

class SavedEnvironment {
 public:
  SavedEnvironment() {
    for (char** e = environ; e && *e; ++e) entries_.emplace_back(*e);
  }
  ~SavedEnvironment() {
    clearenv();
    for (const std::string& e : entries_) {
      size_t eq = e.find('=');
      if (eq != std::string::npos) setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
    }
  }
  SavedEnvironment(const SavedEnvironment&) = delete;
  SavedEnvironment& operator=(const SavedEnvironment&) = delete;

 private:
  std::vector<std::string> entries_;
};

}  // namespace host
