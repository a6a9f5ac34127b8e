// REGISTRY as a host's environment holds it, whatever the host did to the
// environment: random sequences of what hosts do to it (setenv, unsetenv,
// putenv and edits of the strings handed over, arrays of the host's own put
// in environ, edited, cut short in place and filled anew at the same address,
// clearenv), and after each step activation must reach the class module that
// getenv's value names, on the first call and on the one after it.
//
// Bad input policy: every state reached is one a host may make (each string
// alive and terminated, each array ended by a null), so the module must
// answer each one as getenv does; none may crash it or make it read memory
// the environment no longer holds.
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "host.h"
#include "support/fixture_modules.h"
#include "support/registry_dir.h"

namespace {

using host::fixture_log_of;
using host::SavedEnvironment;

// The modules that can answer, each told apart by its result and by the log
// that counts its DllGetClassObject calls.
struct Fixture {
  const char* path;
  HRESULT hr;
  FixtureLog* log;
};

// What one CoCreateInstance showed: its result and whose entry point it called.
struct Seen {
  HRESULT hr;
  int module;  // index into the fixtures, -1 for none
  bool operator==(const Seen& o) const { return hr == o.hr && module == o.module; }
};

const char* const kNames[] = {"REGISTRY", "QUIRE_T0", "QUIRE_T1", "QUIRE_T2"};  // all 8 bytes

class Torture {
 public:
  Torture() : rng_(2101) {
    fixtures_ = {{QUIRE_FIXTURE_S_FALSE, kFixtureCreated, nullptr},
                 {QUIRE_FIXTURE_CREATE_FAILS, kFixtureCreateFailed, nullptr},
                 {QUIRE_FIXTURE_ENTRY_FAILS, E_FAIL, nullptr},
                 {QUIRE_FIXTURE_NULL_FACTORY, E_FAIL, nullptr}};
    for (Fixture& f : fixtures_) f.log = fixture_log_of(f.path);
  }

  bool ready() const {
    for (const Fixture& f : fixtures_)
      if (!f.log) return false;
    return !root_.path().empty();
  }

  // Folders a/ to e/ (values of one length, so an edit in place swaps one
  // for another), a value glued onto its folder's name, and the root itself;
  // each class has its module in some of them, another fixture in each.
  bool lay_out() {
    for (const char* dir : {"a", "b", "c", "d", "e"})
      if (!root_.mkdir(dir)) return false;
    for (const char* v : {"/a/", "/b/", "/c/", "/d/", "/e/", "/a", "/", "/b"})
      values_.push_back(root_.path() + v);
    values_.push_back("");  // an empty prefix: the working directory, which has no module
    struct Link {
      const char* prefix;  // after the root
      int module[2];       // per class, -1 for none
    } links[] = {{"/a/", {0, 1}},  {"/b/", {1, 0}}, {"/c/", {2, 3}},
                 {"/d/", {3, -1}}, {"/a", {1, 2}},  {"/", {0, 0}}};
    for (const Link& l : links)
      for (int k = 0; k < 2; ++k) {
        if (l.module[k] < 0) continue;
        std::string path = root_.path() + l.prefix + host::brace(kClasses[k]) + ".so";
        if (symlink(fixtures_[l.module[k]].path, path.c_str()) != 0) return false;
        modules_[path] = l.module[k];
      }
    return true;
  }

  // What activation of class k must show, from getenv's value alone: the
  // value is a raw prefix of the module's path.
  Seen expected(int k) const {
    const char* v = getenv("REGISTRY");
    if (!v) return {E_FAIL, -1};
    std::string path = std::string(v) + host::brace(kClasses[k]) + ".so";
    auto it = path.size() <= 255 ? modules_.find(path) : modules_.end();
    if (it == modules_.end()) return {E_FAIL, -1};
    return {fixtures_[it->second].hr, it->second};
  }

  Seen activate(int k) const {
    std::vector<int> before;
    for (const Fixture& f : fixtures_) before.push_back(f.log->get_class_object_calls);
    void* out = nullptr;
    Seen seen{CoCreateInstance(kClasses[k], nullptr, 0, IID_IDispatch, &out), -1};
    for (size_t i = 0; i < fixtures_.size(); ++i) {
      const int calls = fixtures_[i].log->get_class_object_calls - before[i];
      if (calls == 0) continue;
      // More calls than the profile makes, or two modules called, is wrong in
      // any state. The porting profile asks a module that refuses CLSID_NULL
      // with CLASS_E_CLASSNOTAVAILABLE once more, with the class's own id.
      const int asked =
          QUIRE_PORTING_PROFILE && fixtures_[i].path == std::string(QUIRE_FIXTURE_ENTRY_FAILS) ? 2
                                                                                               : 1;
      seen.module = seen.module == -1 && calls == asked ? static_cast<int>(i) : -2;
    }
    return seen;
  }

