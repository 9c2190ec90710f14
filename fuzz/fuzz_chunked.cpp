// Fuzz target: converting UCS-2LE to EUC-KR (EUC-KR to UCS-2LE when built
// with ICV_FUZZ_REVERSE) in pieces of input and output room gives the same
// bytes, stops and counts as one call on the whole input plus a flush.
//
// Input: 4 bytes of behaviour flags (every bit, restore bits and unknown
// bits included), 1 byte L, L schedule bytes (per call: an operation, the
// input piece size, the output room), then the text to convert.
#include "chunk_driver.h"

namespace {

#ifdef ICV_FUZZ_REVERSE
const fuzz::direction DIR{&euckr_desc, &ucs2le_desc};
#else
const fuzz::direction DIR{&ucs2le_desc, &euckr_desc};
#endif

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::keep_translit_loaded();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::params p{data, size};
    uint32_t flags = p.u32();
    fuzz::schedule sch{p.take(p.byte())};
    std::vector<uint8_t> text = p.take(p.n);
    fuzz::context() = "flags 0x" + fuzz::hex_of(&flags, 4) + " (LE) text " +
                      fuzz::hex_of(text.data(), text.size());
    fuzz::check_chunked_equals_reference(
        DIR, flags, reinterpret_cast<const char *>(text.data()), text.size(),
        sch, true);
    return 0;
}
