// quire: use the runtime from a shell. Registers class modules in the registry
// directory, resolves ProgIDs, calls members of objects and runs the module's
// main job end to end. It talks to the module only through the functions that
// vevor.h declares, plus the platform's loader and file system.
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vevor.h"

namespace {

// The runtime builds every path in a buffer of this many bytes, terminator
// included; an entry whose path does not fit could never be found.
const size_t kPathBuffer = 256;
const char kModuleSuffix[] = ".so";
const char kClassIdSuffix[] = ".clsid";

enum Exit { kOk = 0, kFailed = 1, kUsage = 2 };

void error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void error(const char* fmt, ...) {
  fflush(stdout);
  fputs("quire: ", stderr);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fputc('\n', stderr);
}

// ---- Help

struct Command {
  const char* name;
  const char* usage;
  const char* text;
  int (*run)(const std::vector<std::string>& args);
};

std::string g_default_registry;

std::string exe_dir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  buf[n] = 0;
  std::string path(buf);
  return path.substr(0, path.rfind('/'));
}

// ---- Text and CLSIDs

std::wstring widen(const std::string& s, bool* ok) {
  unsigned long n = utf8_wchar(nullptr, 0, s.c_str());
  *ok = n != 0;
  if (!*ok) return std::wstring();
  std::vector<wchar_t> buf(n);
  utf8_wchar(buf.data(), n, s.c_str());
  return std::wstring(buf.data());
}

std::string narrow(const wchar_t* s, size_t len) {
  std::wstring w(s, len);
  unsigned long n = wchar_utf8(nullptr, 0, w.c_str());
  std::string out(n, '\0');
  wchar_utf8(&out[0], n, w.c_str());
  out.resize(n - 1);
  return out;
}

