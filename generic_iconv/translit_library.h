/* The optional transliteration library at the engine's fixed path, loaded
 * once it passes the checks every loaded file passes (host/trust.h). */
#ifndef ICV_TRANSLIT_LIBRARY_H
#define ICV_TRANSLIT_LIBRARY_H

#ifdef __cplusplus
extern "C" {
#endif

/* The library's handle, or null when it is missing or refused (then
 * transliteration is simply unavailable). Loaded by the first call that
 * finds it acceptable and held for the life of the image; a call that
 * finds none looks again only when a second has passed since the last
 * look, so that opens cost no system call. */
void *icv_translit_library(void);

#ifdef __cplusplus
}
#endif

#endif
