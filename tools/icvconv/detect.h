// What icvconv does with detection: the first bytes of an input, read
// without losing them to the conversion after, the library's verdict on
// them, and how it is told (--detect, -v, and the name -f auto chose).
#pragma once

#include <icv/icv.h>

#include <cstddef>
#include <string>

namespace icvconv {

// What decides: the first 64 KB of a stream.
inline constexpr std::size_t DETECT_BYTES = 64 * 1024;

// The first bytes of an input. A regular file is read at its present
// offset without moving it; anything else (a pipe, a terminal) is read
// off its descriptor, which the conversion must then be given with these
// bytes first.
struct Lookahead {
    std::string file;      // as given; "-" for standard input
    int fd = -1;           // open on it (standard input's is not closed)
    bool consumed = false; // bytes were read off fd
    bool whole = false;    // the input ended within bytes
    std::string bytes;
    Lookahead() = default;
    Lookahead(const Lookahead &) = delete;
    Lookahead &operator=(const Lookahead &) = delete;
    ~Lookahead();
};

// Opens file (unless it is "-") and reads up to DETECT_BYTES of it into
// la; false with a message in error.
bool look_ahead(const std::string &file, Lookahead &la, std::string &error);

struct Detected {
    int result = 0; // ICV_DETECTED or ICV_DETECTED_ASCII
    icv_detection d{};
};

// The library's verdict on la's bytes; false with a message in error.
bool detect(const Lookahead &la, Detected &out, std::string &error);

// The name --detect prints: the code set's, or "ASCII".
std::string detected_name(const Detected &det);

// What -v adds: "confidence 0.99; runner-up EUC-KR, 0.01".
std::string detected_details(const Detected &det);

} // namespace icvconv
