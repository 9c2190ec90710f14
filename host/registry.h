/* Views into the host library's module registry, for its own tests only:
 * they are not exported from libicv.so. */
#ifndef ICV_HOST_REGISTRY_H
#define ICV_HOST_REGISTRY_H

#include <icv/icv.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The loaded module behind an open handle, as an opaque identity. */
const void *icv_registry_module_of(icv_t cd);

/* How many open handles use that module. */
unsigned icv_registry_refs(const void *module);

/* How many module files are loaded. */
size_t icv_registry_size(void);

/* How many handles are open. */
size_t icv_registry_live_handles(void);

#ifdef __cplusplus
}
#endif

#endif
