// Code-set names: which names are accepted (a name becomes part of a file
// path), and the canonical name that module files carry for a name or
// alias the library knows.
#include "host.h"

#include "aliases.h"

#include <cerrno>

namespace icv_host {

namespace {

bool name_char_ok(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '.' || c == ':' || c == '+';
}

} // namespace

// No separators, no "..", no hidden files, no '%' (which splits the pair in
// a module's file name).
bool valid_name(const char *s, size_t len) {
    if (len == 0 || len > ICV_CODESET_NAME_MAX || s[0] == '.') return false;
    for (size_t i = 0; i < len; ++i)
        if (!name_char_ok(s[i])) return false;
    return true;
}

bool valid_name(const char *s) {
    if (s == nullptr) return false;
    size_t len = strnlen(s, ICV_CODESET_NAME_MAX + 1);
    return valid_name(s, len);
}

bool check_names(const char *tocode, const char *fromcode) {
    const char *names[] = {fromcode, tocode};
    for (const char *name : names) {
        if (valid_name(name)) continue;
        if (name == nullptr) {
            set_last_error("no code-set name given (NULL)");
        } else {
            // The message stays one line of plain text whatever the name.
            char shown[ICV_CODESET_NAME_MAX + 1];
            size_t len = strnlen(name, ICV_CODESET_NAME_MAX);
            for (size_t i = 0; i < len; ++i) {
                auto c = static_cast<unsigned char>(name[i]);
                shown[i] = c < 0x20 || c >= 0x7F ? '?' : name[i];
            }
            shown[len] = '\0';
            set_last_error("invalid code-set name '%s%s': a name has 1 to %d letters, "
                           "digits or '-_.:+' and does not start with '.'",
                           shown, name[len] != '\0' ? "..." : "", ICV_CODESET_NAME_MAX);
        }
        errno = EINVAL;
        return false;
    }
    return true;
}

bool upper_name(const char *s, char (&out)[ICV_CODESET_NAME_MAX + 1]) {
    bool changed = false;
    size_t i = 0;
    for (; s[i] != '\0'; ++i) {
        char c = s[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
            changed = true;
        }
        out[i] = c;
    }
    out[i] = '\0';
    return changed;
}

const char *file_name_of(const char *name) {
    const icv_host::code_set_names *c = icv_host::code_set_of(name);
    return c != nullptr ? c->canonical : name;
}

bool parse_module_name(const char *name, const char *&from, size_t &from_len,
                       const char *&to, size_t &to_len) {
    size_t len = std::strlen(name);
    if (len < 3 || std::strcmp(name + len - 3, ".so") != 0) return false;
    const char *pct = static_cast<const char *>(std::memchr(name, '%', len));
    if (pct == nullptr) return false;
    from = name;
    from_len = static_cast<size_t>(pct - name);
    to = pct + 1;
    to_len = len - 3 - from_len - 1;
    return valid_name(from, from_len) && valid_name(to, to_len);
}

} // namespace icv_host
