// quire trace: runs a program with the tool's preload library, passes its
// output through unchanged and afterwards says, on stderr, what went wrong
// for it: each failed activation with its call site, REGISTRY and the road's
// diagnosis, and its not-implemented lines by operation and type names with
// the calls that caused them. A record the preload library wrote that does
// not parse is skipped; a missing library is said once and the lines are
// still counted.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "quire_tool.h"

namespace quire_tool {

namespace {

const char kPreloadName[] = "quire_trace_preload.so";

// ---- Report lines

// "###VarAdd: Implement here 'vevor.cpp' line 812. (vt:8->20)" gives
// "VarAdd (vt:8->20)": the operation and what it was given, not the line.
bool report_key(const std::string& line, std::string* key) {
  size_t at = line.find("###");
  if (at == std::string::npos) return false;
  static const char kHere[] = ": Implement here '";
  size_t here = line.find(kHere, at + 3);
  if (here == std::string::npos) return false;
  size_t num = line.find("' line ", here + sizeof kHere - 1);
  if (num == std::string::npos) return false;
  size_t k = num + 7, digits = k;
  while (k < line.size() && line[k] >= '0' && line[k] <= '9') ++k;
  if (k == digits || k == line.size() || line[k] != '.') return false;
  *key = line.substr(at + 3, here - at - 3);
  std::string rest = line.substr(k + 1);
  if (rest.size() > 3 && rest.compare(0, 2, " (") == 0 && rest.back() == ')') *key += rest;
  return true;
}

// A number of a type, as the report writes it, read whole.
bool read_vt(const std::string& s, VARTYPE* vt) {
  if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long n = strtoul(s.c_str(), nullptr, 10);
  if (n > 0xFFFF) return false;
  *vt = static_cast<VARTYPE>(n);
  return true;
}

// "VarAdd (vt:8->20)" as "VarAdd (VT_BSTR -> VT_I8)"; a name form stays.
std::string named_key(const std::string& key) {
  size_t open = key.find(" (vt:");
  if (open == std::string::npos || key.back() != ')') return key;
  std::string types = key.substr(open + 5, key.size() - open - 6);
  size_t arrow = types.find("->");
  VARTYPE a, b;
  if (arrow == std::string::npos)
    return read_vt(types, &a) ? key.substr(0, open) + " (" + vt_name(a) + ")" : key;
  if (!read_vt(types.substr(0, arrow), &a) || !read_vt(types.substr(arrow + 2), &b)) return key;
  return key.substr(0, open) + " (" + vt_name(a) + " -> " + vt_name(b) + ")";
}

// ---- Records

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == '\t')
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && hex(s[i + 2]) >= 0 &&
        hex(s[i + 3]) >= 0) {
      out += static_cast<char>(hex(s[i + 2]) * 16 + hex(s[i + 3]));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct Site {
  std::string module, offset;
  bool operator<(const Site& o) const {
    return module != o.module ? module < o.module : offset < o.offset;
  }
};

struct Activation {
  std::string function, name, registry, code;
  bool registry_set = false;
  Site site;
};

struct Records {
  std::vector<Activation> activations;                    // in the order they failed
  std::map<std::string, std::vector<Site>> report_sites;  // by raw report key, in call order
};

Records read_records(const std::string& path) {
  Records r;
  FILE* file = fopen(path.c_str(), "r");
  if (!file) return r;
  char* buf = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&buf, &cap, file)) > 0) {
    std::string line(buf, static_cast<size_t>(n));
    if (line.back() != '\n') break;  // cut short
    line.pop_back();
    std::vector<std::string> f = split_tabs(line);
    for (std::string& field : f) field = unescape(field);
    if (f[0] == "activation" && f.size() == 7 && !f[3].empty()) {
      r.activations.push_back({f[1], f[2], f[3].substr(1), f[4], f[3][0] == '=', {f[5], f[6]}});
    } else if (f[0] == "report" && f.size() == 4) {
      r.report_sites[f[1]].push_back({f[2], f[3]});
    }
  }
  free(buf);
  fclose(file);
  return r;
}

// ---- Call sites as file:line where the program has debug information

// Runs argv and gives what it wrote on stdout; "" when it cannot run.
std::string capture(std::vector<std::string> argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::string();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (std::string& a : argv) args.push_back(&a[0]);
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n;
       pid > 0 && ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR));)
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status;
  if (pid > 0)
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  return out;
}

