// The activation road re-examined with the tool's own checks, to say why the
// runtime (which stays silent) failed. Class modules are loaded and called in
// a child process only, so a module that crashes or kills its host at its
// first call leaves the tool standing.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "quire_tool.h"

namespace quire_tool {

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// The first bytes of a file as a C string literal would write them.
std::string escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c >= 0x7F)
          out += format("\\x%02X", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out;
}

std::string link_target(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// ---- The probe: load (and optionally activate) a module in a child

struct Probe {
  std::string refused;  // the loader's message when it cannot load the module at all
  std::string eager;    // the loader's message when only a lazy load works
  bool entry = false;   // DllGetClassObject found
  bool activated = false;
  HRESULT entry_hr = S_OK, create_hr = S_OK;
  bool factory = false;
  std::string died;  // how the child ended when it did not finish
};

void put(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

const HRESULT kClassNotAvailable = static_cast<HRESULT>(0x80040111u);

typedef HRESULT (*GetClassObjectFn)(GUID const&, GUID const&, void**);

// Runs in the child. Each finding is a line of its own, written at once, so
// the parent keeps what came before a crash.
[[noreturn]] void probe_child(int fd, const std::string& path, bool activate) {
  void* h = dlopen(path.c_str(), RTLD_NOW);
  if (!h) {
    std::string eager = dlerror();
    h = dlopen(path.c_str(), RTLD_LAZY);
    if (!h) {
      put(fd, "refused\t" + std::string(dlerror()) + "\n");
      _exit(0);
    }
    put(fd, "eager\t" + eager + "\n");
  }
  auto fn = reinterpret_cast<GetClassObjectFn>(dlsym(h, "DllGetClassObject"));
  if (!fn) _exit(0);
  put(fd, "entry\n");
  if (!activate) _exit(0);
  IClassFactory* factory = nullptr;
  HRESULT hr = fn(CLSID_NULL, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  put(fd, format("entry_hr\t%d\n", hr));
  if (FAILED(hr)) _exit(0);
  if (!factory) _exit(0);
  put(fd, "factory\n");
  void* object = nullptr;
  hr = factory->CreateInstance(nullptr, IID_IDispatch, &object);
  put(fd, format("create_hr\t%d\n", hr));
  _exit(0);
}

Probe probe(const std::string& path, bool activate) {
  Probe p;
  int fds[2];
  if (pipe(fds) != 0) {
    p.died = strerror(errno);
    return p;
  }
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Whatever the module prints is not the tool's output.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    probe_child(fds[1], path, activate);
  }
  close(fds[1]);
  std::string got;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  if (pid < 0) {
    p.died = "no child process";
  } else {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
      p.died = format("signal %d, %s", WTERMSIG(status), strsignal(WTERMSIG(status)));
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
      p.died = format("exit %d", WEXITSTATUS(status));
  }
  size_t at = 0;
  while (at < got.size()) {
    size_t end = got.find('\n', at);
    if (end == std::string::npos) break;
    std::string line = got.substr(at, end - at);
    at = end + 1;
    size_t tab = line.find('\t');
    std::string key = line.substr(0, tab);
    std::string value = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    if (key == "refused") p.refused = value;
    if (key == "eager") p.eager = value;
    if (key == "entry") p.entry = true;
    if (key == "entry_hr") p.entry_hr = static_cast<HRESULT>(strtol(value.c_str(), nullptr, 10));
    if (key == "factory") p.factory = true;
    if (key == "create_hr") {
      p.create_hr = static_cast<HRESULT>(strtol(value.c_str(), nullptr, 10));
      p.activated = true;
    }
  }
  return p;
}

// ---- The road, one stage at a time

std::string check_class_id(const std::string& progid, GUID* clsid) {
  std::string path = absolute(class_id_path(progid));
  if (class_id_path(progid).size() > 255)
    return format("the class-id path '%s' is longer than 255 bytes, the most the runtime opens",
                  path.c_str());
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return format(
        "no class-id file '%s': %s is not registered; register it with: quire register "
        "%s MODULE",
        path.c_str(), progid.c_str(), progid.c_str());
  if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0)
    return format("the class-id file '%s' links to '%s', which does not exist", path.c_str(),
                  link_target(path).c_str());
  if (!S_ISREG(st.st_mode))
    return format("the class-id file '%s' is %s; remove it and register %s again", path.c_str(),
                  kind_of(st.st_mode), progid.c_str());
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0)
    return format("the class-id file '%s' cannot be read: %s", path.c_str(), strerror(errno));
  char head[64];
  ssize_t n = read(fd, head, sizeof head - 1);
  close(fd);
  if (n < 0)
    return format("the class-id file '%s' cannot be read: %s", path.c_str(), strerror(errno));
  head[n] = 0;
  // The runtime's own reading of the file.
  unsigned long d1;
  unsigned short d2, d3;
  unsigned char d4[8];
  int fields =
      n == 0 ? 0
             : sscanf(head, "{%8lx-%4hx-%4hx-%2hhx%2hhx-%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx}", &d1, &d2,
                      &d3, &d4[0], &d4[1], &d4[2], &d4[3], &d4[4], &d4[5], &d4[6], &d4[7]);
  if (fields != 11) {
    std::string shown =
        n == 0
            ? std::string("it is empty")
            : "it begins \"" +
                  escaped(std::string(head, static_cast<size_t>(std::min<ssize_t>(n, 16)))) + "\"";
    return format(
        "the class-id file '%s' holds no CLSID (%s); it must begin with "
        "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: register %s again with --force",
        path.c_str(), shown.c_str(), progid.c_str());
  }
  std::memset(clsid, 0, sizeof *clsid);
  clsid->Data1 = d1;
  clsid->Data2 = d2;
  clsid->Data3 = d3;
  std::memcpy(clsid->Data4, d4, sizeof d4);
  return std::string();
}

