// The not-implemented report, shared by the runtime and the component inside
// the module. Not installed and not exported: hosts see only the line it
// writes.
#pragma once

#include "vevor.h"

namespace vevor_detail {
// One not-implemented line on stdout. Pass name for the name form, or vt1 >= 0
// for the type form and vt1, vt2 >= 0 for the type-pair form.
__attribute__((visibility("hidden"))) void report(const char* op, const char* file, int line,
                                                  const wchar_t* name, int vt1, int vt2);
}  // namespace vevor_detail