// addr2line, once per module, on the byte before each return address (the
// call instruction's own line).
std::map<Site, std::string> source_lines(const std::vector<Site>& sites) {
  std::map<std::string, std::vector<std::string>> by_module;
  for (const Site& s : sites) {
    unsigned long offset = strtoul(s.offset.c_str(), nullptr, 16);
    if (offset == 0 || s.module == "?") continue;
    char before[32];
    snprintf(before, sizeof before, "0x%lx", offset - 1);
    by_module[s.module].push_back(before);
  }
  std::map<Site, std::string> out;
  for (auto& m : by_module) {
    std::vector<std::string> argv = {"addr2line", "-e", m.first};
    argv.insert(argv.end(), m.second.begin(), m.second.end());
    std::string text = capture(argv);
    size_t at = 0;
    for (const std::string& before : m.second) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) break;
      std::string line = text.substr(at, end - at);
      at = end + 1;
      size_t extra = line.find(" (");
      if (extra != std::string::npos) line.resize(extra);
      size_t colon = line.rfind(':');
      if (line.compare(0, 2, "??") == 0 || colon == std::string::npos ||
          line.find_first_not_of("0123456789", colon + 1) != std::string::npos ||
          colon + 1 == line.size() || line.substr(colon + 1) == "0")
        continue;
      char offset[32];
      snprintf(offset, sizeof offset, "0x%lx", strtoul(before.c_str(), nullptr, 16) + 1);
      out[{m.first, offset}] = line;
    }
  }
  return out;
}

// "FILE:LINE in MODULE" where the module has debug information, else
// "MODULE+OFFSET". Calls on one source line are one site, however the
// compiler copied the line.
std::string site_text(const Site& s, const std::map<Site, std::string>& lines) {
  auto line = lines.find(s);
  return line == lines.end() ? s.module + "+" + s.offset : line->second + " in " + s.module;
}

// Each text once with how often it came, in the order first seen.
std::vector<std::pair<std::string, size_t>> counted(const std::vector<std::string>& texts) {
  std::vector<std::pair<std::string, size_t>> out;
  for (const std::string& t : texts) {
    auto same = std::find_if(out.begin(), out.end(), [&](const auto& c) { return c.first == t; });
    if (same != out.end())
      ++same->second;
    else
      out.emplace_back(t, 1);
  }
  return out;
}

// ---- What the tool says afterwards

// The road as the runtime took it at that moment, under that REGISTRY.
std::string diagnosis(const Activation& a) {
  if (a.registry_set)
    setenv("REGISTRY", a.registry.c_str(), 1);
  else
    unsetenv("REGISTRY");
  std::string why;
  if (a.function == "CLSIDFromProgID") {
    why = check_road(a.name, Road::kClassId);
  } else if (a.function == "CoGetObject") {
    why = check_display_name(a.name);
  } else {
    why = check_registry();
    if (why.empty())
      why = check_module_road(registry() + a.name + ".so",
                              "register the class's ProgID again with its MODULE", true);
  }
  return why.empty() ? "every step checks out when quire retraces it; the class module may "
                       "fail only sometimes"
                     : why;
}

// Identical failures (same call, site, REGISTRY and result) once, counted.
void print_activations(const std::vector<Activation>& activations,
                       const std::map<Site, std::string>& lines) {
  std::vector<std::string> texts;
  std::map<std::string, const Activation*> first;
  for (const Activation& a : activations) {
    HRESULT hr = static_cast<HRESULT>(strtoul(a.code.c_str(), nullptr, 16));
    std::string text = "quire: trace: " + a.function + "(" + a.name + ") failed with " +
                       hresult_text(hr) + "\t  called at " + site_text(a.site, lines) + "\n" +
                       (a.registry_set ? "  REGISTRY '" + a.registry + "'" : "  REGISTRY unset");
    texts.push_back(text);
    first.emplace(text, &a);
  }
  for (const auto& t : counted(texts)) {
    size_t tab = t.first.find('\t');
    fprintf(stderr, "%s", t.first.substr(0, tab).c_str());
    if (t.second > 1) fprintf(stderr, ", %zu times", t.second);
    fprintf(stderr, "\n%s\n  %s\n", t.first.substr(tab + 1).c_str(),
            diagnosis(*first[t.first]).c_str());
  }
}

