// Real registry directories for the activation and tool tests: a fresh
// directory under /tmp, files and links put in it, REGISTRY pointed at it for
// the life of the object, and everything removed afterwards.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "vevor.h"

namespace host {

inline std::string brace(const GUID& g) {
  char buf[40];
  snprintf(buf, sizeof buf, "{%08lX-%04hX-%04hX-%02hhX%02hhX-%02hhX%02hhX%02hhX%02hhX%02hhX%02hhX}",
           g.Data1 & 0xFFFFFFFFul, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
           g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

inline bool write_file(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

inline std::string read_file(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Sets REGISTRY (or unsets it, for nullopt) and puts back what was there.
class ScopedRegistry {
 public:
  explicit ScopedRegistry(const std::optional<std::string>& value) {
    const char* old = getenv("REGISTRY");
    if (old) old_ = std::string(old);
    if (value)
      setenv("REGISTRY", value->c_str(), 1);
    else
      unsetenv("REGISTRY");
  }
  ~ScopedRegistry() {
    if (old_)
      setenv("REGISTRY", old_->c_str(), 1);
    else
      unsetenv("REGISTRY");
  }
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;

 private:
  std::optional<std::string> old_;
};

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/quire-reg-XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
  }
  ~TempDir() {
    if (!path_.empty())
      nftw(
          path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16,
          FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The directory as a REGISTRY value: with its closing slash.
  std::string prefix() const { return path_ + "/"; }
  std::string at(const std::string& name) const { return path_ + "/" + name; }

  bool put(const std::string& name, const std::string& bytes) const {
    return write_file(at(name), bytes);
  }
  bool link(const std::string& name, const std::string& target) const {
    return symlink(target.c_str(), at(name).c_str()) == 0;
  }
  bool mkdir(const std::string& name) const { return ::mkdir(at(name).c_str(), 0777) == 0; }

 private:
  std::string path_;
};

// A registry directory that REGISTRY names while the object lives.
class Registry : public TempDir {
 public:
  Registry() : env_(prefix()) {}
  // The class module of clsid, a link to a real module file.
  bool add_module(const GUID& clsid, const std::string& module) const {
    return link(brace(clsid) + ".so", module);
  }
  // The class-id file of a ProgID already written in capitals.
  bool add_progid(const std::string& upper_name, const GUID& clsid) const {
    return put(upper_name + ".clsid", brace(clsid) + "\n");
  }

 private:
  ScopedRegistry env_;
};

}  // namespace host
