// CLSIDFromProgID with the input as the content of a class-id file in a
// temporary registry directory, and the input as a ProgID: the result agrees
// with a plain parse of the same text, a failure to find the file leaves the
// GUID alone, no descriptor is left open and nothing hangs.
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <string>

#include "common.h"

namespace {

std::string g_dir;

void remove_dir() {
  nftw(
      g_dir.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 8,
      FTW_DEPTH | FTW_PHYS);
}

// The lowest free descriptor: it grows when a call leaves one open.
int lowest_free_fd() {
  int fd = dup(0);
  close(fd);
  return fd;
}

GUID pattern() {
  GUID g;
  std::memset(&g, 0xEE, sizeof g);
  return g;
}

bool same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  char tmpl[] = "/tmp/quire-fuzz-reg-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  g_dir = tmpl;
  atexit(remove_dir);
  setenv("REGISTRY", (g_dir + "/").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd0 = lowest_free_fd();
  const std::string path = g_dir + "/FUZZ.THING.clsid";
  FILE* f = fopen(path.c_str(), "wb");
  FUZZ_CHECK(f);
  FUZZ_CHECK(fwrite(data, 1, size, f) == size);
  fclose(f);

  GUID g = pattern();
  HRESULT hr = CLSIDFromProgID(L"Fuzz.Thing", &g);
  FUZZ_CHECK(hr == S_OK || hr == E_FAIL);
  // Text without 0 bytes reads the same from a string as from the file.
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') == std::string::npos) {
    GUID r = pattern();
    int got = sscanf(text.c_str(), "{%8lx-%4hx-%4hx-%2hhx%2hhx-%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx}",
                     &r.Data1, &r.Data2, &r.Data3, &r.Data4[0], &r.Data4[1], &r.Data4[2],
                     &r.Data4[3], &r.Data4[4], &r.Data4[5], &r.Data4[6], &r.Data4[7]);
    FUZZ_CHECK((hr == S_OK) == (got == 11));
    FUZZ_CHECK(same(g, r));
  }

  // The input as a ProgID: whatever it names, the lookup stays in the
  // directory; a name with '/' or one too long for its buffer finds nothing.
  fuzz::Reader in(data, size);
  std::wstring name = in.text(300).c_str();
  GUID h = pattern();
  hr = CLSIDFromProgID(name.c_str(), &h);
  FUZZ_CHECK(hr == S_OK || hr == E_FAIL || hr == CO_E_CLASSSTRING);
  if (hr == CO_E_CLASSSTRING) FUZZ_CHECK(same(h, pattern()));
  if (name.find(L'/') != std::wstring::npos || wchar_utf8(nullptr, 0, name.c_str()) > 256)
    FUZZ_CHECK(hr == CO_E_CLASSSTRING);
  FUZZ_CHECK(lowest_free_fd() == fd0);
  return 0;
}
