// What a character handled by a policy costs beside a plainly converted
// one: the same Korean text twice, once with every code set's own syllables
// only and once with every 16th character one the target lacks (or, when
// decoding, bytes no character has), converted through the host library in
// calls of 4 KiB as the tool makes them. Each benchmark times both texts in
// the same iterations, interleaved, so that the ratio is not taken across
// runs of a busy machine:
//   plain_ns      per character of the plain text
//   handled_ns    what one handled character adds: (policy - plain) / handled
//   ratio         (plain_ns + handled_ns) / plain_ns, the cost of a handled
//                 character in plain characters
//
// Usage: icv_policy [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <icv/flags.h>
#include <icv/icv.h>

namespace {

[[noreturn]] void die(const char *what, const char *detail) {
    std::fprintf(stderr, "icv_policy: %s: %s\n", what, detail);
    std::exit(2);
}

constexpr size_t kChars = 1 << 16;
constexpr size_t kEvery = 16;
constexpr size_t kCall = 4096;

// Splitmix64: the texts are the same on every run.
struct random_source {
    unsigned long long x = 0x706f6c696379ull;
    unsigned long long next() {
        unsigned long long z = (x += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

void put_utf8(std::string &s, char32_t c) {
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The 2,350 syllables EUC-KR has, in UTF-8, asked of the library itself.
std::vector<std::string> ksx1001_syllables() {
    std::vector<std::string> out;
    for (int lead = 0xB0; lead <= 0xC8; ++lead)
        for (int trail = 0xA1; trail <= 0xFE; ++trail) {
            char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            char buf[8];
            size_t inlen = 2, outlen = sizeof buf;
            if (icv_str("UTF-8", "EUC-KR", in, &inlen, buf, &outlen, 0) == static_cast<size_t>(-1))
                die("EUC-KR to UTF-8", icv_last_error());
            out.emplace_back(buf, sizeof buf - outlen);
        }
    return out;
}

// Syllables EUC-KR lacks: the first ones after U+AC00 that do not convert.
std::vector<std::string> syllables_euckr_lacks() {
    std::vector<std::string> out;
    for (char32_t c = 0xAC00; out.size() < 64; ++c) {
        std::string u;
        put_utf8(u, c);
        char buf[8];
        size_t inlen = u.size(), outlen = sizeof buf;
        if (icv_str("EUC-KR", "UTF-8", u.data(), &inlen, buf, &outlen, 0) != 0)
            out.push_back(u);
    }
    return out;
}

struct texts {
    std::string plain_utf8, policy_utf8;     // to EUC-KR
    std::string plain_euckr, policy_euckr;   // from EUC-KR
    size_t chars = 0, handled = 0;
};

const texts &the_texts() {
    static texts t = [] {
        texts r;
        std::vector<std::string> common = ksx1001_syllables();
        std::vector<std::string> lacking = syllables_euckr_lacks();
        random_source g;
        for (size_t i = 0; i < kChars; ++i) {
            const std::string &s = common[g.next() % common.size()];
            bool handled = i % kEvery == kEvery - 1;
            // Spaces as in running text, none of them handled.
            if (i % 5 == 4 && !handled) {
                r.plain_utf8 += ' ';
                r.policy_utf8 += ' ';
                r.plain_euckr += ' ';
                r.policy_euckr += ' ';
                continue;
            }
            char buf[4];
            size_t inlen = s.size(), outlen = sizeof buf;
            icv_str("EUC-KR", "UTF-8", s.data(), &inlen, buf, &outlen, 0);
            std::string euc(buf, sizeof buf - outlen);
            r.plain_utf8 += s;
            r.plain_euckr += euc;
            if (handled) {
                r.policy_utf8 += lacking[g.next() % lacking.size()];
                // A lead byte before a byte no trail can be: one illegal
                // sequence of one byte, then the ASCII letter.
                r.policy_euckr += "\xB0";
                r.policy_euckr += 'A';
                ++r.handled;
            } else {
                r.policy_utf8 += s;
                r.policy_euckr += euc;
            }
        }
        r.chars = kChars;
        return r;
    }();
    return t;
}

// One whole conversion in calls of kCall bytes; the time it took.
double convert(icv_t cd, const std::string &in, std::vector<char> &out) {
    auto start = std::chrono::steady_clock::now();
    char *ip = const_cast<char *>(in.data());
    char *end = ip + in.size();
    char *op = out.data();
    size_t room = out.size();
    // Each call is given what the last left over plus up to kCall new
    // bytes; a character cut by a call's end (EINVAL) waits for the next.
    while (static_cast<size_t>(end - ip) > kCall) {
        size_t take = kCall;
        if (icv_iconv(cd, &ip, &take, &op, &room) == static_cast<size_t>(-1) && errno != EINVAL)
            die("conversion", icv_last_error());
    }
    size_t last = static_cast<size_t>(end - ip);
    if (icv_iconv_end(cd, &ip, &last, &op, &room) == static_cast<size_t>(-1))
        die("end of text", icv_last_error());
    benchmark::DoNotOptimize(out.data());
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
        .count();
}

void policy(benchmark::State &state, const char *to, const char *from, int flags, bool decode) {
    const texts &t = the_texts();
    const std::string &plain = decode ? t.plain_euckr : t.plain_utf8;
    const std::string &handled = decode ? t.policy_euckr : t.policy_utf8;
    icv_t cd = icv_open(to, from);
    if (cd == reinterpret_cast<icv_t>(-1))
        die("icv_open", icv_last_error());
    if (icv_ctl(cd, ICV_CTL_SET_FLAGS, &flags) != 0)
        die("flags", "refused");
    std::vector<char> out(handled.size() * 12 + 64);
    double plain_ns = 0, policy_ns = 0;
    for (auto _ : state) {
        plain_ns += convert(cd, plain, out);
        policy_ns += convert(cd, handled, out);
    }
    struct icv_counts c;
    icv_counts(cd, &c);
    icv_close(cd);
    double n = static_cast<double>(state.iterations());
    double per_plain = plain_ns / n / static_cast<double>(t.chars);
    double per_handled = (policy_ns - plain_ns) / n / static_cast<double>(t.handled);
    state.counters["plain_ns"] = per_plain;
    state.counters["handled_ns"] = per_handled;
    state.counters["ratio"] = (per_plain + per_handled) / per_plain;
}

struct row {
    const char *name;
    const char *to, *from;
    int flags;
    bool decode;
};

constexpr row rows[] = {
    {"UTF-8%EUC-KR/non_identical/replace", "EUC-KR", "UTF-8", 0, false},
    {"UTF-8%EUC-KR/non_identical/discard", "EUC-KR", "UTF-8", ICV_NON_ID_DISCARD, false},
    {"UTF-8%EUC-KR/non_identical/hex", "EUC-KR", "UTF-8", ICV_NON_ID_REPLACE_HEX, false},
    {"UTF-8%EUC-KR/non_identical/ncr", "EUC-KR", "UTF-8", ICV_NON_ID_REPLACE_NCR, false},
    {"UTF-8%EUC-KR/non_identical/translit", "EUC-KR", "UTF-8", ICV_TRANSLITERATE, false},
    {"EUC-KR%UTF-8/illegal/replace", "UTF-8", "EUC-KR", ICV_REPLACE_INVALID, true},
    {"EUC-KR%UTF-8/illegal/discard", "UTF-8", "EUC-KR", ICV_ILLEGAL_DISCARD, true},
    {"EUC-KR%UTF-8/illegal/hex", "UTF-8", "EUC-KR", ICV_ILLEGAL_REPLACE_HEX, true},
};

} // namespace

int main(int argc, char **argv) {
    for (const row &r : rows)
        benchmark::RegisterBenchmark(r.name, [r](benchmark::State &s) {
            policy(s, r.to, r.from, r.flags, r.decode);
        })->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
