// Porting profile: conversions (VariantChangeType) the exact runtime has no
// rule for, text it refuses, and the flags it does not read.
#include "../porting.h"

namespace vevor_porting {

bool flagged_change_type(VARIANT*, const VARIANT*, unsigned short, unsigned short, HRESULT*) {
  return false;
}

bool missing_change_type(VARIANT*, const VARIANT*, unsigned short, unsigned short, HRESULT,
                         HRESULT*) {
  return false;
}

}  // namespace vevor_porting
