// CP949 and JOHAB against the charmaps of the locales package, every code
// both ways and every BMP code point, with the host's iconv(3) and Python's
// codecs as second opinions where they agree with the charmaps by design.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "korean_support.h"
#include "support/charmap.h"

namespace {

using korean_test::NONE;
using korean_test::hex4;

struct unit_case {
    const char *name; // the charmap's and the host's name
    const encoding_desc *desc;
    const char *python_codec;
    // Where Python's codec departs from the charmap on purpose: a code of
    // the decode grid, a code point of the encode grid.
    std::function<bool(uint32_t)> python_decodes_otherwise;
    std::function<bool(uint32_t)> python_encodes_otherwise;
};

std::ostream &operator<<(std::ostream &os, const unit_case &c) { return os << c.name; }

const unit_case UNITS[] = {
    {"CP949", &cp949_desc, "cp949", [](uint32_t) { return false; },
     [](uint32_t) { return false; }},
    // Python reads 0x5C as REVERSE SOLIDUS, a final consonant with both
    // fillers before it (0x8441-0x845D) as that jamo, and lacks 0xD9E8
    // (added to KS X 1001 in 2002).
    {"JOHAB", &johab_desc, "johab",
     [](uint32_t c) { return c == 0x5C || (c >= 0x8441 && c <= 0x845D) || c == 0xD9E8; },
     [](uint32_t u) { return u == 0x5C || u == 0x20A9 || u == 0x327E; }},
};

// The grids the charmap prescribes.
void charmap_grids(const std::map<uint32_t, uint32_t> &cm, std::vector<long> *dec,
                   std::vector<long> *enc) {
    std::map<uint32_t, uint32_t> back;
    for (auto [code, u] : cm)
        back[u] = code;
    for (uint32_t code : korean_test::grid_codes()) {
        auto it = cm.find(code);
        dec->push_back(it == cm.end() ? NONE : static_cast<long>(it->second));
    }
    for (uint32_t u : korean_test::grid_points()) {
        auto it = back.find(u);
        enc->push_back(it == back.end() ? NONE : static_cast<long>(it->second));
    }
}

// One code at a time through the host's iconv(3).
long host_one(iconv_t cd, const std::string &in, bool to_ucs2) {
    char buf[16];
    char *ip = const_cast<char *>(in.data()), *op = buf;
    size_t il = in.size(), ol = sizeof buf;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) != 0 || il != 0)
        return NONE;
    size_t n = static_cast<size_t>(op - buf);
    auto b = [&](size_t i) { return static_cast<long>(static_cast<unsigned char>(buf[i])); };
    if (to_ucs2)
        return n == 2 ? b(0) | b(1) << 8 : NONE;
    return n == 1 ? b(0) : n == 2 ? b(0) << 8 | b(1) : NONE;
}

bool host_grids(const char *name, std::vector<long> *dec, std::vector<long> *enc) {
    iconv_t from = iconv_open("UCS-2LE", name), to = iconv_open(name, "UCS-2LE");
    if (from == reinterpret_cast<iconv_t>(-1) || to == reinterpret_cast<iconv_t>(-1))
        return false;
    for (uint32_t code : korean_test::grid_codes())
        dec->push_back(host_one(from, korean_test::code_bytes(code), true));
    std::string in;
    for (uint32_t u : korean_test::grid_points()) {
        in.clear();
        icv_test::put_ucs2le(in, u);
        enc->push_back(host_one(to, in, false));
    }
    iconv_close(from);
    iconv_close(to);
    return true;
}

// Python prints one number a line: the decode grid, then the encode grid.
bool python_grids(const char *codec, std::vector<long> *dec, std::vector<long> *enc) {
    std::string script = std::string("python3 -c '") +
        "import sys\n"
        "c=\"" + codec + "\"\n"
        "out=[]\n"
        "codes=list(range(0x80))+list(range(0x8000,0x10000))\n"
        "for k in codes:\n"
        "  b=bytes([k]) if k<0x80 else bytes([k>>8,k&255])\n"
        "  try:\n"
        "    s=b.decode(c); out.append(ord(s) if len(s)==1 else -1)\n"
        "  except Exception: out.append(-1)\n"
        "for u in range(0x10000):\n"
        "  if 0xD800<=u<=0xDFFF: continue\n"
        "  try: out.append(int.from_bytes(chr(u).encode(c),\"big\"))\n"
        "  except Exception: out.append(-1)\n"
        "sys.stdout.write(\"\\n\".join(map(str,out)))\n"
        "' 2>/dev/null";
    FILE *p = popen(script.c_str(), "r");
    if (p == nullptr)
        return false;
    size_t ncodes = korean_test::grid_codes().size();
    long v = 0;
    while (std::fscanf(p, "%ld", &v) == 1)
        (dec->size() < ncodes ? dec : enc)->push_back(v);
    return pclose(p) == 0 && enc->size() == korean_test::grid_points().size();
}

