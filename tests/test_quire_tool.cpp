// The quire tool run as a process, each test with a registry directory of its
// own: what it prints on each stream, what it leaves in the directory and its
// exit code. Broken registries are built for real, one per case, and the line
// that explains each is matched whole.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "name_uuid.h"
#include "support/registry_dir.h"
#include "support/report_line.h"

// POSIX leaves this declaration to the program, since no header is required to provide it.
// run_tool walks the array to copy the environment it hands to a child.
extern char** environ;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers through these macros, while Clang answers through __has_feature, so
// both ways are tried before the value falls back to 0.
#define QUIRE_TOOL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature test sits in an #if of its own, inside the #elif: a preprocessor without
// __has_feature could not parse the call, not even behind a defined() in the same condition.
#define QUIRE_TOOL_SANITIZED 1
#endif
#endif
#ifndef QUIRE_TOOL_SANITIZED
// The macro ends up as 1 or 0 rather than defined or undefined, because it is used as an
// initializer and not only in #if.
#define QUIRE_TOOL_SANITIZED 0
#endif

namespace {

// As a constant it can be tested in an ordinary if inside a loop, so the crash cases are still
// compiled in a sanitized build and merely skipped there.
const bool kSanitizerCatchesCrashes = QUIRE_TOOL_SANITIZED;

using host::exists;
using host::read_file;
using host::TempDir;

// What one child left behind. rc is the exit code, 128 plus the signal number for a child that a
// signal ended, or -1 when no child could be started.
struct Result {
  int rc;
  std::string out, err;
};

// Runs the tool (or another program) with REGISTRY set to `registry`, or
// unset for nullopt. A program of the build's runs under its emulator, if
// any, and stderr comes without the notes that emulation adds.
Result run_tool(const std::vector<std::string>& args, const std::optional<std::string>& registry,
                const std::string& tool = QUIRE_TOOL_PATH) {
  // Both streams go to files in a directory of their own. Nothing has to be drained while the
  // child runs, as a pipe would need once full, and the registry directory whose listing a test
  // compares gains no extra files.
  TempDir io;
  std::vector<std::string> env;
  // An inherited REGISTRY is dropped first, so nullopt really means unset and a given value is the
  // sole one. The nine bytes compared include the '=', so a variable such as REGISTRY_X is still
  // passed on.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "REGISTRY=", 9) != 0) env.push_back(*e);
  if (registry) env.push_back("REGISTRY=" + *registry);
  std::vector<char*> envp, argv;
  // The pointers lead into the strings of env, so they are taken once env is complete: a later
  // push_back could move the strings and leave them dangling. The null that follows ends the
  // array, as exec requires.
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  // For a program that needs an emulator the list begins with the emulator, so all[0] is what gets
  // started and the caller's arguments follow whatever command_for put there.
  std::vector<std::string> all = host::command_for(tool);
  all.insert(all.end(), args.begin(), args.end());
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // An empty standard input keeps a child that reads it from waiting on the terminal of whoever
  // runs the tests.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The files do not exist yet, because io is new for this call, so O_CREAT is enough and no old
  // content can mix in. POSIX has addopen copy the path, so the temporary string may go before the
  // spawn.
  posix_spawn_file_actions_addopen(&actions, 1, io.at("out").c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, io.at("err").c_str(), O_WRONLY | O_CREAT, 0600);
  pid_t pid;
  // posix_spawn, unlike posix_spawnp, does not search PATH, which is why the callers give paths
  // such as /bin/sh. It returns the error number itself, hence the comparison with 0.
  int spawned = posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Without a child pid holds nothing usable, so this returns before waitpid. The -1 matches no
  // exit code that the tests expect.
  if (spawned != 0) return {-1, "", "spawn failed"};
  int status = 0;
  // The files are read after this wait, when the child has written everything it is going to
  // write.
  waitpid(pid, &status, 0);
  // A signal is folded into the code the way shells do it: SIGSEGV, signal 11, gives 139. A crash
  // of the tool itself can therefore not pass for one of its ordinary exit codes.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_file(io.at("out")),
          host::without_emulator_notes(read_file(io.at("err")))};
}

// Every occurrence of `path` in `s` as "$DIR", so lines naming a temporary
// directory can be written down.
std::string masked(std::string s, const std::string& path) {
  // The search starts from the front after each replacement and ends because "$DIR" does not
  // contain the path. The path must not be empty, as an empty string is found at offset 0 every
  // time.
  for (size_t at; (at = s.find(path)) != std::string::npos;) s.replace(at, path.size(), "$DIR");
  return s;
}

// A copy of the tool outside the build tree, as an installed one sees itself.
class ToolCopy {
 public:
  // path_ is built from dir_, which works because dir_ is declared first and members are
  // initialised in the order of their declaration, whatever order is written here.
  ToolCopy() : path_(dir_.at("quire")) {
    // The bytes are written first and made executable afterwards, because a file written this way
    // need not carry the execute bit that posix_spawn needs. A constructor returns nothing, so the
    // outcome is kept for ok(), which tests assert before they use the copy.
    ok_ = host::write_file(path_, read_file(QUIRE_TOOL_PATH)) && chmod(path_.c_str(), 0755) == 0;
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  const TempDir& dir() const { return dir_; }

 private:
  // Keep this before path_: the constructor's initializer for path_ calls dir_.at().
  TempDir dir_;
  std::string path_;
  bool ok_;
};

// The module with links resolved and as an absolute path, which is the form register prints and
// links to. A path that cannot be resolved gives the empty string, so the comparison fails instead
// of the helper.
std::string module_path() {
  char buf[PATH_MAX];
  return realpath(QUIRE_MODULE_PATH, buf) ? buf : "";
}

// The same resolution for a fixture or a directory. Expected messages need it wherever the tool
// names the resolved file; where it names the registry's own link, the tests use the unresolved
// path.
std::string real(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? buf : "";
}

// Cuts at the last '/' and resolves no links, so the result is spelled as the build spells the
// tool's path. A path without a '/' would come back whole, as rfind then gives npos.
std::string tool_dir() {
  std::string tool = QUIRE_TOOL_PATH;
  return tool.substr(0, tool.rfind('/'));
}

// Reads one level of link and does not ask whether the target exists, so a dangling link still
// shows where it leads. A regular file and a missing name both give "<no link>".
std::string link_target(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  // readlink writes no terminating null, so the string is built from the returned length.
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "<no link>";
}

// Every file in the directory, sorted, as "name" or "name -> target".
std::vector<std::string> listing(const TempDir& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.path().c_str());
  // A directory that cannot be opened looks like an empty one here, so a test that expects
  // emptiness relies on the directory being there.
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string target = link_target(dir.at(name));
    // The target is part of the entry, so comparing two listings also notices a link that was
    // pointed elsewhere. The contents of regular files are not compared.
    out.push_back(target == "<no link>" ? name : name + " -> " + target);
  }
  closedir(d);
  // readdir gives names in no particular order, and the expected lists are written in byte order,
  // in which '{' comes after the capital letters.
  std::sort(out.begin(), out.end());
  return out;
}

// Why a module that refuses CLSID_NULL never activates, and the fix; the
// porting profile already asks such a module again with its own class id.
std::string refuses_null(const std::string& module) {
  // Callers pass the module path already masked. The advice to rebuild drops out under the porting
  // profile, so the same expectation holds in both kinds of build.
  return "DllGetClassObject of '" + module +
         "' refuses CLSID_NULL, the class id the runtime asks for, with 0x80040111 "
         "(CLASS_E_CLASSNOTAVAILABLE): make it accept any class id" +
         (QUIRE_PORTING_PROFILE ? "" : ", or build Quire with -DQUIRE_PORTING=ON");
}

// A CLSID in brace form with upper-case digits.
bool is_brace(const std::string& s) {
  // The pattern is 38 characters long. An X stands for a digit position and the braces and dashes
  // must match exactly, so "{3e2c..." fails at its lower-case e.
  const std::string shape = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  // With equal lengths settled here, one index is good for both strings in the loop.
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool digit = (s[i] >= '0' && s[i] <= '9') || (s[i] >= 'A' && s[i] <= 'F');
    if (shape[i] == 'X' ? !digit : s[i] != shape[i]) return false;
  }
  return true;
}

// The line register prints: ProgID as filed, CLSID, module.
struct Registered {
  // parse_registered fills this struct from a braced list, so the fields must stay in the order of
  // the printed line.
  std::string progid, clsid, module;
};
bool parse_registered(const std::string& out, Registered* r) {
  // In "QUIRE.CONNECTION {...} /x\n" the first space is at 16 and the second at 55, which leaves
  // 38 characters of CLSID between them. Everything after the second space but the newline is the
  // module, so a module path may itself hold spaces. With no space at all, a + 1 wraps to 0 and
  // the checks below refuse the line.
  size_t a = out.find(' '), b = out.find(' ', a + 1);
  if (a == std::string::npos || b == std::string::npos || out.empty() || out.back() != '\n' ||
      out.find('\n') != out.size() - 1)
    return false;
  *r = {out.substr(0, a), out.substr(a + 1, b - a - 1), out.substr(b + 1, out.size() - b - 2)};
  // The fields are already filled when this check fails. Callers assert the result before they
  // read them.
  return is_brace(r->clsid);
}

// ---- Help and usage

