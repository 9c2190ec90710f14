// Fuzz target: the EUC-KR reader, the process-code functions and the
// EUC-KR to UCS-2LE module on arbitrary bytes. Every input sits in a heap
// block of exactly its size, so a read one byte past the end is a report.
// Checked against small models of EUC-KR and of the illegal-input policy:
//  - read_char agrees with __mbtowc_euc_euckr at every offset (length,
//    inc, errors), and the bytes round-trip through __wctomb_euc_euckr and
//    the process-code slots;
//  - __wctomb_euc_euckr and read_wchar on every 32-bit value of the input;
//  - the module's conversion, its one-shot string conversion and the
//    engine's process-code input and output paths give what the models
//    give, byte for byte, with exactly the output room they need.
//
// Input: byte 0 selects behaviour flags (restore flags excluded: restored
// bytes are raw output that no character model describes); the whole
// input, byte 0 included, is the text.
#include <string>
#include <vector>

#include <icv/generic_iconv.h>
#include <icv/process_code.h>

#include "fuzz_support.h"
#include "model.h"

namespace {

bool is_gr(unsigned char b) { return b >= 0xA1 && b <= 0xFE; }

uint32_t process_code(unsigned char lead, unsigned char trail) {
    return 0x30000000u | (uint32_t{lead & 0x7Fu} << 7) | (trail & 0x7Fu);
}

// ---- the reader against __mbtowc_euc_euckr, at every offset ---------------

void check_reader_at(const char *s, size_t left) {
    const auto *b = reinterpret_cast<const unsigned char *>(s);
    conv_state st{};
    const uint32_t UNTOUCHED = 0xDEADBEEF;
    uint32_t inc = UNTOUCHED;
    int n = euckr_desc.read_char(&st, s, left, &inc);

    wchar_t wc = static_cast<wchar_t>(UNTOUCHED);
    errno = 0;
    int m = __mbtowc_euc_euckr(nullptr, &wc, s, left);
    int m_errno = errno;
    errno = 0;
    FUZZ_CHECK(__mbtowc_euc_euckr(nullptr, nullptr, s, left) == m &&
               errno == m_errno); // measuring gives the same answer

    if (b[0] < 0x80) {
        FUZZ_CHECK(n == 1 && st.errnum == 0 && inc == b[0]);
        FUZZ_CHECK(m == (b[0] ? 1 : 0) && static_cast<uint32_t>(wc) == b[0]);
        return;
    }
    if (!is_gr(b[0])) {
        // Never a lead byte: illegal at once, one byte, also at the end.
        FUZZ_CHECK(n == 1 && st.errnum == EILSEQ && inc == UNTOUCHED);
        FUZZ_CHECK(m == -1 && m_errno == EILSEQ &&
                   static_cast<uint32_t>(wc) == UNTOUCHED);
        return;
    }
    if (left < 2) {
        // A lead byte cut off: both wait for more input.
        FUZZ_CHECK(n == 0 && st.errnum == EINVAL && inc == UNTOUCHED);
        FUZZ_CHECK(m == -1 && m_errno == 0 &&
                   static_cast<uint32_t>(wc) == UNTOUCHED);
        return;
    }
    if (!is_gr(b[1])) {
        // The lead alone before an ASCII byte, which is read again.
        FUZZ_CHECK(n == (b[1] < 0x80 ? 1 : 2) && st.errnum == EILSEQ &&
                   inc == UNTOUCHED);
        FUZZ_CHECK(m == -1 && m_errno == EILSEQ &&
                   static_cast<uint32_t>(wc) == UNTOUCHED);
        return;
    }
    FUZZ_CHECK(n == 2 && st.errnum == 0 && inc == (uint32_t{b[0]} << 8 | b[1]));
    FUZZ_CHECK(m == 2 && static_cast<uint32_t>(wc) == process_code(b[0], b[1]));

    // Round trips: process code to bytes, to a read_wchar inc, and back out
    // through output_wchar; every buffer exactly sized.
    fuzz::exact_buf two(2);
    FUZZ_CHECK(__wctomb_euc_euckr(nullptr, two.data, wc) == 2);
    FUZZ_CHECK(std::memcmp(two.data, s, 2) == 0);
    uint32_t code = static_cast<uint32_t>(wc);
    fuzz::exact_buf four(&code, 4);
    uint32_t winc = UNTOUCHED;
    FUZZ_CHECK(euckr_desc.read_wchar(&st, four.data, 4, &winc) == 4 &&
               st.errnum == 0 && winc == inc);
    fuzz::exact_buf out(4);
    FUZZ_CHECK(euckr_desc.output_wchar(&st, inc, out.data, 4) == 4);
    FUZZ_CHECK(std::memcmp(out.data, &code, 4) == 0);
    fuzz::exact_buf small(3);
    std::memset(small.data, 0x5A, 3);
    FUZZ_CHECK(euckr_desc.output_wchar(&st, inc, small.data, 3) == 0 &&
               st.errnum == E2BIG);
    FUZZ_CHECK(small.data[0] == 0x5A && small.data[1] == 0x5A &&
               small.data[2] == 0x5A);
}

// ---- process codes ----------------------------------------------------------

// What __wctomb_euc_euckr stores for a value, by the rules of the process
// code: -1 for no character (bytes may still have been stored).
int model_wctomb(uint32_t wc, unsigned char *s) {
    if (wc == 0xFFFFFFFFu)
        return -1;
    if (wc <= 0x7F) {
        s[0] = static_cast<unsigned char>(wc);
        return 1;
    }
    if ((wc & 0x30000000u) != 0x30000000u)
        return -1;
    s[0] = static_cast<unsigned char>(0x80 | ((wc >> 7) & 0x7F));
    if (!is_gr(s[0]))
        return -1;
    s[1] = static_cast<unsigned char>(0x80 | (wc & 0x7F));
    return is_gr(s[1]) ? 2 : -1;
}

void check_process_code(uint32_t wc) {
    fuzz::exact_buf got(2);
    std::memset(got.data, 0, 2);
    unsigned char want[2] = {0, 0};
    errno = 0;
    int r = __wctomb_euc_euckr(nullptr, got.data, static_cast<wchar_t>(wc));
    FUZZ_CHECK(errno == 0); // it never sets errno
    int w = model_wctomb(wc, want);
    FUZZ_CHECK(r == w);
    FUZZ_CHECK(std::memcmp(got.data, want, 2) == 0); // partial stores too
    FUZZ_CHECK(__wctomb_euc_euckr(nullptr, nullptr, static_cast<wchar_t>(wc)) == 0);
    if (r > 0) {
        // ... and back, losing only the bits the code set does not test.
        wchar_t back = 0;
        int m = __mbtowc_euc_euckr(nullptr, &back, got.data, static_cast<size_t>(r));
        FUZZ_CHECK(m == (wc == 0 ? 0 : r));
        uint32_t expect = r == 1 ? wc : (0x30000000u | (wc & 0x3FFFu));
        FUZZ_CHECK(static_cast<uint32_t>(back) == expect);
    }
}

void check_read_wchar_at(const char *s, size_t left) {
    conv_state st{};
    const uint32_t UNTOUCHED = 0xDEADBEEF;
    uint32_t inc = UNTOUCHED;
    int n = euckr_desc.read_wchar(&st, s, left, &inc);
    if (left < 4) {
        FUZZ_CHECK(n == 0 && st.errnum == EINVAL && inc == UNTOUCHED);
        return;
    }
    uint32_t code;
    std::memcpy(&code, s, 4);
    FUZZ_CHECK(n == 4);
    unsigned char bytes[2];
    int len = code == 0 ? 1 : model_wctomb(code, bytes);
    if (code == 0) {
        FUZZ_CHECK(st.errnum == 0 && inc == 0);
    } else if (len <= 0) {
        FUZZ_CHECK(st.errnum == EILSEQ && inc == UNTOUCHED);
    } else {
        FUZZ_CHECK(st.errnum == 0);
        FUZZ_CHECK(inc == (len == 1 ? bytes[0] : (uint32_t{bytes[0]} << 8 | bytes[1])));
    }
}

// ---- conversions against a model -----------------------------------------

// One character as a reader sees it.
struct model_char {
    enum { ok, illegal, cut_off } kind;
    size_t len;
    uint32_t inc;
};

model_char euckr_char(const unsigned char *b, size_t left) {
    if (b[0] < 0x80)
        return {model_char::ok, 1, b[0]};
    if (!is_gr(b[0]))
        return {model_char::illegal, 1, 0};
    if (left < 2)
        return {model_char::cut_off, 0, 0};
    if (!is_gr(b[1]))
        return {model_char::illegal, b[1] < 0x80 ? size_t{1} : 2, 0};
    return {model_char::ok, 2, uint32_t{b[0]} << 8 | b[1]};
}

model_char euckr_process_char(const unsigned char *b, size_t left) {
    if (left < 4)
        return {model_char::cut_off, 0, 0};
    uint32_t code;
    std::memcpy(&code, b, 4);
    if (code == 0)
        return {model_char::ok, 4, 0};
    unsigned char bytes[2];
    int len = model_wctomb(code, bytes);
    if (len <= 0)
        return {model_char::illegal, 4, 0};
    return {model_char::ok, 4,
            len == 1 ? bytes[0] : (uint32_t{bytes[0]} << 8 | bytes[1])};
}

void put_ucs2(std::string &out, uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
}

struct model_result {
    std::string out;
    size_t consumed = 0;
    int err = 0; // 0, EILSEQ or EINVAL
};

// EUC-KR (bytes or process codes) to UCS-2LE under the illegal-input
// flags, with `room` bytes of output, the module's bytes with the 8-byte
// form of a syllable read as that syllable; in one-shot string mode a NUL ends
// the text and a cut-off tail is one illegal sequence. Every character
// with a UCS-4 value has a UCS-2 equivalent, so nothing is non-identical.
// A character is decided before the room is looked at: E2BIG only when one
// with output does not fit.
// The 8-byte form of a syllable at b (the module's reading of EUC-KR): the
// syllable, or the characters that may still begin one held at the end of
// the input (or before a character it cuts), or nothing to do with it.
struct form_read {
    enum { none, syllable, held, held_cut } kind = none;
    size_t len = 0; // bytes it takes
    uint32_t value = 0;
};

form_read read_form(const unsigned char *b, size_t left, bool iconvstr) {
    const model::eight_byte_forms &forms = model::the_forms();
    std::vector<uint16_t> codes;
    size_t p = 0;
    while (codes.size() < 4) {
        if (p == left)
            return codes.empty() || iconvstr ? form_read{} : form_read{form_read::held, p, 0};
        model_char c = euckr_char(b + p, left - p);
        if (c.kind == model_char::cut_off)
            return codes.empty() || iconvstr ? form_read{} : form_read{form_read::held_cut, p, 0};
        if (c.kind != model_char::ok)
            return {};
        codes.push_back(static_cast<uint16_t>(c.inc));
        if (!forms.begins(codes))
            return {};
        p += c.len;
    }
    return {form_read::syllable, p, forms.syllable.at(codes)};
}

model_result model_to_ucs2(const unsigned char *in, size_t n, uint32_t flags,
                           bool process_codes, bool iconvstr, size_t room) {
    model_result r;
    while (r.consumed < n) {
        const unsigned char *b = in + r.consumed;
        size_t left = n - r.consumed;
        if (!process_codes) {
            form_read f = read_form(b, left, iconvstr);
            if (f.kind == form_read::syllable) {
                if (r.out.size() + 2 > room) {
                    r.err = E2BIG;
                    return r;
                }
                put_ucs2(r.out, f.value);
                r.consumed += f.len;
                continue;
            }
            if (f.kind != form_read::none) {
                // Held: consumed, written only by a later call or the flush.
                r.consumed += f.len;
                if (f.kind == form_read::held_cut)
                    r.err = EINVAL;
                return r;
            }
        }
        model_char c = process_codes ? euckr_process_char(b, left)
                                     : euckr_char(b, left);
        uint32_t ucs4 = 0;
        size_t ucs4_len = 0;
        if (c.kind == model_char::ok && c.inc != 0 &&
            euckr_desc.inc_to_ucs4(&ucs4, &ucs4_len, c.inc) <= 0)
            c.kind = model_char::illegal;
        bool cut_off = c.kind == model_char::cut_off;
        if (cut_off) {
            if (!iconvstr) {
                r.err = EINVAL;
                return r;
            }
            c = {model_char::illegal, left, 0};
        }
        std::string piece;
        if (c.kind == model_char::illegal) {
            if (flags & ICV_ILLEGAL_DISCARD) {
            } else if (flags & ICV_REPLACE_INVALID) {
                put_ucs2(piece, '?');
            } else if (flags & ICV_ILLEGAL_REPLACE_HEX) {
                static const char D[] = "0123456789ABCDEF";
                for (size_t i = 0; i < c.len; ++i)
                    for (char ch : {'I', 'L', '-', '-', D[b[i] >> 4], D[b[i] & 15]})
                        put_ucs2(piece, static_cast<unsigned char>(ch));
            } else {
                r.err = cut_off ? EINVAL : EILSEQ; // as the reader said
                return r;
            }
        } else if (c.inc == 0) {
            if (iconvstr && !(flags & ICV_IGNORE_NUL))
                return r; // the string ends before its NUL
            if (!iconvstr)
                put_ucs2(piece, 0);
        } else {
            FUZZ_CHECK(ucs4 < 0xFFFE && (ucs4 < 0xD800 || ucs4 > 0xDFFF));
            put_ucs2(piece, ucs4);
        }
        if (r.out.size() + piece.size() > room) {
            r.err = E2BIG;
            return r;
        }
        r.out += piece;
        r.consumed += c.len;
    }
    return r;
}

// Runs one guarded conversion call on a handle or record with `room`
// bytes of output, on an exactly sized copy of the text, and compares it
// with the model.
template <class Fn>
void expect_call(void *cd, Fn fn, const std::vector<uint8_t> &text,
                 const model_result &want, size_t room) {
    icv_test::call_result r = icv_test::call(
        cd, fn, std::string_view(reinterpret_cast<const char *>(text.data()), text.size()),
        room, true);
    if (!r.problem.empty())
        fuzz::context() += " " + r.problem;
    FUZZ_CHECK(r.problem.empty());
    FUZZ_CHECK(r.out == want.out);
    FUZZ_CHECK(r.consumed == want.consumed);
    if (want.err == 0)
        FUZZ_CHECK(r.ret == 0 && r.err == 0);
    else
        FUZZ_CHECK(r.ret == fuzz::CALL_FAILED && r.err == want.err);
}

// The rooms worth trying: exactly what the whole text needs, one byte less
// and one more.
std::vector<size_t> rooms_around(size_t need) {
    std::vector<size_t> v{need, need + 1};
    if (need > 0)
        v.push_back(need - 1);
    return v;
}

const size_t UNLIMITED = static_cast<size_t>(-1);

void check_module(const std::vector<uint8_t> &text, uint32_t flags) {
    const unsigned char *t = text.data();
    size_t need = model_to_ucs2(t, text.size(), flags, false, false, UNLIMITED).out.size();
    for (size_t room : rooms_around(need)) {
        model_result want = model_to_ucs2(t, text.size(), flags, false, false, room);
        void *cd = _icv_open_attr(static_cast<int>(flags), nullptr);
        FUZZ_CHECK(cd != fuzz::OPEN_FAILED);
        expect_call(cd, icv_test::via_module, text, want, room);
        _icv_close(cd);
    }

    // The one-shot string conversion keeps only the two low flag bits and
    // updates the caller's counts, not the array pointers.
    uint32_t low = flags & (ICV_IGNORE_NUL | ICV_REPLACE_INVALID);
    need = model_to_ucs2(t, text.size(), low, false, true, UNLIMITED).out.size();
    for (size_t room : rooms_around(need)) {
        model_result want = model_to_ucs2(t, text.size(), low, false, true, room);
        fuzz::exact_buf in(t, text.size());
        fuzz::exact_buf out(room);
        size_t inlen = text.size(), outlen = room;
        size_t r = _icv_iconvstr(in.data, &inlen, out.data, &outlen,
                                 static_cast<int>(flags));
        int e = errno;
        FUZZ_CHECK(text.size() - inlen == want.consumed);
        FUZZ_CHECK(room - outlen == want.out.size() &&
                   std::memcmp(out.data, want.out.data(), want.out.size()) == 0);
        FUZZ_CHECK(want.err == 0 ? r == 0 : (r == fuzz::CALL_FAILED && e == want.err));
    }
}

// A record driven through the engine directly, for the process-code paths
// that no module of this system opens.
struct engine_record {
    conv_state *st;

