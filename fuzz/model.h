/* An independent model of the two conversions, call by call: for the bytes
 * and output room of one call it gives the bytes written, the input
 * consumed, the errno and the non-identical count that the call must have,
 * and it keeps what the conversion keeps between calls (the behaviour flags
 * and the characters of a hex sequence held back). It knows the mapping
 * only from Debian's EUC-KR charmap, read at start-up, and from the rules
 * as they are stated for this system, never from the project's tables or
 * descriptors, so that a fault shared by the tables and the engine shows:
 *
 *  - UCS-2LE is read two bytes a unit; U+FEFF is dropped wherever it stands;
 *    U+FFFE, U+FFFF and the surrogates are illegal, two bytes; an odd byte
 *    at the end is a cut-off character (EINVAL).
 *  - EUC-KR is ASCII and KS X 1001 pairs: a byte that never starts a
 *    character (80-A0, FF) is illegal alone, at once; a lead byte (A1-FE)
 *    before an ASCII byte is illegal alone; before 80-A0 or FF both bytes
 *    are; a lead byte at the end is cut off. A pair the mapping lacks is
 *    illegal, both bytes.
 *  - The mapping: the charmap's pairs less 0xA2E8 (added to the charmap in
 *    2002, after the 1998 repertoire), U+3400-U+3D2D (the old Hangul block)
 *    onto the 2,350 syllables in code order, U+B894 U+C330 U+C3BC U+C4D4
 *    U+CB2C onto C9FA-C9FE, and the user-defined area U+F700-U+F7BB onto
 *    rows C9 then FE (C9FA-C9FE read back as the five syllables).
 *  - Illegal input: ILLEGAL_DISCARD drops it, else REPLACE_INVALID writes
 *    "?", else ILLEGAL_REPLACE_HEX writes "IL--XX" per byte, else the call
 *    stops with EILSEQ at it. A character without an equivalent counts its
 *    bytes as non-identical and NON_ID_DISCARD drops it, else
 *    NON_ID_REPLACE_HEX writes "NI--XX" per byte, else TRANSLITERATE writes
 *    what the transliteration library gives (the library is its own oracle;
 *    any value without an equivalent means "?"), else "?".
 *  - Hex restore: with ILLEGAL_RESTORE_HEX ("IL--") or NON_ID_RESTORE_HEX
 *    ("NI--") six characters that spell the prefix and two hex digits are
 *    written as the byte they encode; characters that may still begin such
 *    a sequence when the input ends are held and consumed, and characters
 *    that turn out not to are written as themselves, one by one; a step run
 *    without either restore flag first writes everything held; a flush
 *    writes what is held.
 *  - EUC-KR: HANGUL FILLER and three jamo that spell a syllable, as the
 *    transliteration library writes the syllables KS X 1001 lacks (its own
 *    oracle again), read as that syllable. Such a sequence is pursued from
 *    a filler while what was read still begins a form; characters that may
 *    still begin one when the input ends are held and consumed, those
 *    before a character cut by the end are held and the call stops with
 *    EINVAL at it; a character that is not plain ends the pursuit, and the
 *    first character is then read alone. Held characters come before the
 *    input (hex restore waits for them) and a flush writes them.
 *  - A character is decided before the output room is looked at: one that
 *    writes nothing (a dropped mark, something discarded, a character held)
 *    is consumed even when the output is full; E2BIG only when a character
 *    with output does not fit, and then it is not consumed.
 *  - The non-identical count of a call covers the characters whose output
 *    that call wrote (or which it discarded); after a failed call the
 *    record holds it.
 */
#ifndef ICV_FUZZ_MODEL_H
#define ICV_FUZZ_MODEL_H

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <array>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <dlfcn.h>

#include <icv/encoding.h>
#include <icv/flags.h>
#include <icv/module.h>

#include "../tests/support/charmap.h"
#include "../tests/support/hex_text.h"
#include "translit_path.h"

namespace model {

enum class direction { ucs2le_to_euckr, euckr_to_ucs2le };

constexpr uint32_t RESTORE = ICV_ILLEGAL_RESTORE_HEX | ICV_NON_ID_RESTORE_HEX;
constexpr uint32_t NONE = 0xFFFFFFFFu; // a character that can match nothing

// The mapping in both directions, from the charmap and the rules above.
struct mapping {
    std::vector<uint16_t> to_euckr;   // by Unicode value; 0: none
    std::vector<uint32_t> to_unicode; // by EUC-KR pair; NONE: none
    std::string error;

