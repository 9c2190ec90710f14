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
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

using fuzz::CALL_FAILED;
using icv_test::call_info;
using icv_test::outcome;

const encoding_desc *const FROM = &ucs2le_desc;
const encoding_desc *const TO = &euckr_desc;
// Every illegal sequence of UCS-2LE is two bytes, which a caller steps
// over to go on.
constexpr size_t ILLEGAL_LEN = 2;

// Room that no conversion of len input bytes can exceed: hex text is 12
// bytes for each 2-byte character, a transliteration 16 at most.
size_t ample_room(size_t len) { return 16 * len + 64; }

// What every call must do beyond the driver's own checks: return (or
// leave in the record, when it fails) the count of the characters it
// consumed, as the descriptors put it; stop at EINVAL only at a unit cut
// by the end of its input and at EILSEQ only with the two bytes of the
// unit left; with ample room never fail for want of it; and, when a flush
// succeeds, hold nothing any more.
void check_call(const call_info &c, void *cd, const char *text, bool ample) {
    const icv_test::call_result &r = c.result;
    if (!r.problem.empty())
        fuzz::context() += " " + r.problem;
    FUZZ_CHECK(r.problem.empty());
    conv_state *st = fuzz::state_of(cd);
    if (c.flush) {
        FUZZ_CHECK(r.ret != CALL_FAILED || !ample);
        if (r.ret != CALL_FAILED)
            FUZZ_CHECK(st->num_pending_chars == 0);
        return;
    }
    size_t count = fuzz::model_non_identical(FROM, TO, text + c.at, r.consumed);
    size_t left = c.given - r.consumed;
    if (r.ret != CALL_FAILED) {
        FUZZ_CHECK(r.ret == count);
    } else {
        FUZZ_CHECK(st->non_identical_count == count);
        FUZZ_CHECK(r.err != E2BIG || !ample);
        FUZZ_CHECK(r.err != EINVAL || left == 1);
        FUZZ_CHECK(r.err != EILSEQ || left >= ILLEGAL_LEN);
    }
}

// The reference: each call gets the whole rest of the input and ample
// room, steps over what stops it, and one flush ends the run. Through the
// module, or through a record on the engine's general entry, which must
// behave identically.
outcome reference(uint32_t flags, const char *text, size_t n, bool via_engine = false) {
    void *cd = via_engine ? fuzz::record_open(FROM, TO, flags)
                          : _icv_open_attr(static_cast<int>(flags), nullptr);
    FUZZ_CHECK(cd != fuzz::OPEN_FAILED);
    icv_test::plan p;
    p.exact_input = true;
    p.room = [n](size_t) { return ample_room(n); };
    p.skip = [](size_t) { return ILLEGAL_LEN; };
    p.after = [cd, text](const call_info &c, const outcome &) { check_call(c, cd, text, true); };
    std::string_view in(text, n);
    outcome o = via_engine ? icv_test::run(cd, icv_test::via_engine, in, p)
                           : icv_test::run(cd, icv_test::via_module, in, p);
    if (via_engine)
        fuzz::record_close(cd);
    else
        _icv_close(cd);
    if (!o.problem.empty())
        fuzz::context() += " reference: " + o.problem;
    FUZZ_CHECK(o.problem.empty());
    return o;
}

// Which input offsets a call consumed and under which flags.
struct call_record {
    size_t from, to;
    uint32_t flags;
};

struct chunked_run {
    outcome o;
    std::vector<call_record> calls;
};

