// A test program: converts standard input to standard output through the
// host library, with behaviour flags by name, in pieces of a given size,
// and ends the text with icv_iconv_end, as a caller that says where its
// text ends does. The forms check (forms_check.py) runs it beside
// Python's codecs.
//
//     text_convert FROM TO [FLAG,FLAG...] [PIECE]
//
// FLAG is a name of <icv/flags.h> without ICV_ (NON_ID_REPLACE_NCR).
// Exit status 0 when everything was converted, 1 when the conversion
// stopped (errno and the input offset on stderr), 2 for a wrong command
// line.
#include <icv/icv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

const struct {
    const char *name;
    unsigned value;
} FLAGS[] = {
    {"REPLACE_INVALID", ICV_REPLACE_INVALID},
    {"ILLEGAL_DISCARD", ICV_ILLEGAL_DISCARD},
    {"ILLEGAL_REPLACE_HEX", ICV_ILLEGAL_REPLACE_HEX},
    {"ILLEGAL_REPLACE_NCR", ICV_ILLEGAL_REPLACE_NCR},
    {"ILLEGAL_REPLACE_ESCAPE", ICV_ILLEGAL_REPLACE_ESCAPE},
    {"NON_ID_DISCARD", ICV_NON_ID_DISCARD},
    {"NON_ID_REPLACE_HEX", ICV_NON_ID_REPLACE_HEX},
    {"NON_ID_REPLACE_NCR", ICV_NON_ID_REPLACE_NCR},
    {"NON_ID_REPLACE_ESCAPE", ICV_NON_ID_REPLACE_ESCAPE},
    {"NON_ID_STOP", ICV_NON_ID_STOP},
    {"COMPOSE_JAMO", ICV_COMPOSE_JAMO},
};

bool parse_flags(const std::string &list, unsigned &flags) {
    std::stringstream ss(list);
    std::string name;
    while (std::getline(ss, name, ',')) {
        if (name.empty())
            continue;
        bool found = false;
        for (const auto &f : FLAGS)
            if (name == f.name) {
                flags |= f.value;
                found = true;
            }
        if (!found)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    unsigned flags = 0;
    if (argc < 3 || argc > 5 || (argc >= 4 && !parse_flags(argv[3], flags))) {
        std::cerr << "usage: text_convert FROM TO [FLAG,FLAG...] [PIECE]\n";
        return 2;
    }
    size_t piece = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 0;
    std::string in{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    icv_t cd = icv_open_attr(argv[2], argv[1], static_cast<int>(flags));
    if (cd == ICV_OPEN_FAILED) {
        std::cerr << "text_convert: " << icv_last_error() << "\n";
        return 2;
    }
    // Room for the longest output of any character: escapes of a 4-byte
    // character in a 4-byte form.
    std::vector<char> out(in.size() * 48 + 64);
    char *ip = in.data(), *op = out.data();
    size_t ol = out.size();
    size_t r = 0;
    // Pieces up to the last, whose call ends the text; what a piece leaves
    // (a cut character) goes with the next, a longer one while none moves.
    size_t want = piece;
    int err = 0;
    while (piece != 0 && static_cast<size_t>(in.data() + in.size() - ip) > want) {
        char *before = ip;
        size_t il = want;
        r = icv_iconv(cd, &ip, &il, &op, &ol);
        err = r == static_cast<size_t>(-1) ? errno : 0;
        if (err != 0 && err != EINVAL)
            break;
        want = ip == before ? want * 2 : piece;
    }
    if (err == 0 || err == EINVAL) {
        size_t il = static_cast<size_t>(in.data() + in.size() - ip);
        r = icv_iconv_end(cd, &ip, &il, &op, &ol);
        err = r == static_cast<size_t>(-1) ? errno : 0;
    }
    std::fwrite(out.data(), 1, static_cast<size_t>(op - out.data()), stdout);
    icv_close(cd);
    if (err != 0) {
        std::fprintf(stderr, "text_convert: %s at input byte %zu\n",
                     err == EILSEQ ? "EILSEQ" : err == EINVAL ? "EINVAL" : std::strerror(err),
                     static_cast<size_t>(ip - in.data()));
        return 1;
    }
    return 0;
}