TEST(QuireTool, HelpDescribesEveryCommandAndTheDefaultRegistry) {
  // Help is asked with REGISTRY unset, since it then names the registry the tool falls back to.
  // That last expected text starts and ends with a newline, so the path has to stand on a line of
  // its own.
  Result help = run_tool({"--help"}, std::nullopt);
  EXPECT_EQ(help.rc, 0);
  EXPECT_EQ(help.err, "");
  for (const std::string& line : std::vector<std::string>{
           "  quire register PROGID [MODULE] [--clsid {CLSID}] [--force]\n",
           "  quire unregister PROGID\n", "  quire list\n", "  quire resolve PROGID\n",
           "  quire call [-v] DISPLAYNAME MEMBER[(ARG, ...)][.MEMBER...]\n",
           "  quire demo [PROGID]\n", "  quire trace -- PROGRAM [ARG...]\n", "  quire version\n",
           "\n" + tool_dir() + "/registry/\n"})
    EXPECT_NE(help.out.find(line), std::string::npos) << line;

  // Each command is asked for its own help. The call case puts --help after another argument, so
  // it must be recognised there too, and "help list" must lead to the same text as "list --help".
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"register", "--help"},
       "usage: quire register PROGID [MODULE] [--clsid {CLSID}] [--force]\n"},
      {{"unregister", "--help"}, "usage: quire unregister PROGID\n"},
      {{"list", "--help"}, "usage: quire list\n"},
      {{"resolve", "--help"}, "usage: quire resolve PROGID\n"},
      {{"call", "x", "--help"},
       "usage: quire call [-v] DISPLAYNAME MEMBER[(ARG, ...)][.MEMBER...]\n"},
      {{"trace", "--help"}, "usage: quire trace -- PROGRAM [ARG...]\n"},
      {{"demo", "--help"}, "usage: quire demo [PROGID]\n"},
      {{"help", "list"}, "usage: quire list\n"},
  };
  for (const Case& c : cases) {
    Result r = run_tool(c.args, std::nullopt);
    EXPECT_EQ(r.rc, 0) << c.args[0];
    // Only the first line is compared, newline included. If there were no newline, npos + 1 would
    // be 0 and the empty string would fail the comparison.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.first_line) << c.args[0];
    // The description's wording is left open; more than 40 bytes must follow the usage line, so a
    // bare usage line does not count as help.
    EXPECT_GT(r.out.size(), c.first_line.size() + 40) << c.args[0] << ": no description";
  }
}

TEST(QuireTool, VersionIsThePackageVersion) {
  // The option and the command must print the same, with a suffix that tells a porting build from
  // a plain one.
  for (const char* arg : {"--version", "version"}) {
    Result r = run_tool({arg}, std::nullopt);
    EXPECT_EQ(r.rc, 0) << arg;
    EXPECT_EQ(r.out, std::string("quire ") + QUIRE_PACKAGE_VERSION +
                         (QUIRE_PORTING_PROFILE ? " (porting profile)" : "") + "\n")
        << arg;
    EXPECT_EQ(r.err, "") << arg;
  }
}

TEST(QuireTool, UsageErrorsExitWithTwo) {
  // An empty registry that must still be empty at the end, which shows that a wrong command line
  // leaves no file behind.
  TempDir dir;
  // Offsets count bytes from 0 in the member text. In "execute..eof" the first dot is at 7, so the
  // missing name is at 8; in "open(1," the argument is missing at 7, the end. An unclosed text or
  // date is reported at its opening mark, offset 5. The integer refused is 9223372036854775808,
  // one more than a signed 64-bit value holds.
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
       "quire: usage: quire call [-v] DISPLAYNAME MEMBER[(ARG, ...)][.MEMBER...]\n"},
      {{"call", "new:Quire.Connection", "execute..eof"},
       "quire: call: empty member name at offset 8 of 'execute..eof'\n"},
      {{"call", "new:X", "open."}, "quire: call: empty member name at offset 5 of 'open.'\n"},
      {{"call", "new:X", "open(1,"}, "quire: call: missing argument at offset 7 of 'open(1,'\n"},
      {{"call", "new:X", "open(1"}, "quire: call: missing ')' at offset 6 of 'open(1'\n"},
      {{"call", "new:X", "open(1 2)"},
       "quire: call: expected ',' or ')' at offset 7 of 'open(1 2)'\n"},
      {{"call", "new:X", "open(1)x"},
       "quire: call: expected '.' or the end after ')' at offset 7 of 'open(1)x'\n"},
      {{"call", "new:X", "open(yes)"},
       "quire: call: not a value (a number, \"text\", true, false, null or #date#) at offset 5 "
       "of 'open(yes)'\n"},
      {{"call", "new:X", "open(1.5.2)"},
       "quire: call: not a value (a number, \"text\", true, false, null or #date#) at offset 5 "
       "of 'open(1.5.2)'\n"},
      {{"call", "new:X", "open(0x10)"},
       "quire: call: not a value (a number, \"text\", true, false, null or #date#) at offset 5 "
       "of 'open(0x10)'\n"},
      {{"call", "new:X", "open(9223372036854775808)"},
       "quire: call: integer out of range at offset 5 of 'open(9223372036854775808)'\n"},
      {{"call", "new:X", "open(\"ab)"},
       "quire: call: text without its closing '\"' at offset 5 of 'open(\"ab)'\n"},
      {{"call", "new:X", "open(\"a\\n\")"},
       "quire: call: only \\\" and \\\\ may follow a backslash at offset 8 of 'open(\"a\\n\")'\n"},
      {{"call", "new:X", "open(#someday#)"},
       "quire: call: a date that VarDateFromStr does not read at offset 5 of "
       "'open(#someday#)'\n"},
      {{"call", "new:X", "open(#2024/02/29)"},
       "quire: call: date without its closing '#' at offset 5 of 'open(#2024/02/29)'\n"},
      {{"trace"}, "quire: usage: quire trace -- PROGRAM [ARG...]\n"},
      {{"trace", "--"}, "quire: usage: quire trace -- PROGRAM [ARG...]\n"},
      {{"version", "x"}, "quire: usage: quire version\n"},
  };
  for (const Case& c : cases) {
    Result r = run_tool(c.args, dir.prefix());
    // Exit code 2 means the command line was wrong, while 1 is a failure of the command. The
    // classes named in the call cases are not registered here, yet the syntax error alone is
    // reported, so the member text is checked before activation.
    EXPECT_EQ(r.rc, 2) << c.args[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // No command at all is a usage error as well. Its text is not compared.
  EXPECT_EQ(run_tool({}, dir.prefix()).rc, 2);
  EXPECT_TRUE(listing(dir).empty());
}

// ---- register, resolve, list, unregister

// The digests and the name-based UUID against published values.
TEST(QuireTool, Sha1AndNameUuidMatchKnownVectors) {
  // Two lower-case digits for each byte. The buffer holds three characters because snprintf also
  // writes the terminating null.
  auto hex = [](const unsigned char* p, size_t n) {
    std::string out;
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
      snprintf(buf, sizeof buf, "%02x", p[i]);
      out += buf;
    }
    return out;
  };
  // The inputs are chosen for their lengths: nothing, less than a block, padding that spills over,
  // and many blocks. A million bytes are exactly 15625 blocks of 64, so there the padding fills a
  // block of its own.
  struct Case {
    std::string in, digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      // 56 bytes: the length no longer fits the block, so padding takes a second one.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    quire_tool::Sha1Digest d = quire_tool::sha1(c.in);
    EXPECT_EQ(hex(d.data(), d.size()), c.digest) << c.in.size() << " bytes";
  }
  // The DNS namespace 6ba7b810-9dad-11d1-80b4-00c04fd430c8 and "python.org".
  const quire_tool::UuidBytes dns = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                     0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  // The expected value shows the two fields a name-based UUID overwrites in its hash: the third
  // group, 5372, starts with the version 5, and the fourth, 9b90, has the bits 10 on top as its
  // variant.
  quire_tool::UuidBytes u = quire_tool::name_uuid(dns, "python.org");
  EXPECT_EQ(hex(u.data(), u.size()), "886313e13b8a53729b900c9aee199e5d");
}

TEST(QuireTool, RegisterDerivesTheClsidFromTheProgIdAndLinksTheModule) {
  // The second directory is a registry without history, used below to show that the CLSID depends
  // on the ProgID and not on where it is filed.
  TempDir dir, other;
  std::string reg = dir.at("made/by/register/");  // created on demand
  // One registration names no module and the other names it by path. Both must end at the same
  // file, so leaving MODULE out means the module the tool itself runs with.
  Result a = run_tool({"register", "Quire.Connection"}, reg);
  Result b = run_tool({"register", "Other.Prog", QUIRE_MODULE_PATH}, reg);
  Registered ra, rb;
  ASSERT_EQ(a.rc, 0) << a.err;
  ASSERT_EQ(b.rc, 0) << b.err;
  // The fields of ra and rb mean something only after a successful parse, so the test stops here
  // otherwise.
  ASSERT_TRUE(parse_registered(a.out, &ra)) << a.out;
  ASSERT_TRUE(parse_registered(b.out, &rb)) << b.out;
  EXPECT_EQ(ra.progid, "QUIRE.CONNECTION");
  EXPECT_EQ(rb.progid, "OTHER.PROG");
  // Version 5 of the ProgID in capitals under the tool's namespace
  // 48d28478-9edd-4a9d-b5c2-c1ff654bc43e (worked out apart from the tool).
  const std::string clsid = "{3E2C05FD-408B-5593-A749-BB85A88C41B4}";
  EXPECT_EQ(ra.clsid, clsid);
  EXPECT_EQ(rb.clsid, "{D553C3DD-F218-5AD9-A0E9-B89EE4071CBE}");
  EXPECT_EQ(ra.module, module_path());  // the QUIRE.so the tool runs with, absolute
  EXPECT_EQ(rb.module, module_path());
  // An entry is two files: one named after the ProgID in capitals that holds the CLSID and a
  // newline, and a link named after the CLSID that leads to the module.
  EXPECT_EQ(read_file(reg + "QUIRE.CONNECTION.clsid"), clsid + "\n");
  EXPECT_EQ(link_target(reg + clsid + ".so"), module_path());

  // Registered again, in another case or another registry, the CLSID stays.
  Result again = run_tool({"register", "quire.CONNECTION", QUIRE_MODULE_PATH, "--force"}, reg);
  // The whole line is compared, so the filed name, the CLSID and the module must all come out as
  // before although the ProgID is typed in another case.
  EXPECT_EQ(again.out, "QUIRE.CONNECTION " + clsid + " " + module_path() + "\n") << again.err;
  EXPECT_EQ(run_tool({"register", "QUIRE.connection"}, other.prefix()).out, again.out);
  // After unregister the name is free again, so the next register needs no --force and still
  // derives the same CLSID.
  ASSERT_EQ(run_tool({"unregister", "Quire.Connection"}, reg).rc, 0);
  EXPECT_EQ(run_tool({"register", "Quire.Connection"}, reg).out, again.out);

  Result resolved = run_tool({"resolve", "quire.connection"}, reg);
  EXPECT_EQ(resolved.rc, 0);
  EXPECT_EQ(resolved.out, clsid + "\n");
}