// Missing, dangling or not a regular file: what the loader would say less plainly.
std::string check_module_place(const std::string& path, const std::string& again) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return format("no class module '%s'; %s", path.c_str(), again.c_str());
  if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0)
    return format("the class module '%s' links to '%s', which does not exist; %s", path.c_str(),
                  link_target(path).c_str(), again.c_str());
  if (!S_ISREG(st.st_mode))
    return format("the class module '%s' is %s; %s", path.c_str(), kind_of(st.st_mode),
                  again.c_str());
  return std::string();
}

std::string probe_findings(const std::string& path, const Probe& p, bool activate,
                           std::string* warning) {
  if (!p.refused.empty())
    return format("the loader refuses the class module '%s': %s", path.c_str(), p.refused.c_str());
  if (!p.eager.empty() && warning)
    *warning = format(
        "the class module '%s' has functions the loader cannot resolve (%s); a host "
        "dies at its first call of one",
        path.c_str(), p.eager.c_str());
  if (!p.entry && p.died.empty())
    return format(
        "the class module '%s' exports no DllGetClassObject (declare it extern \"C\" "
        "with default visibility)",
        path.c_str());
  if (!activate && p.entry) return std::string();
  // The home platform's habit: a module that checks the class id it is asked for.
  if (p.entry && p.entry_hr == kClassNotAvailable)
    return format(
        "DllGetClassObject of '%s' refuses CLSID_NULL, the class id the runtime asks for, "
        "with %s: make it accept any class id%s",
        path.c_str(), hresult_text(p.entry_hr).c_str(),
        QUIRE_PORTING_PROFILE ? "" : ", or build Quire with -DQUIRE_PORTING=ON");
  if (p.entry && FAILED(p.entry_hr))
    return format("DllGetClassObject of '%s' failed with %s", path.c_str(),
                  hresult_text(p.entry_hr).c_str());
  if (p.activated && FAILED(p.create_hr))
    return format("CreateInstance of the class factory of '%s' failed with %s", path.c_str(),
                  hresult_text(p.create_hr).c_str());
  if (p.activated) return std::string();
  if (!p.died.empty()) {
    if (!p.eager.empty() && warning) return std::string();  // the warning says why
    return format("the class module '%s' ended its host (%s) while being %s", path.c_str(),
                  p.died.c_str(), p.entry ? "activated" : "loaded");
  }
  return format("DllGetClassObject of '%s' reported success but gave no class factory",
                path.c_str());
}

}  // namespace

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

