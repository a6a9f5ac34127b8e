// The not-implemented report as a host sees it on its own stdout: left
// unoriented, made byte-oriented or made wide before the first report, and
// written to after it with printf, puts, std::cout or wprintf. Each case runs
// the probe as its own process, because orientation is fixed for the life of
// a stream, and reads its stdout both from a pipe and from a regular file.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host.h"
#include "support/report_line.h"

namespace {

struct ProbeRun {
  std::vector<std::string> lines;  // line numbers masked
  int status = -1;
};

ProbeRun split(const std::string& out, int status) {
  ProbeRun run;
  run.status = status;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) run.lines.push_back(host::mask_line(line));
  if (!out.empty() && out.back() != '\n') run.lines.push_back("<no final newline>");
  return run;
}

// The probe's command line for the shell, under the build's emulator if any.
std::string probe_command(const std::string& before, const std::string& after) {
  std::string command;
  for (const std::string& word : host::command_for(QUIRE_REPORT_PROBE))
    command += "'" + word + "' ";
  return command + before + " " + after;
}

ProbeRun run_to_pipe(const std::string& before, const std::string& after) {
  FILE* p = popen(probe_command(before, after).c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  return split(out, status);
}

ProbeRun run_to_file(const std::string& before, const std::string& after) {
  char path[] = "/tmp/quire-report-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  const int status = std::system((probe_command(before, after) + " > '" + path + "'").c_str());
  std::ifstream in(path, std::ios::binary);
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path);
  return split(out, status);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string name_line(const std::string& utf8) {
  return host::report_line("GetIDsOfNames", "QUIRE.cpp", utf8);
}

// What every report of the probe must print, in its order. The long name is
// 150 + 2 * 100 + 4 * 10 = 390 bytes of UTF-8, past any 256-byte buffer.
std::vector<std::string> reports(bool ascii_only) {
  std::vector<std::string> lines = {name_line("Missing")};
  if (ascii_only) {
    lines.push_back(name_line(std::string(300, 'x')));
  } else {
    lines.push_back(
        name_line("Gr\xC3\xB6\xC3\x9F"
                  "e \xE2\x82\xAC \xF0\x9F\x98\x80"));
    lines.push_back(name_line(std::string(150, 'x') + repeat("\xC3\xB6", 100) +
                              repeat("\xF0\x9F\x98\x80", 10)));
  }
  lines.push_back(host::report_line("CLSIDFromString"));
  lines.push_back(host::report_line("VarNot", VT_ERROR));
  lines.push_back(QUIRE_PORTING_PROFILE ? host::report_line("VarAbs", VT_ERROR)
                                        : host::report_line("VarNot", VT_EMPTY));
  lines.push_back(host::report_line("VarAdd", VT_BSTR, VT_ERROR));
  lines.push_back(host::report_line("VariantChangeType", VT_I8, VT_EMPTY));
  return lines;
}

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> kNarrowAfter = {"printf after", "puts after", "cout after"};
const std::vector<std::string> kWideAfter = {"wprintf after"};

TEST(Report, EveryFormOnEveryOrientationOfStdoutInOrderWithTheHostsOutput) {
  struct Case {
    const char* before;
    const char* after;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      // Nothing oriented the stream: the reports leave it so, and whatever the
      // host writes next, narrow or wide, follows them.
      {"untouched", "narrow",
       join(join(reports(false), {"orientation after the reports: none"}), kNarrowAfter)},
      {"untouched", "wide",
       join(join(reports(false), {"orientation after the reports: none"}), kWideAfter)},
      // The host printed bytes first: UTF-8 through the same stream.
      {"narrow", "narrow",
       join(join(join({"host before"}, reports(false)), {"orientation after the reports: narrow"}),
            kNarrowAfter)},
      // The host made it wide: wprintf, in the host's locale.
      {"wide", "wide",
       join(join(join({"host before"}, reports(true)), {"orientation after the reports: wide"}),
            kWideAfter)},
      {"wide-utf8", "wide",
       join(join(join({"host before"}, reports(false)), {"orientation after the reports: wide"}),
            kWideAfter)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " then " + c.after);
    const ProbeRun piped = run_to_pipe(c.before, c.after);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.lines, c.lines) << "stdout a pipe";
    const ProbeRun filed = run_to_file(c.before, c.after);
    EXPECT_EQ(filed.status, 0);
    EXPECT_EQ(filed.lines, c.lines) << "stdout a regular file";
  }
}

}  // namespace
