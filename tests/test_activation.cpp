// Activation seen from a host: class-id files and class modules in real
// registry directories, real modules loaded by the platform's loader, and the
// whole road from "new:" and a ProgID to the component's "eof".
#include <dlfcn.h>
#include <limits.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "host.h"
#include "support/fixture_modules.h"
#include "support/registry_dir.h"
#include "support/report_line.h"

namespace {

using host::brace;
using host::Registry;
using host::ScopedRegistry;
using host::TempDir;

const GUID kGuid = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

GUID pattern() {
  GUID g;
  std::memset(&g, 0xEE, sizeof g);
  return g;
}

bool same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The pattern with the first `fields` of the eleven conversions taken from full.
GUID partly(const GUID& full, int fields) {
  GUID g = pattern();
  if (fields > 0) g.Data1 = full.Data1;
  if (fields > 1) g.Data2 = full.Data2;
  if (fields > 2) g.Data3 = full.Data3;
  for (int i = 0; i + 3 < fields; ++i) g.Data4[i] = full.Data4[i];
  return g;
}

std::wstring wide(const std::string& utf8) {
  std::vector<wchar_t> buf(utf8_wchar(nullptr, 0, utf8.c_str()));
  utf8_wchar(buf.data(), buf.size(), utf8.c_str());
  return buf.data();
}

// The log of a fixture module; the loader hands out the instance the runtime
// loaded through its registry link, since both name the same file.
void* made_by(const char* module) {
  void* h = dlopen(module, RTLD_LAZY);
  auto fn = h ? reinterpret_cast<void* (*)()>(dlsym(h, "fixture_made")) : nullptr;
  return fn ? fn() : nullptr;
}

class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) {
    if (getcwd(old_, sizeof old_) && chdir(dir.c_str()) == 0) ok_ = true;
  }
  ~ScopedCwd() {
    if (ok_ && chdir(old_) != 0) ADD_FAILURE() << "cannot return to " << old_;
  }
  bool ok() const { return ok_; }

 private:
  char old_[PATH_MAX];
  bool ok_ = false;
};

// ---- Class-id files

