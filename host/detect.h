// Detection as the host library's other files use it: icv_detect's work,
// and the description of illegal input that another code set reads.
// Not installed; the public interface is <icv/icv.h>.
#ifndef ICV_HOST_DETECT_H
#define ICV_HOST_DETECT_H

#include <icv/icv.h>

#include "host.h"

#include <cstddef>

namespace icv_host {

// icv_detect on arguments already checked: its result, or minus an errno.
int detect(const unsigned char *buf, size_t len, bool prefix, icv_detection &d);

// Describes in t what stopped a conversion from the code set `from` with
// EILSEQ at `at`: the bytes there, and where a code set that text in
// `from` is often mistaken for reads them as a character and the text
// after them, that code set ("illegal input 81 41 in EUC-KR; it is 갂 in
// CP949: the text looks like CP949"); true when it names one. `before`
// bytes ahead of `at` and `after` from it on may be read.
bool describe_illegal(text &t, const char *from, const unsigned char *at, size_t before,
                      size_t after);

} // namespace icv_host

#endif
