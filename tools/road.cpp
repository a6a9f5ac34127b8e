// The activation road re-examined with the tool's own checks, to say why the
// runtime (which stays silent) failed. Class modules are loaded and called in
// a child process only, so a module that crashes or kills its host at its
// first call leaves the tool standing.
#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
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
#include <functional>
#include <string>
#include <vector>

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
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "of no kind the tool knows";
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

// "exit 3", or "SIGSEGV, signal 11: Segmentation fault"; "" for exit 0.
std::string how_it_ended(int status) {
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* abbrev = sigabbrev_np(sig);
    return format("SIG%s, signal %d: %s", abbrev ? abbrev : "?", sig, strsignal(sig));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return format("exit %d", WEXITSTATUS(status));
  return std::string();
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
    p.died = how_it_ended(status);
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

// Edits (insert, delete, replace, swap two neighbours) from a to b.
size_t distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// Up to three registered ProgIDs a slip of the keyboard away from progid,
// nearest first. Only names filed in capitals count: the runtime finds no other.
std::vector<std::string> nearest_progids(const std::string& progid) {
  const std::string key = upper(progid);
  const size_t most = key.size() <= 3 ? 1 : key.size() <= 7 ? 2 : 3;
  std::vector<std::pair<size_t, std::string>> near;
  for (const std::string& filed : registered_progids()) {
    size_t d = distance(key, filed);
    if (filed == upper(filed) && d <= most) near.emplace_back(d, filed);
  }
  std::sort(near.begin(), near.end());
  std::vector<std::string> out;
  for (size_t i = 0; i < near.size() && i < 3; ++i) out.push_back(near[i].second);
  return out;
}

// No class-id file: one filed in the wrong case, the names near it, or how
// to register it.
std::string missing_class_id(const std::string& progid, const std::string& path) {
  // path ends in the ProgID in capitals and ".clsid"; the file found differs only there.
  const std::string before = path.substr(0, path.size() - upper(progid).size() - 6);
  for (const std::string& filed : registered_progids())
    if (filed != upper(filed) && upper(filed) == upper(progid))
      return format(
          "no class-id file '%s', but there is '%s%s.clsid': the runtime looks for the "
          "ProgID in capitals; rename it to '%s'",
          path.c_str(), before.c_str(), filed.c_str(), path.c_str());
  std::vector<std::string> near = nearest_progids(progid);
  if (near.empty())
    return format(
        "no class-id file '%s': %s is not registered, nor is any ProgID near it; register "
        "it with: quire register %s MODULE",
        path.c_str(), progid.c_str(), progid.c_str());
  std::string names;
  for (const std::string& n : near) names += (names.empty() ? "" : ", ") + n;
  return format("no class-id file '%s': %s is not registered; registered ProgIDs near it: %s",
                path.c_str(), progid.c_str(), names.c_str());
}

std::string check_class_id(const std::string& progid, GUID* clsid) {
  std::string path = absolute(class_id_path(progid));
  if (class_id_path(progid).size() > 255)
    return format("the class-id path '%s' is longer than 255 bytes, the most the runtime opens",
                  path.c_str());
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return missing_class_id(progid, path);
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
        "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: register %s again with its MODULE and --force",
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
    return format("the loader refuses the class module '%s': %s", path.c_str(),
                  demangled(p.refused).c_str());
  if (!p.eager.empty() && warning)
    *warning = format(
        "the class module '%s' has functions the loader cannot resolve (%s); a host "
        "dies at its first call of one",
        path.c_str(), demangled(p.eager).c_str());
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

// ---- A command run in a child, so that a module cannot take the tool down

int g_stage_fd = -1;  // where stage() writes, in the child only

// The line the loader writes before it ends a host over an unresolved
// function: "PROGRAM: symbol lookup error: MODULE: undefined symbol: NAME".
const char kLookupError[] = ": symbol lookup error: ";

// Passes the child's stderr through line by line, keeping back the loader's
// own line, which the tool's message replaces.
void relay_line(const std::string& line, ChildEnd* end) {
  size_t at = line.find(kLookupError);
  if (at != std::string::npos) {
    std::string message = line.substr(at + sizeof kLookupError - 1);
    if (!message.empty() && message.back() == '\n') message.pop_back();
    end->loader = message;
    return;
  }
  put(2, line);
}

void drain(int err_fd, int stage_fd, ChildEnd* end) {
  std::string line, stages;
  pollfd fds[2] = {{err_fd, POLLIN, 0}, {stage_fd, POLLIN, 0}};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (pollfd& p : fds) {
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(p.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        p.fd = -1;
        --open_fds;
        continue;
      }
      if (&p == &fds[1]) {
        stages.append(buf, static_cast<size_t>(n));
        continue;
      }
      for (ssize_t i = 0; i < n; ++i) {
        line += buf[i];
        if (buf[i] != '\n') continue;
        relay_line(line, end);
        line.clear();
      }
    }
  }
  if (!line.empty()) relay_line(line, end);
  // The last whole line is the stage the child was in.
  if (!stages.empty() && stages.back() == '\n') stages.pop_back();
  end->stage = stages.substr(stages.rfind('\n') == std::string::npos ? 0 : stages.rfind('\n') + 1);
}

// The module a display name leads to, by the tool's own reading of the
// registry; "" when the road breaks before it.
std::string module_of(const std::string& display) {
  if (display.size() < 4 || strncasecmp(display.c_str(), "new:", 4) != 0) return std::string();
  GUID clsid;
  if (!check_registry().empty() || !check_class_id(display.substr(4), &clsid).empty())
    return std::string();
  return absolute(module_path(clsid));
}

}  // namespace