TEST(QuireTool, RegisterRefusesWhatTheRuntimeCouldNotFindOrWouldOverwrite) {
  TempDir dir;
  const std::string reg = dir.prefix();
  // This entry supplies two things to collide with: a ProgID that is taken and a link name, made
  // from its CLSID, that already exists.
  ASSERT_EQ(
      run_tool({"register", "Taken", "--clsid", "{11111111-2222-3333-4444-555555555555}"}, reg).rc,
      0);
  TempDir elsewhere;
  // Kept outside the registry so that the listings compared below are not affected.
  const std::string text_module = elsewhere.at("text.so");
  // At 200 bytes the file is longer than an ELF header, so the loader complains about the content
  // of the header and not about a file that is too short.
  ASSERT_TRUE(host::write_file(text_module, std::string(200, 'x')));
  const std::vector<std::string> before = listing(dir);
  // The 6 is the length of ".clsid". With a registry prefix of 20 bytes this gives 229 letters,
  // and 20 + 229 + 6 = 255. One more letter makes 256 and is among the refused cases below.
  std::string longest(255 - reg.size() - 6, 'P');  // its class-id path is 255 bytes
  // The cases cover names, collisions, modules and CLSIDs. Only some of the module messages offer
  // --force: a missing file is refused outright, while one that exists but cannot be used may be
  // registered on request.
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
      {{"register", "Fresh", QUIRE_FIXTURE_NO_ENTRY},
       "quire: register: the class module '" + real(QUIRE_FIXTURE_NO_ENTRY) +
           "' exports no DllGetClassObject (declare it extern \"C\" with default visibility); "
           "--force registers it anyway\n"},
      {{"register", "Fresh", QUIRE_FIXTURE_UNRESOLVED},
       "quire: register: the loader refuses the class module '" + real(QUIRE_FIXTURE_UNRESOLVED) +
           "': " + real(QUIRE_FIXTURE_UNRESOLVED) +
           ": undefined symbol: quire_symbol_nobody_defines; --force registers it anyway\n"},
      {{"register", "Fresh", text_module},
       "quire: register: the loader refuses the class module '" + text_module +
           "': " + text_module + ": invalid ELF header; --force registers it anyway\n"},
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
    // A refusal must leave nothing half made, neither a class-id file without its link nor a link
    // without its file, so the listing is compared after every case.
    EXPECT_EQ(listing(dir), before) << "after register " << c.args[1];
  }
  // The longest ProgID that fits is accepted and found again.
  Result ok = run_tool({"register", longest}, reg);
  // This is the accepting side of the length limit: a name one letter shorter than the refused one
  // must register, and resolve must be able to open the path made from it.
  EXPECT_EQ(ok.rc, 0) << ok.err;
  EXPECT_EQ(run_tool({"resolve", longest}, reg).rc, 0);
}

TEST(QuireTool, ForceReplacesAnEntryAndDropsItsOldModule) {
  TempDir dir;
  const std::string reg = dir.prefix();
  const std::string mod = module_path();
  // Quire.Connection and Shared get the same CLSID and so the same link. The second registration
  // passes without --force; the link already leads to the same module, whereas the refusal test
  // offers a different one.
  ASSERT_EQ(run_tool({"register", "Quire.Connection", "--clsid",
                      "{AAAAAAAA-0000-4000-8000-000000000001}"},
                     reg)
                .rc,
            0);
  ASSERT_EQ(
      run_tool({"register", "Shared", "--clsid", "{AAAAAAAA-0000-4000-8000-000000000001}"}, reg).rc,
      0);
  // The new CLSID is given in lower case on purpose. The output and the file names below have it
  // in capitals, the form in which entries are filed.
  Result r = run_tool({"register", "Quire.Connection", mod, "--force", "--clsid",
                       "{bbbbbbbb-0000-4000-8000-00000000000f}"},
                      reg);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "QUIRE.CONNECTION {BBBBBBBB-0000-4000-8000-00000000000F} " + mod + "\n");
  // The old module stays while Shared still names it.
  EXPECT_EQ(listing(dir),
            (std::vector<std::string>{"QUIRE.CONNECTION.clsid", "SHARED.clsid",
                                      "{AAAAAAAA-0000-4000-8000-000000000001}.so -> " + mod,
                                      "{BBBBBBBB-0000-4000-8000-00000000000F}.so -> " + mod}));
  // Moving Shared away takes the last name off the old CLSID, so this time its link must go. The
  // new link is already there, made by the first replacement.
  r = run_tool(
      {"register", "shared", mod, "--force", "--clsid", "{BBBBBBBB-0000-4000-8000-00000000000F}"},
      reg);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(listing(dir),
            (std::vector<std::string>{"QUIRE.CONNECTION.clsid", "SHARED.clsid",
                                      "{BBBBBBBB-0000-4000-8000-00000000000F}.so -> " + mod}));
  // The listing shows names and link targets only, so the class-id file is read to see that it
  // holds the new CLSID.
  EXPECT_EQ(read_file(dir.at("SHARED.clsid")), "{BBBBBBBB-0000-4000-8000-00000000000F}\n");
}

// What register lets through with a warning: a forced module the runtime
// could not use, and one that loads but cannot resolve a function (named as
// written in the source, beside the name the loader gives).
TEST(QuireTool, RegisterWarnsAndGoesOn) {
  TempDir dir;
  // Resolved paths, because register reports the file it resolved the argument to and not the
  // argument as typed.
  const std::string lazy = real(QUIRE_FIXTURE_LAZY_UNRESOLVED);
  const std::string mangled = real(QUIRE_FIXTURE_LAZY_MANGLED);
  const std::string no_entry = real(QUIRE_FIXTURE_NO_ENTRY);
  // The forced case repeats the text of the refusal without its offer of --force. In the mangled
  // case the readable C++ name comes first and the loader's spelling follows in parentheses.
  struct Case {
    std::vector<std::string> args;
    std::string registry, err;
  } cases[] = {
      {{"register", "Lazy", lazy},
       dir.prefix(),
       "quire: warning: the class module '" + lazy + "' has functions the loader cannot resolve (" +
           lazy +
           ": undefined symbol: quire_function_nobody_defines); a host dies at its first call of "
           "one\n"},
      {{"register", "No.Entry", no_entry, "--force"},
       dir.prefix(),
       "quire: warning: the class module '" + no_entry +
           "' exports no DllGetClassObject (declare it extern \"C\" with default visibility)\n"},
      {{"register", "Mangled", mangled},
       dir.prefix(),
       "quire: warning: the class module '" + mangled +
           "' has functions the loader cannot resolve (" + mangled +
           ": undefined symbol: quire_fixture::nobody_defines(void**) "
           "(_ZN13quire_fixture14nobody_definesEPPv)); a host dies at its first call of one\n"},
  };
  for (const Case& c : cases) {
    Result r = run_tool(c.args, c.registry);
    // A warning does not change the exit code, so a script that calls register goes on. The text
    // on stderr is what marks the difference.
    EXPECT_EQ(r.rc, 0) << c.args[1];
    EXPECT_EQ(masked(r.err, dir.path()), c.err);
  }
}

// A REGISTRY register would write beside, a '~' no shell expanded, and
// --force with no MODULE named: refused before any file is written.
TEST(QuireTool, RegisterRefusesARegistryItWouldMisplaceAndAForcedGuess) {
  TempDir dir;
  ASSERT_TRUE(dir.mkdir("reg"));
  ASSERT_TRUE(dir.put("file", "x"));
  // Taken is registered with the echo fixture, not with the module the tool would pick by itself,
  // so a replacement by the default would show in the link checked at the end.
  ASSERT_EQ(run_tool({"register", "Taken", QUIRE_FIXTURE_ECHO}, dir.at("reg/")).rc, 0);
  // The listing covers the outer directory, which is where glued names such as regGLUED.clsid
  // would turn up. The entry inside reg/ is checked separately below.
  const std::vector<std::string> before = listing(dir);
  struct Case {
    std::vector<std::string> args;
    std::string registry;
    // A registry that cannot be used gives 1, while --force without a module is a mistake in the
    // command line and gives 2.
    int rc;
    std::string err;
  } cases[] = {
      {{"register", "Glued"},
       dir.at("reg"),
       1,
       "quire: register: REGISTRY '$DIR/reg' names a folder without its trailing '/', so the "
       "names are glued on ('$DIR/regNAME.clsid' instead of '$DIR/reg/NAME.clsid'); set "
       "REGISTRY=$DIR/reg/\n"},
      {{"register", "Glued"},
       dir.at("new"),
       1,
       "quire: register: REGISTRY '$DIR/new' does not end in '/', so register would write its "
       "files beside it, as '$DIR/newNAME.clsid'; set REGISTRY=$DIR/new/\n"},
      {{"register", "In.A.File"},
       dir.at("file/"),
       1,
       "quire: register: REGISTRY '$DIR/file/' is not a folder (it is a regular file); set "
       "REGISTRY to the registry folder, ending in '/'\n"},
      {{"register", "Home"},
       "~/registry/",
       1,
       "quire: register: REGISTRY '~/registry/' begins with '~', which only a shell expands, "
       "and only unquoted at the start of a word; set REGISTRY=$HOME/registry/\n"},
      {{"register", "Home"},
       "~porter/registry/",
       1,
       "quire: register: REGISTRY '~porter/registry/' begins with '~', which only a shell "
       "expands, and only unquoted at the start of a word; write that home folder's path out "
       "in full\n"},
      {{"register", "Taken", "--force"},
       dir.at("reg/"),
       2,
       "quire: register: --force needs the MODULE named, so that no entry is replaced by a "
       "guess; for the QUIRE.so this tool runs with: quire register Taken " +
           module_path() + " --force\n"},
  };
  for (const Case& c : cases) {
    Result r = run_tool(c.args, c.registry);
    EXPECT_EQ(r.rc, c.rc) << c.registry;
    EXPECT_EQ(r.out, "") << c.registry;
    EXPECT_EQ(masked(r.err, dir.path()), c.err) << c.registry;
    EXPECT_EQ(listing(dir), before) << c.registry;
  }
  // A '~' taken literally would be a folder relative to the working directory, outside the
  // directory whose listing is compared, so it needs a check of its own.
  EXPECT_FALSE(exists("~")) << "a folder named '~' made in the working folder";
  // The entry --force would have replaced still names its own module.
  const std::string clsid = read_file(dir.at("reg/TAKEN.clsid")).substr(0, 38);
  // The class-id file ends in a newline. Its first 38 characters are the CLSID in brace form and
  // therefore the link's name without ".so".
  EXPECT_EQ(link_target(dir.at("reg/" + clsid + ".so")), real(QUIRE_FIXTURE_ECHO));
}

