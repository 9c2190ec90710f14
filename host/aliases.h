// The names people type for the code sets the modules convert, each
// resolved to the one name the module files carry ("FROM%TO.so"), as the
// list of code sets gives them. Names compare without regard to case:
// "utf8", "EUC_KR" and "ks_c_5601-1987" find UTF-8, EUC-KR and CP949.
#ifndef ICV_HOST_ALIASES_H
#define ICV_HOST_ALIASES_H

#include <strings.h>

#include <cstddef>

namespace icv_host {

struct code_set_names {
    const char *canonical;
    const char *aliases[8]; // ends at the first null
};

// One entry per code set of the list (encodings/codesets.def).
constexpr code_set_names CODE_SETS[] = {
#define ICV_CODE_SET(name, unit, source, shape, ...) {name, {__VA_ARGS__}},
#include <icv/codesets.def>
#undef ICV_CODE_SET
};

// The code set a name stands for, or null for a name not in the table.
inline const code_set_names *code_set_of(const char *name) {
    for (const code_set_names &c : CODE_SETS) {
        if (strcasecmp(name, c.canonical) == 0)
            return &c;
        for (const char *a : c.aliases)
            if (a != nullptr && strcasecmp(name, a) == 0)
                return &c;
    }
    return nullptr;
}

} // namespace icv_host

#endif
