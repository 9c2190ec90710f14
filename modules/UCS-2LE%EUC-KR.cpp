// The module instance UCS-2LE to EUC-KR.
#include "EUC-KR.h"
#include "UCS-2.h"
#include "module_pair.h"

ICV_MODULE_PAIR(ucs2le_unit, euckr_unit)
