/* Where the engine looks for the optional transliteration library. Defined
 * by translit_path.cpp, compiled into the units' library (and into each test
 * program that links the engine itself) with its own path. */
#ifndef ICV_TRANSLIT_PATH_H
#define ICV_TRANSLIT_PATH_H

#ifdef __cplusplus
extern "C" {
#endif

extern const char icv_translit_path[];

#ifdef __cplusplus
}
#endif

#endif
