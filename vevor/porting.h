// The porting profile (-DQUIRE_PORTING=ON): the home platform's documented
// answer where the exact runtime reports a missing case, refuses a text, or
// meets a flag it does not read. Private to the module; vevor.cpp reaches it
// through VEVOR_PORTING at those places only, and in the exact profile the
// macro is empty and nothing here is compiled.
//
// Each entry returns true when it answered, with *hr the call's result (and
// the destination written when *hr succeeds); false leaves the exact
// runtime to report and fail as before. An entry never writes a report.
#pragma once

#include "vevor.h"

#ifndef QUIRE_PORTING
#define QUIRE_PORTING 0
#endif
static_assert(QUIRE_PORTING == QUIRE_PORTING_PROFILE,
              "the module's profile is the one its installed header names");

#if QUIRE_PORTING
#define VEVOR_PORTING(entry, ...)                                            \
  do {                                                                       \
    HRESULT porting_hr_;                                                     \
    if (vevor_porting::entry(__VA_ARGS__, &porting_hr_)) return porting_hr_; \
  } while (0)
// An entry that changes the caller's state and lets it go on.
#define VEVOR_PORTING_AGAIN(entry, ...) vevor_porting::entry(__VA_ARGS__)
#else
#define VEVOR_PORTING(entry, ...) ((void)0)
#define VEVOR_PORTING_AGAIN(entry, ...) ((void)0)
#endif

namespace vevor_porting {

enum class Binary { Add, Sub, Mul, Div, Mod, Pow, Cat, And, Or, Xor };
enum class Unary { Not, Round, Int, Fix, Abs };

// VariantChangeType, with dst and src as the caller passed them (src not yet
// unwrapped). flagged: at entry, when flags is not 0 and the source is not
// already of type vt. missing: after the exact rules, exact being what they
// gave (S_FALSE for a pair without a rule, E_INVALIDARG for text that does
// not parse). On success dst is written as the exact rules write it: not
// released first, unless it is the source (or the VARIANT the source refers
// to), whose old value is then released once the new one exists.
__attribute__((visibility("hidden"))) bool flagged_change_type(VARIANT* dst, const VARIANT* src,
                                                               unsigned short flags,
                                                               unsigned short vt, HRESULT* hr);
__attribute__((visibility("hidden"))) bool missing_change_type(VARIANT* dst, const VARIANT* src,
                                                               unsigned short flags,
                                                               unsigned short vt, HRESULT exact,
                                                               HRESULT* hr);

// VarCmp: flagged when flags is not 0 (NORM_IGNORECASE), missing at its
// report. left and right are the operands after BYREF unwrapping.
__attribute__((visibility("hidden"))) bool flagged_compare(VARIANT* left, VARIANT* right,
                                                           unsigned int lcid, unsigned int flags,
                                                           HRESULT* hr);
__attribute__((visibility("hidden"))) bool missing_compare(VARIANT* left, VARIANT* right,
                                                           HRESULT* hr);

// The operators, at their reports, with the operands after BYREF unwrapping
// (as the caller passed them, before any conversion of the exact rules).
__attribute__((visibility("hidden"))) bool missing_binary(Binary op, VARIANT* left, VARIANT* right,
                                                          VARIANT* result, HRESULT* hr);
__attribute__((visibility("hidden"))) bool missing_unary(Unary op, VARIANT* operand, int places,
                                                         VARIANT* result, HRESULT* hr);

// VarDateFromStr, where every exact form refused the text.
__attribute__((visibility("hidden"))) bool refused_date(const wchar_t* text, unsigned int lcid,
                                                        unsigned int flags, double* date,
                                                        HRESULT* hr);

// CoCreateInstance, after DllGetClassObject(CLSID_NULL, IID_IClassFactory)
// gave *got: a module that refused with CLASS_E_CLASSNOTAVAILABLE is asked
// once more with the class's own id, and *got and *factory become its answer.
typedef HRESULT (*GetClassObject)(GUID const&, GUID const&, void**);
__attribute__((visibility("hidden"))) void refused_class(GetClassObject get, const GUID& clsid,
                                                         void** factory, HRESULT* got);

}  // namespace vevor_porting