// The class-id file name: the ProgID's bytes with a to z in capitals, as the
// runtime forms it in the POSIX locale.
std::string upper(const std::string& s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string brace_form(const GUID& g) {
  char buf[40];
  snprintf(buf, sizeof buf, "{%08lX-%04hX-%04hX-%02hhX%02hhX-%02hhX%02hhX%02hhX%02hhX%02hhX%02hhX}",
           g.Data1 & 0xFFFFFFFFul, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
           g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly the brace form, digits of either case.
bool parse_brace_form(const std::string& s, GUID* g) {
  static const char kShape[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  if (s.size() != sizeof kShape - 1) return false;
  std::vector<int> nibbles;
  for (size_t i = 0; i < s.size(); ++i) {
    if (kShape[i] == 'X') {
      int d = hex_digit(s[i]);
      if (d < 0) return false;
      nibbles.push_back(d);
    } else if (s[i] != kShape[i]) {
      return false;
    }
  }
  auto take = [&](size_t at, size_t count) {
    unsigned long v = 0;
    for (size_t i = 0; i < count; ++i) v = v << 4 | static_cast<unsigned long>(nibbles[at + i]);
    return v;
  };
  std::memset(g, 0, sizeof *g);
  g->Data1 = take(0, 8);
  g->Data2 = static_cast<unsigned short>(take(8, 4));
  g->Data3 = static_cast<unsigned short>(take(12, 4));
  for (size_t i = 0; i < 8; ++i) g->Data4[i] = static_cast<unsigned char>(take(16 + 2 * i, 2));
  return true;
}

bool random_clsid(GUID* g) {
  unsigned char b[16];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant 10xx
  std::memset(g, 0, sizeof *g);
  g->Data1 = static_cast<unsigned long>(b[0]) << 24 | static_cast<unsigned long>(b[1]) << 16 |
             static_cast<unsigned long>(b[2]) << 8 | b[3];
  g->Data2 = static_cast<unsigned short>(b[4] << 8 | b[5]);
  g->Data3 = static_cast<unsigned short>(b[6] << 8 | b[7]);
  std::memcpy(g->Data4, b + 8, 8);
  return true;
}

// ---- The registry directory, a raw prefix like the runtime uses it

std::string registry() { return getenv("REGISTRY"); }

std::string class_id_path(const std::string& progid) {
  return registry() + upper(progid) + kClassIdSuffix;
}

std::string module_path(const GUID& clsid) {
  return registry() + brace_form(clsid) + kModuleSuffix;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The directory that the prefix's files land in, and the part of their names
// that the prefix itself supplies.
void split_prefix(std::string* dir, std::string* lead) {
  std::string prefix = registry();
  size_t slash = prefix.rfind('/');
  if (slash == std::string::npos) {
    *dir = ".";
    *lead = prefix;
  } else {
    *dir = slash == 0 ? "/" : prefix.substr(0, slash);
    *lead = prefix.substr(slash + 1);
  }
}

bool make_dirs(const std::string& dir) {
  if (dir.empty() || dir == "." || dir == "/") return true;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0 && !make_dirs(dir.substr(0, slash))) return false;
  return mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST;
}

// ProgIDs named by the class-id files in the directory, in file-name order.
std::vector<std::string> registered_progids() {
  std::string dir, lead;
  split_prefix(&dir, &lead);
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  const size_t suffix = sizeof kClassIdSuffix - 1;
  while (dirent* e = readdir(d)) {
    std::string name(e->d_name);
    if (name.size() <= lead.size() + suffix || name.compare(0, lead.size(), lead) != 0 ||
        name.compare(name.size() - suffix, suffix, kClassIdSuffix) != 0)
      continue;
    out.push_back(name.substr(lead.size(), name.size() - lead.size() - suffix));
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

HRESULT resolve(const std::string& progid, GUID* clsid) {
  bool ok;
  std::wstring w = widen(progid, &ok);
  if (!ok) return CO_E_CLASSSTRING;
  return CLSIDFromProgID(w.c_str(), clsid);
}

// Whether any ProgID other than `except` still maps to the class module.
bool module_in_use(const GUID& clsid, const std::string& except) {
  std::string key = upper(except);
  for (const std::string& p : registered_progids()) {
    GUID other;
    if (p != key && SUCCEEDED(resolve(p, &other)) && brace_form(other) == brace_form(clsid))
      return true;
  }
  return false;
}

// Refuses what the runtime would refuse or misread.
bool check_progid(const std::string& progid) {
  if (progid.empty()) {
    error("the ProgID is empty");
    return false;
  }
  if (progid.find('/') != std::string::npos) {
    error("refusing ProgID '%s': it holds '/'", progid.c_str());
    return false;
  }
  if (progid.size() > 255) {
    error("refusing ProgID of %zu bytes: at most 255 bytes", progid.size());
    return false;
  }
  bool ok;
  widen(progid, &ok);
  if (!ok) {
    error("refusing ProgID: it is not UTF-8 text");
    return false;
  }
  if (class_id_path(progid).size() >= kPathBuffer) {
    error("refusing ProgID '%s': its class-id path '%s' is longer than %zu bytes", progid.c_str(),
          class_id_path(progid).c_str(), kPathBuffer - 1);
    return false;
  }
  return true;
}

std::string default_module() {
#ifdef QUIRE_BIN_TO_LIBDIR
  // Installed: the module lies in the library directory of the tool's prefix.
  std::string dir = exe_dir();
  std::string installed = dir + "/" QUIRE_BIN_TO_LIBDIR "/QUIRE.so";
  struct stat st;
  if (!dir.empty() && stat(installed.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return installed;
#endif
  void* self = dlopen("QUIRE.so", RTLD_LAZY | RTLD_NOLOAD);
  if (!self) return std::string();
  link_map* map = nullptr;
  std::string path;
  if (dlinfo(self, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) path = map->l_name;
  dlclose(self);  // drops only the reference NOLOAD added
  return path;
}

// ---- Commands

// ---- register: parse, resolve the module, check for conflicts, install

struct RegisterRequest {
  std::string progid;
  std::string module;  // as given; empty for the default
  std::string clsid_text;
  bool force = false;
};

int parse_register(const std::vector<std::string>& args, RegisterRequest* req) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--force") {
      req->force = true;
    } else if (args[i] == "--clsid") {
      if (i + 1 == args.size()) {
        error("register: --clsid needs a CLSID in brace form");
        return kUsage;
      }
      req->clsid_text = args[++i];
    } else if (args[i].compare(0, 2, "--") == 0) {
      error("register: unknown option '%s'", args[i].c_str());
      return kUsage;
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.empty() || positional.size() > 2) {
    error("usage: quire register PROGID [MODULE] [--clsid {CLSID}] [--force]");
    return kUsage;
  }
  req->progid = positional[0];
  if (positional.size() == 2) req->module = positional[1];
  return kOk;
}

bool choose_clsid(const RegisterRequest& req, GUID* clsid) {
  if (req.clsid_text.empty()) {
    if (random_clsid(clsid)) return true;
    error("register: no random bytes for a new CLSID");
    return false;
  }
  if (parse_brace_form(req.clsid_text, clsid)) return true;
  error("register: '%s' is not a CLSID in brace form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
        req.clsid_text.c_str());
  return false;
}

// The module's absolute path, which the link will hold.
bool resolve_module(const RegisterRequest& req, std::string* absolute) {
  std::string module = req.module.empty() ? default_module() : req.module;
  if (module.empty()) {
    error("register: cannot find the QUIRE.so this tool runs with; name the MODULE");
    return false;
  }
  char buf[PATH_MAX];
  struct stat st;
  if (!realpath(module.c_str(), buf) || stat(buf, &st) != 0 || !S_ISREG(st.st_mode)) {
    error("register: module '%s' is not a file", module.c_str());
    return false;
  }
  *absolute = buf;
  return true;
}

// What installing will replace, worked out before anything is touched.
struct Install {
  std::string id_path, link_path, module;
  GUID clsid;
  GUID previous;
  bool had_previous;
  bool same_link;  // the link already points at the module
};

bool check_conflicts(const RegisterRequest& req, Install* in) {
  in->id_path = class_id_path(req.progid);
  in->link_path = module_path(in->clsid);
  if (in->link_path.size() >= kPathBuffer) {
    error("register: the module path '%s' is longer than %zu bytes", in->link_path.c_str(),
          kPathBuffer - 1);
    return false;
  }
  bool had_entry = exists(in->id_path);
  in->had_previous = had_entry && SUCCEEDED(resolve(req.progid, &in->previous));
  char target[PATH_MAX];
  ssize_t n = readlink(in->link_path.c_str(), target, sizeof target - 1);
  in->same_link = n > 0 && std::string(target, static_cast<size_t>(n)) == in->module;
  if (req.force) return true;
  if (had_entry) {
    error("register: %s is already registered ('%s'); use --force to replace it",
          req.progid.c_str(), in->id_path.c_str());
    return false;
  }
  if (exists(in->link_path) && !in->same_link) {
    error("register: '%s' already exists; use --force to replace it", in->link_path.c_str());
    return false;
  }
  return true;
}

bool install(const RegisterRequest& req, const Install& in) {
  std::string dir, lead;
  split_prefix(&dir, &lead);
  if (!make_dirs(dir)) {
    error("register: cannot create the registry directory '%s': %s", dir.c_str(), strerror(errno));
    return false;
  }
  if (!in.same_link) {
    if (exists(in.link_path) && unlink(in.link_path.c_str()) != 0) {
      error("register: cannot replace '%s': %s", in.link_path.c_str(), strerror(errno));
      return false;
    }
    if (symlink(in.module.c_str(), in.link_path.c_str()) != 0) {
      error("register: cannot link '%s': %s", in.link_path.c_str(), strerror(errno));
      return false;
    }
  }
  // Written beside and renamed, so a reader never sees half a file.
  std::string temp = in.id_path + ".new";
  FILE* f = fopen(temp.c_str(), "w");
  bool written = f && fprintf(f, "%s\n", brace_form(in.clsid).c_str()) > 0;
  if (f && fclose(f) != 0) written = false;
  if (!written || rename(temp.c_str(), in.id_path.c_str()) != 0) {
    error("register: cannot write '%s': %s", in.id_path.c_str(), strerror(errno));
    unlink(temp.c_str());
    return false;
  }
  if (in.had_previous && brace_form(in.previous) != brace_form(in.clsid) &&
      !module_in_use(in.previous, req.progid))
    unlink(module_path(in.previous).c_str());
  return true;
}

int cmd_register(const std::vector<std::string>& args) {
  RegisterRequest req;
  if (int rc = parse_register(args, &req)) return rc;
  if (!check_progid(req.progid)) return kFailed;
  Install in;
  if (!choose_clsid(req, &in.clsid) || !resolve_module(req, &in.module) ||
      !check_conflicts(req, &in) || !install(req, in))
    return kFailed;
  printf("%s %s %s\n", upper(req.progid).c_str(), brace_form(in.clsid).c_str(), in.module.c_str());
  return kOk;
}

int cmd_unregister(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    error("usage: quire unregister PROGID");
    return kUsage;
  }
  const std::string& progid = args[0];
  if (!check_progid(progid)) return kFailed;
  std::string id_path = class_id_path(progid);
  if (!exists(id_path)) {
    error("unregister: %s is not registered (no '%s')", progid.c_str(), id_path.c_str());
    return kFailed;
  }
  GUID clsid;
  bool known = SUCCEEDED(resolve(progid, &clsid));
  if (unlink(id_path.c_str()) != 0) {
    error("unregister: cannot remove '%s': %s", id_path.c_str(), strerror(errno));
    return kFailed;
  }
  // The class module stays while another ProgID still names it.
  if (known && !module_in_use(clsid, progid)) unlink(module_path(clsid).c_str());
  printf("%s unregistered\n", upper(progid).c_str());
  return kOk;
}

int cmd_list(const std::vector<std::string>& args) {
  if (!args.empty()) {
    error("usage: quire list");
    return kUsage;
  }
  for (const std::string& progid : registered_progids()) {
    GUID clsid;
    HRESULT hr = resolve(progid, &clsid);
    if (FAILED(hr)) {
      printf("%s\t-\tunreadable class-id file (0x%08X)\n", progid.c_str(),
             static_cast<unsigned>(hr));
      continue;
    }
    std::string status;
    if (!exists(module_path(clsid))) {
      status = "module missing";
    } else {
      bool ok;
      std::wstring name = widen(brace_form(clsid), &ok);
      void* h = LoadLibraryW(&name[0]);
      if (!h)
        status = "module not loadable";
      else if (!GetProcAddress(h, "DllGetClassObject"))
        status = "module without DllGetClassObject";
      else
        status = "ok";
    }
    printf("%s\t%s\t%s\n", progid.c_str(), brace_form(clsid).c_str(), status.c_str());
  }
  return kOk;
}

int cmd_resolve(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    error("usage: quire resolve PROGID");
    return kUsage;
  }
  GUID clsid;
  HRESULT hr = resolve(args[0], &clsid);
  if (FAILED(hr)) {
    error("resolve: CLSIDFromProgID(%s) failed with 0x%08X", args[0].c_str(),
          static_cast<unsigned>(hr));
    return kFailed;
  }
  printf("%s\n", brace_form(clsid).c_str());
  return kOk;
}

// Calls one member with no arguments; the result is the caller's to clear.
HRESULT call_member(IDispatch* object, const std::string& member, VARIANT* result) {
  bool ok;
  std::wstring name = widen(member, &ok);
  if (!ok) {
    error("call: member name '%s' is not UTF-8 text", member.c_str());
    return E_INVALIDARG;
  }
  wchar_t* names[] = {&name[0]};
  DISPID id = 0;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) {
    error("call: GetIDsOfNames(%s) failed with 0x%08X", member.c_str(), static_cast<unsigned>(hr));
    return hr;
  }
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VariantInit(result);
  hr = object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, result, nullptr, nullptr);
  if (FAILED(hr)) {
    error("call: Invoke(%s) failed with 0x%08X", member.c_str(), static_cast<unsigned>(hr));
    VariantInit(result);
  }
  return hr;
}

HRESULT create(const std::string& display, IDispatch** object) {
  bool ok;
  std::wstring name = widen(display, &ok);
  if (!ok) {
    error("'%s' is not UTF-8 text", display.c_str());
    return E_INVALIDARG;
  }
  *object = nullptr;
  HRESULT hr = CoGetObject(name.c_str(), nullptr, IID_IDispatch, reinterpret_cast<void**>(object));
  if (FAILED(hr) || !*object) {
    error("CoGetObject(%s) failed with 0x%08X", display.c_str(), static_cast<unsigned>(hr));
    *object = nullptr;
    return FAILED(hr) ? hr : E_FAIL;
  }
  return hr;
}

int cmd_call(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    error("usage: quire call DISPLAYNAME MEMBER[.MEMBER...]");
    return kUsage;
  }
  std::vector<std::string> members;
  size_t start = 0;
  for (;;) {
    size_t dot = args[1].find('.', start);
    members.push_back(args[1].substr(start, dot == std::string::npos ? dot : dot - start));
    if (members.back().empty()) {
      error("call: empty member name in '%s'", args[1].c_str());
      return kUsage;
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }

  IDispatch* object;
  if (FAILED(create(args[0], &object))) return kFailed;
  VARIANT value;
  VariantInit(&value);
  for (size_t i = 0; i < members.size(); ++i) {
    HRESULT hr = call_member(object, members[i], &value);
    object->Release();
    object = nullptr;
    if (FAILED(hr)) return kFailed;
    if (i + 1 == members.size()) break;
    if (value.vt != VT_DISPATCH || !value.pdispVal) {
      error("call: %s returned no object (vt %u), so %s cannot be called on it", members[i].c_str(),
            static_cast<unsigned>(value.vt), members[i + 1].c_str());
      VariantClear(&value);
      return kFailed;
    }
    object = value.pdispVal;  // the VARIANT's reference moves to the next call
    VariantInit(&value);
  }

  // These objects have no default member, so an object prints as its kind.
  if (value.vt == VT_DISPATCH) {
    VariantClear(&value);
    printf("object\n");
    return kOk;
  }
  VARIANT text;
  VariantInit(&text);
  HRESULT hr = VariantChangeType(&text, &value, 0, VT_BSTR);
  VariantClear(&value);
  if (FAILED(hr)) {
    error("call: VariantChangeType to VT_BSTR failed with 0x%08X", static_cast<unsigned>(hr));
    return kFailed;
  }
  printf("%s\n", narrow(text.bstrVal ? text.bstrVal : L"", SysStringLen(text.bstrVal)).c_str());
  VariantClear(&text);
  return kOk;
}

// Holds one object reference and gives it back on leaving the scope, saying
// how many references remain.
class Held {
 public:
  Held(const char* what, IDispatch* object) : what_(what), object_(object) {}
  ~Held() {
    if (object_) printf("release %s: %u references left\n", what_, object_->Release());
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  IDispatch* get() const { return object_; }

 private:
  const char* what_;
  IDispatch* object_;
};

int demo_steps(const std::string& display) {
  IDispatch* object;
  if (FAILED(create(display, &object))) return kFailed;
  Held connection("connection", object);
  printf("activate %s: ok\n", display.c_str());
  {
    _variant_t opened;
    if (FAILED(call_member(connection.get(), "open", &opened.v))) return kFailed;
  }
  printf("open: ok\n");
  _variant_t executed;
  if (FAILED(call_member(connection.get(), "execute", &executed.v))) return kFailed;
  if (executed.v.vt != VT_DISPATCH || !executed.v.pdispVal) {
    error("execute returned no recordset (vt %u)", static_cast<unsigned>(executed.v.vt));
    return kFailed;
  }
  Held recordset("recordset", executed.v.pdispVal);
  VariantInit(&executed.v);  // the reference moved to the holder
  printf("execute: ok, a recordset\n");
  long records = 0;
  for (;;) {
    _variant_t eof;
    if (FAILED(call_member(recordset.get(), "eof", &eof.v))) return kFailed;
    if (eof.v.vt != VT_BOOL) {
      error("eof returned no Boolean (vt %u)", static_cast<unsigned>(eof.v.vt));
      return kFailed;
    }
    bool at_end = eof.v.boolVal != VARIANT_FALSE;
    printf("eof: %s\n", at_end ? "true" : "false");
    if (at_end) break;
    ++records;
    _variant_t moved;
    if (FAILED(call_member(recordset.get(), "movenext", &moved.v))) return kFailed;
  }
  printf("records read: %ld\n", records);
  return kOk;
}

int cmd_demo(const std::vector<std::string>& args) {
  if (args.size() > 1) {
    error("usage: quire demo [PROGID]");
    return kUsage;
  }
  std::string display = "new:" + (args.empty() ? std::string("Quire.Connection") : args[0]);
  CoInitializeEx(nullptr, 0);
  int rc = demo_steps(display);
  CoUninitialize();
  return rc;
}

int cmd_help(const std::vector<std::string>& args);

const Command kCommands[] = {
    {"register", "quire register PROGID [MODULE] [--clsid {CLSID}] [--force]",
     "Registers MODULE as the class module of PROGID: writes the class-id file\n"
     "PROGID-in-capitals.clsid holding the CLSID in brace form, and links\n"
     "{CLSID}.so in the registry directory to the module's absolute path.\n"
     "MODULE defaults to the QUIRE.so this tool runs with; the CLSID defaults to a\n"
     "new random (version 4) one. Refuses a ProgID holding '/' or longer than 255\n"
     "bytes, and an existing entry unless --force is given. Prints the ProgID as\n"
     "filed, the CLSID and the module.\n",
     cmd_register},
    {"unregister", "quire unregister PROGID",
     "Removes the class-id file of PROGID, and its class module link unless\n"
     "another ProgID still names the same CLSID.\n",
     cmd_unregister},
    {"list", "quire list",
     "Prints one line for each ProgID in the registry directory: the ProgID as\n"
     "filed, its CLSID and the state of its class module (ok, module missing,\n"
     "module not loadable, module without DllGetClassObject), separated by tabs.\n",
     cmd_list},
    {"resolve", "quire resolve PROGID",
     "Prints the CLSID of PROGID, read through CLSIDFromProgID.\n", cmd_resolve},
    {"call", "quire call DISPLAYNAME MEMBER[.MEMBER...]",
     "Creates the object named by DISPLAYNAME with CoGetObject (for example\n"
     "new:Quire.Connection), then calls each MEMBER with no arguments, each on\n"
     "the object the previous one returned, and prints the last value in its\n"
     "text form (VariantChangeType to VT_BSTR); an object prints as \"object\".\n"
     "Example: quire call new:Quire.Connection execute.eof prints -1.\n",
     cmd_call},
    {"demo", "quire demo [PROGID]",
     "Runs the module's main job as a host sees it: activates new:PROGID\n"
     "(default Quire.Connection), opens the connection, executes a command,\n"
     "reads records until eof and releases everything, printing each step and\n"
     "the number of records read.\n",
     cmd_demo},
    {"help", "quire help [COMMAND]", "Describes every command, or COMMAND.\n", cmd_help},
};

const Command* find_command(const std::string& name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

void print_command_help(const Command& c, FILE* out) {
  fprintf(out, "usage: %s\n\n%s", c.usage, c.text);
}

void print_general_help(FILE* out) {
  fprintf(out, "usage: quire COMMAND [ARGS...]\n\n");
  for (const Command& c : kCommands) fprintf(out, "  %s\n", c.usage);
  fprintf(out,
          "\nThe registry directory is the value of REGISTRY, used as a prefix of file\n"
          "names (end it with '/' to name a directory). When REGISTRY is unset, quire\n"
          "uses the directory registry/ beside its own executable, here\n"
          "%s\n"
          "Every failure names its step and HRESULT and exits non-zero.\n"
          "Run quire COMMAND --help for one command.\n",
          g_default_registry.c_str());
}

int cmd_help(const std::vector<std::string>& args) {
  if (args.empty()) {
    print_general_help(stdout);
    return kOk;
  }
  const Command* c = find_command(args[0]);
  if (!c) {
    error("no command '%s'; see quire --help", args[0].c_str());
    return kUsage;
  }
  print_command_help(*c, stdout);
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  // Byte output throughout: the runtime's reports then arrive as UTF-8 lines
  // in order with ours.
  fwide(stdout, -1);
  std::string dir = exe_dir();
  g_default_registry = (dir.empty() ? std::string(".") : dir) + "/registry/";
  // The runtime must never see REGISTRY unset.
  if (!getenv("REGISTRY")) setenv("REGISTRY", g_default_registry.c_str(), 1);

  if (argc < 2) {
    print_general_help(stderr);
    return kUsage;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h") {
    print_general_help(stdout);
    return kOk;
  }
  const Command* c = find_command(name);
  if (!c) {
    error("no command '%s'; see quire --help", name.c_str());
    return kUsage;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      print_command_help(*c, stdout);
      return kOk;
    }
  }
  return c->run(args);
}
