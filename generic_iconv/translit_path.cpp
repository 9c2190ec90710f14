// The transliteration library path of the engine this unit is linked with.
#include "translit_path.h"

#ifndef ICV_TRANSLIT_PATH
#error "ICV_TRANSLIT_PATH must be defined by the build"
#endif

extern "C" const char icv_translit_path[] = ICV_TRANSLIT_PATH;
