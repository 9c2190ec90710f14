// Fuzz target: turning "IL--xx" / "NI--xx" hex text in UCS-2LE input back
// into bytes. The text is built from a small alphabet that makes such
// sequences, their beginnings and their near misses frequent, and is cut
// into pieces of any size (odd ones too, so characters are cut in half).
//
// Input: byte 0 chooses the mode (bit 0: toggle the restore flags between
// calls), the restore flags of the fixed mode (bits 1-2) and whether the
// text ends with a lone byte (bit 3); bytes 1-2 are the other behaviour
// flags; byte 3 is the schedule length L, then L schedule bytes, then one
// byte per token of the text.
//
// Fixed mode (restore flags "IL--", "NI--" or both; none chosen means
// both): the chunked run must equal one call plus a flush exactly.
//
// Toggle mode: before each call the restore flags are set, by bits 5-6 of
// the call's schedule byte, to one of none, "IL--" only, "NI--" only or
// both, through the control interface; the other flags stay. The oracle: the output must be the input, in order,
// with every character written as its own plain conversion, except that
// some windows of six consecutive characters that spell a prefix and two
// hex digits may each be replaced by the one byte they encode. A window
// may be replaced only if all six of its characters were consumed by calls
// that had the restore flag of its prefix set: a character consumed while
// the flag is off is converted at once, and characters held from an
// earlier call are released as text by the first step that runs without
// the flag. The check is a search over all such readings of the input, so
// it accepts every output that loses, doubles or reorders no character and
// restores no window it may not; with the restore flags off throughout it
// demands exactly the plain conversion.
#include <map>

#include "chunk_driver.h"

