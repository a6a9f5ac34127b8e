// A class module that names a variable no loaded object defines: the loader
// must resolve data references at load time even in lazy mode, so it refuses
// the module.
#include "vevor.h"

extern "C" int quire_symbol_nobody_defines;

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(GUID const&,
                                                                            GUID const&,
                                                                            void** ppv) {
  *ppv = &quire_symbol_nobody_defines;
  return S_OK;
}
