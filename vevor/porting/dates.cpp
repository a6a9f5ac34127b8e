// Porting profile: date text in the home platform's default spellings, and
// the second question to a class module that refused CLSID_NULL.
#include "../porting.h"

namespace vevor_porting {

bool refused_date(const wchar_t*, unsigned int, unsigned int, double*, HRESULT*) { return false; }

void refused_class(GetClassObject, const GUID&, void**, HRESULT*) {}

}  // namespace vevor_porting
