// Fuzz target: with a composition table installed on the record, a
// conversion cut into any pieces of input and output room writes the same
// bytes, stops at the same place and counts the same as one call on the
// whole input followed by a flush. The table, the text, the cuts and the
// rooms are all random; both directions (UCS-2LE to EUC-KR through the
// module, EUC-KR to UCS-2LE through the engine's entry on a record of that
// pair). The property is the one the engine promises; the engine of today
// fails it (see fuzz/regressions/fuzz_compose). Hex restore is left out: its held characters are checked by
// fuzz_hex_restore and fuzz_chunked.
//
// Input: byte 0: bit 0 the direction, bits 1-2 the composition mode (on
// input, twice as likely, expansion on output, or a value that turns the
// table off), bit 3 the chunked run through _generic_iconv instead of
// _icv_iconv, bit 4 a lone byte at the end of the text; bytes 1-2 the
// behaviour flags (restore flags dropped); byte 3 the number of table
// entries (at most 8), 6 bytes each (length 1-4, four characters, the
// code); then the schedule length L, L bytes of alternating piece sizes and
// output rooms; the rest is the text, one character a byte.
#include <string>
#include <vector>

#include <icv/generic_iconv.h>

#include "fuzz_support.h"

namespace {

// A character of the text: its bytes and the inc its reader gives.
struct symbol {
    std::string bytes;
    uint32_t inc;
};

std::string ucs2(uint32_t u) {
    std::string s;
    icv_test::put_ucs2le(s, u);
    return s;
}

// Characters that composition tables are built from come first; then ones
// that need a policy, cut characters and marks.
const std::vector<symbol> &alphabet(bool reverse) {
    static const std::vector<symbol> fwd = [] {
        std::vector<symbol> v;
        for (uint32_t u : {0x61u, 0x64u, 0x62u, 0xE9u, 0x78u, 0xAC00u, 0x79u,
                           0x00u, 0xFEFFu, 0xD800u, 0xFFFEu, 0x3400u, 0x20ACu,
                           0xF700u, 0x80u})
            v.push_back({ucs2(u), u});
        return v;
    }();
    static const std::vector<symbol> rev = {
        {"a", 0x61},        {"d", 0x64},         {"b", 0x62},
        {"\xA2\xE8", 0xA2E8}, {"x", 0x78},       {"\xB0\xA1", 0xB0A1},
        {"y", 0x79},        {std::string(1, '\0'), 0},
        {"\xFF", 0xFF},     {"\xB0", 0xB0},      {"\x80", 0x80},
        {"\xC9\xA1", 0xC9A1}, {"\xA1\xA1", 0xA1A1}, {"\n", 0x0A},
    };
    return reverse ? rev : fwd;
}

// What a sequence may stand for: plain characters, ones without an
// equivalent or without a value, NUL, a composite code.
uint32_t code_of(bool reverse, uint8_t b) {
    static const uint32_t FWD[] = {0x5A, 0x61, 0xAC00, 0xE9, 0xD800,
                                   0xFFFF0001u, 0, 0xF7BC};
    static const uint32_t REV[] = {0x5A, 0x61, 0xB0A1, 0xA2E8, 0xC9FA,
                                   0xFFFF0001u, 0, 0xFF};
    return reverse ? REV[b % 8] : FWD[b % 8];
}

constexpr int32_t MODES[4] = {ICV_COMPOSE_ON_INPUT, ICV_EXPAND_ON_OUTPUT,
                              ICV_COMPOSE_ON_INPUT, 7};

struct setup {
    bool reverse;
    uint32_t flags;
    int32_t mode;
    std::vector<compose_item> table;
};

// A record with the table installed: the module's own for UCS-2LE to
// EUC-KR, one of the engine's for the reverse pair.
void *open_record(const setup &s) {
    void *cd;
    if (s.reverse) {
        cd = fuzz::record_open(&euckr_desc, &ucs2le_desc, s.flags);
    } else {
        cd = _icv_open_attr(static_cast<int>(s.flags), nullptr);
        FUZZ_CHECK(cd != fuzz::OPEN_FAILED);
    }
    conv_state *st = fuzz::state_of(cd);
    st->compose_items = s.table.empty() ? nullptr : s.table.data();
    st->num_compose_items = s.table.size();
    st->compose_mode = s.mode;
    return cd;
}

void close_record(const setup &s, void *cd) {
    if (s.reverse) {
        fuzz::record_close(cd);
    } else {
        _icv_close(cd);
    }
}

// Every call reads an exactly sized copy of its input.
icv_test::outcome convert(const setup &s, const std::string &text, icv_test::plan p,
                          icv_test::conv_fn fn) {
    void *cd = open_record(s);
    p.exact_input = true;
    icv_test::outcome o = icv_test::run(cd, fn, text, p);
    close_record(s, cd);
    return o;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::keep_translit_loaded();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::params p{data, size};
    uint8_t mode = p.byte();
    setup s;
    s.reverse = mode & 1;
    s.mode = MODES[(mode >> 1) & 3];
    s.flags = (p.byte() | uint32_t{p.byte()} << 8) & fuzz::ALL_FLAGS &
              ~fuzz::RESTORE_FLAGS;
    const auto &abc = alphabet(s.reverse);
    size_t entries = p.byte() % 9;
    // Table characters come from the first six of the alphabet, so that
    // entries share beginnings and the text matches them often.
    for (size_t i = 0; i < entries; ++i) {
        compose_item item{};
        item.length = 1 + p.byte() % 4;
        for (uint32_t &c : item.sequence)
            c = abc[p.byte() % 6].inc;
        item.code = code_of(s.reverse, p.byte());
        s.table.push_back(item);
    }
    std::vector<uint8_t> sched = p.take(p.byte());
    std::string text;
    while (p.n > 0)
        text += abc[p.byte() % abc.size()].bytes;
    if (mode & 16)
        text += s.reverse ? "\xB0" : "a";

    icv_test::plan cut;
    for (size_t i = 0; i < sched.size(); i += 2)
        cut.pieces.push_back(sched[i] % 16 + 1);
    std::vector<size_t> rooms;
    for (size_t i = 1; i < sched.size(); i += 2)
        rooms.push_back(sched[i] % 32);
    cut.room = [rooms, k = size_t{0}](size_t min_room) mutable {
        size_t r = rooms.empty() ? 4096 : rooms[k++ % rooms.size()];
        return std::max(r, min_room);
    };

    std::string table_text;
    for (const auto &item : s.table) {
        table_text += " [";
        for (uint64_t k = 0; k < item.length; ++k)
            table_text.append(k ? " " : "").append(fuzz::hex_number(item.sequence[k]));
        table_text += "]=" + fuzz::hex_number(item.code);
    }
    fuzz::context() = std::string(s.reverse ? "EUC-KR to UCS-2LE" : "UCS-2LE to EUC-KR") +
                      " mode " + std::to_string(s.mode) + " flags " +
                      fuzz::hex_number(s.flags) + " table" + table_text + " text " +
                      icv_test::show(text);

    icv_test::outcome one = convert(s, text, {}, icv_test::via_module);
    fuzz::context() += " one call " + fuzz::describe(one);
    FUZZ_CHECK(one.problem.empty());
    icv_test::outcome pieces =
        convert(s, text, cut, (mode & 8) ? icv_test::via_engine : icv_test::via_module);
    fuzz::context() += " cut " + fuzz::describe(pieces);
    FUZZ_CHECK(pieces == one);
    return 0;
}
