// The module instance EUC-KR to UCS-2LE.
#include "EUC-KR.h"
#include "UCS-2.h"
#include "module_pair.h"

ICV_MODULE_PAIR(euckr_unit, ucs2le_unit)