TEST(QuireTool, ListShowsEachProgIdWithTheFirstThingWrong) {
  TempDir dir;
  const std::string reg = dir.prefix();
  // --force lets the faulty modules in, with or without a warning. Each entry has its own digit in
  // the first group of the CLSID, which makes the long expected text below readable.
  auto reg_ok = [&](const char* progid, const char* clsid, const char* module) {
    Result r = run_tool({"register", progid, module, "--clsid", clsid, "--force"}, reg);
    EXPECT_EQ(r.rc, 0) << r.err;
  };
  reg_ok("Quire.Connection", "{00000001-0000-4000-8000-000000000000}", QUIRE_MODULE_PATH);
  reg_ok("No.Entry", "{00000002-0000-4000-8000-000000000000}", QUIRE_FIXTURE_NO_ENTRY);
  reg_ok("Gone", "{00000003-0000-4000-8000-000000000000}", QUIRE_MODULE_PATH);
  // Only the link goes. The class-id file stays, so the entry is still listed and its CLSID is
  // still shown.
  ASSERT_EQ(unlink(dir.at("{00000003-0000-4000-8000-000000000000}.so").c_str()), 0);
  // This file lies in the registry without the .clsid ending, and the expected output has no row
  // for it: the listing goes by that ending.
  ASSERT_TRUE(dir.put("not-a-module", std::string(100, 't')));
  // Register would refuse such a module without --force, so this entry is put together by hand
  // from a class-id file and a link to plain text.
  ASSERT_TRUE(dir.put("TEXT.clsid", "{00000004-0000-4000-8000-000000000000}\n"));
  ASSERT_TRUE(dir.link("{00000004-0000-4000-8000-000000000000}.so", dir.at("not-a-module")));
  ASSERT_TRUE(dir.put("BROKEN.clsid", "{00000005}\n"));
  reg_ok("Lazy", "{00000006-0000-4000-8000-000000000000}", QUIRE_FIXTURE_LAZY_UNRESOLVED);
  reg_ok("Entry.Fails", "{00000007-0000-4000-8000-000000000000}", QUIRE_FIXTURE_ENTRY_FAILS);
  reg_ok("Create.Fails", "{00000008-0000-4000-8000-000000000000}", QUIRE_FIXTURE_CREATE_FAILS);
  ASSERT_TRUE(dir.mkdir("FOLDER.clsid"));
  // Opening a FIFO for reading blocks until a writer comes, so a tool that opened this one would
  // hang the test.
  ASSERT_EQ(mkfifo(dir.at("FIFO.clsid").c_str(), 0600), 0);  // listed, never opened

  Result r = run_tool({"list"}, reg);
  // Broken entries are findings and not failures of list: they go to stdout as rows, stderr stays
  // empty and the exit code is 0.
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The module paths differ in one digit, so m + "8" + tail is the full masked link of
  // Create.Fails, and likewise for the others.
  const std::string m = "$DIR/{0000000";
  const std::string tail = "-0000-4000-8000-000000000000}.so";
  // A row is the ProgID, the CLSID and a verdict, separated by tabs and sorted by name rather than
  // by order of registration. A '-' stands in for the CLSID where the class-id file yields none.
  EXPECT_EQ(
      masked(r.out, dir.path()),
      "BROKEN\t-\tthe class-id file '$DIR/BROKEN.clsid' holds no CLSID (it begins "
      "\"{00000005}\\n\"); it must begin with {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: register "
      "BROKEN again with its MODULE and --force\n"
      "CREATE.FAILS\t{00000008-0000-4000-8000-000000000000}\tCreateInstance of the class "
      "factory of '" +
          m + "8" + tail +
          "' failed with 0x8004C0DE\n"
          "ENTRY.FAILS\t{00000007-0000-4000-8000-000000000000}\t" +
          refuses_null(m + "7" + tail) +
          "\n"
          "FIFO\t-\tthe class-id file '$DIR/FIFO.clsid' is a FIFO; remove it and register FIFO "
          "again\n"
          "FOLDER\t-\tthe class-id file '$DIR/FOLDER.clsid' is a folder; remove it and register "
          "FOLDER again\n"
          "GONE\t{00000003-0000-4000-8000-000000000000}\tno class module '" +
          m + "3" + tail +
          "'; register GONE again with its MODULE\n"
          "LAZY\t{00000006-0000-4000-8000-000000000000}\tthe class module '" +
          m + "6" + tail + "' has functions the loader cannot resolve (" + m + "6" + tail +
          ": undefined symbol: quire_function_nobody_defines); a host dies at its first call of "
          "one\n"
          "NO.ENTRY\t{00000002-0000-4000-8000-000000000000}\tthe class module '" +
          m + "2" + tail +
          "' exports no DllGetClassObject (declare it extern \"C\" with default visibility)\n"
          "QUIRE.CONNECTION\t{00000001-0000-4000-8000-000000000000}\tok\n"
          "TEXT\t{00000004-0000-4000-8000-000000000000}\tthe loader refuses the class module '" +
          m + "4" + tail + "': " + m + "4" + tail + ": invalid ELF header\n");

  // An empty registry is a valid one that prints nothing, while a folder that does not exist is an
  // error. The two must stay distinguishable by exit code.
  TempDir empty;
  Result none = run_tool({"list"}, empty.prefix());
  EXPECT_EQ(none.rc, 0);
  EXPECT_EQ(none.out, "");
  Result missing = run_tool({"list"}, empty.at("nowhere/"));
  EXPECT_EQ(missing.rc, 1);
  EXPECT_EQ(masked(missing.err, empty.path()),
            "quire: list: the REGISTRY folder '$DIR/nowhere/' does not exist; quire register "
            "creates it, or set REGISTRY to the folder that holds the registry\n");
}

TEST(QuireTool, UnregisterKeepsAModuleThatAnotherProgIdNames) {
  TempDir dir;
  const std::string reg = dir.prefix();
  const char* clsid = "{CCCCCCCC-0000-4000-8000-000000000000}";
  ASSERT_EQ(run_tool({"register", "First", "--clsid", clsid}, reg).rc, 0);
  ASSERT_EQ(run_tool({"register", "Second", "--clsid", clsid}, reg).rc, 0);

  // The name is typed in lower case and reported in capitals, so unregister finds entries by the
  // same rule as register files them.
  Result r = run_tool({"unregister", "first"}, reg);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "FIRST unregistered\n");
  EXPECT_EQ(listing(dir), (std::vector<std::string>{
                              "SECOND.clsid", std::string(clsid) + ".so -> " + module_path()}));
  // Second was the last name for the CLSID, so this call removes the link along with the class-id
  // file.
  r = run_tool({"unregister", "Second"}, reg);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(listing(dir).empty());

  // A second removal is an error and not a silent success. The message keeps the ProgID as typed
  // but shows the file name in capitals, which is what was looked for.
  r = run_tool({"unregister", "Second"}, reg);
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "quire: unregister: Second is not registered (no '" + reg + "SECOND.clsid')\n");
}

// A REGISTRY without its closing slash is glued to the file names, for the
// tool as for the runtime; register refuses to make such names, so they are
// made by hand here.
TEST(QuireTool, RegistryWithoutSlashIsGluedToTheNames) {
  TempDir dir;
  // A plain prefix: the registry "pre" puts its files in the directory itself, under names such as
  // preQUIRE.CONNECTION.clsid.
  const std::string reg = dir.at("pre");
  const std::string clsid = "{DDDDDDDD-0000-4000-8000-000000000000}";
  ASSERT_TRUE(dir.put("preQUIRE.CONNECTION.clsid", clsid + "\n"));
  ASSERT_TRUE(dir.link("pre" + clsid + ".so", module_path()));
  Result r = run_tool({"list"}, reg);
  // The ProgID is shown without the prefix, so list has to strip "pre" from the file name as well
  // as ".clsid".
  EXPECT_EQ(r.out, "QUIRE.CONNECTION\t" + std::string(clsid) + "\tok\n");
  r = run_tool({"call", "new:Quire.Connection", "execute.eof"}, reg);
  // The value -1 is how a true VT_BOOL prints. It shows that activation through the glued names
  // works, not merely that the files are found.
  EXPECT_EQ(r.out, "-1\n");
  r = run_tool({"unregister", "Quire.Connection"}, reg);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(listing(dir).empty());
}

// ---- Why activation failed: one broken registry per case

// A registry entry made by hand in reg/: the class-id file and the module link.
void entry(const TempDir& dir, const std::string& progid, const std::string& clsid,
           const std::string& module) {
  // ASSERT macros need a function returning void, and a failure here ends this helper only. The
  // calling test carries on and then fails on the message it compares.
  ASSERT_TRUE(dir.put("reg/" + progid + ".clsid", clsid + "\n"));
  // The target need not exist. The dangling-module case depends on the link being made all the
  // same.
  ASSERT_TRUE(dir.link("reg/" + clsid + ".so", module));
}

