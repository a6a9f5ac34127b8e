// What the parts of the quire tool share: messages, text and CLSID helpers,
// the registry paths as the runtime forms them, and the checks that explain
// an activation failure.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vevor.h"

namespace quire_tool {

enum Exit { kOk = 0, kFailed = 1, kUsage = 2 };

// "quire: " and the text on stderr, after whatever stdout holds.
void error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

std::wstring widen(const std::string& s, bool* ok);
std::string narrow(const wchar_t* s, size_t len);
std::string upper(const std::string& s);  // a to z in capitals, as class-id file names
std::string brace_form(const GUID& g);

// "0x80004005 (E_FAIL)", or the bare number when the code has no name.
std::string hresult_text(HRESULT hr);
// "VT_BSTR", "VT_ARRAY|VT_VARIANT", or "vt 99" for a type without a name.
std::string vt_name(VARTYPE vt);

// The raw prefix, as the runtime reads it; an unset REGISTRY gives "".
bool registry_set();
std::string registry();
std::string class_id_path(const std::string& progid);
std::string module_path(const GUID& clsid);
std::string exe_dir();  // the folder of the running tool, "" when unknown
std::string absolute(const std::string& path);
// The folder the registry's files land in, and what the prefix puts before
// each name there ("" when REGISTRY ends in '/').
void split_prefix(std::string* dir, std::string* lead);
// ProgIDs named by the class-id files in that folder, in file-name order.
std::vector<std::string> registered_progids();

// The first wrong thing on the road from REGISTRY to the class module, as one
// line that says what to do, or "" when every check passes.
enum class Road { kClassId, kModule, kActivate };
std::string check_registry();
std::string check_registry_tilde();  // a literal '~' that no shell expanded
std::string check_registry_slash();  // the one REGISTRY mistake that still works, oddly
std::string check_road(const std::string& progid, Road upto);
// From a class module link ({CLSID}.so under REGISTRY) on; `again` is the fix
// for a missing or broken link.
std::string check_module_road(const std::string& link, const std::string& again, bool activate);
std::string check_display_name(const std::string& display);
// Why a file is no loadable class module ("" when it is one); a module whose
// functions the loader cannot all resolve sets *warning instead.
std::string check_module_file(const std::string& path, std::string* warning);

// The loader's "undefined symbol: _ZN1a1bEv" as "undefined symbol: a::b()
// (_ZN1a1bEv)"; any other text as it is.
std::string demangled(const std::string& message);

// How a command run in a child ended: its exit code, or how it died (a
// signal, an exit code the tool never uses, the loader's unresolved-function
// line) and the last stage it named.
struct ChildEnd {
  int rc = 0;
  std::string died;    // "" when the command ended by itself with 0, 1 or 2
  std::string loader;  // the loader's message when it ended the child
  std::string stage;   // "calling open"; "" before the first stage()
};
// Runs body in a child process whose stdout is the tool's and whose stderr is
// passed through, so that a class module dying there leaves the tool to say so.
// Without a pipe or a child to be had, body runs in the tool itself.
ChildEnd run_in_child(const std::function<int()>& body);
void stage(const std::string& what);  // in the child: what it does now
// The message for a child that died on the way to or through DISPLAYNAME's
// object: the module, what happened, while doing what, and the fix.
std::string explain_end(const std::string& display, const ChildEnd& end);

// call's MEMBER[(ARG, ...)][.MEMBER...]: one step per member, its arguments
// as VARIANTs in the order written. False, with a message, on a parse error.
struct Step {
  std::string name;
  std::vector<_variant_t> args;
};
bool parse_steps(const std::string& text, std::vector<Step>* steps);

int cmd_trace(const std::vector<std::string>& args);

}  // namespace quire_tool