    bool load() {
        std::vector<icv_test::charmap_entry> entries;
        if (!icv_test::read_two_byte_charmap(icv_test::EUCKR_CHARMAP, &entries, &error))
            return false;
        to_euckr.assign(0x10000, 0);
        to_unicode.assign(0x10000, NONE);
        std::vector<uint16_t> syllables; // rows B0-C8, in code order
        for (const auto &e : entries) {
            if (e.code == 0xA2E8)
                continue;
            if (e.unicode > 0xFFFF || to_euckr[e.unicode] != 0 ||
                to_unicode[e.code] != NONE) {
                error = "charmap entry used twice";
                return false;
            }
            to_euckr[e.unicode] = static_cast<uint16_t>(e.code);
            to_unicode[e.code] = e.unicode;
            if (e.code >= 0xB0A1 && e.code <= 0xC8FE)
                syllables.push_back(static_cast<uint16_t>(e.code));
        }
        std::sort(syllables.begin(), syllables.end());
        if (syllables.size() != 2350) {
            error = "charmap does not have 2,350 syllables";
            return false;
        }
        for (uint32_t k = 0; k < 2350; ++k)
            to_euckr[0x3400 + k] = syllables[k];
        const uint32_t five[5] = {0xB894, 0xC330, 0xC3BC, 0xC4D4, 0xCB2C};
        for (uint32_t k = 0; k < 5; ++k)
            to_unicode[0xC9FA + k] = five[k];
        for (uint32_t n = 0; n <= 0xF7BB - 0xF700; ++n) {
            uint32_t code = n < 94 ? 0xC9A1 + n : 0xFEA1 + (n - 94);
            to_euckr[0xF700 + n] = static_cast<uint16_t>(code);
            if (code < 0xC9FA || code > 0xC9FE)
                to_unicode[code] = 0xF700 + n;
        }
        for (uint32_t k = 0; k < 5; ++k)
            to_euckr[five[k]] = static_cast<uint16_t>(0xC9FA + k);
        return true;
    }
};

inline const mapping &the_mapping() {
    static const mapping m = [] {
        mapping x;
        if (!x.load()) {
            std::fprintf(stderr, "model: %s\n", x.error.c_str());
            // No charmap, no model: the replay tests take 77 as skipped.
            std::exit(77);
        }
        return x;
    }();
    return m;
}

// The transliteration library, asked directly.
inline icv_transliterate_fn the_library() {
    static icv_transliterate_fn fn = [] {
        void *h = dlopen(icv_translit_path, RTLD_LAZY);
        return h ? reinterpret_cast<icv_transliterate_fn>(dlsym(h, "transliterate"))
                 : nullptr;
    }();
    return fn;
}

// The 8-byte form of every syllable in EUC-KR codes, as the transliteration
// library spells it, and every shorter start of one.
struct eight_byte_forms {
    uint16_t filler = 0;
    std::map<std::vector<uint16_t>, uint32_t> syllable;
    std::set<std::vector<uint16_t>> starts;