// An unreadable regular file even for root, who reads past permissions: a
// write-only kernel setting. Empty when there is none to borrow.
std::string unreadable_file() {
  const char* candidate = "/proc/sys/vm/drop_caches";
  struct stat st;
  // Where the file is absent or not a regular one, the caller gets the empty string and skips its
  // check instead of failing.
  if (stat(candidate, &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
  // The attempt to open decides, not the permission bits, as root is let past those. If the file
  // opens it is of no use here.
  FILE* f = fopen(candidate, "r");
  if (f) {
    fclose(f);
    return std::string();
  }
  return candidate;
}

TEST(QuireTool, EachBrokenRegistryIsExplainedInOneLine) {
  // Shared pieces of the expected texts. mod is the masked link for this CLSID, failed is the
  // first line for new:P, and again ends the messages that are cured by registering the module
  // once more.
  const std::string clsid = "{0000000A-0000-4000-8000-000000000000}";
  const std::string mod = "$DIR/reg/" + clsid + ".so";
  const std::string failed = "quire: CoGetObject(new:P) failed with 0x80004005 (E_FAIL)\n";
  const std::string again = "; register P again with its MODULE\n";
  // The case with REGISTRY unset needs a copy outside the build tree, because the tool in the
  // build tree would fall back to the registry beside it.
  ToolCopy installed;
  ASSERT_TRUE(installed.ok());
  // A setup gets a fresh directory that already holds an empty reg/, and a REGISTRY value that
  // points there. It may leave the value, replace it, or reset it to run without one.
  struct Case {
    const char* what;
    std::function<void(const TempDir&, std::optional<std::string>*)> setup;  // REGISTRY: $DIR/reg/
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"REGISTRY unset",
       [](const TempDir&, std::optional<std::string>* r) { r->reset(); },
       {"call", "new:P", "open"},
       failed +
           "quire: REGISTRY is not set; set it to the registry folder, with its trailing '/', for "
           "example: export REGISTRY=$HOME/.quire/registry/\n"},
      {"REGISTRY a file",
       [](const TempDir& d, std::optional<std::string>* r) {
         // The file exists and the trailing '/' asks for a folder, so the message must say what
         // stands there instead of calling it missing.
         ASSERT_TRUE(d.put("file", "x"));
         *r = d.at("file/");
       },
       {"call", "new:P", "open"},
       failed + "quire: REGISTRY '$DIR/file/' is not a folder (it is a regular file); set "
                "REGISTRY to the registry folder, ending in '/'\n"},
      {"REGISTRY with a '~' no shell expanded",
       [](const TempDir&, std::optional<std::string>* r) { *r = "~/registry/"; },
       {"call", "new:P", "open"},
       failed + "quire: REGISTRY '~/registry/' begins with '~', which only a shell expands, and "
                "only unquoted at the start of a word; set REGISTRY=$HOME/registry/\n"},
      {"REGISTRY missing",
       [](const TempDir& d, std::optional<std::string>* r) { *r = d.at("no/"); },
       {"resolve", "P"},
       "quire: resolve: CLSIDFromProgID(P) failed with 0x800401F3 (CO_E_CLASSSTRING)\n"
       "quire: the REGISTRY folder '$DIR/no/' does not exist; quire register creates it, or set "
       "REGISTRY to the folder that holds the registry\n"},
      {"REGISTRY without slash",
       [](const TempDir& d, std::optional<std::string>* r) {
         // The entry inside reg/ is complete as far as its class-id file goes. It is missed only
         // because the value lacks its slash, so regP.clsid would be looked for beside the folder.
         ASSERT_TRUE(d.put("reg/P.clsid", "{0000000A-0000-4000-8000-000000000000}\n"));
         *r = d.at("reg");
       },
       {"call", "new:P", "open"},
       failed +
           "quire: REGISTRY '$DIR/reg' names a folder without its trailing '/', so the names are "
           "glued on ('$DIR/regNAME.clsid' instead of '$DIR/reg/NAME.clsid'); set "
           "REGISTRY=$DIR/reg/\n"},
      {"REGISTRY a prefix in a missing folder",
       [](const TempDir& d, std::optional<std::string>* r) { *r = d.at("no/pre"); },
       {"call", "new:P", "open"},
       failed + "quire: REGISTRY '$DIR/no/pre' is a prefix in the folder '$DIR/no', which does "
                "not exist\n"},
      {"class-id path too long",
       [](const TempDir&, std::optional<std::string>*) {},
       {"resolve", std::string(250, 'P')},
       "quire: resolve: CLSIDFromProgID(" + std::string(250, 'P') +
           ") failed with 0x800401F3 (CO_E_CLASSSTRING)\nquire: the class-id path '$DIR/reg/" +
           std::string(250, 'P') +
           ".clsid' is longer than 255 bytes, the most the runtime opens\n"},
      {"no class-id file",
       [](const TempDir&, std::optional<std::string>*) {},
       {"call", "new:P", "open"},
       failed +
           "quire: no class-id file '$DIR/reg/P.clsid': P is not registered, nor is any ProgID "
           "near it; register it with: quire register P MODULE\n"},
      {"ProgID misspelt: the nearest three, nearest first",
       [](const TempDir& d, std::optional<std::string>*) {
         // Counted in single-letter edits from QUIRE.CONECTION, CONNECTION and KONECTION are one
         // away, COLLECTION and CONNECTIONS two. Three names are shown, and the expected order has
         // ties in alphabetical order, so CONNECTIONS is the one left out. The files can be empty
         // because their names alone matter.
         for (const char* name : {"QUIRE.CONNECTION", "QUIRE.CONNECTIONS", "QUIRE.COLLECTION",
                                  "QUIRE.KONECTION", "OTHER.THING"})
           ASSERT_TRUE(d.put("reg/" + std::string(name) + ".clsid", ""));
       },
       {"call", "new:Quire.Conection", "open"},
       "quire: CoGetObject(new:Quire.Conection) failed with 0x80004005 (E_FAIL)\n"
       "quire: no class-id file '$DIR/reg/QUIRE.CONECTION.clsid': Quire.Conection is not "
       "registered; registered ProgIDs near it: QUIRE.CONNECTION, QUIRE.KONECTION, "
       "QUIRE.COLLECTION\n"},
      {"ProgID with two letters swapped",
       [](const TempDir& d, std::optional<std::string>*) {
         // For BD, both DB and XY are two replacements away, yet only DB may be suggested. Swapped
         // neighbours must therefore count as closer than two unrelated letters.
         ASSERT_TRUE(d.put("reg/DB.clsid", ""));
         ASSERT_TRUE(d.put("reg/XY.clsid", ""));
       },
       {"resolve", "bd"},
       "quire: resolve: CLSIDFromProgID(bd) failed with 0x800401F3 (CO_E_CLASSSTRING)\n"
       "quire: no class-id file '$DIR/reg/BD.clsid': bd is not registered; registered ProgIDs "
       "near it: DB\n"},
      {"class-id file named in mixed case",
       [](const TempDir& d, std::optional<std::string>*) {
         // The content is valid and the spelling of the file name is the whole problem, which
         // needs a file system that tells upper from lower case.
         ASSERT_TRUE(d.put("reg/Mixed.Case.clsid", "{0000000A-0000-4000-8000-000000000000}\n"));
       },
       {"call", "new:Mixed.Case", "open"},
       "quire: CoGetObject(new:Mixed.Case) failed with 0x80004005 (E_FAIL)\n"
       "quire: no class-id file '$DIR/reg/MIXED.CASE.clsid', but there is "
       "'$DIR/reg/Mixed.Case.clsid': the runtime looks for the ProgID in capitals; rename it to "
       "'$DIR/reg/MIXED.CASE.clsid'\n"},
      {"class-id a folder",
       [](const TempDir& d, std::optional<std::string>*) { ASSERT_TRUE(d.mkdir("reg/P.clsid")); },
       {"resolve", "p"},
       "quire: resolve: CLSIDFromProgID(p) failed with 0x800401F3 (CO_E_CLASSSTRING)\n"
       "quire: the class-id file '$DIR/reg/P.clsid' is a folder; remove it and register p "
       "again\n"},
      {"class-id dangling",
       [](const TempDir& d, std::optional<std::string>*) {
         // The name exists in the folder but opening it fails, so the message must name the link's
         // target rather than say that P is not registered.
         ASSERT_TRUE(d.link("reg/P.clsid", d.at("gone")));
       },
       {"call", "new:P", "open"},
       failed + "quire: the class-id file '$DIR/reg/P.clsid' links to '$DIR/gone', which does "
                "not exist\n"},
      {"class-id garbage",
       [](const TempDir& d, std::optional<std::string>*) {
         // The CLSID is right but a UTF-8 byte order mark precedes it, which most editors do not
         // show. The message quotes the first 16 bytes, three escaped and thirteen plain, so that
         // the mark becomes visible.
         ASSERT_TRUE(d.put("reg/P.clsid", "\xEF\xBB\xBF{0000000A-0000-4000-8000-000000000000}\n"));
       },
       {"call", "new:P", "open"},
       failed + "quire: the class-id file '$DIR/reg/P.clsid' holds no CLSID (it begins "
                "\"\\xEF\\xBB\\xBF{0000000A-000\"); it must begin with "
                "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: register P again with its MODULE and "
                "--force\n"},
      {"class-id empty",
       [](const TempDir& d, std::optional<std::string>*) { ASSERT_TRUE(d.put("reg/P.clsid", "")); },
       {"demo", "P"},
       failed + "quire: the class-id file '$DIR/reg/P.clsid' holds no CLSID (it is empty); it "
                "must begin with {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: register P again with "
                "its MODULE and --force\n"},
      {"module missing",
       [](const TempDir& d, std::optional<std::string>*) {
         // The file holds the CLSID with a lower-case a while the message names the link with a
         // capital A: digits are raised to capitals before the module's name is made.
         ASSERT_TRUE(d.put("reg/P.clsid", "{0000000a-0000-4000-8000-000000000000}\n"));
       },
       {"call", "new:P", "open"},
       failed + "quire: no class module '" + mod + "'" + again},
      {"module dangling",
       [](const TempDir& d, std::optional<std::string>*) {
         // The link's target lies in the test's own directory and is not created, so the message
         // can be written with $DIR for both paths.
         entry(d, "P", "{0000000A-0000-4000-8000-000000000000}", d.at("gone.so"));
       },
       {"call", "new:P", "open"},
       failed + "quire: the class module '" + mod + "' links to '$DIR/gone.so', which does not " +
           "exist" + again},
      {"module a folder",
       [](const TempDir& d, std::optional<std::string>*) {
         ASSERT_TRUE(d.put("reg/P.clsid", "{0000000A-0000-4000-8000-000000000000}\n"));
         // A folder under the link's name exists, so a check for existence alone would pass it on
         // to the loader and miss the better explanation.
         ASSERT_TRUE(d.mkdir("reg/{0000000A-0000-4000-8000-000000000000}.so"));
       },
       {"call", "new:P", "open"},
       failed + "quire: the class module '" + mod + "' is a folder" + again},
      {"module not ELF",
       [](const TempDir& d, std::optional<std::string>*) {
         // One hundred bytes, again more than an ELF header, to get the loader's message about the
         // header.
         ASSERT_TRUE(d.put("text", std::string(100, 't')));
         entry(d, "P", "{0000000A-0000-4000-8000-000000000000}", d.at("text"));
       },
       {"call", "new:P", "open"},
       failed + "quire: the loader refuses the class module '" + mod + "': " + mod +
           ": invalid ELF header\n"},
      {"module with unresolved symbol",
       [](const TempDir& d, std::optional<std::string>*) {
         // The fixture's path goes in unresolved, which does not matter here: the message names
         // the registry's link, through which the module is loaded.
         entry(d, "P", "{0000000A-0000-4000-8000-000000000000}", QUIRE_FIXTURE_UNRESOLVED);
       },
       {"call", "new:P", "open"},
       failed + "quire: the loader refuses the class module '" + mod + "': " + mod +
           ": undefined symbol: quire_symbol_nobody_defines\n"},
      {"module without DllGetClassObject",
       [](const TempDir& d, std::optional<std::string>*) {
         entry(d, "P", "{0000000A-0000-4000-8000-000000000000}", QUIRE_FIXTURE_NO_ENTRY);
       },
       {"call", "new:P", "open"},
       failed + "quire: the class module '" + mod +
           "' exports no DllGetClassObject (declare it extern \"C\" with default visibility)\n"},
      {"DllGetClassObject fails",
       [](const TempDir& d, std::optional<std::string>*) {
         // Asked through demo instead of call, which shows that both commands report a failed
         // activation with the same two lines.
         entry(d, "P", "{0000000A-0000-4000-8000-000000000000}", QUIRE_FIXTURE_ENTRY_FAILS);
       },
       {"demo", "P"},
       failed + "quire: " + refuses_null(mod) + "\n"},
      {"CreateInstance fails",
       [](const TempDir& d, std::optional<std::string>*) {
         // The code comes from the fixture's factory and is printed without a name behind it,
         // unlike the known codes in the other cases.
         entry(d, "P", "{0000000A-0000-4000-8000-000000000000}", QUIRE_FIXTURE_CREATE_FAILS);
       },
       {"call", "new:P", "open"},
       failed + "quire: CreateInstance of the class factory of '" + mod +
           "' failed with 0x8004C0DE\n"},
      {"no new: prefix",
       [](const TempDir&, std::optional<std::string>*) {},
       {"call", "P", "open"},
       "quire: CoGetObject(P) failed with 0x80004005 (E_FAIL)\n"
       "quire: 'P' is no display name the runtime knows: write new:PROGID, for example "
       "new:Quire.Connection\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_TRUE(dir.mkdir("reg"));
    // This is the default that a setup may change. Passing the address of the optional lets it be
    // reset too, which a plain string could not express.
    std::optional<std::string> registry = dir.at("reg/");
    c.setup(dir, &registry);
    // Only the case that reset the value runs the installed copy. The others run the tool of the
    // build.
    Result r = run_tool(c.args, registry, registry ? QUIRE_TOOL_PATH : installed.path());
    EXPECT_EQ(r.rc, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(masked(r.err, dir.path()), c.err) << c.what;
  }

  // Unreadable: root reads past permissions, so it gets a file nobody may read.
  TempDir dir;
  ASSERT_TRUE(dir.mkdir("reg"));
  // Removing the permission bits is enough for an ordinary user, so that branch makes its own file
  // a few lines further down.
  std::string unreadable = geteuid() == 0 ? unreadable_file() : dir.at("secret");
  // GTEST_SKIP returns from the test at this point. The table above has run by then, so what is
  // lost is the check of the unreadable file.
  if (unreadable.empty()) GTEST_SKIP() << "running as root and no file that root cannot read";
  if (geteuid() != 0) {
    ASSERT_TRUE(dir.put("secret", "{0000000A-0000-4000-8000-000000000000}\n"));
    ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
  }
  // The class-id file is a link to the unreadable one, which works for both kinds of user. The
  // message is expected to name the link, the path the user has to deal with.
  ASSERT_TRUE(dir.link("reg/P.clsid", unreadable));
  Result r = run_tool({"call", "new:P", "open"}, dir.at("reg/"));
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(masked(r.err, dir.path()),
            failed +
                "quire: the class-id file '$DIR/reg/P.clsid' cannot be read: Permission "
                "denied\n");
}

// ---- call and demo

class QuireCall : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, on a directory of that test's own. A fatal failure here
  // makes googletest skip the test body, so the cases need not check that the two classes exist.
  void SetUp() override {
    Result r = run_tool({"register", "Quire.Connection"}, dir_.prefix());
    ASSERT_EQ(r.rc, 0) << r.err;
    r = run_tool({"register", "Echo", QUIRE_FIXTURE_ECHO}, dir_.prefix());
    ASSERT_EQ(r.rc, 0) << r.err;
  }
  TempDir dir_;
};

TEST_F(QuireCall, PrintsTheLastValueOrTheFailingStep) {
  // A class named directly by its CLSID. The runtime has to parse the text for that, so this case
  // ends in a not-implemented line and an explanation of its own.
  const std::string brace_name = "new:{00000001-0000-4000-8000-000000000000}";
  const std::string failed = "failed with 0x80004005 (E_FAIL)\n";
  // The runtime's own "###" lines are expected on stdout and the tool's explanation on stderr, so
  // out and err are matched separately. In "open.eof" the first step succeeds with VT_EMPTY, and
  // the failure is that nothing is there to call eof on.
  struct Case {
    std::string name, members;
    int rc;
    std::string out, err;
  } cases[] = {
      {"new:Quire.Connection", "execute.eof", 0, "-1\n", ""},
      {"NEW:quire.connection", "EXECUTE.Eof", 0, "-1\n", ""},
      {"new:Quire.Connection", "execute", 0, "object\n", ""},
      {"new:Quire.Connection", "open", 0, "", ""},  // VT_EMPTY prints nothing
      {"new:Quire.Connection", "open()", 0, "", ""},
      {"new:Quire.Connection", "bogus", 1,
       host::report_line("GetIDsOfNames", "QUIRE.cpp", "bogus") + "\n",
       "quire: call: GetIDsOfNames(bogus) failed with 0x80020003 (DISP_E_MEMBERNOTFOUND)\n"},
      {"new:Quire.Connection", "execute.open", 1,
       host::report_line("GetIDsOfNames", "QUIRE.cpp", "open") + "\n",
       "quire: call: GetIDsOfNames(open) failed with 0x80020003 (DISP_E_MEMBERNOTFOUND)\n"},
      {"new:Quire.Connection", "open.eof", 1, "",
       "quire: call: open returned no object (VT_EMPTY), so eof cannot be called on it\n"},
      {"new:No.Such", "eof", 1, "",
       "quire: CoGetObject(new:No.Such) " + failed + "quire: no class-id file '" + dir_.prefix() +
           "NO.SUCH.clsid': No.Such is not registered, nor is any ProgID near it; register it "
           "with: "
           "quire register No.Such MODULE\n"},
      {brace_name, "open", 1, host::report_line("CLSIDFromString") + "\n",
       "quire: CoGetObject(" + brace_name + ") " + failed +
           "quire: the runtime cannot read a CLSID in a display name (CLSIDFromString is not "
           "provided); name the ProgID: new:PROGID\n"},
  };
  for (const Case& c : cases) {
    Result r = run_tool({"call", c.name, c.members}, dir_.prefix());
    EXPECT_EQ(r.rc, c.rc) << c.name << " " << c.members;
    // The stdout text passes through mask_line before it is compared with the lines that
    // report_line made; stderr is compared as it is.
    EXPECT_EQ(host::mask_line(r.out), c.out) << c.name << " " << c.members;
    EXPECT_EQ(r.err, c.err) << c.name << " " << c.members;
  }
  // Arguments the member ignores, and -v on its empty result (the README's example).
  Result r = run_tool({"call", "-v", "new:Quire.Connection", "open(\"db\", 5)"}, dir_.prefix());
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "");
  // Without -v the same call prints nothing at all. The note goes to stderr, so stdout stays
  // usable for scripts even with the option.
  EXPECT_EQ(r.err, "quire: call: open returned nothing (VT_EMPTY)\n");
}

// Arguments reach the member in the order written (rgvarg holds them last to
// first) with the type each literal names; an array prints one element a line.
TEST_F(QuireCall, PassesArgumentsAndPrintsArrays) {
  // types prints a VARTYPE number per argument: 20 is VT_I8, 5 VT_R8, 8 VT_BSTR, 11 VT_BOOL, 1
  // VT_NULL and 7 VT_DATE. The two integers at the ends of the 64-bit range must survive
  // unchanged, -0.0 keeps its sign, and a comma or ')' inside quotes separates nothing.
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{"new:Echo", "echo(1, 2, 3)"}, "1\n2\n3\n", ""},
      {{"new:Echo",
        "types(42, -7, 2.5, 1e3, -.5E-2, \"t\", true, false, null, #2024/02/29 12:00:00#)"},
       "20 20 5 5 5 8 11 11 1 7\n",
       ""},
      {{"new:Echo", "echo(9223372036854775807, -9223372036854775808, 2.5, 1e3, -0.0)"},
       "9223372036854775807\n-9223372036854775808\n2.5\n1000\n-0\n",
       ""},
      {{"new:Echo", "echo(\"a \\\"q\\\" \\\\ b\", \"\", \"x, y)\", \"\xC3\xA9t\xC3\xA9\")"},
       "a \"q\" \\ b\n\nx, y)\n\xC3\xA9t\xC3\xA9\n",
       ""},
      {{"new:Echo", "echo(true,false,null)"}, "-1\n0\nnull\n", ""},
      {{"new:Echo", "echo(#2024/02/29 12:00:00#, #2000/01/01#)"},
       "2024/02/29 12:00:00\n2000/01/01\n",
       ""},
      {{"new:Echo", "self.self.echo(7)"}, "7\n", ""},
      {{"new:Echo", "echo()"}, "", ""},   // an empty array
      {{"new:Echo", "types"}, "\n", ""},  // the empty text
      {{"new:Echo", "none"}, "", ""},
      {{"-v", "new:Echo", "none"}, "", "quire: call: none returned an empty array\n"},
      {{"new:Echo", "nothing", "-v"}, "", "quire: call: nothing returned nothing (VT_EMPTY)\n"},
  };
  for (const Case& c : cases) {
    // The case supplies everything after the command, so -v can be tried both before the display
    // name and after the members.
    std::vector<std::string> args = {"call"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = run_tool(args, dir_.prefix());
    EXPECT_EQ(r.rc, 0) << c.args[1];
    EXPECT_EQ(r.out, c.out) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
}

// A module that kills its host, at activation or in a member, kills only the
// child the call runs in: the tool names the module, the step and the fix.
TEST_F(QuireCall, AModuleThatEndsItsHostIsNamedWithTheFix) {
  // Registering these modules succeeds with a warning, as their missing functions are looked up at
  // the first call and not when the module is loaded.
  ASSERT_EQ(run_tool({"register", "Lazy", QUIRE_FIXTURE_LAZY_UNRESOLVED}, dir_.prefix()).rc, 0);
  ASSERT_EQ(run_tool({"register", "Mangled", QUIRE_FIXTURE_LAZY_MANGLED}, dir_.prefix()).rc, 0);
  // The registry's link, and the message's name for it with the file it names.
  auto link = [&](const std::string& progid) {
    // resolve prints the CLSID and a newline. Dropping the newline gives the link's name.
    std::string clsid = run_tool({"resolve", progid}, dir_.prefix()).out;
    return dir_.prefix() + clsid.substr(0, clsid.size() - 1) + ".so";
  };
  auto named = [&](const std::string& progid, const char* file) {
    // Both names are expected because the link is what the registry holds and the file is what has
    // to be rebuilt.
    return "the class module '" + link(progid) + "' (a link to '" + real(file) + "')";
  };
  const std::string echo = named("Echo", QUIRE_FIXTURE_ECHO);
  const std::string lazy = named("Lazy", QUIRE_FIXTURE_LAZY_UNRESOLVED);
  const std::string mangled = named("Mangled", QUIRE_FIXTURE_LAZY_MANGLED);
  const std::string crashed =
      " ended its host (SIGSEGV, signal 11: Segmentation fault) while calling crash; the fault "
      "is the module's: a debugger that follows the child (gdb: set follow-fork-mode child) "
      "shows where\n";
  // These modules die earlier than the crashing member does: the missing function is called during
  // activation, before open is reached.
  const std::string unresolved =
      " called a function the loader could not resolve while being activated (";
  const std::string fix =
      "); define it, or link the module with the library that does (ldd -r lists what the "
      "module leaves unresolved)\n";
  // The harmless echo(1) runs right after a crash to show that the module and its entry are still
  // usable. The case through self.self must name the failing member and not the steps before it.
  struct Case {
    std::string name, members, out, err;
  } cases[] = {
      {"new:Echo", "crash", "", "quire: call: " + echo + crashed},
      {"new:Echo", "echo(1)", "1\n", ""},  // the same module, asked for something else
      {"new:Echo", "self.self.crash", "", "quire: call: " + echo + crashed},
      {"new:Lazy", "open", "",
       "quire: call: " + lazy + unresolved + link("Lazy") +
           ": undefined symbol: quire_function_nobody_defines" + fix},
      {"new:Mangled", "open", "",
       "quire: call: " + mangled + unresolved + link("Mangled") +
           ": undefined symbol: quire_fixture::nobody_defines(void**) "
           "(_ZN13quire_fixture14nobody_definesEPPv)" +
           fix},
  };
  for (const Case& c : cases) {
    // Under a sanitizer the tool is instrumented too, and the sanitizer's own
    // handler, not the tool, reports a module that crashes.
    if (kSanitizerCatchesCrashes && c.members.find("crash") != std::string::npos) continue;
    Result r = run_tool({"call", c.name, c.members}, dir_.prefix());
    // The expected exit code follows from the text: a case that expects nothing on stderr expects
    // success.
    EXPECT_EQ(r.rc, c.err.empty() ? 0 : 1) << c.name << " " << c.members;
    EXPECT_EQ(r.out, c.out) << c.name << " " << c.members;
    EXPECT_EQ(r.err, c.err) << c.name << " " << c.members;
  }
}

TEST_F(QuireCall, DemoPrintsEachStepAndZeroRecords) {
  // With no ProgID given, demo uses Quire.Connection, which the fixture has registered.
  Result r = run_tool({"demo"}, dir_.prefix());
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The recordset is released before the connection that made it. Zero references left at both
  // steps shows that the demo held no reference too many.
  EXPECT_EQ(r.out,
            "activate new:Quire.Connection: ok\n"
            "open: ok\n"
            "execute: ok, a recordset\n"
            "eof: true\n"
            "records read: 0\n"
            "release recordset: 0 references left\n"
            "release connection: 0 references left\n");

  // A failing step still gives back what was made.
  Result echo = run_tool({"demo", "Echo"}, dir_.prefix());
  EXPECT_EQ(echo.rc, 1);
  // Echo has no open, so the demo stops at its second step. The connection is still released, and
  // the error appears on stderr alone.
  EXPECT_EQ(echo.out,
            "activate new:Echo: ok\n"
            "release connection: 0 references left\n");
  EXPECT_EQ(echo.err,
            "quire: call: GetIDsOfNames(open) failed with 0x80020003 (DISP_E_MEMBERNOTFOUND)\n");
}

// ---- trace

// `quire trace` of a program, which runs under the build's emulator, if any,
// when it is one of the build's.
Result trace(std::vector<std::string> options, const std::string& program,
             const std::vector<std::string>& args, const std::optional<std::string>& registry,
             const std::string& tool = QUIRE_TOOL_PATH) {
  // options is a copy, so it can be turned into the full command line in place: the command, its
  // options, the program with its emulator if it has one, then the program's own arguments.
  options.insert(options.begin(), "trace");
  for (const std::string& word : host::command_for(program)) options.push_back(word);
  options.insert(options.end(), args.begin(), args.end());
  return run_tool(options, registry, tool);
}

// The text without the call-site lines ("         N  at SITE") under each kind.
std::string without_call_sites(const std::string& err) {
  std::string out;
  size_t at = 0;
  while (at < err.size()) {
    size_t end = err.find('\n', at);
    // Moves the end past the newline so that a kept line carries it along. A last line without one
    // runs to the end of the text.
    end = end == std::string::npos ? err.size() : end + 1;
    std::string line = err.substr(at, end - at);
    // A kind line has six spaces before a one-digit count and a call-site line has thirteen, so
    // nine spaces tell them apart. The text "  at " is required as well, which keeps other
    // indented lines.
    if (line.compare(0, 9, std::string(9, ' ')) != 0 || line.find("  at ") == std::string::npos)
      out += line;
    at = end;
  }
  return out;
}

TEST(QuireTool, TracePassesOutputThroughAndCountsWhatIsMissing) {
  // A program of its own lines and report lines, in an order to keep.
  const std::string script =
      "echo first; "
      "echo '###VarAdd: Implement here '\\''vevor.cpp'\\'' line 10. (vt:8->20)'; "
      "echo middle; "
      "echo '###VarAdd: Implement here '\\''vevor.cpp'\\'' line 10. (vt:8->20)'; "
      "echo '###CLSIDFromString: Implement here '\\''vevor.cpp'\\'' line 3.'; "
      "echo '###VarAdd: Implement here '\\''vevor.cpp'\\'' line 12. (vt:3->20)'; "
      "echo '###VarAdd: Implement here '\\''vevor.cpp'\\'' line 10. (vt:8->20)'; "
      "echo '###GetIDsOfNames: Implement here '\\''QUIRE.cpp'\\'' line 80. (Missing)'; "
      "echo '##VarAdd: not a report line'; "
      "printf 'last, without a newline'; exit 3";
  // The script writes six report lines. Three VarAdd lines with 8->20 form one kind, and the one
  // with 3->20 forms another, because the types belong to the kind. The line with two '#' signs
  // must not be counted.
  Result r = trace({"--"}, "/bin/sh", {"-c", script}, std::nullopt);
  Result direct = run_tool({"-c", script}, std::nullopt, "/bin/sh");
  EXPECT_EQ(r.rc, 3);
  // Compared with an untraced run, this shows that tracing neither reorders lines nor adds a
  // newline after the unfinished last one. The program's exit code, 3, is passed on too.
  EXPECT_EQ(r.out, direct.out);
  EXPECT_EQ(r.err,
            "quire: trace: 6 not-implemented lines of 4 kinds:\n"
            "      3  VarAdd (VT_BSTR -> VT_I8)\n"
            "      1  CLSIDFromString\n"
            "      1  GetIDsOfNames (Missing)\n"
            "      1  VarAdd (VT_I4 -> VT_I8)\n");

  // The runtime's own reports, from a host that writes them.
  Result probe = trace({}, QUIRE_REPORT_PROBE, {"narrow", "narrow"}, std::nullopt);
  Result alone = run_tool({"narrow", "narrow"}, std::nullopt, QUIRE_REPORT_PROBE);
  // The probe is run once without the tool, and that run supplies the exit code and stdout the
  // traced one must reproduce.
  EXPECT_EQ(probe.rc, alone.rc);
  EXPECT_EQ(probe.out, alone.out);
  std::string long_name(150, 'x');
  // Together with the letters before and the symbols after, the name has 260 characters in 390
  // bytes of UTF-8. The summary must print it whole and not cut it at a buffer's end or inside a
  // character.
  for (int i = 0; i < 100; ++i) long_name += "\xC3\xB6";
  for (int i = 0; i < 10; ++i) long_name += "\xF0\x9F\x98\x80";
  // (Call sites are the next test's; here the kinds and counts.)
  EXPECT_EQ(without_call_sites(probe.err),
            "quire: trace: 8 not-implemented lines of 8 kinds:\n"
            "      1  CLSIDFromString\n"
            "      1  GetIDsOfNames (Gr\xC3\xB6\xC3\x9F"
            "e \xE2\x82\xAC \xF0\x9F\x98\x80)\n"
            "      1  GetIDsOfNames (Missing)\n"
            "      1  GetIDsOfNames (" +
                long_name + ")\n" +
                (QUIRE_PORTING_PROFILE
                     ? "      1  VarAbs (VT_ERROR)\n      1  VarAdd (VT_BSTR -> VT_ERROR)\n"
                       "      1  VarNot (VT_ERROR)\n"
                     : "      1  VarAdd (VT_BSTR -> VT_ERROR)\n      1  VarNot (VT_EMPTY)\n"
                       "      1  VarNot (VT_ERROR)\n") +
                "      1  VariantChangeType (VT_I8 -> VT_EMPTY)\n");

  // The second --help stands after the program's name, so it belongs to the program. A tool that
  // took it for its own would print its help instead.
  Result quiet = trace({"--"}, "/bin/echo", {"x", "--help"}, std::nullopt);
  EXPECT_EQ(quiet.rc, 0);
  EXPECT_EQ(quiet.out, "x --help\n");  // the program's arguments are the program's
  EXPECT_EQ(quiet.err, "quire: trace: no not-implemented lines\n");

  // A copy of the tool where no trace library lies still counts the lines.
  ToolCopy alone_tool;
  ASSERT_TRUE(alone_tool.ok());
  // The copy has no trace library where it looks for one, which costs the extra details but
  // neither the program's output nor its exit code.
  Result unaided = trace({"--"}, "/bin/sh", {"-c", script}, std::nullopt, alone_tool.path());
  EXPECT_EQ(unaided.rc, 3);
  EXPECT_EQ(unaided.out, direct.out);
  // The place it names is the prefix's library folder, whatever that is called.
  const std::string first = unaided.err.substr(0, unaided.err.find('\n') + 1);
  // Only the beginning and the end of the first line are compared, since the name of the library
  // folder between them differs from one system to another.
  const std::string head = "quire: trace: no trace library '" + real(alone_tool.dir().path()) + "/";
  const std::string tail =
      "/quire/quire_trace_preload.so', so failed activations and call sites go unseen; install "
      "Quire again (only the not-implemented lines are counted)\n";
  EXPECT_EQ(first.substr(0, head.size()), head) << first;
  // Guards the subtraction below: with a line shorter than the tail, the unsigned difference would
  // wrap and substr would throw.
  ASSERT_GE(first.size(), tail.size());
  EXPECT_EQ(first.substr(first.size() - tail.size()), tail) << first;
  // After the notice about the library, the summary must be the same as the one the tool in the
  // build tree gave.
  EXPECT_EQ(unaided.err.substr(unaided.err.find('\n') + 1), r.err);

  Result missing = run_tool({"trace", "--", "/no/such/program"}, std::nullopt);
  // Shells use 127 for a command they cannot find, and trace follows them. An ordinary failure of
  // the tool would give 1.
  EXPECT_EQ(missing.rc, 127);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "quire: trace: cannot run '/no/such/program': No such file or directory\n");
}