// The run through the module in windows of input the schedule sizes. Per
// call the schedule gives an operation byte, the input size and the room;
// the operation may ask for a reset without output buffer (which must
// leave held characters in place) or, when nothing is held, a full flush
// (which must then write nothing) before the call; neither may change
// what the run writes. With check_cuts, a call whose operation has bit
// 0x40 is followed by the reference of the input consumed so far, which
// must write exactly the run's output and then the text of the characters
// still held. flags_for_call, when set, chooses the flags of each call
// from its operation byte, applied through the control interface. The
// final flush comes in pieces of room too, alternating its two forms.
chunked_run chunked(uint32_t flags, const std::string &text, fuzz::schedule &sch,
                    bool check_cuts, const std::function<uint32_t(uint8_t)> &flags_for_call) {
    void *cd = _icv_open_attr(static_cast<int>(flags), nullptr);
    FUZZ_CHECK(cd != fuzz::OPEN_FAILED);
    conv_state *st = fuzz::state_of(cd);
    const size_t n = text.size();
    chunked_run res;
    uint32_t cur = flags;
    uint8_t op = 0;
    size_t calls = 0, flushes = 0;
    std::string &ctx = fuzz::context();
    const std::string ctx0 = ctx;

    auto fn = [&op](void *h, char **ip, size_t *il, char **out, size_t *ol) {
        if (ip == nullptr && (op & 1) == 0) {
            char *null_in = nullptr;
            size_t zero = 0;
            return _icv_iconv(h, &null_in, &zero, out, ol);
        }
        return _icv_iconv(h, ip, il, out, ol);
    };
    icv_test::plan p;
    p.exact_input = true;
    p.give = [&](size_t) -> size_t {
        op = sch.next();
        return sch.empty() ? n : sch.next();
    };
    p.room = [&](size_t) -> size_t { return sch.empty() ? ample_room(n) : sch.next(); };
    p.flush_room = [&](size_t) -> size_t {
        op = sch.next();
        size_t room = sch.next();
        return sch.empty() || ++flushes > 9 ? ample_room(n) : room;
    };
    p.skip = [](size_t) { return ILLEGAL_LEN; };
    p.before = [&](const call_info &c, outcome &) {
        if (c.flush) {
            ctx = ctx0 + " flush " + std::to_string(flushes) + " room " + std::to_string(c.room);
            return;
        }
        ctx = ctx0 + " call " + std::to_string(++calls) + " at " + std::to_string(c.at) +
              " in " + std::to_string(c.given) + " room " + std::to_string(c.room);
        if (flags_for_call) {
            uint32_t want = flags_for_call(op);
            if (want != cur) {
                int v = static_cast<int>(want);
                FUZZ_CHECK(_icv_iconvctl(cd, ICV_CTL_SET_FLAGS, &v) == 0);
                cur = want;
            }
            int got = -1;
            FUZZ_CHECK(_icv_iconvctl(cd, ICV_CTL_GET_FLAGS, &got) == 0);
            FUZZ_CHECK(static_cast<uint32_t>(got) == cur);
        }
        if ((op & 7) == 5) {
            // Reset without output: both call forms, both null forms.
            char *null_in = nullptr, *null_out = nullptr;
            size_t zero = 0;
            size_t held = st->num_pending_chars;
            size_t r = (op & 8) ? _icv_iconv(cd, nullptr, nullptr, nullptr, nullptr)
                                : _icv_iconv(cd, &null_in, &zero,
                                             (op & 16) ? &null_out : nullptr, nullptr);
            FUZZ_CHECK(r == 0);
            FUZZ_CHECK(st->num_pending_chars == held);
        } else if ((op & 7) == 6 && st->num_pending_chars == 0) {
            icv_test::call_result f = icv_test::flush(cd, icv_test::via_module, c.room);
            FUZZ_CHECK(f.ret == 0 && f.out.empty() && f.problem.empty());
        }
    };
    p.after = [&](const call_info &c, const outcome &so_far) {
        check_call(c, cd, text.data(), false);
        if (c.flush)
            return;
        size_t pos = c.at + c.result.consumed;
        res.calls.push_back({c.at, pos, cur});
        FUZZ_CHECK(st->num_pending_chars <= 5);
        if (check_cuts && (op & 0x40)) {
            // Everything before the input position is written, except held
            // hex-restore characters, which are the tail of what was
            // consumed.
            outcome pre = reference(flags, text.data(), pos);
            FUZZ_CHECK(pre.err == 0);
            FUZZ_CHECK(pre.out == so_far.out + fuzz::held_text(FROM, TO, st->pending_chars,
                                                               st->num_pending_chars));
        }
    };
    res.o = icv_test::run(cd, fn, text, p);
    ctx = ctx0 + " chunked: " + fuzz::describe(res.o);
    FUZZ_CHECK(res.o.problem.empty());
    ctx = ctx0;
    _icv_close(cd);
    return res;
}

// For fixed flags: the chunked run writes the same bytes, stops at the same
// places and counts the same as the reference, and the engine's general
// entry agrees with the module's.
void check_chunked_equals_reference(uint32_t flags, const std::string &text,
                                    fuzz::schedule &sch) {
    outcome ref = reference(flags, text.data(), text.size());
    outcome generic = reference(flags, text.data(), text.size(), true);
    std::string &ctx = fuzz::context();
    ctx += " reference " + fuzz::describe(ref);
    if (!(generic == ref))
        ctx += ", through the engine " + fuzz::describe(generic);
    FUZZ_CHECK(generic == ref);
    chunked_run got = chunked(flags, text, sch, true, {});
    if (!(got.o == ref))
        ctx += ", chunked " + fuzz::describe(got.o);
    FUZZ_CHECK(got.o == ref);
}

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
    std::string in;
    icv_test::put_ucs2le(in, unit);
    icv_test::call_result r = icv_test::call(cd, icv_test::via_module, in, 64, true);
    FUZZ_CHECK(r.problem.empty());
    plain_conv p{r.out, false};
    if (r.ret == CALL_FAILED) {
        FUZZ_CHECK(r.err == EILSEQ && r.out.empty());
        p.illegal = true;
    }
    _icv_close(cd);
    return p;
}

void check_toggled(uint32_t other, const std::vector<uint16_t> &units,
                   const std::string &text, fuzz::schedule &sch) {
    chunked_run got = chunked(other, text, sch, false, [other](uint8_t op) {
        return other | restore_choice(op >> 5);
    });

    const size_t m = units.size();
    FUZZ_CHECK(got.o.err == 0 || got.o.err == EINVAL);
    FUZZ_CHECK((got.o.err != 0 ? got.o.err_at : text.size()) == 2 * m);
    FUZZ_CHECK((got.o.err == EINVAL) == (text.size() % 2 == 1));

    // The flags under which each unit was consumed.
    std::vector<uint32_t> consumed_with(m, 0);
    for (const auto &c : got.calls) {
        FUZZ_CHECK(c.from % 2 == 0 && c.to % 2 == 0);
        for (size_t off = c.from; off < c.to; off += 2)
            consumed_with[off / 2] = c.flags;
    }
    std::vector<bool> skipped(m, false);
    for (const auto &e : got.o.skipped)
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
    const std::string &out = got.o.out;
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
    for (uint16_t u : units)
        icv_test::put_ucs2le(text, u);
    if (mode & 8)
        text += 'I'; // a lone byte: the input ends inside a character

    bool toggle = mode & 1;
    uint32_t flags = other | restore_choice((mode >> 1) & 3);
    if (!toggle && (flags & fuzz::RESTORE_FLAGS) == 0)
        flags |= fuzz::RESTORE_FLAGS;
    fuzz::context() = std::string(toggle ? "toggled" : "fixed") + " flags " +
                      fuzz::hex_number(flags) + " text " + icv_test::show(text);
    if (toggle)
        check_toggled(other, units, text, sch);
    else
        check_chunked_equals_reference(flags, text, sch);
    return 0;
}