void print_reports(const std::map<std::string, size_t>& counts, const Records& records,
                   const std::map<Site, std::string>& lines) {
  std::vector<std::pair<std::string, size_t>> kinds(counts.begin(), counts.end());
  std::stable_sort(kinds.begin(), kinds.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  size_t total = 0;
  for (const auto& k : kinds) total += k.second;
  if (total == 0) {
    fprintf(stderr, "quire: trace: no not-implemented lines\n");
    return;
  }
  fprintf(stderr, "quire: trace: %zu not-implemented line%s of %zu kind%s:\n", total,
          total == 1 ? "" : "s", kinds.size(), kinds.size() == 1 ? "" : "s");
  for (const auto& k : kinds) {
    fprintf(stderr, "%7zu  %s\n", k.second, named_key(k.first).c_str());
    auto sites = records.report_sites.find(k.first);
    if (sites == records.report_sites.end()) continue;
    // Each call site once, most calls first, then in the order first called.
    std::vector<std::string> texts;
    for (const Site& s : sites->second) texts.push_back(site_text(s, lines));
    std::vector<std::pair<std::string, size_t>> by_site = counted(texts);
    std::stable_sort(by_site.begin(), by_site.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& c : by_site)
      fprintf(stderr, "%7s  %5zu  at %s\n", "", c.second, c.first.c_str());
  }
}

// ---- Running the program

void put_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Beside the tool in the build tree; <libdir>/quire/ of the tool's prefix
// when installed. "" when neither holds it, with *expected the installed place.
std::string preload_path(std::string* expected) {
  std::string dir = exe_dir();
  std::vector<std::string> places = {dir + "/" + kPreloadName};
#ifdef QUIRE_BIN_TO_LIBDIR
  places.push_back(dir + "/" QUIRE_BIN_TO_LIBDIR "/quire/" + kPreloadName);
#endif
  *expected = places.back();
  struct stat st;
  for (const std::string& p : places)
    if (!dir.empty() && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return p;
  return std::string();
}

// The program's environment: the preload library first in LD_PRELOAD, and
// the file it records into.
void set_child_env(const std::string& preload, const std::string& records) {
  if (preload.empty()) return;
  const char* old = getenv("LD_PRELOAD");
  std::string value = preload + (old && *old ? std::string(":") + old : std::string());
  setenv("LD_PRELOAD", value.c_str(), 1);
  setenv("QUIRE_TRACE_FILE", records.c_str(), 1);
  // A program built with AddressSanitizer refuses to start when a library is
  // preloaded before its runtime, unless told that this one is wanted.
  const char* asan = getenv("ASAN_OPTIONS");
  std::string options = std::string(asan && *asan ? std::string(asan) + ":" : std::string()) +
                        "verify_asan_link_order=0";
  setenv("ASAN_OPTIONS", options.c_str(), 1);
}

struct Run {
  int status = 0;
  int exec_errno = 0;  // nonzero when the program never ran
  std::map<std::string, size_t> counts;
};

// Passes the program's stdout through as it comes and counts the report
// lines on the side.
void pass_through(int fd, std::map<std::string, size_t>* counts) {
  std::string line, key;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put_all(1, buf, static_cast<size_t>(n));
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        line += buf[i];
        continue;
      }
      if (report_key(line, &key)) ++(*counts)[key];
      line.clear();
    }
  }
  if (report_key(line, &key)) ++(*counts)[key];
}

bool run(std::vector<std::string> program, const std::string& preload, const std::string& records,
         Run* out) {
  // fds carries the program's stdout; failed carries errno when exec fails
  // (it closes by itself when exec succeeds).
  int fds[2], failed[2];
  if (pipe(fds) != 0) return false;
  if (pipe2(failed, O_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    close(failed[0]);
    set_child_env(preload, records);
    std::vector<char*> argv;
    argv.reserve(program.size() + 1);
    for (std::string& a : program) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    int e = errno;
    ssize_t ignored = write(failed[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  int fork_errno = errno;
  close(fds[1]);
  close(failed[1]);
  ssize_t got = pid < 0 ? 0 : read(failed[0], &out->exec_errno, sizeof out->exec_errno);
  close(failed[0]);
  if (pid < 0 || got == sizeof out->exec_errno) {
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    if (pid < 0) out->exec_errno = fork_errno;
    return true;
  }
  out->exec_errno = 0;
  pass_through(fds[0], &out->counts);
  close(fds[0]);
  while (waitpid(pid, &out->status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace

int cmd_trace(const std::vector<std::string>& args) {
  std::vector<std::string> program(args.begin() + (!args.empty() && args[0] == "--"), args.end());
  if (program.empty()) {
    error("usage: quire trace -- PROGRAM [ARG...]");
    return kUsage;
  }
  std::string expected;
  std::string preload = preload_path(&expected);
  if (preload.empty())
    error(
        "trace: no trace library '%s', so failed activations and call sites go unseen; "
        "install Quire again (only the not-implemented lines are counted)",
        expected.c_str());
  const char* tmp = getenv("TMPDIR");
  std::string records = std::string(tmp && *tmp ? tmp : "/tmp") + "/quire-trace-XXXXXX";
  int fd = mkstemp(&records[0]);
  if (fd < 0) {
    error("trace: no file for the records in '%s': %s", records.c_str(), strerror(errno));
    return kFailed;
  }
  close(fd);
  Run r;
  if (!run(program, preload, records, &r)) {
    error("trace: no pipe: %s", strerror(errno));
    unlink(records.c_str());
    return kFailed;
  }
  if (r.exec_errno != 0) {
    unlink(records.c_str());
    error("trace: cannot run '%s': %s", program[0].c_str(), strerror(r.exec_errno));
    return 127;
  }
  Records found = read_records(records);
  unlink(records.c_str());

  std::vector<Site> sites;
  for (const Activation& a : found.activations) sites.push_back(a.site);
  for (const auto& k : found.report_sites)
    if (r.counts.count(k.first)) sites.insert(sites.end(), k.second.begin(), k.second.end());
  std::map<Site, std::string> lines = source_lines(sites);
  print_activations(found.activations, lines);
  print_reports(r.counts, found, lines);
  if (WIFSIGNALED(r.status)) return 128 + WTERMSIG(r.status);
  return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : kFailed;
}

}  // namespace quire_tool