  // One random operation on the environment; returns what it did.
  std::string step() {
    std::ostringstream what;
    switch (pick(12)) {
      case 0: {
        const std::string& v = values_[pick(values_.size())];
        setenv("REGISTRY", v.c_str(), 1);
        what << "setenv REGISTRY=" << shown(v);
        break;
      }
      case 1:
        unsetenv("REGISTRY");
        what << "unsetenv REGISTRY";
        break;
      case 2: {
        const char* name = kNames[1 + pick(3)];
        if (pick(2)) {
          setenv(name, "x", 1);
          what << "setenv " << name;
        } else {
          unsetenv(name);
          what << "unsetenv " << name;
        }
        break;
      }
      case 3: {  // a string of the host's handed over whole
        size_t i = pick(kOwned);
        fill(i);
        putenv(owned_[i]);
        what << "putenv owned " << i << " " << shown(owned_[i]);
        break;
      }
      case 4: {  // a value rewritten in place, of the same length or cut shorter
        size_t i = pick(kOwned);
        const std::string& v = values_[pick(values_.size())];
        std::memcpy(owned_[i] + 9, v.c_str(), v.size() + 1);
        what << "owned " << i << " value edited to " << shown(v);
        break;
      }
      case 5: {  // a name rewritten in place: another variable becomes REGISTRY, or stops being it
        size_t i = pick(kOwned);
        std::memcpy(owned_[i], kNames[pick(4)], 8);
        what << "owned " << i << " renamed to " << shown(owned_[i]);
        break;
      }
      case 6: {  // a string cut short anywhere, its name included
        size_t i = pick(kOwned);
        size_t len = std::strlen(owned_[i]);
        size_t at = pick(len + 1);
        owned_[i][at] = 0;
        what << "owned " << i << " cut at " << at << " to " << shown(owned_[i]);
        break;
      }
      case 7:
      case 8: {  // environ replaced by an array of the host's, perhaps the one it already is
        size_t a = pick(kArrays);
        size_t n = pick(kSlots - 1);
        for (size_t j = 0; j < n; ++j) {
          size_t i = pick(kOwned);
          if (pick(3) == 0) fill(i);
          arrays_[a][j] = owned_[i];
        }
        arrays_[a][n] = nullptr;
        what << (environ == arrays_[a] ? "environ refilled in place, " : "environ = host array ")
             << a << ", " << n << " entries";
        environ = arrays_[a];
        break;
      }
      case 9: {  // the host's array edited in place while it is environ
        char** env = environ;
        size_t a = kArrays;
        for (size_t j = 0; j < kArrays; ++j)
          if (env == arrays_[j]) a = j;
        if (a == kArrays) return "environ is not the host's: nothing";
        size_t n = 0;
        while (env[n]) ++n;
        if (n > 0 && pick(2)) {
          size_t at = pick(n);
          env[at] = nullptr;
          what << "host array " << a << " cut at " << at << " of " << n;
        } else {
          size_t at = pick(n + 1);
          size_t i = pick(kOwned);
          if (at == n && n + 1 < kSlots) env[n + 1] = nullptr;
          if (at < n || n + 1 < kSlots) env[at] = owned_[i];
          what << "host array " << a << " slot " << at << " = owned " << i;
        }
        break;
      }
      case 10:
        clearenv();
        what << "clearenv";
        break;
      default: {
        const std::string& v = values_[pick(values_.size())];
        setenv("REGISTRY", v.c_str(), 0);
        what << "setenv REGISTRY=" << shown(v) << " unless set";
        break;
      }
    }
    return what.str();
  }

  static const GUID kClasses[2];

 private:
  static const size_t kOwned = 8, kArrays = 3, kSlots = 12;

  size_t pick(size_t n) { return static_cast<size_t>(rng_() % n); }

  // A fresh "NAME=value" in owned string i.
  void fill(size_t i) {
    const std::string& v = values_[pick(values_.size())];
    std::string s = std::string(kNames[pick(2) ? 0 : 1 + pick(3)]) + "=" + v;
    std::memcpy(owned_[i], s.c_str(), s.size() + 1);
  }

  std::string shown(const std::string& s) const {
    const size_t at = s.find(root_.path());
    if (at == std::string::npos) return "'" + s + "'";
    return "'" + s.substr(0, at) + "ROOT" + s.substr(at + root_.path().size()) + "'";
  }

  std::mt19937_64 rng_;
  host::TempDir root_;
  std::vector<Fixture> fixtures_;
  std::vector<std::string> values_;
  std::map<std::string, int> modules_;
  // The host's strings and arrays: alive for the whole test, as the
  // environment may point into them at any time.
  char owned_[kOwned][300] = {};
  char* arrays_[kArrays][kSlots] = {};
};

const GUID Torture::kClasses[2] = {{0x70A7E001, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}},
                                   {0x70A7E002, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}};

std::string describe(const Seen& s) {
  std::ostringstream os;
  os << "hr " << std::hex << s.hr << std::dec << ", module " << s.module;
  return os.str();
}

TEST(Environment, ActivationFollowsGetenvThroughEveryHostOperation) {
  SavedEnvironment saved;
  Torture t;
  ASSERT_TRUE(t.ready());
  ASSERT_TRUE(t.lay_out());
  std::deque<std::string> recent;
  std::map<int, int> named;  // how often getenv named each module (-1: none)
  int failures = 0;
  std::string report;
  for (int i = 0; i < 4000 && failures < 4; ++i) {
    recent.push_back(t.step());
    if (recent.size() > 8) recent.pop_front();
    for (int call = 0; call < 3; ++call) {
      const int k = call == 2 ? 1 : 0;  // the second class: the other remembered slot
      const Seen want = t.expected(k), got = t.activate(k);
      ++named[want.module];
      if (got == want) continue;
      ++failures;
      report += "\nstep " + std::to_string(i) + ", call " + std::to_string(call) + ": got " +
                describe(got) + ", getenv names " + describe(want) + "; after:";
      for (const std::string& s : recent) report += "\n    " + s;
      break;
    }
  }
  EXPECT_EQ(failures, 0) << report;
  // The sequence reached every module and their absence, often.
  for (int m = -1; m < 4; ++m) EXPECT_GT(named[m], 200) << "module " << m;
}

}  // namespace