    // Whether codes begin a form, or are one.
    bool begins(const std::vector<uint16_t> &codes) const {
        return starts.count(codes) != 0;
    }
};

inline const eight_byte_forms &the_forms() {
    static const eight_byte_forms f = [] {
        eight_byte_forms x;
        if (the_library() == nullptr) {
            std::fprintf(stderr, "model: no transliteration library to spell the "
                                 "8-byte forms\n");
            std::exit(77);
        }
        // The library spells the syllables KS X 1001 lacks; by Unicode's
        // arithmetic (syllable = (initial 21 + medial) 28 + final) their
        // spellings give the jamo of every initial, medial and final, and
        // so the form of every syllable, those KS X 1001 has included.
        std::array<uint16_t, 19> initial{};
        std::array<uint16_t, 21> medial{};
        std::array<uint16_t, 28> final{};
        for (uint32_t u = 0xAC00; u <= 0xD7A3; ++u) {
            uint32_t area[8];
            size_t len = 0;
            uint32_t in = u;
            if (the_library()(area, &len, &in, 4) == 0 || len != 16)
                continue;
            uint16_t c[4];
            for (size_t k = 0; k < 4; ++k)
                c[k] = area[k] <= 0xFFFF ? the_mapping().to_euckr[area[k]] : 0;
            uint32_t sy = u - 0xAC00;
            uint16_t *slot[3] = {&initial[sy / 588], &medial[sy % 588 / 28], &final[sy % 28]};
            for (size_t k = 0; k < 3; ++k) {
                if (*slot[k] != 0 && *slot[k] != c[k + 1]) {
                    std::fprintf(stderr, "model: the library spells a jamo two ways\n");
                    std::exit(1);
                }
                *slot[k] = c[k + 1];
            }
            if (x.filler == 0)
                x.filler = c[0];
        }
        for (uint32_t sy = 0; sy < 11172; ++sy) {
            std::vector<uint16_t> codes = {x.filler, initial[sy / 588],
                                           medial[sy % 588 / 28], final[sy % 28]};
            if (std::count(codes.begin(), codes.end(), 0) != 0) {
                std::fprintf(stderr, "model: a jamo the library never spells\n");
                std::exit(1);
            }
            x.syllable[codes] = 0xAC00 + sy;
            for (size_t k = 1; k <= 4; ++k)
                x.starts.insert(std::vector<uint16_t>(codes.begin(), codes.begin() + k));
        }
        return x;
    }();
    return f;
}

// One character as its reader sees it.
struct character {
    enum kind_t { plain, mark, illegal, cut_off } kind;
    size_t len;
    uint32_t value; // Unicode value (plain), or NONE
    uint32_t match; // what hex restore compares: the ASCII value, or NONE
};

inline bool is_lead(unsigned b) { return b >= 0xA1 && b <= 0xFE; }

inline character read_char(direction d, const unsigned char *b, size_t left) {
    if (d == direction::ucs2le_to_euckr) {
        if (left < 2)
            return {character::cut_off, 0, NONE, NONE};
        uint32_t u = b[0] | (uint32_t{b[1]} << 8);
        if (u == 0xFEFF)
            return {character::mark, 2, NONE, NONE};
        if (u >= 0xFFFE || (u >= 0xD800 && u <= 0xDFFF))
            return {character::illegal, 2, NONE, NONE};
        return {character::plain, 2, u, u < 0x80 ? u : NONE};
    }
    if (b[0] < 0x80)
        return {character::plain, 1, b[0], b[0]};
    if (!is_lead(b[0]))
        return {character::illegal, 1, NONE, NONE};
    if (left < 2)
        return {character::cut_off, 0, NONE, NONE};
    if (!is_lead(b[1]))
        return {character::illegal, b[1] < 0x80 ? size_t{1} : 2, NONE, NONE};
    uint32_t u = the_mapping().to_unicode[(uint32_t{b[0]} << 8) | b[1]];
    if (u == NONE)
        return {character::illegal, 2, NONE, NONE};
    return {character::plain, 2, u, NONE};
}

// Text of ASCII characters in the output encoding.
inline std::string ascii_out(direction d, const std::string &ascii) {
    if (d == direction::ucs2le_to_euckr)
        return ascii;
    std::string s;
    for (char c : ascii) {
        s += c;
        s += '\0';
    }
    return s;
}

// The EUC-KR bytes of a Unicode value, or false.
inline bool euckr_of(uint32_t u, std::string *out) {
    if (u < 0x80) {
        *out += static_cast<char>(u);
        return true;
    }
    if (u > 0xFFFF || the_mapping().to_euckr[u] == 0)
        return false;
    uint16_t code = the_mapping().to_euckr[u];
    *out += static_cast<char>(code >> 8);
    *out += static_cast<char>(code & 0xFF);
    return true;
}

inline std::string hex_text(const char *prefix, const unsigned char *b, size_t n) {
    return icv_test::hex_text(prefix, std::string_view(reinterpret_cast<const char *>(b), n));
}

// What one character comes to under the flags.
struct decision {
    bool stop = false; // EILSEQ at it
    std::string out;
    size_t count = 0;
};

inline decision decide(direction d, uint32_t flags, const character &c,
                       const unsigned char *b) {
    decision r;
    if (c.kind == character::mark)
        return r;
    if (c.kind == character::illegal) {
        if (flags & ICV_ILLEGAL_DISCARD)
            ;
        else if (flags & ICV_REPLACE_INVALID)
            r.out = ascii_out(d, "?");
        else if (flags & ICV_ILLEGAL_REPLACE_HEX)
            r.out = ascii_out(d, hex_text("IL--", b, c.len));
        else
            r.stop = true;
        return r;
    }
    if (d == direction::euckr_to_ucs2le) {
        r.out += static_cast<char>(c.value & 0xFF);
        r.out += static_cast<char>(c.value >> 8);
        return r;
    }
    if (euckr_of(c.value, &r.out))
        return r;
    r.out.clear();
    r.count = c.len;
    if (flags & ICV_NON_ID_DISCARD)
        return r;
    if (flags & ICV_NON_ID_REPLACE_HEX) {
        r.out = hex_text("NI--", b, c.len);
        return r;
    }
    if ((flags & ICV_TRANSLITERATE) && the_library() != nullptr) {
        uint32_t area[8];
        size_t len = static_cast<size_t>(-1);
        uint32_t u = c.value;
        if (the_library()(area, &len, &u, 4) != 0 && len % 4 == 0 &&
            len <= sizeof area) {
            std::string t;
            bool all = true;
            for (size_t k = 0; k < len / 4 && all; ++k)
                all = euckr_of(area[k], &t);
            if (all) {
                r.out = t;
                return r;
            }
        }
    }
    r.out = "?";
    return r;
}

inline int hex_digit(uint32_t v) {
    if (v >= '0' && v <= '9')
        return static_cast<int>(v - '0');
    if (v >= 'A' && v <= 'F')
        return static_cast<int>(v - 'A' + 10);
    if (v >= 'a' && v <= 'f')
        return static_cast<int>(v - 'a' + 10);
    return -1;
}

// What one call did, or must do.
struct call_result {
    std::string out;
    size_t consumed = 0;
    int err = 0;      // 0, E2BIG, EINVAL or EILSEQ
    size_t count = 0; // the returned count, or the record's after a failure
    size_t skip = 0;  // after EILSEQ: the length of the illegal character
};

// One conversion as a caller sees it across calls.
class stream {
  public:
    stream(direction d, uint32_t flags) : d_(d), flags_(flags) {}