std::string check_registry_slash() {
  std::string value = registry();
  struct stat st;
  if (value.empty() || value.back() == '/' || stat(value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::string();
  return format(
      "REGISTRY '%s' names a folder without its trailing '/', so the names are glued "
      "on ('%sNAME.clsid' instead of '%s/NAME.clsid'); set REGISTRY=%s/",
      value.c_str(), value.c_str(), value.c_str(), value.c_str());
}

std::string check_registry() {
  if (!registry_set())
    return "REGISTRY is not set; set it to the registry folder, with its trailing '/', for "
           "example: export REGISTRY=$HOME/.quire/registry/";
  std::string value = registry();
  struct stat st;
  if (!value.empty() && value.back() == '/') {
    std::string dir = value.substr(0, value.size() - 1);
    if (stat(dir.empty() ? "/" : dir.c_str(), &st) != 0)
      return format(
          "the REGISTRY folder '%s' does not exist; quire register creates it, or set "
          "REGISTRY to the folder that holds the registry",
          absolute(value).c_str());
    if (!S_ISDIR(st.st_mode))
      return format(
          "REGISTRY '%s' is not a folder (it is %s); set REGISTRY to the registry folder, "
          "ending in '/'",
          absolute(value).c_str(), kind_of(st.st_mode));
    return std::string();
  }
  std::string glued = check_registry_slash();
  if (!glued.empty()) return glued;
  // A prefix glued onto the names on purpose: its folder must exist.
  size_t slash = value.rfind('/');
  std::string dir = slash == std::string::npos ? "." : value.substr(0, slash);
  if (stat(dir.empty() ? "/" : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return format("REGISTRY '%s' is a prefix in the folder '%s', which does not exist",
                  value.c_str(), absolute(dir).c_str());
  return std::string();
}

std::string check_road(const std::string& progid, Road upto) {
  std::string why = check_registry();
  if (!why.empty()) return why;
  GUID clsid;
  why = check_class_id(progid, &clsid);
  if (!why.empty() || upto == Road::kClassId) return why;
  return check_module_road(module_path(clsid), "register " + progid + " again with its MODULE",
                           upto == Road::kActivate);
}

std::string check_module_road(const std::string& link, const std::string& again, bool activate) {
  std::string path = absolute(link);
  if (link.find('/') == std::string::npos)
    return format(
        "REGISTRY '%s' holds no '/', so the loader looks for '%s' on its library path, "
        "not in a folder; end REGISTRY with '/'",
        registry().c_str(), link.c_str());
  std::string why = check_module_place(path, again);
  if (!why.empty()) return why;
  std::string warning;
  why = probe_findings(path, probe(path, activate), activate, &warning);
  return why.empty() ? warning : why;
}

std::string check_display_name(const std::string& display) {
  if (display.size() < 4 || strncasecmp(display.c_str(), "new:", 4) != 0)
    return format(
        "'%s' is no display name the runtime knows: write new:PROGID, for example "
        "new:Quire.Connection",
        display.c_str());
  if (display.size() > 4 && display[4] == '{')
    return "the runtime cannot read a CLSID in a display name (CLSIDFromString is not "
           "provided); name the ProgID: new:PROGID";
  return check_road(display.substr(4), Road::kActivate);
}

std::string check_module_file(const std::string& path, std::string* warning) {
  std::string why = check_module_place(path, "name an existing class module");
  if (!why.empty()) return why;
  return probe_findings(path, probe(path, false), false, warning);
}

// ---- Names of codes and types

std::string hresult_text(HRESULT hr) {
  static const struct {
    unsigned code;
    const char* name;
  } kNames[] = {
      {0x00000000, "S_OK"},
      {0x00000001, "S_FALSE"},
      {0x80004001, "E_NOTIMPL"},
      {0x80004002, "E_NOINTERFACE"},
      {0x80004003, "E_POINTER"},
      {0x80004004, "E_ABORT"},
      {0x80004005, "E_FAIL"},
      {0x8000FFFF, "E_UNEXPECTED"},
      {0x80070005, "E_ACCESSDENIED"},
      {0x8007000E, "E_OUTOFMEMORY"},
      {0x80070057, "E_INVALIDARG"},
      {0x80020001, "DISP_E_UNKNOWNINTERFACE"},
      {0x80020003, "DISP_E_MEMBERNOTFOUND"},
      {0x80020004, "DISP_E_PARAMNOTFOUND"},
      {0x80020005, "DISP_E_TYPEMISMATCH"},
      {0x80020006, "DISP_E_UNKNOWNNAME"},
      {0x80020007, "DISP_E_NONAMEDARGS"},
      {0x80020008, "DISP_E_BADVARTYPE"},
      {0x80020009, "DISP_E_EXCEPTION"},
      {0x8002000A, "DISP_E_OVERFLOW"},
      {0x8002000B, "DISP_E_BADINDEX"},
      {0x8002000E, "DISP_E_BADPARAMCOUNT"},
      {0x8002000F, "DISP_E_PARAMNOTOPTIONAL"},
      {0x80020012, "DISP_E_DIVBYZERO"},
      {0x80040110, "CLASS_E_NOAGGREGATION"},
      {0x80040111, "CLASS_E_CLASSNOTAVAILABLE"},
      {0x80040154, "REGDB_E_CLASSNOTREG"},
      {0x800401E4, "MK_E_SYNTAX"},
      {0x800401F0, "CO_E_NOTINITIALIZED"},
      {0x800401F3, "CO_E_CLASSSTRING"},
  };
  unsigned code = static_cast<unsigned>(hr);
  for (const auto& n : kNames)
    if (n.code == code) return format("0x%08X (%s)", code, n.name);
  return format("0x%08X", code);
}

std::string vt_name(VARTYPE vt) {
  static const struct {
    VARTYPE vt;
    const char* name;
  } kNames[] = {
      {VT_EMPTY, "VT_EMPTY"},
      {VT_NULL, "VT_NULL"},
      {VT_I4, "VT_I4"},
      {VT_R8, "VT_R8"},
      {VT_DATE, "VT_DATE"},
      {VT_BSTR, "VT_BSTR"},
      {VT_DISPATCH, "VT_DISPATCH"},
      {VT_BOOL, "VT_BOOL"},
      {VT_VARIANT, "VT_VARIANT"},
      {VT_UI1, "VT_UI1"},
      {VT_I8, "VT_I8"},
      {VT_UI8, "VT_UI8"},
      {VT_I2, "VT_I2"},
      {VT_R4, "VT_R4"},
      {VT_ERROR, "VT_ERROR"},
      {VT_I1, "VT_I1"},
      {VT_UI2, "VT_UI2"},
      {VT_UI4, "VT_UI4"},
      {VT_INT, "VT_INT"},
      {VT_UINT, "VT_UINT"},
  };
  std::string out;
  if (vt & VT_BYREF) out += "VT_BYREF|";
  if (vt & VT_ARRAY) out += "VT_ARRAY|";
  VARTYPE base = static_cast<VARTYPE>(vt & ~(VT_BYREF | VT_ARRAY));
  for (const auto& n : kNames)
    if (n.vt == base) return out + n.name;
  return format("vt %u", static_cast<unsigned>(vt));
}

}  // namespace quire_tool
