// Porting profile: comparison, arithmetic, logic and rounding over the
// operand types the exact runtime has no rule for.
#include "../porting.h"

namespace vevor_porting {

bool flagged_compare(VARIANT*, VARIANT*, unsigned int, unsigned int, HRESULT*) { return false; }

bool missing_compare(VARIANT*, VARIANT*, HRESULT*) { return false; }

bool missing_binary(Binary, VARIANT*, VARIANT*, VARIANT*, HRESULT*) { return false; }

bool missing_unary(Unary, VARIANT*, int, VARIANT*, HRESULT*) { return false; }

}  // namespace vevor_porting
