// quire: use the runtime from a shell. Registers class modules in the registry
// directory, resolves ProgIDs, calls members of objects, runs the module's
// main job end to end and counts what a program still needs. It talks to the
// module only through the functions that vevor.h declares, plus the
// platform's loader and file system; when activation fails it says why.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "name_uuid.h"
#include "quire_tool.h"
#include "vevor.h"

namespace quire_tool {

namespace {
const char kModuleSuffix[] = ".so";
const char kClassIdSuffix[] = ".clsid";
}  // namespace

void error(const char* fmt, ...) {
  fflush(stdout);
  fputs("quire: ", stderr);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fputc('\n', stderr);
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

bool registry_set() { return getenv("REGISTRY") != nullptr; }
std::string registry() {
  const char* r = getenv("REGISTRY");
  return r ? r : "";
}

std::string class_id_path(const std::string& progid) {
  return registry() + upper(progid) + kClassIdSuffix;
}

std::string module_path(const GUID& clsid) {
  return registry() + brace_form(clsid) + kModuleSuffix;
}

std::string exe_dir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  buf[n] = 0;
  std::string path(buf);
  return path.substr(0, path.rfind('/'));
}

}  // namespace quire_tool

namespace {

using namespace quire_tool;

// The runtime builds every path in a buffer of this many bytes, terminator
// included; an entry whose path does not fit could never be found.
const size_t kPathBuffer = 256;

// ---- Help

struct Command {
  const char* name;
  const char* usage;
  const char* text;
  int (*run)(const std::vector<std::string>& args);
};

// The build tree's registry/, the one the demo fills; empty for an installed
// quire, which never makes a registry inside its own bin/.
std::string g_default_registry;

// The build tree is where the build put this executable: the same folder,
// not the same path string, so a symlinked checkout counts too.
bool in_build_tree(const std::string& dir) {
  struct stat here, built;
  return !dir.empty() && stat(dir.c_str(), &here) == 0 && stat(QUIRE_BUILD_TREE, &built) == 0 &&
         here.st_dev == built.st_dev && here.st_ino == built.st_ino;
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

// The CLSID a ProgID gets without --clsid: a name-based UUID of the name as
// filed, so registering it again, in any case, keeps the CLSID a host stored.
GUID derived_clsid(const std::string& progid) {
  quire_tool::UuidBytes b = quire_tool::name_uuid(quire_tool::kProgIdNamespace, upper(progid));
  GUID g;
  std::memset(&g, 0, sizeof g);
  g.Data1 = static_cast<unsigned long>(b[0]) << 24 | static_cast<unsigned long>(b[1]) << 16 |
            static_cast<unsigned long>(b[2]) << 8 | b[3];
  g.Data2 = static_cast<unsigned short>(b[4] << 8 | b[5]);
  g.Data3 = static_cast<unsigned short>(b[6] << 8 | b[7]);
  std::memcpy(g.Data4, b.data() + 8, 8);
  return g;
}

// ---- The registry directory, a raw prefix like the runtime uses it

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool make_dirs(const std::string& dir) {
  if (dir.empty() || dir == "." || dir == "/") return true;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0 && !make_dirs(dir.substr(0, slash))) return false;
  return mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST;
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
  // --force replaces an entry and lets a refused module through: filling in
  // the tool's QUIRE.so there could silently put the runtime's own class in
  // place of the porter's module, so the module must be named.
  if (req->force && req->module.empty()) {
    std::string own = default_module();
    error(
        "register: --force needs the MODULE named, so that no entry is replaced by a guess; "
        "for the QUIRE.so this tool runs with: quire register %s %s --force",
        req->progid.c_str(), own.empty() ? "PATH/QUIRE.so" : own.c_str());
    return kUsage;
  }
  return kOk;
}

bool choose_clsid(const RegisterRequest& req, GUID* clsid) {
  if (req.clsid_text.empty()) {
    *clsid = derived_clsid(req.progid);
    return true;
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
  // A module the runtime could not use is refused unless forced; one that
  // loads but would kill its host later is only warned about.
  std::string warning;
  std::string why = check_module_file(*absolute, &warning);
  if (!why.empty() && !req.force) {
    error("register: %s; --force registers it anyway", why.c_str());
    return false;
  }
  if (!why.empty()) error("warning: %s", why.c_str());
  if (!warning.empty()) error("warning: %s", warning.c_str());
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

// Commands that write the registry refuse an unset REGISTRY outside the build
// tree and a '~' no shell expanded. register, which creates files, refuses a
// REGISTRY without its closing '/': its files would land beside the folder
// meant, never in it. unregister only removes, so it warns.
bool registry_writable(const char* command, bool creates) {
  std::string why = registry_set() ? check_registry_tilde() : check_registry();
  if (!why.empty()) {
    error("%s: %s", command, why.c_str());
    return false;
  }
  std::string value = registry();
  std::string glued = check_registry_slash();
  if (creates && glued.empty() && value.back() != '/')
    glued = "REGISTRY '" + value + "' does not end in '/', so " + command +
            " would write its files beside it, as '" + value +
            "NAME.clsid'; set REGISTRY=" + value + "/";
  if (!glued.empty()) {
    error("%s: %s", creates ? command : "warning", glued.c_str());
    return !creates;
  }
  struct stat st;
  std::string dir = value.substr(0, value.size() - 1);
  if (creates && !dir.empty() && stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    error("%s: %s", command, check_registry().c_str());  // says what it is instead
    return false;
  }
  return true;
}

int cmd_register(const std::vector<std::string>& args) {
  RegisterRequest req;
  if (int rc = parse_register(args, &req)) return rc;
  if (!registry_writable("register", true) || !check_progid(req.progid)) return kFailed;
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
  if (!registry_writable("unregister", false) || !check_progid(progid)) return kFailed;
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
  std::string why = check_registry_slash();
  if (!why.empty()) {
    error("warning: %s", why.c_str());
  } else if (!(why = check_registry()).empty()) {
    error("list: %s", why.c_str());
    return kFailed;
  }
  // The class-id file is checked before the runtime reads it: a FIFO there
  // would block the read.
  for (const std::string& progid : registered_progids()) {
    GUID clsid;
    bool known = false;
    std::string state = check_road(progid, Road::kClassId);
    if (state.empty()) {
      known = SUCCEEDED(resolve(progid, &clsid));
      state =
          known ? check_road(progid, Road::kActivate) : "the runtime cannot read the class-id file";
      if (state.empty()) state = "ok";
    }
    printf("%s\t%s\t%s\n", progid.c_str(), known ? brace_form(clsid).c_str() : "-", state.c_str());
  }
  return kOk;
}

// After a failure the tool's own checks name the first wrong thing.
void explain(const std::string& why) {
  if (why.empty())
    error(
        "every step checks out when quire retraces it; the class module may fail only "
        "sometimes");
  else
    error("%s", why.c_str());
}

int cmd_resolve(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    error("usage: quire resolve PROGID");
    return kUsage;
  }
  GUID clsid;
  HRESULT hr = resolve(args[0], &clsid);
  if (FAILED(hr)) {
    error("resolve: CLSIDFromProgID(%s) failed with %s", args[0].c_str(), hresult_text(hr).c_str());
    explain(check_road(args[0], Road::kClassId));
    return kFailed;
  }
  printf("%s\n", brace_form(clsid).c_str());
  return kOk;
}

// Calls one member with its arguments, written first to last; rgvarg takes
// them last to first. The result is the caller's to clear.
HRESULT call_member(IDispatch* object, const std::string& member, std::vector<_variant_t>* args,
                    VARIANT* result) {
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
    error("call: GetIDsOfNames(%s) failed with %s", member.c_str(), hresult_text(hr).c_str());
    return hr;
  }
  std::vector<VARIANT> reversed;
  if (args)
    for (size_t i = args->size(); i-- > 0;) reversed.push_back((*args)[i]);
  DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr,
                       static_cast<unsigned int>(reversed.size()), 0};
  VariantInit(result);
  hr = object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result, nullptr, nullptr);
  if (FAILED(hr)) {
    error("call: Invoke(%s) failed with %s", member.c_str(), hresult_text(hr).c_str());
    VariantInit(result);
  }
  return hr;
}