    uint32_t flags() const { return flags_; }
    void set_flags(uint32_t f) { flags_ = f; }
    const std::vector<uint32_t> &held() const { return held_; }

    call_result call(const unsigned char *in, size_t n, size_t room) {
        call_result r;
        size_t pos = 0;
        auto fits = [&](size_t k) { return r.out.size() + k <= room; };
        auto stop = [&](int err) {
            r.err = err;
            r.consumed = pos;
            return r;
        };
        while (pos < n) {
            if (!held_.empty() && !(flags_ & RESTORE)) {
                std::string t = ascii_out(d_, held_text(held_.size()));
                if (!fits(t.size()))
                    return stop(E2BIG);
                r.out += t;
                held_.clear();
            }
            if ((flags_ & RESTORE) && composing_.empty()) {
                step s = restore_step(in, n, &pos, room, &r);
                if (s == step::next)
                    continue;
                if (s == step::ended)
                    return r; // err and consumed set
            }
            if (d_ == direction::euckr_to_ucs2le) {
                step s = compose_step(in, n, &pos, room, &r);
                if (s == step::next)
                    continue;
                if (s == step::ended)
                    return r;
            }
            character c = read_char(d_, in + pos, n - pos);
            if (c.kind == character::cut_off)
                return stop(EINVAL);
            decision v = decide(d_, flags_, c, in + pos);
            if (v.stop) {
                r.skip = c.len;
                return stop(EILSEQ);
            }
            if (!v.out.empty() && !fits(v.out.size()))
                return stop(E2BIG);
            r.out += v.out;
            r.count += v.count;
            pos += c.len;
        }
        r.consumed = pos;
        return r;
    }

    // A flush: what is held, all or nothing; the characters held for an
    // 8-byte form as what they are, since the text ends.
    call_result flush(size_t room) {
        call_result r;
        std::string t = ascii_out(d_, held_text(held_.size()));
        for (const held_char &h : composing_)
            t += ucs2(h.value);
        if (t.size() > room) {
            r.err = E2BIG;
            return r;
        }
        r.out = t;
        held_.clear();
        composing_.clear();
        return r;
    }

  private:
    enum class step { plain, next, ended };

    // A character read while an 8-byte form was pursued, held between calls.
    struct held_char {
        uint16_t code;
        uint32_t value;
    };

    static std::string ucs2(uint32_t v) {
        return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    }

