// The not-implemented report on a stdout the host has left unoriented, made
// byte-oriented or made wide. Each case runs the probe as its own process,
// because orientation is fixed for the life of a stream.
#include <sys/wait.h>

#include <cstdio>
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

ProbeRun run_probe(const std::string& mode) {
  ProbeRun run;
  const std::string command = std::string("'") + QUIRE_REPORT_PROBE + "' " + mode;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return run;
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  run.status = pclose(p);
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) run.lines.push_back(host::mask_line(line));
  if (!out.empty() && out.back() != '\n') run.lines.push_back("<no final newline>");
  return run;
}

const std::string kName = host::report_line("GetIDsOfNames", "QUIRE.cpp", "Missing");
const std::string kPlain = host::report_line("CLSIDFromString");
const std::string kType = host::report_line("VarNot", VT_I8);
const std::string kPair = host::report_line("VarAdd", VT_BSTR, VT_I8);

TEST(Report, EachFormOnEachOrientationOfStdout) {
  struct Case {
    const char* mode;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      // Nothing oriented the stream: the first report makes it wide.
      {"untouched", {kName, kPlain, kType, kPair, "host after", "orientation wide"}},
      // The host printed bytes first: the lines follow its text in order, as
      // UTF-8, and the stream stays byte-oriented.
      {"narrow",
       {"host before", kName,
        host::report_line("GetIDsOfNames", "QUIRE.cpp",
                          "Gr\xC3\xB6\xC3\x9F"
                          "e"),
        kPlain, kType, kPair, "host after", "orientation narrow"}},
      {"wide", {"host before", kName, kPlain, kType, kPair, "host after", "orientation wide"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ProbeRun run = run_probe(c.mode);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.lines, c.lines);
  }
}

}  // namespace