class CharmapGrid : public ::testing::TestWithParam<unit_case> {
protected:
    static std::map<const encoding_desc *, std::vector<long>> dec_, enc_;
    const std::vector<long> &ours_dec() {
        auto &g = dec_[GetParam().desc];
        if (g.empty())
            g = korean_test::decode_grid(GetParam().desc);
        return g;
    }
    const std::vector<long> &ours_enc() {
        auto &g = enc_[GetParam().desc];
        if (g.empty())
            g = korean_test::encode_grid(GetParam().desc);
        return g;
    }

    // Compares our grids with another's, except where `otherwise` says the
    // other departs on purpose; the number of codes so excused.
    size_t compare(const char *who, const std::vector<long> &dec,
                   const std::vector<long> &enc,
                   const std::function<bool(uint32_t)> &dec_otherwise,
                   const std::function<bool(uint32_t)> &enc_otherwise) {
        size_t excused = 0, failures = 0;
        auto codes = korean_test::grid_codes();
        auto points = korean_test::grid_points();
        EXPECT_EQ(dec.size(), codes.size()) << who;
        EXPECT_EQ(enc.size(), points.size()) << who;
        for (size_t i = 0; i < codes.size() && i < dec.size(); ++i) {
            if (dec[i] == ours_dec()[i])
                continue;
            if (dec_otherwise(codes[i])) {
                ++excused;
                continue;
            }
            if (++failures <= 20)
                ADD_FAILURE() << GetParam().name << " code " << hex4(codes[i])
                              << ": we read " << hex4(ours_dec()[i]) << ", " << who
                              << " " << hex4(dec[i]);
        }
        for (size_t i = 0; i < points.size() && i < enc.size(); ++i) {
            if (enc[i] == ours_enc()[i])
                continue;
            if (enc_otherwise(points[i])) {
                ++excused;
                continue;
            }
            if (++failures <= 40)
                ADD_FAILURE() << GetParam().name << " U+" << hex4(points[i]).substr(2)
                              << ": we write " << hex4(ours_enc()[i]) << ", " << who
                              << " " << hex4(enc[i]);
        }
        EXPECT_EQ(failures, 0u) << who;
        return excused;
    }
};
std::map<const encoding_desc *, std::vector<long>> CharmapGrid::dec_, CharmapGrid::enc_;

TEST_P(CharmapGrid, EveryCodeAndCodePointAsTheCharmap) {
    std::map<uint32_t, uint32_t> cm;
    std::string error;
    if (!icv_test::read_charmap(icv_test::charmap_path(GetParam().name).c_str(), &cm,
                                &error))
        GTEST_SKIP() << error;
    std::vector<long> dec, enc;
    charmap_grids(cm, &dec, &enc);
    auto never = [](uint32_t) { return false; };
    compare("the charmap", dec, enc, never, never);
    // Every entry of the charmap is in the grids: nothing was left out.
    size_t in_grid = 0;
    for (long v : dec)
        in_grid += v != NONE;
    EXPECT_EQ(in_grid, cm.size());
}

TEST_P(CharmapGrid, AsTheHostIconv) {
    std::vector<long> dec, enc;
    if (!host_grids(GetParam().name, &dec, &enc))
        GTEST_SKIP() << "the host's iconv has no " << GetParam().name;
    auto never = [](uint32_t) { return false; };
    compare("the host's iconv", dec, enc, never, never);
}

TEST_P(CharmapGrid, AsPythonWhereItFollowsTheCharmap) {
    std::vector<long> dec, enc;
    if (!python_grids(GetParam().python_codec, &dec, &enc))
        GTEST_SKIP() << "python3 with the " << GetParam().python_codec
                     << " codec is not available";
    size_t excused = compare("Python", dec, enc, GetParam().python_decodes_otherwise,
                             GetParam().python_encodes_otherwise);
    RecordProperty("python_differences", static_cast<int>(excused));
}

INSTANTIATE_TEST_SUITE_P(Units, CharmapGrid, ::testing::ValuesIn(UNITS),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