    engine_record(const encoding_desc *from, const encoding_desc *to,
                  int from_wchar, int to_wchar, uint32_t flags)
        : st(fuzz::record_open(from, to, flags, from_wchar, to_wchar)) {}
    engine_record(const engine_record &) = delete;
    engine_record &operator=(const engine_record &) = delete;
    ~engine_record() { fuzz::record_close(st); }
};

void check_process_code_input(const std::vector<uint8_t> &text, uint32_t flags) {
    const unsigned char *t = text.data();
    size_t need = model_to_ucs2(t, text.size(), flags, true, false, UNLIMITED).out.size();
    for (size_t room : rooms_around(need)) {
        model_result want = model_to_ucs2(t, text.size(), flags, true, false, room);
        engine_record rec(&euckr_desc, &ucs2le_desc, 1, 0, flags);
        expect_call(rec.st, icv_test::via_engine, text, want, room);
    }
}

// UCS-2LE to EUC-KR written as process codes must be the byte form's
// characters, one 4-byte code each.
struct engine_outcome {
    size_t result;
    int err;
    size_t left;
    std::string out;
};

engine_outcome convert_ucs2(const std::vector<uint8_t> &text, uint32_t flags,
                            int to_wchar) {
    // Hex text is 12 incs per 2-byte character, 4 bytes each as codes.
    size_t room = 32 * text.size() + 64;
    engine_record rec(&ucs2le_desc, &euckr_desc, 0, to_wchar, flags);
    icv_test::call_result r = icv_test::call(
        rec.st, icv_test::via_engine,
        std::string_view(reinterpret_cast<const char *>(text.data()), text.size()), room, true);
    if (!r.problem.empty())
        fuzz::context() += " " + r.problem;
    FUZZ_CHECK(r.problem.empty());
    return {r.ret, r.err, text.size() - r.consumed, r.out};
}

void check_process_code_output(const std::vector<uint8_t> &text, uint32_t flags) {
    engine_outcome bytes = convert_ucs2(text, flags, 0);
    engine_outcome codes = convert_ucs2(text, flags, 1);
    FUZZ_CHECK(codes.result == bytes.result && codes.left == bytes.left);
    FUZZ_CHECK(bytes.result != fuzz::CALL_FAILED || codes.err == bytes.err);
    FUZZ_CHECK(codes.out.size() % 4 == 0);
    std::string decoded;
    for (size_t i = 0; i < codes.out.size(); i += 4) {
        uint32_t code;
        std::memcpy(&code, codes.out.data() + i, 4);
        char b[2];
        int n = __wctomb_euc_euckr(nullptr, b, static_cast<wchar_t>(code));
        FUZZ_CHECK(n > 0);
        decoded.append(b, static_cast<size_t>(n));
    }
    FUZZ_CHECK(decoded == bytes.out);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::keep_translit_loaded();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> text(data, data + size);
    fuzz::context() = "text " + icv_test::show(std::string(text.begin(), text.end()));
    fuzz::exact_buf buf(data, size);

    FUZZ_CHECK(__mbtowc_euc_euckr(nullptr, nullptr, nullptr, 0) == 0);
    errno = 0;
    FUZZ_CHECK(__mbtowc_euc_euckr(nullptr, nullptr, buf.data, 0) == -1 && errno == 0);
    for (size_t off = 0; off < size; ++off) {
        check_reader_at(buf.data + off, size - off);
        check_read_wchar_at(buf.data + off, size - off);
        if (off + 4 <= size) {
            uint32_t wc;
            std::memcpy(&wc, buf.data + off, 4);
            check_process_code(wc);
        }
    }

    // Byte 0 picks the flags: bit k of it stands for the k-th flag below.
    static const uint32_t FLAG_OF_BIT[8] = {
        ICV_IGNORE_NUL,      ICV_REPLACE_INVALID,    ICV_ILLEGAL_DISCARD,
        ICV_ILLEGAL_REPLACE_HEX, ICV_NON_ID_DISCARD, ICV_NON_ID_REPLACE_HEX,
        ICV_TRANSLITERATE,   0};
    uint32_t flags = 0;
    for (int k = 0; k < 8; ++k)
        if (size > 0 && (data[0] >> k & 1))
            flags |= FLAG_OF_BIT[k];
    fuzz::context() += " flags " + fuzz::hex_number(flags);
    check_module(text, flags);
    check_process_code_input(text, flags);
    check_process_code_output(text, flags);
    return 0;
}