void stage(const std::string& what) {
  if (g_stage_fd >= 0) put(g_stage_fd, what + "\n");
}

ChildEnd run_in_child(const std::function<int()>& body) {
  ChildEnd end;
  int err[2], stages[2];
  if (pipe(err) != 0) {
    end.rc = body();  // no child to be had: the call runs unguarded, as a host would
    return end;
  }
  if (pipe(stages) != 0) {
    close(err[0]);
    close(err[1]);
    end.rc = body();
    return end;
  }
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    close(err[0]);
    close(stages[0]);
    dup2(err[1], 2);
    close(err[1]);
    g_stage_fd = stages[1];
    int rc = body();
    fflush(stdout);
    fflush(stderr);
    exit(rc);
  }
  close(err[1]);
  close(stages[1]);
  if (pid < 0) {
    close(err[0]);
    close(stages[0]);
    end.rc = body();
    return end;
  }
  drain(err[0], stages[0], &end);
  close(err[0]);
  close(stages[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  end.rc = WIFEXITED(status) ? WEXITSTATUS(status) : kFailed;
  // The tool's own exit codes are 0, 1 and 2; any other is the module's doing.
  if (WIFSIGNALED(status) || end.rc > kUsage || !end.loader.empty())
    end.died = how_it_ended(status);
  return end;
}

std::string explain_end(const std::string& display, const ChildEnd& end) {
  std::string module = module_of(display);
  std::string who = "the class module of " + display;
  if (!module.empty()) {
    // The link's name is the registry's; the file it names is the porter's.
    std::string target = link_target(module);
    who = "the class module '" + module + "'" +
          (target.empty() ? std::string() : " (a link to '" + target + "')");
  }
  std::string during = end.stage.empty() ? "being activated" : end.stage;
  if (!end.loader.empty())
    return format(
        "%s called a function the loader could not resolve while %s (%s); define it, or link "
        "the module with the library that does (ldd -r lists what the module leaves unresolved)",
        who.c_str(), during.c_str(), demangled(end.loader).c_str());
  if (end.died.compare(0, 3, "SIG") == 0)
    return format(
        "%s ended its host (%s) while %s; the fault is the module's: a debugger that follows "
        "the child (gdb: set follow-fork-mode child) shows where",
        who.c_str(), end.died.c_str(), during.c_str());
  return format(
      "%s ended its host (%s) while %s; a class module reports a failure by its HRESULT, never "
      "by ending its host",
      who.c_str(), end.died.c_str(), during.c_str());
}

std::string demangled(const std::string& message) {
  static const char kUndefined[] = "undefined symbol: ";
  size_t at = message.find(kUndefined);
  if (at == std::string::npos) return message;
  at += sizeof kUndefined - 1;
  size_t end = message.find_first_of(", \t", at);
  if (end == std::string::npos) end = message.size();
  std::string mangled = message.substr(at, end - at);
  if (mangled.compare(0, 2, "_Z") != 0) return message;  // a C name, or a bare type code
  int status = -1;
  char* plain = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !plain) return message;
  std::string out = message.substr(0, at) + plain + " (" + mangled + ")" + message.substr(end);
  free(plain);
  return out;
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

// ProgIDs named by the class-id files in the directory, in file-name order.
std::vector<std::string> registered_progids() {
  std::string dir, lead;
  split_prefix(&dir, &lead);
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  static const char kSuffix[] = ".clsid";
  const size_t suffix = sizeof kSuffix - 1;
  while (dirent* e = readdir(d)) {
    std::string name(e->d_name);
    if (name.size() <= lead.size() + suffix || name.compare(0, lead.size(), lead) != 0 ||
        name.compare(name.size() - suffix, suffix, kSuffix) != 0)
      continue;
    out.push_back(name.substr(lead.size(), name.size() - lead.size() - suffix));
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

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

std::string check_registry_tilde() {
  std::string value = registry();
  if (value.empty() || value[0] != '~') return std::string();
  size_t slash = value.rfind('/');
  struct stat st;
  if (slash != std::string::npos && stat(value.substr(0, slash).c_str(), &st) == 0)
    return std::string();  // a folder really named so
  std::string fix = value.size() == 1 || value[1] == '/'
                        ? "set REGISTRY=$HOME" + value.substr(1)
                        : "write that home folder's path out in full";
  return format(
      "REGISTRY '%s' begins with '~', which only a shell expands, and only unquoted at the "
      "start of a word; %s",
      value.c_str(), fix.c_str());
}

std::string check_registry() {
  if (!registry_set())
    return "REGISTRY is not set; set it to the registry folder, with its trailing '/', for "
           "example: export REGISTRY=$HOME/.quire/registry/";
  std::string value = registry();
  std::string tilde = check_registry_tilde();
  if (!tilde.empty()) return tilde;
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