TEST(ClassIdFile, ReadsTheShapesOfTheOneFormattedRead) {
  const GUID kShort = {1, 2, 3, {4, 5, 6, 7, 8, 9, 0xA, 0xB}};
  const GUID kHigh = {0xFFFFFFFF, 0xFFFF, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  struct Case {
    const char* what;
    const char* content;  // null: no file at all
    HRESULT hr;
    int fields;  // conversions made, taken from `full`
    GUID full;
  } cases[] = {
      {"upper-case digits", "{01234567-89AB-CDEF-0123-456789ABCDEF}", S_OK, 11, kGuid},
      {"lower-case digits", "{01234567-89ab-cdef-0123-456789abcdef}", S_OK, 11, kGuid},
      {"no closing brace", "{01234567-89AB-CDEF-0123-456789ABCDEF", S_OK, 11, kGuid},
      {"text after it", "{01234567-89AB-CDEF-0123-456789ABCDEF}\nand more\n", S_OK, 11, kGuid},
      {"groups shorter than their width", "{1-2-3-0405-060708090a0b}", S_OK, 11, kShort},
      {"blank inside, before digits", "{01234567- 89AB-CDEF-0123-456789ABCDEF}", S_OK, 11, kGuid},
      {"Data1 written whole", "{FFFFFFFF-FFFF-0000-0000-000000000000}", S_OK, 11, kHigh},
      {"leading blank", " {01234567-89AB-CDEF-0123-456789ABCDEF}", E_FAIL, 0, kGuid},
      {"leading line break", "\n{01234567-89AB-CDEF-0123-456789ABCDEF}", E_FAIL, 0, kGuid},
      {"byte-order mark", "\xEF\xBB\xBF{01234567-89AB-CDEF-0123-456789ABCDEF}", E_FAIL, 0, kGuid},
      {"empty file", "", E_FAIL, 0, kGuid},
      {"only three groups", "{01234567-89AB-CDEF}", E_FAIL, 3, kGuid},
      {"nine digits in the first group", "{0123456789-89AB-CDEF-0123-456789ABCDEF}", E_FAIL, 1,
       kGuid},
      {"stops inside Data4", "{01234567-89AB-CDEF-0123-4567}", E_FAIL, 7, kGuid},
      {"no such file", nullptr, CO_E_CLASSSTRING, 0, kGuid},
  };
  Registry reg;
  int n = 0;
  for (const Case& c : cases) {
    std::string progid = "Shape." + std::to_string(n++);
    if (c.content) {
      ASSERT_TRUE(reg.put("SHAPE." + std::to_string(n - 1) + ".clsid", c.content));
    }
    GUID g = pattern();
    EXPECT_EQ(CLSIDFromProgID(wide(progid).c_str(), &g), c.hr) << c.what;
    EXPECT_TRUE(same(g, partly(c.full, c.fields))) << c.what << ": got " << brace(g);
  }
}

TEST(ClassIdFile, NameIsTheProgIdUpperCasedByteByByte) {
  const GUID kOther = {
      0xBBBBBBBB, 0xBBBB, 0xBBBB, {0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB}};
  Registry reg;
  ASSERT_TRUE(reg.add_progid("MIXED.CASE", kGuid));
  ASSERT_TRUE(reg.put("lower.only.clsid", brace(kGuid)));
  // é stays as its two bytes; É (C3 89) would be another file.
  ASSERT_TRUE(reg.add_progid("CAF\xC3\xA9", kGuid));
  ASSERT_TRUE(reg.add_progid("CAF\xC3\x89", kOther));
  struct Case {
    const wchar_t* progid;
    HRESULT hr;
  } cases[] = {
      {L"Mixed.Case", S_OK}, {L"mixed.case", S_OK},
      {L"MIXED.CASE", S_OK}, {L"lower.only", CO_E_CLASSSTRING},
      {L"caf\u00e9", S_OK},
  };
  for (const Case& c : cases) {
    GUID g = pattern();
    EXPECT_EQ(CLSIDFromProgID(c.progid, &g), c.hr) << c.progid;
    EXPECT_TRUE(same(g, c.hr == S_OK ? partly(kGuid, 11) : pattern())) << c.progid;
  }
}

TEST(ClassIdFile, ProgIdsThatWouldNameAnotherFileOpenNothing) {
  TempDir root;
  ASSERT_TRUE(root.mkdir("reg"));
  ASSERT_TRUE(root.mkdir("reg/SUB"));
  ASSERT_TRUE(root.put("reg/SUB/NAME.clsid", brace(kGuid)));
  ASSERT_TRUE(root.put("OUT.clsid", brace(kGuid)));
  std::string prefix = root.at("reg/");
  ScopedRegistry env(prefix);

  // The longest ProgID whose path fits 255 bytes, and one byte more, whose cut
  // path (the name's ".clsi") is a real file too.
  size_t fit = 255 - prefix.size() - std::strlen(".clsid");
  std::string longest(fit, 'L');
  ASSERT_TRUE(root.put("reg/" + longest + ".clsid", brace(kGuid)));
  std::string over(fit + 1, 'L');
  ASSERT_TRUE(root.put("reg/" + over + ".clsi", brace(kGuid)));

  struct Case {
    std::wstring progid;
    HRESULT hr;
  } cases[] = {
      {wide(longest), S_OK},
      {wide(over), CO_E_CLASSSTRING},
      {L"sub/name", CO_E_CLASSSTRING},
      {L"../out", CO_E_CLASSSTRING},
      {std::wstring(300, L'a'), CO_E_CLASSSTRING},
      // 192 characters, 256 bytes in UTF-8: too long for the name buffer.
      {std::wstring(128, L'a') + std::wstring(64, L'\u00e9'), CO_E_CLASSSTRING},
  };
  for (const Case& c : cases) {
    GUID g = pattern();
    EXPECT_EQ(CLSIDFromProgID(c.progid.c_str(), &g), c.hr) << c.progid.size() << " characters";
    EXPECT_TRUE(same(g, c.hr == S_OK ? partly(kGuid, 11) : pattern())) << c.progid.size();
  }
}

// ---- REGISTRY as a raw prefix

TEST(Registry, IsARawPrefixReadAtEveryCall) {
  const GUID kInDir = {0xD1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  const GUID kGlued = {0x61, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  const GUID kCwd = {0xC3, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  TempDir root;
  ASSERT_TRUE(root.mkdir("pre"));
  ASSERT_TRUE(root.put("pre/NAME.clsid", brace(kInDir)));
  ASSERT_TRUE(root.put("preNAME.clsid", brace(kGlued)));
  ASSERT_TRUE(root.put("NAME.clsid", brace(kCwd)));
  ASSERT_TRUE(root.link("pre/mod.so", QUIRE_FIXTURE_NO_ENTRY));
  ASSERT_TRUE(root.link("premod.so", QUIRE_FIXTURE_NO_ENTRY));
  ASSERT_TRUE(root.link("mod.so", QUIRE_FIXTURE_NO_ENTRY));
  ScopedCwd cwd(root.path());
  ASSERT_TRUE(cwd.ok());

  struct Case {
    std::optional<std::string> registry;
    HRESULT hr;
    GUID expected;
    const wchar_t* module;  // loaded or not, with that prefix
    bool loads;
  } cases[] = {
      {root.at("pre/"), S_OK, kInDir, L"mod", true},
      {root.at("pre"), S_OK, kGlued, L"mod", true},
      {std::string(""), S_OK, kCwd, L"./mod.so", true},  // empty prefix: relative to the cwd
      {std::nullopt, CO_E_CLASSSTRING, pattern(), L"./mod.so", false},
      {root.at("none/"), CO_E_CLASSSTRING, pattern(), L"mod", false},
  };
  for (const Case& c : cases) {
    ScopedRegistry env(c.registry);
    std::string what = c.registry ? "REGISTRY='" + *c.registry + "'" : "REGISTRY unset";
    GUID g = pattern();
    EXPECT_EQ(CLSIDFromProgID(L"name", &g), c.hr) << what;
    EXPECT_TRUE(same(g, c.hr == S_OK ? partly(c.expected, 11) : pattern())) << what;
    std::wstring module = c.module;
    EXPECT_EQ(LoadLibraryW(&module[0]) != nullptr, c.loads) << what;
  }
}

// ---- LoadLibraryW, GetModuleHandleW, GetProcAddress

TEST(LoadLibrary, AddsTheSuffixOnlyToNamesWithoutADot) {
  Registry reg;
  ASSERT_TRUE(reg.link("mod.so", QUIRE_FIXTURE_NO_ENTRY));
  ASSERT_TRUE(reg.link("mod.v2", QUIRE_FIXTURE_NO_ENTRY));
  ASSERT_TRUE(reg.link("a.b.so", QUIRE_FIXTURE_NO_ENTRY));
  ASSERT_TRUE(reg.mkdir("sub"));
  ASSERT_TRUE(reg.link("sub/inner.so", QUIRE_FIXTURE_NO_ENTRY));
  void* fixture = dlopen(QUIRE_FIXTURE_NO_ENTRY, RTLD_LAZY);
  ASSERT_NE(fixture, nullptr);
  struct Case {
    std::wstring name;
    bool loads;
  } cases[] = {
      {L"mod", true},
      {L"mod.so", true},
      {L"mod.v2", true},
      {L"a.b", false},
      {L"missing", false},
      {L"sub/inner", true},
      {wide(QUIRE_FIXTURE_NO_ENTRY), false},  // an absolute path is still prefixed
  };
  for (Case& c : cases) {
    void* h = LoadLibraryW(&c.name[0]);
    EXPECT_EQ(h, c.loads ? fixture : nullptr) << std::string(c.name.begin(), c.name.end());
  }
}

TEST(LoadLibrary, SameNameUnderAnotherRegistryIsAnotherModule) {
  TempDir a, b;
  ASSERT_TRUE(a.link("mod.so", QUIRE_FIXTURE_NO_ENTRY));
  ASSERT_TRUE(b.link("mod.so", QUIRE_FIXTURE_S_FALSE));
  void* in_a = dlopen(QUIRE_FIXTURE_NO_ENTRY, RTLD_LAZY);
  void* in_b = dlopen(QUIRE_FIXTURE_S_FALSE, RTLD_LAZY);
  ASSERT_TRUE(in_a && in_b && in_a != in_b);
  std::wstring name = L"mod";
  for (const TempDir* dir : {&a, &b, &a, &a, &b}) {
    ScopedRegistry env(dir->prefix());
    EXPECT_EQ(LoadLibraryW(&name[0]), dir == &a ? in_a : in_b) << dir->path();
  }
}

// A name of `bytes` UTF-8 bytes, mostly two-byte characters, that names the
// file `dir/...x.so`.
std::string name_of_bytes(const std::string& dir, size_t bytes) {
  std::string name = dir + "/";
  size_t rest = bytes - name.size() - 3;
  for (size_t i = 0; i < rest / 2; ++i) name += "\xC3\xA9";
  if (rest % 2) name += "x";
  return name + ".so";
}

TEST(LoadLibrary, MeasuresTheNameAndThePathInBytes) {
  TempDir dir;
  // The name alone, with an empty prefix: 254 bytes reach the loader, 255 not.
  std::string fits = name_of_bytes(dir.path(), 254);
  std::string over = name_of_bytes(dir.path(), 255);
  ASSERT_TRUE(host::exists(dir.path()));
  ASSERT_EQ(symlink(QUIRE_FIXTURE_NO_ENTRY, fits.c_str()), 0);
  ASSERT_EQ(symlink(QUIRE_FIXTURE_NO_ENTRY, over.c_str()), 0);
  // Prefix, name and suffix: a path of 255 bytes loads; one of 256 is not cut
  // to the file its first 255 bytes would name.
  std::string prefix = dir.prefix();
  std::string long_fit(255 - prefix.size() - 3, 'n');
  std::string long_over(256 - prefix.size() - 3, 'n');
  ASSERT_TRUE(dir.link(long_fit + ".so", QUIRE_FIXTURE_NO_ENTRY));
  ASSERT_TRUE(dir.link(long_over + ".s", QUIRE_FIXTURE_NO_ENTRY));
  ASSERT_TRUE(dir.link(long_over + ".so", QUIRE_FIXTURE_NO_ENTRY));

  struct Case {
    std::string registry;
    std::string name;
    bool loads;
  } cases[] = {
      {"", fits, true},
      {"", over, false},
      {prefix, long_fit, true},
      {prefix, long_over, false},
  };
  for (const Case& c : cases) {
    ScopedRegistry env(c.registry);
    std::wstring w = wide(c.name);
    EXPECT_EQ(LoadLibraryW(&w[0]) != nullptr, c.loads)
        << c.name.size() << " bytes (" << w.size() << " characters) after '" << c.registry << "'";
  }
}

TEST(ModuleHandle, OnlyTheMainProgramHasOne) {
  void* main_program = GetModuleHandleW(nullptr);
  ASSERT_NE(main_program, nullptr);
  EXPECT_EQ(main_program, dlopen(nullptr, RTLD_LAZY));
  // The main program's handle reaches the modules it was linked with.
  EXPECT_EQ(GetProcAddress(main_program, "DllGetClassObject"),
            reinterpret_cast<void*>(&DllGetClassObject));

  ASSERT_NE(dlopen(QUIRE_MODULE_PATH, RTLD_LAZY | RTLD_NOLOAD), nullptr);
  for (const std::wstring& name : {std::wstring(L"QUIRE.so"), std::wstring(L"QUIRE"),
                                   wide(QUIRE_MODULE_PATH), std::wstring(L"")})
    EXPECT_EQ(GetModuleHandleW(name.c_str()), nullptr) << std::string(name.begin(), name.end());
}

TEST(ProcAddress, LooksUpPlainSymbolNames) {
  void* h = dlopen(QUIRE_FIXTURE_S_FALSE, RTLD_LAZY);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetProcAddress(h, "DllGetClassObject"), dlsym(h, "DllGetClassObject"));
  EXPECT_NE(GetProcAddress(h, "fixture_log"), nullptr);
  EXPECT_EQ(GetProcAddress(h, "dllgetclassobject"), nullptr);
  void* none = dlopen(QUIRE_FIXTURE_NO_ENTRY, RTLD_LAZY);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(GetProcAddress(none, "DllGetClassObject"), nullptr);
}

TEST(ClsidFromString, IsOnlyItsReport) {
  GUID g = pattern();
  HRESULT hr = S_OK;
  std::string out = host::capture_stdout(
      [&] { hr = CLSIDFromString(L"{01234567-89AB-CDEF-0123-456789ABCDEF}", &g); });
  EXPECT_EQ(hr, E_NOTIMPL);
  EXPECT_EQ(host::mask_line(out), host::report_line("CLSIDFromString") + "\n");
  EXPECT_TRUE(same(g, pattern()));
}

// ---- CoCreateInstance and the class module protocol

struct Snapshot {
  FixtureLog before;
  FixtureLog* log;
  explicit Snapshot(FixtureLog* l) : before(*l), log(l) {}
  int calls() const { return log->get_class_object_calls - before.get_class_object_calls; }
  int creates() const { return log->create_calls - before.create_calls; }
  int releases() const { return log->releases - before.releases; }
  int count_change() const { return static_cast<int>(log->count - before.count); }
};

TEST(CoCreateInstance, FollowsTheClassModuleProtocol) {
  struct Case {
    const char* module;
    HRESULT hr;
    int calls, creates, releases, count_change;
    bool writes_out;
  } cases[] = {
      {QUIRE_FIXTURE_NO_ENTRY, E_FAIL, 0, 0, 0, 0, false},
      {QUIRE_FIXTURE_ENTRY_FAILS, E_FAIL, 1, 0, 0, 1, false},  // its pointer is not read
      {QUIRE_FIXTURE_NULL_FACTORY, E_FAIL, 1, 0, 0, 0, false},
      {QUIRE_FIXTURE_S_FALSE, kFixtureCreated, 1, 1, 1, 0, true},
      {QUIRE_FIXTURE_CREATE_FAILS, kFixtureCreateFailed, 1, 1, 1, 0, false},
  };
  Registry reg;
  unsigned long n = 0;
  for (const Case& c : cases) {
    GUID clsid = kGuid;
    clsid.Data1 = 0xC0DE0000 + n++;
    ASSERT_TRUE(reg.add_module(clsid, c.module));
    FixtureLog* log = host::fixture_log_of(c.module);
    ASSERT_NE(log, nullptr) << c.module;
    Snapshot snap(log);
    IUnknown* outer = reinterpret_cast<IUnknown*>(&snap);  // passed through, never called
    void* out = &n;
    EXPECT_EQ(CoCreateInstance(clsid, outer, CLSCTX_INPROC_SERVER, IID_IDispatch, &out), c.hr)
        << c.module;
    // The porting profile asks a module that answers CLASS_E_CLASSNOTAVAILABLE
    // for CLSID_NULL once more, with the class's own id.
    const int asked =
        QUIRE_PORTING_PROFILE && c.module == std::string(QUIRE_FIXTURE_ENTRY_FAILS) ? 2 : 1;
    EXPECT_EQ(snap.calls(), c.calls * asked) << c.module;
    EXPECT_EQ(snap.creates(), c.creates) << c.module;
    EXPECT_EQ(snap.releases(), c.releases) << c.module;
    EXPECT_EQ(snap.count_change(), c.count_change * asked) << c.module;
    EXPECT_EQ(out, c.writes_out ? made_by(c.module) : static_cast<void*>(&n)) << c.module;
    if (c.calls) {
      EXPECT_TRUE(same(log->last_clsid, asked == 2 ? clsid : CLSID_NULL)) << c.module;
      EXPECT_TRUE(same(log->last_iid, IID_IClassFactory)) << c.module;
    }
    if (c.creates) {
      EXPECT_EQ(log->last_outer, outer) << c.module;
      EXPECT_TRUE(same(*log->last_create_iid, IID_IDispatch)) << c.module;
      EXPECT_EQ(log->last_ppv, &out) << c.module;
    }
  }
  void* out = &n;
  GUID absent = kGuid;
  EXPECT_EQ(CoCreateInstance(absent, nullptr, 1, IID_IDispatch, &out), E_FAIL);
  EXPECT_EQ(out, static_cast<void*>(&n));
}

// The class is chosen by the module's file name alone: a module that checks
// the class id it is asked for sees CLSID_NULL, refuses, and the call fails.
TEST(CoCreateInstance, ModuleThatChecksItsClassIdIsRefused) {
  QUIRE_EXACT_PROFILE_ONLY();
  void* h = dlopen(QUIRE_FIXTURE_CHECKING, RTLD_LAZY);
  ASSERT_NE(h, nullptr);
  auto own = reinterpret_cast<const GUID* (*)()>(dlsym(h, "checking_class"));
  ASSERT_NE(own, nullptr);
  FixtureLog* log = host::fixture_log_of(QUIRE_FIXTURE_CHECKING);
  ASSERT_NE(log, nullptr);
  Registry reg;
  ASSERT_TRUE(reg.add_module(*own(), QUIRE_FIXTURE_CHECKING));
  Snapshot snap(log);
  void* out = &snap;
  EXPECT_EQ(CoCreateInstance(*own(), nullptr, 1, IID_IDispatch, &out), E_FAIL);
  EXPECT_EQ(out, static_cast<void*>(&snap));
  EXPECT_EQ(snap.calls(), 1);
  EXPECT_TRUE(same(log->last_clsid, CLSID_NULL));
  EXPECT_EQ(snap.creates(), 0);
}

TEST(CoCreateInstance, NamesTheModuleByTheLow32BitsInCapitals) {
  Registry reg;
  ASSERT_TRUE(reg.put("LOWER.clsid", "{abcdef01-abcd-efab-cdef-abcdefabcdef}"));
  GUID clsid;
  ASSERT_EQ(CLSIDFromProgID(L"lower", &clsid), S_OK);
  ASSERT_TRUE(reg.link("{ABCDEF01-ABCD-EFAB-CDEF-ABCDEFABCDEF}.so", QUIRE_FIXTURE_S_FALSE));
  GUID lower_only = {0xfedcba98, 0xabcd, 0xef01, {0xab, 0xcd, 0xef, 0xab, 0xcd, 0xef, 0xab, 0xcd}};
  ASSERT_TRUE(reg.link("{fedcba98-abcd-ef01-abcd-efabcdefabcd}.so", QUIRE_FIXTURE_S_FALSE));
  GUID high = clsid;
  high.Data1 |= 0xFFFFFFFF00000000ul;

  struct Case {
    const char* what;
    GUID clsid;
    unsigned int context;
    HRESULT hr;
  } cases[] = {
      {"lower-case class-id file", clsid, 1, kFixtureCreated},
      {"high bits of Data1", high, 1, kFixtureCreated},
      {"context 0", clsid, 0, kFixtureCreated},
      {"context 4", clsid, 4, kFixtureCreated},
      {"every context bit", clsid, 0xFFFFFFFFu, kFixtureCreated},
      {"module filed in lower case", lower_only, 1, E_FAIL},
  };
  for (const Case& c : cases) {
    void* out = nullptr;
    EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, IID_IDispatch, &out), c.hr) << c.what;
  }
}

// The module's path is REGISTRY, its 38-byte name and ".so" in 255 bytes at
// most: a prefix of 214 bytes reaches the module, one of 215 does not, on the
// first call and on the next.
TEST(CoCreateInstance, RegistryUpToThePathsLimit) {
  TempDir root;
  ASSERT_FALSE(root.path().empty());
  struct Case {
    size_t prefix_bytes;
    HRESULT hr;
  } cases[] = {{214, kFixtureCreated}, {215, E_FAIL}};
  for (const Case& c : cases) {
    const std::string dir(c.prefix_bytes - root.path().size() - 2, 'x');
    ASSERT_TRUE(root.mkdir(dir));
    const std::string prefix = root.at(dir) + "/";
    ASSERT_EQ(prefix.size(), c.prefix_bytes);
    ASSERT_TRUE(root.link(dir + "/" + brace(kGuid) + ".so", QUIRE_FIXTURE_S_FALSE));
    ScopedRegistry env(prefix);
    for (int call = 0; call < 2; ++call) {
      void* out = nullptr;
      EXPECT_EQ(CoCreateInstance(kGuid, nullptr, 1, IID_IDispatch, &out), c.hr)
          << c.prefix_bytes << "-byte prefix, call " << call;
    }
  }
}

// ---- CoGetObject

TEST(CoGetObject, DisplayNames) {
  const GUID kSFalse = {0x5FA15E, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  const GUID kFails = {0xFA11ED, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  Registry reg;
  ASSERT_TRUE(reg.add_module(kSFalse, QUIRE_FIXTURE_S_FALSE));
  ASSERT_TRUE(reg.add_module(kFails, QUIRE_FIXTURE_CREATE_FAILS));
  ASSERT_TRUE(reg.add_progid("FIX.SFALSE", kSFalse));
  ASSERT_TRUE(reg.add_progid("FIX.FAILS", kFails));
  ASSERT_TRUE(reg.put("FIX.BROKEN.clsid", "{5FA15E-0-0}"));
  const std::string brace_name = "new:" + brace(kSFalse);
  const std::string report = host::report_line("CLSIDFromString") + "\n";

  struct Case {
    std::string name;
    HRESULT hr;
    int creates;  // CreateInstance calls made in the fixture modules
    std::string out;
  } cases[] = {
      {"new:Fix.SFalse", kFixtureCreated, 1, ""},  // a success code reaches the caller unchanged
      {"NEW:FIX.SFALSE", kFixtureCreated, 1, ""},
      {"nEw:fix.sfalse", kFixtureCreated, 1, ""},
      {"new:Fix.Fails", E_FAIL, 1, ""},  // CreateInstance's own code is not passed on
      {"Fix.SFalse", E_FAIL, 0, ""},
      {"old:Fix.SFalse", E_FAIL, 0, ""},
      {"new", E_FAIL, 0, ""},
      {"", E_FAIL, 0, ""},
      {"new: Fix.SFalse", E_FAIL, 0, ""},  // no blanks stripped
      {"new:Fix.Missing", E_FAIL, 0, ""},  // not CO_E_CLASSSTRING
      {"new:Fix.Broken", E_FAIL, 0, ""},
      {"new:", E_FAIL, 0, ""},
      {brace_name, E_FAIL, 0, report},
      {"new:{", E_FAIL, 0, report},
  };
  FixtureLog* sfalse = host::fixture_log_of(QUIRE_FIXTURE_S_FALSE);
  FixtureLog* fails = host::fixture_log_of(QUIRE_FIXTURE_CREATE_FAILS);
  ASSERT_TRUE(sfalse && fails);
  for (const Case& c : cases) {
    Snapshot a(sfalse), b(fails);
    void* obj = nullptr;
    HRESULT hr = S_OK;
    std::wstring name = wide(c.name);
    std::string out =
        host::capture_stdout([&] { hr = CoGetObject(name.c_str(), nullptr, IID_IDispatch, &obj); });
    EXPECT_EQ(hr, c.hr) << c.name;
    EXPECT_EQ(a.creates() + b.creates(), c.creates) << c.name;
    EXPECT_EQ(a.releases() + b.releases(), c.creates) << c.name;
    EXPECT_EQ(host::mask_line(out), c.out) << c.name;
    EXPECT_EQ(obj, c.hr == kFixtureCreated ? made_by(QUIRE_FIXTURE_S_FALSE) : nullptr) << c.name;
  }
}

// ---- The whole road through this module's own component

// The component's factory count, read from what AddRef and Release return.
unsigned int factory_count(IClassFactory* f) {
  unsigned int n = f->AddRef();
  f->Release();
  return n - 1;
}

VARIANT call(IDispatch* obj, const wchar_t* member) {
  std::wstring name = member;
  wchar_t* names[] = {&name[0]};
  DISPID id = -1;
  VARIANT result = host::make(VT_EMPTY);
  EXPECT_EQ(obj->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << name.size();
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  EXPECT_EQ(obj->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
  return result;
}

TEST(Activation, FromNewAndAProgIdToEof) {
  const GUID kConnection = {0x9E0C0DE1, 0x1234, 0x4ABC, {0x80, 1, 2, 3, 4, 5, 6, 7}};
  Registry reg;
  ASSERT_TRUE(reg.add_module(kConnection, QUIRE_MODULE_PATH));
  ASSERT_TRUE(reg.add_progid("QUIRE.CONNECTION", kConnection));
  void* self = dlopen(QUIRE_MODULE_PATH, RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(self, nullptr);
  auto* factory = static_cast<IClassFactory*>(dlsym(self, "g_oFactory"));
  ASSERT_NE(factory, nullptr);
  std::wstring name = L"{9E0C0DE1-1234-4ABC-8001-020304050607}";
  EXPECT_EQ(LoadLibraryW(&name[0]), self);  // the registry's link is this very module

  unsigned int count = factory_count(factory);
  IDispatch* connection = nullptr;
  ASSERT_EQ(CoGetObject(L"new:Quire.Connection", nullptr, IID_IDispatch,
                        reinterpret_cast<void**>(&connection)),
            S_OK);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(factory_count(factory), count);

  VARIANT opened = call(connection, L"open");
  EXPECT_EQ(opened.vt, VT_EMPTY);
  VARIANT executed = call(connection, L"execute");
  ASSERT_EQ(executed.vt, VT_DISPATCH);
  ASSERT_NE(executed.pdispVal, nullptr);
  VARIANT eof = call(executed.pdispVal, L"eof");
  EXPECT_EQ(eof.vt, VT_BOOL);
  EXPECT_EQ(eof.boolVal, VARIANT_TRUE);
  EXPECT_EQ(executed.pdispVal->Release(), 0u);
  EXPECT_EQ(connection->Release(), 0u);

  // The same module by CLSID, with any class context.
  IDispatch* direct = nullptr;
  EXPECT_EQ(
      CoCreateInstance(kConnection, nullptr, 0, IID_IDispatch, reinterpret_cast<void**>(&direct)),
      S_OK);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(direct->Release(), 0u);
  EXPECT_EQ(factory_count(factory), count);
}

TEST(Activation, InitialisationIsAcceptedAndDoesNothing) {
  int reserved = 0;
  EXPECT_EQ(CoInitializeEx(nullptr, 0), S_OK);
  EXPECT_EQ(CoInitializeEx(&reserved, 0xFFFFFFFFu), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, 2), S_OK);
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(reserved, 0);
}

}  // namespace
