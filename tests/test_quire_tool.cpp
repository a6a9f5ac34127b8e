// The quire tool run as a process, each test with a registry directory of its
// own: what it prints on each stream, what it leaves in the directory and its
// exit code.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "support/registry_dir.h"
#include "support/report_line.h"

extern char** environ;

namespace {

using host::read_file;
using host::TempDir;

struct Result {
  int rc;
  std::string out, err;
};

// Runs the tool with REGISTRY set to `registry`, or unset for nullopt.
Result run_tool(const std::vector<std::string>& args, const std::optional<std::string>& registry,
                const std::string& tool = QUIRE_TOOL_PATH) {
  TempDir io;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "REGISTRY=", 9) != 0) env.push_back(*e);
  if (registry) env.push_back("REGISTRY=" + *registry);
  std::vector<char*> envp, argv;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::vector<std::string> all = {tool};
  all.insert(all.end(), args.begin(), args.end());
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, io.at("out").c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, io.at("err").c_str(), O_WRONLY | O_CREAT, 0600);
  pid_t pid;
  int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-1, "", "spawn failed"};
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_file(io.at("out")),
          read_file(io.at("err"))};
}

std::string module_path() {
  char buf[PATH_MAX];
  return realpath(QUIRE_MODULE_PATH, buf) ? buf : "";
}

std::string tool_dir() {
  std::string tool = QUIRE_TOOL_PATH;
  return tool.substr(0, tool.rfind('/'));
}

std::string link_target(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "<no link>";
}

// Every file in the directory, sorted, as "name" or "name -> target".
std::vector<std::string> listing(const TempDir& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.path().c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string target = link_target(dir.at(name));
    out.push_back(target == "<no link>" ? name : name + " -> " + target);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// A CLSID in brace form with upper-case digits.
bool is_brace(const std::string& s) {
  const std::string shape = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool digit = (s[i] >= '0' && s[i] <= '9') || (s[i] >= 'A' && s[i] <= 'F');
    if (shape[i] == 'X' ? !digit : s[i] != shape[i]) return false;
  }
  return true;
}

// The line register prints: ProgID as filed, CLSID, module.
struct Registered {
  std::string progid, clsid, module;
};
bool parse_registered(const std::string& out, Registered* r) {
  size_t a = out.find(' '), b = out.find(' ', a + 1);
  if (a == std::string::npos || b == std::string::npos || out.empty() || out.back() != '\n' ||
      out.find('\n') != out.size() - 1)
    return false;
  *r = {out.substr(0, a), out.substr(a + 1, b - a - 1), out.substr(b + 1, out.size() - b - 2)};
  return is_brace(r->clsid);
}

// ---- Help and usage

TEST(QuireTool, HelpDescribesEveryCommandAndTheDefaultRegistry) {
  Result help = run_tool({"--help"}, std::nullopt);
  EXPECT_EQ(help.rc, 0);
  EXPECT_EQ(help.err, "");
  for (const std::string& line : std::vector<std::string>{
           "  quire register PROGID [MODULE] [--clsid {CLSID}] [--force]\n",
           "  quire unregister PROGID\n", "  quire list\n", "  quire resolve PROGID\n",
           "  quire call DISPLAYNAME MEMBER[.MEMBER...]\n", "  quire demo [PROGID]\n",
           "\n" + tool_dir() + "/registry/\n"})
    EXPECT_NE(help.out.find(line), std::string::npos) << line;

  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"register", "--help"},
       "usage: quire register PROGID [MODULE] [--clsid {CLSID}] [--force]\n"},
      {{"unregister", "--help"}, "usage: quire unregister PROGID\n"},
      {{"list", "--help"}, "usage: quire list\n"},
      {{"resolve", "--help"}, "usage: quire resolve PROGID\n"},
      {{"call", "x", "--help"}, "usage: quire call DISPLAYNAME MEMBER[.MEMBER...]\n"},
      {{"demo", "--help"}, "usage: quire demo [PROGID]\n"},
      {{"help", "list"}, "usage: quire list\n"},
  };
  for (const Case& c : cases) {
    Result r = run_tool(c.args, std::nullopt);
    EXPECT_EQ(r.rc, 0) << c.args[0];
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.first_line) << c.args[0];
    EXPECT_GT(r.out.size(), c.first_line.size() + 40) << c.args[0] << ": no description";
  }
}

