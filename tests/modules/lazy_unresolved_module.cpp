// A class module that calls a function no loaded object defines. Loaded lazily,
// as the runtime loads, it loads; its host dies at the first call of
// DllGetClassObject. Only an eager load finds out beforehand.
#include "vevor.h"

extern "C" HRESULT quire_function_nobody_defines(void** ppv);

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(GUID const&,
                                                                            GUID const&,
                                                                            void** ppv) {
  return quire_function_nobody_defines(ppv);
}