HRESULT call_member(IDispatch* object, const std::string& member, VARIANT* result) {
  return call_member(object, member, nullptr, result);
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
    error("CoGetObject(%s) failed with %s", display.c_str(), hresult_text(hr).c_str());
    explain(check_display_name(display));
    *object = nullptr;
    return FAILED(hr) ? hr : E_FAIL;
  }
  return hr;
}

// One value as call prints it: its text form, "object" for an object (these
// have no default member), "null" for VT_NULL, an array element by element,
// one per line.
bool print_value(const VARIANT& value) {
  if (value.vt == VT_DISPATCH) {
    printf("object\n");
    return true;
  }
  if (value.vt == VT_NULL) {  // no text form; written as call takes it
    printf("null\n");
    return true;
  }
  if (value.vt == (VT_ARRAY | VT_VARIANT) && value.parray) {
    const SAFEARRAY* sa = value.parray;
    size_t count = sa->cDims ? 1 : 0;
    for (unsigned d = 0; d < sa->cDims; ++d) count *= sa->rgsabound[d].cElements;
    const VARIANT* items = static_cast<const VARIANT*>(sa->pvData);
    for (size_t i = 0; i < count; ++i)
      if (!print_value(items[i])) return false;
    return true;
  }
  _variant_t text;
  HRESULT hr = VariantChangeType(&text, &value, 0, VT_BSTR);
  if (FAILED(hr)) {
    error("call: VariantChangeType of a %s to VT_BSTR failed with %s", vt_name(value.vt).c_str(),
          hresult_text(hr).c_str());
    return false;
  }
  printf("%s\n", narrow(text.bstrVal ? text.bstrVal : L"", SysStringLen(text.bstrVal)).c_str());
  return true;
}

