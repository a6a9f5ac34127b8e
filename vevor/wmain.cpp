// Quire::wmain: the main of a program that defines wmain, as code from the
// home platform does. It hands wmain its arguments as wide text, read from
// the bytes the program was given as UTF-8.
//
// Bad input: an argument that is not UTF-8 is named on stderr and wmain is
// not called (exit 1); so is a lack of memory. Carriage returns inside an
// argument are dropped, as by every UTF-8 conversion of the runtime.
#include <cstdio>
#include <cstdlib>

#include "vevor.h"

int wmain(int argc, wchar_t** argv);

namespace {

void free_all(wchar_t** wide, int count) {
  for (int i = 0; i < count; ++i) free(wide[i]);
  free(wide);
}

}  // namespace

int main(int argc, char** argv) {
  wchar_t** wide = static_cast<wchar_t**>(calloc(static_cast<size_t>(argc) + 1, sizeof(wchar_t*)));
  if (!wide) {
    fprintf(stderr, "quire: wmain: no memory for the arguments\n");
    return 1;
  }
  for (int i = 0; i < argc; ++i) {
    unsigned long size = utf8_wchar(nullptr, 0, argv[i]);
    if (size == 0) {
      fprintf(stderr, "quire: wmain: argument %d is not UTF-8, so it has no wide form\n", i);
      free_all(wide, i);
      return 1;
    }
    wide[i] = static_cast<wchar_t*>(malloc(sizeof(wchar_t) * size));
    if (!wide[i]) {
      fprintf(stderr, "quire: wmain: no memory for argument %d\n", i);
      free_all(wide, i);
      return 1;
    }
    utf8_wchar(wide[i], size, argv[i]);
  }
  int status = wmain(argc, wide);
  free_all(wide, argc);
  return status;
}