TEST(QuireTool, UsageErrorsExitWithTwo) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"frobnicate"}, "quire: no command 'frobnicate'; see quire --help\n"},
      {{"register"}, "quire: usage: quire register PROGID [MODULE] [--clsid {CLSID}] [--force]\n"},
      {{"register", "A", "--clsid"}, "quire: register: --clsid needs a CLSID in brace form\n"},
      {{"register", "A", "--frob"}, "quire: register: unknown option '--frob'\n"},
      {{"resolve"}, "quire: usage: quire resolve PROGID\n"},
      {{"list", "x"}, "quire: usage: quire list\n"},
      {{"call", "new:Quire.Connection"},
       "quire: usage: quire call DISPLAYNAME MEMBER[.MEMBER...]\n"},
      {{"call", "new:Quire.Connection", "execute..eof"},
       "quire: call: empty member name in 'execute..eof'\n"},
  };
  for (const Case& c : cases) {
    Result r = run_tool(c.args, dir.prefix());
    EXPECT_EQ(r.rc, 2) << c.args[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(run_tool({}, dir.prefix()).rc, 2);
  EXPECT_TRUE(listing(dir).empty());
}

// ---- register, resolve, list, unregister

TEST(QuireTool, RegisterFilesARandomVersion4ClsidAndLinksTheModule) {
  TempDir dir;
  std::string reg = dir.at("made/by/register/");  // created on demand
  Result a = run_tool({"register", "Quire.Connection"}, reg);
  Result b = run_tool({"register", "Other.Prog", QUIRE_MODULE_PATH}, reg);
  Registered ra, rb;
  ASSERT_EQ(a.rc, 0) << a.err;
  ASSERT_EQ(b.rc, 0) << b.err;
  ASSERT_TRUE(parse_registered(a.out, &ra)) << a.out;
  ASSERT_TRUE(parse_registered(b.out, &rb)) << b.out;
  EXPECT_EQ(ra.progid, "QUIRE.CONNECTION");
  EXPECT_EQ(rb.progid, "OTHER.PROG");
  std::string clsid = ra.clsid;
  EXPECT_EQ(ra.module, module_path());  // the QUIRE.so the tool runs with, absolute
  EXPECT_EQ(rb.module, module_path());
  EXPECT_NE(clsid, rb.clsid);
  // Version 4, variant 10xx.
  EXPECT_EQ(clsid[15], '4') << clsid;
  EXPECT_NE(std::string("89AB").find(clsid[20]), std::string::npos) << clsid;

  EXPECT_EQ(read_file(reg + "QUIRE.CONNECTION.clsid"), clsid + "\n");
  EXPECT_EQ(link_target(reg + clsid + ".so"), module_path());

  Result resolved = run_tool({"resolve", "quire.connection"}, reg);
  EXPECT_EQ(resolved.rc, 0);
  EXPECT_EQ(resolved.out, clsid + "\n");
  Result missing = run_tool({"resolve", "No.Such"}, reg);
  EXPECT_EQ(missing.rc, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "quire: resolve: CLSIDFromProgID(No.Such) failed with 0x800401F3\n");
}

TEST(QuireTool, RegisterRefusesWhatTheRuntimeCouldNotFindOrWouldOverwrite) {
  TempDir dir;
  const std::string reg = dir.prefix();
  ASSERT_EQ(
      run_tool({"register", "Taken", "--clsid", "{11111111-2222-3333-4444-555555555555}"}, reg).rc,
      0);
  const std::vector<std::string> before = listing(dir);
  std::string longest(255 - reg.size() - 6, 'P');  // its class-id path is 255 bytes
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"register", "a/b"}, "quire: refusing ProgID 'a/b': it holds '/'\n"},
      {{"register", std::string(256, 'p')},
       "quire: refusing ProgID of 256 bytes: at most 255 bytes\n"},
      {{"register", longest + "P"},
       "quire: refusing ProgID '" + longest + "P': its class-id path '" + reg + longest +
           "P.clsid' is longer than 255 bytes\n"},
      {{"register", ""}, "quire: the ProgID is empty\n"},
      {{"register", "taken"},
       "quire: register: taken is already registered ('" + reg +
           "TAKEN.clsid'); use --force to replace it\n"},
      {{"register", "Fresh", "--clsid", "{11111111-2222-3333-4444-555555555555}",
        QUIRE_FIXTURE_S_FALSE},
       "quire: register: '" + reg +
           "{11111111-2222-3333-4444-555555555555}.so' already exists; use --force to replace "
           "it\n"},
      {{"register", "Fresh", dir.at("no-such.so")},
       "quire: register: module '" + dir.at("no-such.so") + "' is not a file\n"},
      {{"register", "Fresh", "--clsid", "11111111-2222-3333-4444-555555555555"},
       "quire: register: '11111111-2222-3333-4444-555555555555' is not a CLSID in brace form "
       "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}\n"},
      {{"register", "Fresh", "--clsid", "{1111111G-2222-3333-4444-555555555555}"},
       "quire: register: '{1111111G-2222-3333-4444-555555555555}' is not a CLSID in brace form "
       "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}\n"},
  };
  for (const Case& c : cases) {
    Result r = run_tool(c.args, reg);
    EXPECT_EQ(r.rc, 1) << c.args[1];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(listing(dir), before) << "after register " << c.args[1];
  }
  // The longest ProgID that fits is accepted and found again.
  Result ok = run_tool({"register", longest}, reg);
  EXPECT_EQ(ok.rc, 0) << ok.err;
  EXPECT_EQ(run_tool({"resolve", longest}, reg).rc, 0);
}

