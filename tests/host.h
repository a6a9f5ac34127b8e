// What every test needs to look at the module the way a host does: stdout
// captured around a call, report lines with their line number masked, and
// VARIANTs built and compared byte for byte.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "vevor.h"

namespace host {

// In the porting profile, a test of the exact profile's own refusals, which
// that profile answers by the home platform's rules, stands down: those rules
// have their tests under tests/porting/, and the side-by-side test there holds
// the porting profile to every answer the exact one gives.
#define QUIRE_EXACT_PROFILE_ONLY()                                                        \
  do {                                                                                    \
    if (QUIRE_PORTING_PROFILE) GTEST_SKIP() << "the porting profile answers these cases"; \
  } while (0)

// A table row whose exact answer is a not-implemented line is one the
// porting profile may answer by the home platform's rules instead: those
// rules have their own tests, and the side-by-side test holds the porting
// profile to every other answer, so in that profile such a row stands down.
inline bool left_to_the_porting_rules(const std::string& out) {
  return QUIRE_PORTING_PROFILE && out.find("###") != std::string::npos;
}

// The code of text that is no number (or no date): the exact profile's
// E_INVALIDARG, the home platform's DISP_E_TYPEMISMATCH in the porting one.
const HRESULT kNoNumber =
    QUIRE_PORTING_PROFILE ? static_cast<HRESULT>(0x80020005u) : HRESULT{E_INVALIDARG};

// The emulator that runs the build's programs, as words (QUIRE_EMULATOR,
// the build's emulator command with its words separated by spaces); none in
// a native build.
inline std::vector<std::string> emulator() {
  std::vector<std::string> words;
#ifdef QUIRE_EMULATOR
  std::istringstream in(QUIRE_EMULATOR);
  for (std::string w; in >> w;) words.push_back(w);
#endif
  return words;
}

// True when `program` is an ELF file built for the machine this test runs
// on, rather than one of the host's own (a shell, a script).
inline bool of_this_machine(const std::string& program) {
  unsigned char head[20] = {};
  FILE* f = fopen(program.c_str(), "rb");
  if (!f) return false;
  const size_t n = fread(head, 1, sizeof head, f);
  fclose(f);
#if defined(__aarch64__)
  const unsigned kMachine = 183;  // EM_AARCH64
#elif defined(__x86_64__)
  const unsigned kMachine = 62;  // EM_X86_64
#else
  const unsigned kMachine = 0;
#endif
  return n == sizeof head && memcmp(head, "\177ELF", 4) == 0 &&
         (head[18] | head[19] << 8) == kMachine;
}

// The words that run `program`: under the emulator when the build has one
// and the program is one of the build's, as it is; a host program as it is.
inline std::vector<std::string> command_for(const std::string& program) {
  std::vector<std::string> words =
      of_this_machine(program) ? emulator() : std::vector<std::string>{};
  words.push_back(program);
  return words;
}

// What emulation adds to a program's stderr, removed: natively there is none.
// The host's loader of a host program that a trace starts (the emulator, a
// shell) finds the target's trace library in LD_PRELOAD, cannot load it and
// says so (the target's loader inside the emulator loads it); and qemu-user
// notes a crash of its guest, which the tool reports in its own words too.
inline std::string without_emulator_notes(const std::string& err) {
  if (emulator().empty()) return err;
  std::string kept;
  for (size_t at = 0; at < err.size();) {
    size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string line = err.substr(at, end - at);
    at = end;
    const bool preload =
        line.rfind("ERROR: ld.so: object '", 0) == 0 &&
        line.find("/quire_trace_preload.so' from LD_PRELOAD cannot be preloaded") !=
            std::string::npos;
    const bool crash = line.rfind("qemu: uncaught target signal ", 0) == 0;
    if (!preload && !crash) kept += line;
  }
  return kept;
}

// Runs fn with stdout sent to a temporary file and returns what it wrote.
// The test program's stdout is byte-oriented (the test runner prints to it), so
// reports arrive as UTF-8 bytes.
template <class Fn>
std::string capture_stdout(Fn&& fn) {
  fflush(stdout);
  char path[] = "/tmp/quire-stdout-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "<mkstemp failed>";
  int saved = dup(1);
  dup2(fd, 1);
  fn();
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string out;
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  unlink(path);
  return out;
}

// "... line 123." becomes "... line N." so expectations survive edits of the source.
// (A plain scan: std::regex trips a false maybe-uninitialized warning of GCC 12
// under the sanitizers, and warnings are errors.)
inline std::string mask_line(const std::string& s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i + 5;
    if (s.compare(i, 5, "line ") == 0) {
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      if (j > i + 5 && j < s.size() && s[j] == '.') {
        out += "line N.";
        i = j + 1;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

inline VARIANT make(VARTYPE vt) {
  VARIANT v;
  std::memset(&v, 0, sizeof v);
  v.vt = vt;
  return v;
}
inline VARIANT make_i8(long long x) {
  VARIANT v = make(VT_I8);
  v.llVal = x;
  return v;
}
inline VARIANT make_i4(long x) {
  VARIANT v = make(VT_I4);
  v.lVal = x;
  return v;
}
inline VARIANT make_r8(double x) {
  VARIANT v = make(VT_R8);
  v.dblVal = x;
  return v;
}
inline VARIANT make_date(double x) {
  VARIANT v = make(VT_DATE);
  v.date = x;
  return v;
}
inline VARIANT make_bool(short x) {
  VARIANT v = make(VT_BOOL);
  v.boolVal = x;
  return v;
}
inline VARIANT make_ui1(unsigned char x) {
  VARIANT v = make(VT_UI1);
  v.bVal = x;
  return v;
}
inline VARIANT make_ui8(unsigned long long x) {
  VARIANT v = make(VT_UI8);
  v.ullVal = x;
  return v;
}
// The caller owns the string and clears the VARIANT.
inline VARIANT make_bstr(const wchar_t* s) {
  VARIANT v = make(VT_BSTR);
  v.bstrVal = SysAllocString(s);
  return v;
}
inline VARIANT make_ref(VARIANT* target) {
  VARIANT v = make(VT_BYREF | VT_VARIANT);
  v.pvarVal = target;
  return v;
}

inline bool same_bytes(const VARIANT& a, const VARIANT& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

inline std::wstring text(const VARIANT& v) {
  return v.bstrVal ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : std::wstring();
}

}  // namespace host