bool is_empty_result(const VARIANT& value) {
  if (value.vt == VT_EMPTY) return true;
  if (value.vt != (VT_ARRAY | VT_VARIANT) || !value.parray) return false;
  const SAFEARRAY* sa = value.parray;
  for (unsigned d = 0; d < sa->cDims; ++d)
    if (sa->rgsabound[d].cElements == 0) return true;
  return sa->cDims == 0;
}

// The call proper, run in the child: each stage is named first, so that a
// module dying there is reported with what it was asked to do.
int call_steps(const std::string& display, std::vector<Step>* steps, bool verbose) {
  IDispatch* object;
  if (FAILED(create(display, &object))) return kFailed;
  _variant_t value;
  for (size_t i = 0; i < steps->size(); ++i) {
    Step& step = (*steps)[i];
    VariantClear(&value);
    stage("calling " + step.name);
    HRESULT hr = call_member(object, step.name, &step.args, &value);
    stage("releasing the object " + step.name + " was called on");
    object->Release();
    object = nullptr;
    if (FAILED(hr)) return kFailed;
    if (i + 1 == steps->size()) break;
    if (value.vt != VT_DISPATCH || !value.pdispVal) {
      error("call: %s returned no object (%s), so %s cannot be called on it", step.name.c_str(),
            vt_name(value.vt).c_str(), (*steps)[i + 1].name.c_str());
      return kFailed;
    }
    object = value.pdispVal;  // the VARIANT's reference moves to the next call
    VariantInit(&value);
  }
  stage("printing what " + steps->back().name + " returned");
  if (is_empty_result(value)) {
    if (verbose)
      error("call: %s returned %s", steps->back().name.c_str(),
            value.vt == VT_EMPTY ? "nothing (VT_EMPTY)" : "an empty array");
    return kOk;
  }
  return print_value(value) ? kOk : kFailed;
}

