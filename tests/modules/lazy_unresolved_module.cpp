// A class module that calls a function no loaded object defines. Loaded lazily,
// as the runtime loads, it loads; its host dies at the first call of
// DllGetClassObject. Only an eager load finds out beforehand. Built with
// FIXTURE_MANGLED the function has C++ linkage, so the loader names it mangled.
#include "vevor.h"

#ifdef FIXTURE_MANGLED
namespace quire_fixture {
HRESULT nobody_defines(void** ppv);
}
using quire_fixture::nobody_defines;
#else
extern "C" HRESULT quire_function_nobody_defines(void** ppv);
#define nobody_defines quire_function_nobody_defines
#endif

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(GUID const&,
                                                                            GUID const&,
                                                                            void** ppv) {
  return nobody_defines(ppv);
}
