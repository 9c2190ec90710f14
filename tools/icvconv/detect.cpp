// The first bytes of an input for detection, and what is said of the
// library's verdict on them.
#include "detect.h"

#include "memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace icvconv {

Lookahead::~Lookahead() {
    // Skips both -1, left when nothing was opened, and standard input, which later code may still
    // read.
    if (fd > STDIN_FILENO) close(fd);
}

bool look_ahead(const std::string &file, Lookahead &la, std::string &error) {
    la.file = file;
    la.fd = file == "-" ? STDIN_FILENO : open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (la.fd < 0) {
        error = "cannot open input file '" + file + "': " + std::strerror(errno);
        return false;
    }
    {
        Allocating a("the first bytes of the input, to detect its code set", DETECT_BYTES);
        la.bytes.resize(DETECT_BYTES);
    }
    struct stat sb;
    bool regular = fstat(la.fd, &sb) == 0 && S_ISREG(sb.st_mode);
    // Standard input redirected from a file may already stand past its start, so reading begins at
    // the present offset. If the offset cannot be had, the file is read like a pipe.
    off_t at = regular ? lseek(la.fd, 0, SEEK_CUR) : -1;
    la.consumed = at < 0;
    size_t got = 0;
    // A pipe may deliver less than asked for, so reading goes on until the buffer is full or the
    // input ends.
    while (got < la.bytes.size()) {
        ssize_t n = la.consumed ? read(la.fd, la.bytes.data() + got, la.bytes.size() - got)
                                : pread(la.fd, la.bytes.data() + got, la.bytes.size() - got,
                                        at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read '" + (file == "-" ? std::string("standard input") : file) +
                    "': " + std::strerror(errno);
            return false;
        }
        // Only a read of zero bytes sets whole: an input of exactly DETECT_BYTES fills the buffer
        // first and counts as a prefix.
        if (n == 0) {
            la.whole = true;
            break;
        }
        got += static_cast<size_t>(n);
    }
    // Cut to what was read, since the size is what detect() passes on and no padding zeros may
    // reach the conversion.
    la.bytes.resize(got);
    return true;
}

bool detect(const Lookahead &la, Detected &out, std::string &error) {
    out.result = icv_detect(la.bytes.data(), la.bytes.size(), la.whole ? 0 : ICV_DETECT_PREFIX,
                            &out.d);
    if (out.result < 0) {
        error = std::string("cannot detect the code set: ") + icv_last_error();
        return false;
    }
    return true;
}

std::string detected_name(const Detected &det) {
    // For ASCII, d.name is instead the code set the input is read as, which the caller takes from
    // there.
    return det.result == ICV_DETECTED_ASCII ? "ASCII" : det.d.name;
}

namespace {

std::string fixed2(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

} // namespace

std::string detected_details(const Detected &det) {
    const icv_detection &d = det.d;
    if (det.result == ICV_DETECTED_ASCII)
        return "confidence 1.00; UTF-8, EUC-KR and CP949 read it alike; -f auto reads it as "
               "UTF-8";
    std::string s = "confidence " + fixed2(d.confidence);
    if (d.illegal > 0)
        s += ", " + std::to_string(d.illegal) +
             (d.illegal == 1 ? " illegal sequence" : " illegal sequences");
    // Must come before the append below, which cannot take a null pointer.
    if (d.runner_up == nullptr) return s + "; no other code set reads it";
    s += "; runner-up ";
    s += d.runner_up;
    // A runner-up that reads the bytes alike is given without its confidence; otherwise 0.014 ends
    // the line as ", 0.01".
    return s + (d.runner_up_same ? ", which reads it alike" : ", " + fixed2(d.runner_up_confidence));
}

} // namespace icvconv
