// Registry directories a host does not control: class-id files and class
// modules that are broken, hostile or not files at all, and ProgIDs that try
// to leave the directory. Every case fails with its code, leaves no file open
// and opens nothing outside the registry directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "host.h"
#include "support/registry_dir.h"

namespace {

using host::brace;
using host::ScopedRegistry;
using host::TempDir;

const GUID kGuid = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
const std::string kGuidText = "{01234567-89AB-CDEF-0123-456789ABCDEF}";

GUID pattern() {
  GUID g;
  std::memset(&g, 0xEE, sizeof g);
  return g;
}

// Field by field: the record's 4-byte tail is no part of the id.
bool same(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

int open_fds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - 1;  // the directory stream's own descriptor
}

// A registry directory inside an outer directory that holds bait: files the
// runtime would open if a name reached outside. inotify on the outer directory
// sees every open of a file in it.
class Hostile : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(outer_.path().empty());
    ASSERT_TRUE(outer_.mkdir("reg"));
    reg_ = outer_.at("reg") + "/";
    env_.emplace(reg_);
    watch_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch_fd_, 0);
    ASSERT_GE(inotify_add_watch(watch_fd_, outer_.path().c_str(), IN_OPEN), 0);
    fds_ = open_fds();
  }
  void TearDown() override {
    EXPECT_EQ(open_fds(), fds_) << "a file was left open";
    EXPECT_EQ(outside_opens(), 0) << "a file outside the registry directory was opened";
    close(watch_fd_);
  }

  bool put(const std::string& name, const std::string& bytes) {
    return host::write_file(reg_ + name, bytes);
  }
  std::string in_reg(const std::string& name) const { return reg_ + name; }
  std::string outside(const std::string& name) const { return outer_.at(name); }

  int outside_opens() {
    char buf[4096];
    int n = 0;
    ssize_t got;
    while ((got = read(watch_fd_, buf, sizeof buf)) > 0) {
      for (char* p = buf; p < buf + got;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        // An open of the registry directory itself is reported on the outer watch.
        if (!(ev->mask & IN_ISDIR)) ++n;
        p += sizeof(inotify_event) + ev->len;
      }
    }
    return n;
  }

  static HRESULT lookup(const std::wstring& progid, GUID* g) {
    return CLSIDFromProgID(progid.c_str(), g);
  }

  TempDir outer_;
  std::string reg_;
  std::optional<ScopedRegistry> env_;
  int watch_fd_ = -1;
  int fds_ = 0;
};

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

