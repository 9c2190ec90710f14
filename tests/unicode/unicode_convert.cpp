// A test program: converts standard input to standard output between two
// code sets of the list, by their canonical names, through a record built
// by hand on the engine's general entry, in one call and a flush. The
// codecs check (codecs_check.py) runs it against Python's codecs.
//
//     unicode_convert FROM TO [--replace-invalid]
//
// Exit status 0 when everything was converted, 1 for illegal or incomplete
// input (the reason and offset on stderr), 2 for a wrong command line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <icv/encoding.h>
#include <icv/flags.h>
#include <icv/generic_iconv.h>

namespace {

// The descriptor of a code set of the list, by its canonical name.
const encoding_desc *desc_named(const std::string &name) {
    const struct {
        const char *name;
        const encoding_desc *desc;
    } known[] = {
#define ICV_CODE_SET(name, unit, ...) {name, &unit##_desc},
#include <icv/codesets.def>
#undef ICV_CODE_SET
    };
    for (const auto &k : known)
        if (name == k.name)
            return k.desc;
    return nullptr;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "--replace-invalid") != 0)) {
        std::cerr << "usage: unicode_convert FROM TO [--replace-invalid]\n";
        return 2;
    }
    const encoding_desc *from = desc_named(argv[1]), *to = desc_named(argv[2]);
    if (from == nullptr || to == nullptr) {
        std::cerr << "unicode_convert: unknown code set\n";
        return 2;
    }
    std::string in{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};

    conv_state st{};
    st.from_enc = from;
    st.to_enc = to;
    st.flags = argc == 4 ? ICV_REPLACE_INVALID : 0;
    if (_generic_iconv_open(&st) != 1) {
        std::perror("unicode_convert: open");
        return 1;
    }
    // Room for the longest output of any character of these code sets.
    std::vector<char> out(in.size() * 8 + 64);
    char *ip = in.data(), *op = out.data();
    size_t il = in.size(), ol = out.size();
    size_t r = _generic_iconv(&st, &ip, &il, &op, &ol);
    int err = errno;
    if (r != static_cast<size_t>(-1))
        r = _generic_iconv(&st, nullptr, nullptr, &op, &ol);
    _generic_iconv_close(&st);
    std::fwrite(out.data(), 1, static_cast<size_t>(op - out.data()), stdout);
    if (r == static_cast<size_t>(-1)) {
        std::fprintf(stderr, "unicode_convert: %s at input byte %zu\n",
                     err == EILSEQ ? "EILSEQ" : err == EINVAL ? "EINVAL" : std::strerror(err),
                     static_cast<size_t>(ip - in.data()));
        return 1;
    }
    return 0;
}