// A porter's program: its failed activations with where, under which
// REGISTRY and why, and its not-implemented lines with the lines that caused
// them. The probe says on stdout which source line makes each call.
TEST(QuireTool, TraceExplainsTheProgramsOwnFailuresAtTheirSourceLines) {
  TempDir dir;
  const std::string reg = dir.path() + "/";
  // This module loads and exports its entry point but refuses CLSID_NULL, so registering it
  // succeeds and the failure appears only when the probe activates it.
  Result made = run_tool({"register", "Checking.Module", QUIRE_FIXTURE_CHECKING}, reg);
  Registered checking;
  ASSERT_TRUE(parse_registered(made.out, &checking)) << made.out << made.err;
  // An empty class-id file gives the probe a second kind of failure, one that happens before any
  // module is looked for.
  ASSERT_TRUE(host::write_file(dir.at("EMPTY.CLASS.ID.clsid"), ""));

  Result r = trace({"--"}, QUIRE_TRACE_PROBE, {"Checking.Module"}, reg);
  Result alone = run_tool({"Checking.Module"}, reg, QUIRE_TRACE_PROBE);
  // 5 is the probe's own exit code, the same with and without tracing, although several of its
  // calls fail.
  EXPECT_EQ(r.rc, 5);
  EXPECT_EQ(alone.rc, 5);
  EXPECT_EQ(r.out, alone.out);

  // "NAME line N" lines in call order, each call's line by its name.
  std::map<std::string, std::vector<std::string>> line_of;
  // Takes the output apart line by line. The loop ends when no newline is left, so text after the
  // last newline is not looked at.
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = r.out.substr(at, end - at);
    size_t mark = line.find(" line ");
    // The runtime's "###" lines also contain " line " with a number, so they are kept out. The 6
    // below is the length of " line ", which leaves the number alone.
    if (mark != std::string::npos && line.compare(0, 3, "###") != 0)
      line_of[line.substr(0, mark)].push_back(line.substr(mark + 6));
  }
  // The expected text uses entries 0 and 2 of both lists. Asserting the sizes first keeps those
  // indexes valid, since operator[] would quietly supply an empty list for a missing name.
  ASSERT_EQ(line_of["CoCreateInstance"].size(), 3u) << r.out;
  ASSERT_EQ(line_of["VarNot"].size(), 3u) << r.out;
  const std::string probe = real(QUIRE_TRACE_PROBE);
  auto at = [&](const std::string& name, size_t i) {
    // A call site is written as source file, line number and the binary it lies in. The number
    // comes from the probe's own output, so the probe's source can change without this test.
    return std::string(QUIRE_TRACE_PROBE_SOURCE) + ":" + line_of[name][i] + " in " + probe;
  };
  const std::string module = "$DIR/" + checking.clsid + ".so";
  const std::string unregistered = "{5EC0C1A5-0000-4000-8000-000000000001}";
  // Activation failures come first, in the order they happened. Two equal ones from one place are
  // merged into "2 times", while the third, from another line and under another REGISTRY, gets its
  // own entry. The counted lines follow: 3 + 1 + 1 make the 5 in the heading, and the 3 for VarNot
  // split into 2 and 1 by call site.
  EXPECT_EQ(
      masked(r.err, dir.path()),
      "quire: trace: CoGetObject(new:Checking.Module) failed with 0x80004005 (E_FAIL)\n"
      "  called at " +
          at("CoGetObject", 0) +
          "\n"
          "  REGISTRY '$DIR/'\n"
          "  DllGetClassObject of '" +
          module +
          "' refuses CLSID_NULL, the class id the runtime "
          "asks for, with 0x80040111 (CLASS_E_CLASSNOTAVAILABLE): make it accept any class id" +
          (QUIRE_PORTING_PROFILE ? "" : ", or build Quire with -DQUIRE_PORTING=ON") +
          "\n"
          "quire: trace: CLSIDFromProgID(Empty.Class.Id) failed with 0x80004005 (E_FAIL)\n"
          "  called at " +
          at("CLSIDFromProgID", 0) +
          "\n"
          "  REGISTRY '$DIR/'\n"
          "  the class-id file '$DIR/EMPTY.CLASS.ID.clsid' holds no CLSID (it is empty); it must "
          "begin with {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: register Empty.Class.Id again with "
          "its MODULE and --force\n"
          "quire: trace: CoCreateInstance(" +
          unregistered +
          ") failed with 0x80004005 (E_FAIL), "
          "2 times\n"
          "  called at " +
          at("CoCreateInstance", 0) +
          "\n"
          "  REGISTRY '$DIR/'\n"
          "  no class module '$DIR/" +
          unregistered +
          ".so'; register the class's ProgID again "
          "with its MODULE\n"
          "quire: trace: CoCreateInstance(" +
          unregistered +
          ") failed with 0x80004005 (E_FAIL)\n"
          "  called at " +
          at("CoCreateInstance", 2) +
          "\n"
          "  REGISTRY '/no/such/registry/'\n"
          "  the REGISTRY folder '/no/such/registry/' does not exist; quire register creates it, "
          "or set REGISTRY to the folder that holds the registry\n"
          "quire: trace: 5 not-implemented lines of 3 kinds:\n"
          "      3  VarNot (VT_ERROR)\n"
          "             2  at " +
          at("VarNot", 0) +
          "\n"
          "             1  at " +
          at("VarNot", 2) +
          "\n"
          "      1  CLSIDFromString\n"
          "             1  at " +
          at("CLSIDFromString", 0) +
          "\n"
          "      1  VariantChangeType (VT_I8 -> VT_EMPTY)\n"
          "             1  at " +
          at("VariantChangeType", 0) + "\n");
  // Confirms the assumption behind the "2  at" row above: the first two calls really share a
  // source line, so merging them was right.
  EXPECT_EQ(line_of["VarNot"][0], line_of["VarNot"][1]);  // one line, called twice
}