TEST(QuireTool, ForceReplacesAnEntryAndDropsItsOldModule) {
  TempDir dir;
  const std::string reg = dir.prefix();
  const std::string mod = module_path();
  ASSERT_EQ(run_tool({"register", "Quire.Connection", "--clsid",
                      "{AAAAAAAA-0000-4000-8000-000000000001}"},
                     reg)
                .rc,
            0);
  ASSERT_EQ(
      run_tool({"register", "Shared", "--clsid", "{AAAAAAAA-0000-4000-8000-000000000001}"}, reg).rc,
      0);
  Result r = run_tool({"register", "Quire.Connection", "--force", "--clsid",
                       "{bbbbbbbb-0000-4000-8000-00000000000f}"},
                      reg);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "QUIRE.CONNECTION {BBBBBBBB-0000-4000-8000-00000000000F} " + mod + "\n");
  // The old module stays while Shared still names it.
  EXPECT_EQ(listing(dir),
            (std::vector<std::string>{"QUIRE.CONNECTION.clsid", "SHARED.clsid",
                                      "{AAAAAAAA-0000-4000-8000-000000000001}.so -> " + mod,
                                      "{BBBBBBBB-0000-4000-8000-00000000000F}.so -> " + mod}));
  r = run_tool(
      {"register", "shared", "--force", "--clsid", "{BBBBBBBB-0000-4000-8000-00000000000F}"}, reg);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(listing(dir),
            (std::vector<std::string>{"QUIRE.CONNECTION.clsid", "SHARED.clsid",
                                      "{BBBBBBBB-0000-4000-8000-00000000000F}.so -> " + mod}));
  EXPECT_EQ(read_file(dir.at("SHARED.clsid")), "{BBBBBBBB-0000-4000-8000-00000000000F}\n");
}