namespace {

const fuzz::direction DIR{&ucs2le_desc, &euckr_desc};

// Tokens of the text, as UCS-2 code units.
const std::vector<std::vector<uint16_t>> &tokens() {
    static const std::vector<std::vector<uint16_t>> t = [] {
        std::vector<std::vector<uint16_t>> v;
        auto ascii = [](const char *s) {
            std::vector<uint16_t> u;
            for (; *s; ++s)
                u.push_back(static_cast<uint16_t>(*s));
            return u;
        };
        for (const char *s : {"IL--", "NI--", "IL-", "NI-", "I", "L", "N", "-",
                              "IL--41", "NI--e9", "x", "G", "g", " "})
            v.push_back(ascii(s));
        for (const char *d = "0123456789ABCDEFabcdef"; *d; ++d)
            v.push_back({static_cast<uint16_t>(*d)});
        // Hangul, a character EUC-KR lacks, surrogates, the byte-order
        // mark, an illegal unit, NUL, the euro sign, a user-defined one.
        for (uint16_t u : {0xAC00, 0xD55C, 0x00E9, 0xD800, 0xDFFF, 0xFEFF,
                           0xFFFE, 0x0000, 0x20AC, 0xF700})
            v.push_back({u});
        return v;
    }();
    return t;
}

uint32_t restore_choice(unsigned bits) {
    static const uint32_t CHOICE[4] = {0, ICV_ILLEGAL_RESTORE_HEX,
                                       ICV_NON_ID_RESTORE_HEX,
                                       fuzz::RESTORE_FLAGS};
    return CHOICE[bits & 3];
}

int hex_value(uint16_t u) {
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

// The restore flag a window of six units needs, or 0 if it is no sequence.
uint32_t window_kind(const uint16_t *u) {
    if (hex_value(u[4]) < 0 || hex_value(u[5]) < 0 || u[2] != '-' || u[3] != '-')
        return 0;
    if (u[0] == 'I' && u[1] == 'L')
        return ICV_ILLEGAL_RESTORE_HEX;
    if (u[0] == 'N' && u[1] == 'I')
        return ICV_NON_ID_RESTORE_HEX;
    return 0;
}

// How one unit converts on its own with the given flags and no restore:
// its output, or nothing and `illegal` when the conversion stops at it.
struct plain_conv {
    std::string out;
    bool illegal;
};

plain_conv convert_alone(uint16_t unit, uint32_t flags) {
    void *cd = _icv_open_attr(static_cast<int>(flags), nullptr);
    FUZZ_CHECK(cd != fuzz::OPEN_FAILED);
    char in[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    char out[64];
    char *ip = in, *op = out;
    size_t il = 2, ol = sizeof out;
    size_t r = _icv_iconv(cd, &ip, &il, &op, &ol);
    plain_conv p{std::string(out, static_cast<size_t>(op - out)), false};
    if (r == fuzz::CALL_FAILED) {
        FUZZ_CHECK(errno == EILSEQ && op == out);
        p.illegal = true;
    }
    _icv_close(cd);
    return p;
}

void check_toggled(uint32_t other, const std::vector<uint16_t> &units,
                   const std::string &text, fuzz::schedule &sch) {
    fuzz::chunk_options opt;
    opt.check_cuts = false;
    opt.flags_for_call = [other](uint8_t op) {
        return other | restore_choice(op >> 5);
    };
    fuzz::chunked_result got =
        fuzz::chunked(DIR, other, text.data(), text.size(), sch, opt);

    const size_t m = units.size();
    FUZZ_CHECK(got.end == 2 * m);
    FUZZ_CHECK(got.einval == (text.size() % 2 == 1));

    // The flags under which each unit was consumed.
    std::vector<uint32_t> consumed_with(m, 0);
    for (const auto &c : got.calls) {
        FUZZ_CHECK(c.from % 2 == 0 && c.to % 2 == 0);
        for (size_t off = c.from; off < c.to; off += 2)
            consumed_with[off / 2] = c.flags;
    }
    std::vector<bool> skipped(m, false);
    for (const auto &e : got.eilseq)
        skipped[e.first / 2] = true;

    std::map<uint16_t, plain_conv> plain;
    for (size_t i = 0; i < m; ++i) {
        auto it = plain.find(units[i]);
        if (it == plain.end())
            it = plain.emplace(units[i], convert_alone(units[i], other)).first;
        // A unit the caller had to skip is exactly one that stops alone.
        FUZZ_CHECK(it->second.illegal == skipped[i]);
    }

    // reach[i]: output lengths that the first i units can account for.
    const std::string &out = got.out;
    std::vector<std::vector<size_t>> reach(m + 1);
    reach[0].push_back(0);
    for (size_t i = 0; i < m; ++i) {
        auto &r = reach[i];
        std::sort(r.begin(), r.end());
        r.erase(std::unique(r.begin(), r.end()), r.end());
        const std::string &p = plain[units[i]].out;
        uint32_t kind = i + 6 <= m ? window_kind(&units[i]) : 0;
        bool may_restore = kind != 0;
        for (size_t k = i; may_restore && k < i + 6; ++k)
            may_restore = (consumed_with[k] & kind) != 0;
        auto byte = static_cast<char>(
            may_restore ? hex_value(units[i + 4]) * 16 + hex_value(units[i + 5])
                        : 0);
        for (size_t j : r) {
            if (j + p.size() <= out.size() && out.compare(j, p.size(), p) == 0)
                reach[i + 1].push_back(j + p.size());
            if (may_restore && j < out.size() && out[j] == byte)
                reach[i + 6].push_back(j + 1);
        }
    }
    const auto &last = reach[m];
    FUZZ_CHECK(std::find(last.begin(), last.end(), out.size()) != last.end());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::keep_translit_loaded();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::params p{data, size};
    uint8_t mode = p.byte();
    uint32_t other = (p.byte() | uint32_t{p.byte()} << 8) & fuzz::ALL_FLAGS &
                     ~fuzz::RESTORE_FLAGS;
    fuzz::schedule sch{p.take(p.byte())};

    std::vector<uint16_t> units;
    const auto &tok = tokens();
    while (p.n > 0) {
        const auto &t = tok[p.byte() % tok.size()];
        units.insert(units.end(), t.begin(), t.end());
    }
    std::string text;
    for (uint16_t u : units) {
        text += static_cast<char>(u & 0xFF);
        text += static_cast<char>(u >> 8);
    }
    if (mode & 8)
        text += 'I'; // a lone byte: the input ends inside a character

    bool toggle = mode & 1;
    uint32_t flags = other | restore_choice((mode >> 1) & 3);
    if (!toggle && (flags & fuzz::RESTORE_FLAGS) == 0)
        flags |= fuzz::RESTORE_FLAGS;
    fuzz::context() = std::string(toggle ? "toggled" : "fixed") + " flags 0x" +
                      fuzz::hex_of(&flags, 4) + " (LE) text " +
                      fuzz::hex_of(text.data(), text.size());
    if (toggle)
        check_toggled(other, units, text, sch);
    else
        fuzz::check_chunked_equals_reference(DIR, flags, text.data(),
                                             text.size(), sch, true);
    return 0;
}