int cmd_call(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  bool verbose = false;
  for (const std::string& a : args) {
    if (a == "-v" || a == "--verbose")
      verbose = true;
    else
      positional.push_back(a);
  }
  if (positional.size() != 2) {
    error("usage: quire call [-v] DISPLAYNAME MEMBER[(ARG, ...)][.MEMBER...]");
    return kUsage;
  }
  std::vector<Step> steps;
  if (!parse_steps(positional[1], &steps)) return kUsage;
  // The module is the porter's and may kill its host; the tool stays to say so.
  ChildEnd end = run_in_child([&] { return call_steps(positional[0], &steps, verbose); });
  if (end.died.empty()) return end.rc;
  error("call: %s", explain_end(positional[0], end).c_str());
  return kFailed;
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
    if (FAILED(call_member(connection.get(), "open", &opened))) return kFailed;
  }
  printf("open: ok\n");
  _variant_t executed;
  if (FAILED(call_member(connection.get(), "execute", &executed))) return kFailed;
  if (executed.vt != VT_DISPATCH || !executed.pdispVal) {
    error("execute returned no recordset (%s)", vt_name(executed.vt).c_str());
    return kFailed;
  }
  Held recordset("recordset", executed.pdispVal);
  VariantInit(&executed);  // the reference moved to the holder
  printf("execute: ok, a recordset\n");
  long records = 0;
  for (;;) {
    _variant_t eof;
    if (FAILED(call_member(recordset.get(), "eof", &eof))) return kFailed;
    if (eof.vt != VT_BOOL) {
      error("eof returned no Boolean (%s)", vt_name(eof.vt).c_str());
      return kFailed;
    }
    bool at_end = eof.boolVal != VARIANT_FALSE;
    printf("eof: %s\n", at_end ? "true" : "false");
    if (at_end) break;
    ++records;
    _variant_t moved;
    if (FAILED(call_member(recordset.get(), "movenext", &moved))) return kFailed;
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

int cmd_version(const std::vector<std::string>& args) {
  if (!args.empty()) {
    error("usage: quire version");
    return kUsage;
  }
  printf("quire %s%s\n", QUIRE_PACKAGE_VERSION, QUIRE_PORTING_PROFILE ? " (porting profile)" : "");
  return kOk;
}

int cmd_help(const std::vector<std::string>& args);

const Command kCommands[] = {
    {"register", "quire register PROGID [MODULE] [--clsid {CLSID}] [--force]",
     "Registers MODULE as the class module of PROGID: writes the class-id file\n"
     "PROGID-in-capitals.clsid holding the CLSID in brace form, and links\n"
     "{CLSID}.so in the registry directory to the module's absolute path.\n"
     "MODULE defaults to the QUIRE.so this tool runs with. The CLSID defaults to\n"
     "one derived from the ProgID (a name-based, version 5 UUID of the ProgID in\n"
     "capitals), so registering the same ProgID again keeps its CLSID. Refuses a\n"
     "ProgID holding '/' or longer than 255 bytes, an existing entry, and a MODULE\n"
     "that is no loadable class module (the loader refuses it, or it exports no\n"
     "DllGetClassObject), unless --force is given; --force needs MODULE named.\n"
     "Refuses a REGISTRY without its trailing '/' and one beginning with a '~'\n"
     "that no shell expanded. Warns about a module with functions the loader\n"
     "cannot resolve. Prints the ProgID as filed, the CLSID and the module.\n",
     cmd_register},
    {"unregister", "quire unregister PROGID",
     "Removes the class-id file of PROGID, and its class module link unless\n"
     "another ProgID still names the same CLSID.\n",
     cmd_unregister},
    {"list", "quire list",
     "Prints one line for each ProgID in the registry directory, separated by\n"
     "tabs: the ProgID as filed, its CLSID (- when the class-id file holds none)\n"
     "and ok, or the first thing wrong on the way to an object: the class-id\n"
     "file, the class module's file, the loader's refusal, a missing\n"
     "DllGetClassObject, DllGetClassObject or CreateInstance failing, or functions\n"
     "the loader cannot resolve. Modules are loaded and tried in a child process.\n",
     cmd_list},
    {"resolve", "quire resolve PROGID",
     "Prints the CLSID of PROGID, read through CLSIDFromProgID.\n", cmd_resolve},
    {"call", "quire call [-v] DISPLAYNAME MEMBER[(ARG, ...)][.MEMBER...]",
     "Creates the object named by DISPLAYNAME with CoGetObject (for example\n"
     "new:Quire.Connection), then calls each MEMBER, each on the object the\n"
     "previous one returned, and prints the last value in its text form\n"
     "(VariantChangeType to VT_BSTR): an object as \"object\", VT_NULL as\n"
     "\"null\", an array one element per line, nothing for an empty result\n"
     "(-v says so on stderr).\n"
     "Arguments: 42 (VT_I8), 1.5 or 1e3 (VT_R8), \"text\" with \\\" and \\\\\n"
     "(VT_BSTR), true and false (VT_BOOL), null (VT_NULL), #2024/02/29 12:00:00#\n"
     "(VT_DATE, read by VarDateFromStr).\n"
     "The call runs in a child process: a module that crashes or calls a function\n"
     "the loader cannot resolve is named, with what it was doing, and exits 1.\n"
     "Example: quire call new:Quire.Connection execute.eof prints -1.\n",
     cmd_call},
    {"demo", "quire demo [PROGID]",
     "Runs the module's main job as a host sees it: activates new:PROGID\n"
     "(default Quire.Connection), opens the connection, executes a command,\n"
     "reads records until eof and releases everything, printing each step and\n"
     "the number of records read.\n",
     cmd_demo},
    {"trace", "quire trace -- PROGRAM [ARG...]",
     "Runs PROGRAM with the tool's preloaded library, passing its output through\n"
     "unchanged, and then prints on stderr each failed activation (CoGetObject,\n"
     "CoCreateInstance, CLSIDFromProgID): the name or CLSID, the result, the\n"
     "program's call site (file:line where it has debug information, else module\n"
     "and offset), REGISTRY at that moment and why, as call explains it. Then how\n"
     "many not-implemented lines it wrote, grouped by operation and type names,\n"
     "most frequent first, each with the calls that wrote them: what a port\n"
     "still needs. Exits with the program's exit code.\n",
     cmd_trace},
    {"version", "quire version", "Prints the package version (also quire --version).\n",
     cmd_version},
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
          "names (end it with '/' to name a directory).\n");
  if (!g_default_registry.empty())
    fprintf(out,
            "In its build tree, with REGISTRY unset, quire uses the demo's registry\n"
            "%s\n",
            g_default_registry.c_str());
  else
    fprintf(out, "Set it before use, for example: export REGISTRY=$HOME/.quire/registry/\n");
  fprintf(out,
          "Every failure names its step and HRESULT, then the first thing wrong and\n"
          "what to do, and exits with 1; a usage error exits with 2.\n"
          "Run quire COMMAND --help for one command.\n");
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
  if (in_build_tree(dir)) {
    g_default_registry = dir + "/registry/";
    if (!getenv("REGISTRY")) setenv("REGISTRY", g_default_registry.c_str(), 1);
  }

  if (argc < 2) {
    print_general_help(stderr);
    return kUsage;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h") {
    print_general_help(stdout);
    return kOk;
  }
  if (name == "--version") name = "version";
  const Command* c = find_command(name);
  if (!c) {
    error("no command '%s'; see quire --help", name.c_str());
    return kUsage;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const std::string& a : args) {
    if (a == "--") break;  // what follows is another program's
    if (a == "--help" || a == "-h") {
      print_command_help(*c, stdout);
      return kOk;
    }
  }
  return c->run(args);
}
