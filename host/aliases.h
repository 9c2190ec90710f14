// The names people type for the code sets the modules convert, each
// resolved to the one name the module files carry ("FROM%TO.so"), as the
// list of code sets gives them. Names compare without regard to case:
// "utf8", "EUC_KR" and "ks_c_5601-1987" find UTF-8, EUC-KR and CP949.
#ifndef ICV_HOST_ALIASES_H
#define ICV_HOST_ALIASES_H

#include <cstddef>

namespace icv_host {

// Names compare in ASCII, whatever the program's locale: the C library's
// strcasecmp follows LC_CTYPE, and in a Turkish locale of ISO-8859-9 the
// lower case of 'I' is not 'i', so that "windows-949" was unknown there.
constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool same_name(const char *a, const char *b) {
    for (; *a != '\0' && ascii_lower(*a) == ascii_lower(*b); ++a, ++b) {
    }
    return ascii_lower(*a) == ascii_lower(*b);
}
static_assert(same_name("windows-949", "WINDOWS-949") && !same_name("UTF-8", "UTF-8X"));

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
        if (same_name(name, c.canonical))
            return &c;
        for (const char *a : c.aliases)
            if (a != nullptr && same_name(name, a))
                return &c;
    }
    return nullptr;
}

} // namespace icv_host

#endif
