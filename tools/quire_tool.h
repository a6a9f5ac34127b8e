// What the parts of the quire tool share: messages, text and CLSID helpers,
// the registry paths as the runtime forms them, and the checks that explain
// an activation failure.
#pragma once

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
std::string absolute(const std::string& path);

// The first wrong thing on the road from REGISTRY to the class module, as one
// line that says what to do, or "" when every check passes.
enum class Road { kClassId, kModule, kActivate };
std::string check_registry();
std::string check_registry_slash();  // the one REGISTRY mistake that still works, oddly
std::string check_road(const std::string& progid, Road upto);
// From a class module link ({CLSID}.so under REGISTRY) on; `again` is the fix
// for a missing or broken link.
std::string check_module_road(const std::string& link, const std::string& again, bool activate);
std::string check_display_name(const std::string& display);
// Why a file is no loadable class module ("" when it is one); a module whose
// functions the loader cannot all resolve sets *warning instead.
std::string check_module_file(const std::string& path, std::string* warning);

// call's MEMBER[(ARG, ...)][.MEMBER...]: one step per member, its arguments
// as VARIANTs in the order written. False, with a message, on a parse error.
struct Step {
  std::string name;
  std::vector<_variant_t> args;
};
bool parse_steps(const std::string& text, std::vector<Step>* steps);

int cmd_trace(const std::vector<std::string>& args);

}  // namespace quire_tool