TEST_F(Hostile, ClassIdFileContents) {
  const std::string huge_tail(16u << 20, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    HRESULT hr;
  } cases[] = {
      {"binary garbage",
       "\x7f"
       "ELF" +
           random_bytes(4096, 1),
       E_FAIL},
      {"garbage after the brace", "{" + random_bytes(4096, 2), E_FAIL},
      {"NUL bytes", std::string(64, '\0'), E_FAIL},
      {"valid id, then 16 MiB", kGuidText + huge_tail, S_OK},
      {"brace, then 16 MiB of blanks", "{" + std::string(16u << 20, ' '), E_FAIL},
      {"digits running far past their width", "{" + std::string(4096, 'F'), E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(put("HOSTILE.clsid", c.bytes));
    GUID g = pattern();
    EXPECT_EQ(lookup(L"Hostile", &g), c.hr);
    if (c.hr == S_OK) {
      EXPECT_TRUE(same(g, kGuid));
    }
  }
}

// Names that exist but are not regular files give CO_E_CLASSSTRING, like
// names that cannot be opened, and leave the GUID as it was.
TEST_F(Hostile, ClassIdFileThatIsNoFile) {
  ASSERT_TRUE(outer_.mkdir("reg/DIR.clsid"));
  ASSERT_EQ(symlink("/nonexistent/quire/x.clsid", in_reg("DANGLING.clsid").c_str()), 0);
  ASSERT_EQ(symlink(in_reg("LOOP2.clsid").c_str(), in_reg("LOOP1.clsid").c_str()), 0);
  ASSERT_EQ(symlink(in_reg("LOOP1.clsid").c_str(), in_reg("LOOP2.clsid").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", in_reg("DEVICE.clsid").c_str()), 0);
  for (const wchar_t* name : {L"Dir", L"Dangling", L"Loop1", L"Device"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
    GUID g = pattern();
    EXPECT_EQ(lookup(name, &g), CO_E_CLASSSTRING);
    EXPECT_TRUE(same(g, pattern()));
  }
}

// Without a writer, opening a FIFO for reading blocks. If the lookup hangs the
// test opens the writing end itself, so the call returns and the test fails
// instead of hanging.
TEST_F(Hostile, ClassIdFileThatIsFifoDoesNotHang) {
  const std::string fifo = in_reg("FIFO.clsid");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  GUID g = pattern();
  auto call = std::async(std::launch::async, [&] { return lookup(L"Fifo", &g); });
  if (call.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    int w = open(fifo.c_str(), O_WRONLY);
    if (w >= 0) close(w);
    call.wait();
    FAIL() << "CLSIDFromProgID blocked on a FIFO";
  }
  EXPECT_EQ(call.get(), CO_E_CLASSSTRING);
  EXPECT_TRUE(same(g, pattern()));
}

// Every ProgID that would reach outside the directory, or a file the caller
// did not name, finds bait there that would give S_OK if it were opened.
TEST_F(Hostile, ProgIdsThatLeaveTheDirectory) {
  ASSERT_TRUE(host::write_file(outside("BAIT.clsid"), kGuidText));
  ASSERT_TRUE(outer_.mkdir("SUB"));
  ASSERT_TRUE(host::write_file(outside("SUB/BAIT.clsid"), kGuidText));
  ASSERT_GE(inotify_add_watch(watch_fd_, outside("SUB").c_str(), IN_OPEN), 0);
  // A ProgID of 300 bytes and one whose path passes 255 bytes: the cut path
  // would be the name's first bytes, which the bait carries.
  const std::string long300(300, 'A');
  const size_t room = 255 - reg_.size();
  ASSERT_TRUE(put(long300.substr(0, room), kGuidText));
  const std::string long_path(room - 3, 'B');  // fits 256 as a name, not as a path
  ASSERT_TRUE(put((long_path + ".clsid").substr(0, room), kGuidText));
  outside_opens();  // the test's own writes
  const std::wstring names[] = {L"../bait",
                                L"../BAIT",
                                L"..//bait",
                                L"../sub/bait",
                                L"sub/../../bait",
                                L"/etc/passwd",
                                L"../../../../../../../etc/passwd",
                                std::wstring(300, L'a'),
                                std::wstring(long_path.begin(), long_path.end())};
  for (const std::wstring& name : names) {
    SCOPED_TRACE(testing::PrintToString(name.substr(0, 40)));
    GUID g = pattern();
    EXPECT_EQ(lookup(name, &g), CO_E_CLASSSTRING);
    EXPECT_TRUE(same(g, pattern()));
  }
  // ".." without a slash names a file inside the directory.
  ASSERT_TRUE(put("...clsid", kGuidText));
  GUID g = pattern();
  EXPECT_EQ(lookup(L"..", &g), S_OK);
  EXPECT_TRUE(same(g, kGuid));
}

TEST_F(Hostile, NonAsciiProgIds) {
  // ASCII letters are upper-cased, the bytes of other characters stay.
  ASSERT_TRUE(
      put("\xC3\xBC"
          "BER.K\xC3\xA4SE.clsid",
          kGuidText));
  GUID g = pattern();
  EXPECT_EQ(lookup(L"\u00fcber.k\u00e4se", &g), S_OK);
  EXPECT_TRUE(same(g, kGuid));
  // Values outside Unicode, negative ones, surrogates and control characters
  // become bytes of some file name that does not exist.
  const std::wstring odd[] = {
      std::wstring(1, static_cast<wchar_t>(-1)),
      std::wstring(1, static_cast<wchar_t>(0x7FFFFFFF)),
      std::wstring(1, static_cast<wchar_t>(0xD800)) + L"x",
      std::wstring(1, static_cast<wchar_t>(0x110000)),
      L"\n\t\x7f\x1b[2J",
      std::wstring(90, static_cast<wchar_t>(0x1F600)),  // 360 bytes as UTF-8
  };
  for (const std::wstring& name : odd) {
    GUID h = pattern();
    EXPECT_EQ(lookup(name, &h), CO_E_CLASSSTRING);
    EXPECT_TRUE(same(h, pattern()));
  }
}

// Class modules that the loader cannot load, or that are no files, give
// E_FAIL and leave the out-pointer alone; a FIFO must not block the loader.
TEST_F(Hostile, ClassModules) {
  struct Case {
    GUID clsid;
    const char* what;
  };
  auto guid = [](unsigned long d1) {
    GUID g = kGuid;
    g.Data1 = d1;
    return g;
  };
  const Case cases[] = {
      {guid(1), "empty file"},   {guid(2), "garbage"},
      {guid(3), "text"},         {guid(4), "directory"},
      {guid(5), "FIFO"},         {guid(6), "dangling link"},
      {guid(7), "looping link"}, {guid(8), "unresolved symbol"},
  };
  ASSERT_TRUE(put(brace(cases[0].clsid) + ".so", ""));
  ASSERT_TRUE(put(brace(cases[1].clsid) + ".so", random_bytes(8192, 3)));
  ASSERT_TRUE(put(brace(cases[2].clsid) + ".so", "DllGetClassObject\n"));
  ASSERT_TRUE(outer_.mkdir("reg/" + brace(cases[3].clsid) + ".so"));
  ASSERT_EQ(mkfifo(in_reg(brace(cases[4].clsid) + ".so").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/nonexistent/quire.so", in_reg(brace(cases[5].clsid) + ".so").c_str()), 0);
  const std::string loop = in_reg(brace(cases[6].clsid) + ".so");
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  ASSERT_EQ(symlink(QUIRE_FIXTURE_UNRESOLVED, in_reg(brace(cases[7].clsid) + ".so").c_str()), 0);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* out = &out;
    auto call = std::async(std::launch::async, [&] {
      return CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &out);
    });
    if (call.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      int w = open(in_reg(brace(c.clsid) + ".so").c_str(), O_WRONLY);
      if (w >= 0) close(w);
      call.wait();
      ADD_FAILURE() << "CoCreateInstance blocked";
      continue;
    }
    EXPECT_EQ(call.get(), E_FAIL);
    EXPECT_EQ(out, &out);
  }
}

}  // namespace