TEST(QuireTool, ListShowsEachProgIdWithItsModuleState) {
  TempDir dir;
  const std::string reg = dir.prefix();
  auto reg_ok = [&](const char* progid, const char* clsid, const char* module) {
    Result r = run_tool({"register", progid, module, "--clsid", clsid}, reg);
    EXPECT_EQ(r.rc, 0) << r.err;
  };
  reg_ok("Quire.Connection", "{00000001-0000-4000-8000-000000000000}", QUIRE_MODULE_PATH);
  reg_ok("No.Entry", "{00000002-0000-4000-8000-000000000000}", QUIRE_FIXTURE_NO_ENTRY);
  reg_ok("Gone", "{00000003-0000-4000-8000-000000000000}", QUIRE_MODULE_PATH);
  ASSERT_EQ(unlink(dir.at("{00000003-0000-4000-8000-000000000000}.so").c_str()), 0);
  ASSERT_TRUE(dir.put("not-a-module", "plain text\n"));
  ASSERT_TRUE(dir.put("TEXT.clsid", "{00000004-0000-4000-8000-000000000000}\n"));
  ASSERT_TRUE(dir.link("{00000004-0000-4000-8000-000000000000}.so", dir.at("not-a-module")));
  ASSERT_TRUE(dir.put("BROKEN.clsid", "{00000005}\n"));

  Result r = run_tool({"list"}, reg);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out,
            "BROKEN\t-\tunreadable class-id file (0x80004005)\n"
            "GONE\t{00000003-0000-4000-8000-000000000000}\tmodule missing\n"
            "NO.ENTRY\t{00000002-0000-4000-8000-000000000000}\tmodule without DllGetClassObject\n"
            "QUIRE.CONNECTION\t{00000001-0000-4000-8000-000000000000}\tok\n"
            "TEXT\t{00000004-0000-4000-8000-000000000000}\tmodule not loadable\n");

  TempDir empty;
  Result none = run_tool({"list"}, empty.prefix());
  EXPECT_EQ(none.rc, 0);
  EXPECT_EQ(none.out, "");
}

TEST(QuireTool, UnregisterKeepsAModuleThatAnotherProgIdNames) {
  TempDir dir;
  const std::string reg = dir.prefix();
  const char* clsid = "{CCCCCCCC-0000-4000-8000-000000000000}";
  ASSERT_EQ(run_tool({"register", "First", "--clsid", clsid}, reg).rc, 0);
  ASSERT_EQ(run_tool({"register", "Second", "--clsid", clsid}, reg).rc, 0);

  Result r = run_tool({"unregister", "first"}, reg);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "FIRST unregistered\n");
  EXPECT_EQ(listing(dir), (std::vector<std::string>{
                              "SECOND.clsid", std::string(clsid) + ".so -> " + module_path()}));
  r = run_tool({"unregister", "Second"}, reg);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(listing(dir).empty());

  r = run_tool({"unregister", "Second"}, reg);
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "quire: unregister: Second is not registered (no '" + reg + "SECOND.clsid')\n");
}

// A REGISTRY without its closing slash is glued to the file names, for the
// tool as for the runtime.
TEST(QuireTool, RegistryWithoutSlashIsGluedToTheNames) {
  TempDir dir;
  const std::string reg = dir.at("pre");
  const char* clsid = "{DDDDDDDD-0000-4000-8000-000000000000}";
  Result r = run_tool({"register", "Quire.Connection", "--clsid", clsid}, reg);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(listing(dir),
            (std::vector<std::string>{"preQUIRE.CONNECTION.clsid",
                                      "pre" + std::string(clsid) + ".so -> " + module_path()}));
  r = run_tool({"list"}, reg);
  EXPECT_EQ(r.out, "QUIRE.CONNECTION\t" + std::string(clsid) + "\tok\n");
  r = run_tool({"call", "new:Quire.Connection", "execute.eof"}, reg);
  EXPECT_EQ(r.out, "-1\n");
  r = run_tool({"unregister", "Quire.Connection"}, reg);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(listing(dir).empty());
}

// ---- call and demo

class QuireCall : public ::testing::Test {
 protected:
  void SetUp() override {
    Result r = run_tool({"register", "Quire.Connection"}, dir_.prefix());
    ASSERT_EQ(r.rc, 0) << r.err;
  }
  TempDir dir_;
};