// ---- Where the registry is when REGISTRY is unset

// In the build tree, the demo's registry beside the tool; anywhere else the
// tool makes none and says how to set REGISTRY.
TEST(QuireTool, UnsetRegistryMeansTheBuildTreesRegistryOrNone) {
  Result help = run_tool({"--help"}, std::nullopt);
  EXPECT_NE(help.out.find("\n" + tool_dir() + "/registry/\n"), std::string::npos) << help.out;
  Result resolved = run_tool({"resolve", "No.Such.Thing"}, std::nullopt);
  EXPECT_EQ(resolved.rc, 1);
  // The build tree's registry may or may not have been made before this test runs, so the expected
  // message depends on whether the folder exists. Either way the path must be the one beside the
  // tool.
  EXPECT_NE(
      resolved.err.find("\nquire: " +
                        std::string(exists(tool_dir() + "/registry") ? "no class-id file"
                                                                     : "the REGISTRY folder") +
                        " '" + tool_dir() + "/registry/"),
      std::string::npos)
      << resolved.err;

  ToolCopy installed;
  ASSERT_TRUE(installed.ok());
  // The advice is the same for four commands. What stands before it differs: three put their own
  // name there, while resolve first reports the runtime's failure.
  const std::string set_it =
      "REGISTRY is not set; set it to the registry folder, with its trailing '/', for example: "
      "export REGISTRY=$HOME/.quire/registry/\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"register", "Quire.Connection"}, "quire: register: " + set_it},
      {{"unregister", "Quire.Connection"}, "quire: unregister: " + set_it},
      {{"list"}, "quire: list: " + set_it},
      {{"resolve", "Quire.Connection"},
       "quire: resolve: CLSIDFromProgID(Quire.Connection) failed with 0x800401F3 "
       "(CO_E_CLASSSTRING)\nquire: " +
           set_it},
  };
  for (const Case& c : cases) {
    Result r = run_tool(c.args, std::nullopt, installed.path());
    EXPECT_EQ(r.rc, 1) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  // The register case ran without REGISTRY, and the copy is still alone in its folder, so no
  // registry was created beside it.
  EXPECT_EQ(listing(installed.dir()), std::vector<std::string>{"quire"});
  // An installed copy's help must show how to set REGISTRY, where the build tree's help shows a
  // folder.
  Result installed_help = run_tool({"--help"}, std::nullopt, installed.path());
  EXPECT_NE(installed_help.out.find("export REGISTRY=$HOME/.quire/registry/"), std::string::npos);
}

}  // namespace
