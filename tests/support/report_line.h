// The report line a test expects, as host::mask_line leaves it: the line
// number is "N" and the newline is not part of it. One builder per form: the
// plain line, the operand type, the operand type pair, and a quoted name.
#pragma once

#include <string>

namespace host {

inline std::string report_line(const char* op, const char* file = "vevor.cpp") {
  return "###" + std::string(op) + ": Implement here '" + file + "' line N.";
}
inline std::string report_line(const char* op, int vt) {
  return report_line(op) + " (vt:" + std::to_string(vt) + ")";
}
inline std::string report_line(const char* op, int vt1, int vt2) {
  return report_line(op) + " (vt:" + std::to_string(vt1) + "->" + std::to_string(vt2) + ")";
}
// name as UTF-8, the form stdout carries.
inline std::string report_line(const char* op, const char* file, const std::string& name) {
  return report_line(op, file) + " (" + name + ")";
}

}  // namespace host
