// The names people type for the code sets the modules convert, each
// resolved to the one name the module files carry ("FROM%TO.so"). Names
// compare without regard to case: "utf8", "EUC_KR" and "ks_c_5601-1987"
// find UTF-8, EUC-KR and CP949.
#ifndef ICV_HOST_ALIASES_H
#define ICV_HOST_ALIASES_H

#include <strings.h>

#include <cstddef>

namespace icv_host {

struct code_set_names {
    const char *canonical;
    const char *aliases[6]; // ends at the first null
};

// One line per code set; the canonical name first.
constexpr code_set_names CODE_SETS[] = {
    {"UTF-8", {"UTF8"}},
    {"UTF-16", {"UTF16"}},
    {"UTF-16LE", {"UTF16LE"}},
    {"UTF-16BE", {"UTF16BE"}},
    {"UCS-2LE", {"UCS2LE"}},
    {"UCS-2BE", {"UCS2BE"}},
    {"EUC-KR", {"EUCKR", "EUC_KR", "CSEUCKR"}},
    {"CP949", {"UHC", "MSCP949", "WINDOWS-949", "KS_C_5601-1987"}},
    {"ISO-2022-KR", {"ISO2022KR", "ISO_2022_KR", "CSISO2022KR"}},
    {"JOHAB", {}},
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