    // The 8-byte form at the input position, with the characters held in
    // front of it: `plain` when the character there is read alone (the
    // caller reads it), `next` when a character was written (the syllable,
    // or a held character alone), `ended` when the call ends (characters
    // held at the end of the input, E2BIG, or EINVAL at a cut character).
    step compose_step(const unsigned char *in, size_t n, size_t *pos, size_t room,
                      call_result *r) {
        const eight_byte_forms &forms = the_forms();
        std::vector<held_char> seq = composing_;
        std::vector<uint16_t> codes;
        for (const held_char &h : seq)
            codes.push_back(h.code);
        size_t p = *pos;
        bool decided_alone = false;
        while (true) {
            if (codes.size() >= seq.size()) {
                if (p >= n) {
                    // Used up inside a form: all held, all consumed.
                    composing_ = seq;
                    *pos = n;
                    r->consumed = n;
                    return step::ended;
                }
                character c = read_char(d_, in + p, n - p);
                if (c.kind == character::cut_off) {
                    if (seq.empty())
                        return step::plain;
                    composing_ = seq;
                    *pos = p;
                    r->consumed = p;
                    r->err = EINVAL;
                    return step::ended;
                }
                if (c.kind != character::plain) {
                    decided_alone = true;
                    break;
                }
                uint16_t code = c.len == 1 ? in[p] : static_cast<uint16_t>(in[p] << 8 | in[p + 1]);
                seq.push_back({code, c.value});
                codes.push_back(code);
                p += c.len;
            }
            if (!forms.begins(codes)) {
                decided_alone = true;
                break;
            }
            if (codes.size() == 4)
                break; // a whole form
        }
        if (decided_alone || codes.size() < 4) {
            if (composing_.empty())
                return step::plain; // the first character, read alone
            std::string t = ucs2(composing_[0].value);
            if (r->out.size() + t.size() > room) {
                r->err = E2BIG;
                r->consumed = *pos;
                return step::ended;
            }
            r->out += t;
            composing_.erase(composing_.begin());
            return step::next;
        }
        std::string t = ucs2(forms.syllable.at(codes));
        if (r->out.size() + t.size() > room) {
            r->err = E2BIG;
            r->consumed = *pos;
            return step::ended;
        }
        r->out += t;
        composing_.clear();
        *pos = p;
        return step::next;
    }

    std::string held_text(size_t k) const {
        std::string s;
        for (size_t i = 0; i < k; ++i)
            s += static_cast<char>(held_[i]);
        return s;
    }

    // Whether entry i of a candidate sequence fits the prefix its first
    // entry chooses among the restore flags set.
    bool entry_ok(const std::vector<uint32_t> &seq, size_t i) const {
        const char *prefix = nullptr;
        if ((flags_ & ICV_NON_ID_RESTORE_HEX) && seq[0] == 'N')
            prefix = "NI--";
        if ((flags_ & ICV_ILLEGAL_RESTORE_HEX) && seq[0] == 'I')
            prefix = "IL--";
        if (prefix == nullptr)
            return false;
        if (i < 4)
            return seq[i] == static_cast<uint32_t>(prefix[i]);
        return hex_digit(seq[i]) >= 0;
    }

    step restore_step(const unsigned char *in, size_t n, size_t *pos, size_t room,
                      call_result *r) {
        for (;;) {
            std::vector<uint32_t> seq = held_;
            bool match = true;
            for (size_t i = 0; i < seq.size() && match; ++i)
                match = entry_ok(seq, i);
            size_t p = *pos;
            bool cut = false;
            while (match && seq.size() < 6 && p < n) {
                character c = read_char(d_, in + p, n - p);
                if (c.kind == character::cut_off) {
                    cut = !seq.empty();
                    match = false;
                    break;
                }
                if (c.kind == character::illegal) {
                    match = false;
                    break;
                }
                seq.push_back(c.match);
                if (!entry_ok(seq, seq.size() - 1)) {
                    match = false;
                    break;
                }
                p += c.len;
            }
            if (match && seq.size() == 6) {
                if (r->out.size() + 1 > room) {
                    r->err = E2BIG;
                    r->consumed = *pos;
                    return step::ended;
                }
                r->out += static_cast<char>(hex_digit(seq[4]) * 16 + hex_digit(seq[5]));
                held_.clear();
                *pos = p;
                return step::next;
            }
            if (match || cut) {
                held_ = seq;
                *pos = p;
                r->consumed = p;
                r->err = cut ? EINVAL : 0;
                return step::ended;
            }
            if (held_.empty())
                return step::plain;
            std::string t = ascii_out(d_, held_text(1));
            if (r->out.size() + t.size() > room) {
                r->err = E2BIG;
                r->consumed = *pos;
                return step::ended;
            }
            r->out += t;
            held_.erase(held_.begin());
        }
    }

    direction d_;
    uint32_t flags_;
    std::vector<uint32_t> held_;
    std::vector<held_char> composing_;
};

} // namespace model

#endif