TEST_F(QuireCall, PrintsTheLastValueOrTheFailingStep) {
  const std::string brace_name = "new:{00000001-0000-4000-8000-000000000000}";
  struct Case {
    std::string name, members;
    int rc;
    std::string out, err;
  } cases[] = {
      {"new:Quire.Connection", "execute.eof", 0, "-1\n", ""},
      {"NEW:quire.connection", "EXECUTE.Eof", 0, "-1\n", ""},
      {"new:Quire.Connection", "execute", 0, "object\n", ""},
      {"new:Quire.Connection", "open", 0, "\n", ""},  // VT_EMPTY: the empty text
      {"new:Quire.Connection", "bogus", 1,
       host::report_line("GetIDsOfNames", "QUIRE.cpp", "bogus") + "\n",
       "quire: call: GetIDsOfNames(bogus) failed with 0x80020003\n"},
      {"new:Quire.Connection", "execute.open", 1,
       host::report_line("GetIDsOfNames", "QUIRE.cpp", "open") + "\n",
       "quire: call: GetIDsOfNames(open) failed with 0x80020003\n"},
      {"new:Quire.Connection", "open.eof", 1, "",
       "quire: call: open returned no object (vt 0), so eof cannot be called on it\n"},
      {"new:No.Such", "eof", 1, "", "quire: CoGetObject(new:No.Such) failed with 0x80004005\n"},
      {"Quire.Connection", "eof", 1, "",
       "quire: CoGetObject(Quire.Connection) failed with 0x80004005\n"},
      {brace_name, "open", 1, host::report_line("CLSIDFromString") + "\n",
       "quire: CoGetObject(" + brace_name + ") failed with 0x80004005\n"},
  };
  for (const Case& c : cases) {
    Result r = run_tool({"call", c.name, c.members}, dir_.prefix());
    EXPECT_EQ(r.rc, c.rc) << c.name << " " << c.members;
    EXPECT_EQ(host::mask_line(r.out), c.out) << c.name << " " << c.members;
    EXPECT_EQ(r.err, c.err) << c.name << " " << c.members;
  }
}

TEST_F(QuireCall, DemoPrintsEachStepAndZeroRecords) {
  Result r = run_tool({"demo"}, dir_.prefix());
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "activate new:Quire.Connection: ok\n"
            "open: ok\n"
            "execute: ok, a recordset\n"
            "eof: true\n"
            "records read: 0\n"
            "release recordset: 0 references left\n"
            "release connection: 0 references left\n");

  Result other = run_tool({"demo", "Not.Registered"}, dir_.prefix());
  EXPECT_EQ(other.rc, 1);
  EXPECT_EQ(other.out, "");
  EXPECT_EQ(other.err, "quire: CoGetObject(new:Not.Registered) failed with 0x80004005\n");
}

// With REGISTRY unset the tool works in registry/ beside itself: a copy of the
// tool in a fresh directory registers and calls there.
TEST(QuireTool, UnsetRegistryMeansTheDirectoryBesideTheTool) {
  TempDir dir;
  std::string copy = dir.at("quire");
  ASSERT_TRUE(host::write_file(copy, read_file(QUIRE_TOOL_PATH)));
  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);

  Result r = run_tool({"register", "Quire.Connection"}, std::nullopt, copy);
  ASSERT_EQ(r.rc, 0) << r.err;
  std::string clsid = r.out.substr(r.out.find(' ') + 1, 38);
  EXPECT_EQ(read_file(dir.at("registry/QUIRE.CONNECTION.clsid")), clsid + "\n");
  Result called = run_tool({"call", "new:Quire.Connection", "execute.eof"}, std::nullopt, copy);
  EXPECT_EQ(called.rc, 0) << called.err;
  EXPECT_EQ(called.out, "-1\n");
  Result help = run_tool({"--help"}, std::nullopt, copy);
  EXPECT_NE(help.out.find("\n" + dir.at("registry/") + "\n"), std::string::npos) << help.out;
}

}  // namespace
