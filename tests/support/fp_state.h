// States of the process a host may set that change how numbers are read and
// written: the rounding mode of each floating-point unit, and a locale whose
// decimal point is a comma.
#pragma once

#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <cfenv>
#include <cstdlib>
#include <optional>
#include <string>

#include "registry_dir.h"

namespace host {

// Which units a rounding mode is set in: fesetround sets both; a host's own
// assembly, or a library built for one unit, may set one alone. Only x86-64
// has two units; elsewhere both is the only choice.
enum class Units { both, x87, sse };

inline const char* units_name(Units u) {
  return u == Units::both ? "both units" : u == Units::x87 ? "x87 alone" : "SSE alone";
}

// Sets mode (FE_UPWARD, ...) in the given units for the object's life; the
// other unit stays at to-nearest, and both are to-nearest afterwards.
class ScopedRounding {
 public:
  ScopedRounding(int mode, Units units) {
    if (units == Units::both) {
      ok_ = fesetround(mode) == 0;
      return;
    }
#if defined(__x86_64__)
    // The x87 control word's bits 10-11 and the MXCSR's bits 13-14 hold the
    // mode in the same encoding, which is FE_*'s on x86-64.
    if (units == Units::x87) {
      unsigned short cw;
      __asm__ volatile("fnstcw %0" : "=m"(cw));
      cw = static_cast<unsigned short>((cw & ~0xC00) | mode);
      __asm__ volatile("fldcw %0" : : "m"(cw));
    } else {
      _mm_setcsr((_mm_getcsr() & ~0x6000u) | static_cast<unsigned>(mode) << 3);
    }
    ok_ = true;
#endif
  }
  ~ScopedRounding() { fesetround(FE_TONEAREST); }
  ScopedRounding(const ScopedRounding&) = delete;
  ScopedRounding& operator=(const ScopedRounding&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// A locale whose decimal point is a comma, made by localedef from the
// de_DE source (Debian: locales) into a folder of the test's own and found
// through LOCPATH under a name no machine has, so the machine's own
// locales neither help nor matter. name() is empty when it could not be
// made; locale() is the LC_NUMERIC part, to use with uselocale.
class CommaLocale {
 public:
  CommaLocale() {
    const char* old = getenv("LOCPATH");
    if (old) old_locpath_ = std::string(old);
    if (dir_.path().empty()) return;
    const std::string out = dir_.at(kName);
    const std::string cmd =
        "localedef -c -i de_DE -f UTF-8 '" + out + "' >'" + dir_.at("log") + "' 2>&1";
    if (system(cmd.c_str()) == -1 || !host::exists(out + "/LC_NUMERIC")) {
      log_ = read_file(dir_.at("log"));
      return;
    }
    setenv("LOCPATH", dir_.path().c_str(), 1);
    // Loaded by setlocale and copied from the process's locale: newlocale
    // keeps a copy of LOCPATH it never frees, which the leak checker sees.
    const std::string before = setlocale(LC_NUMERIC, nullptr);
    if (!setlocale(LC_NUMERIC, kName)) return;
    locale_ = duplocale(LC_GLOBAL_LOCALE);
    setlocale(LC_NUMERIC, before.c_str());
    if (locale_ && std::string(nl_langinfo_l(RADIXCHAR, locale_)) == ",") name_ = kName;
  }
  ~CommaLocale() {
    if (locale_) freelocale(locale_);
    if (old_locpath_)
      setenv("LOCPATH", old_locpath_->c_str(), 1);
    else
      unsetenv("LOCPATH");
  }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  const std::string& name() const { return name_; }
  locale_t locale() const { return locale_; }
  // Why it could not be made.
  std::string why() const {
    return "no comma locale: localedef -i de_DE -f UTF-8 failed (Debian: install locales)\n" + log_;
  }

 private:
  static constexpr const char* kName = "quire_comma";
  TempDir dir_;
  std::optional<std::string> old_locpath_;
  locale_t locale_ = nullptr;
  std::string name_, log_;
};

}  // namespace host
