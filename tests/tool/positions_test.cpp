// Tests of how icvconv places a stream offset: line feeds counted in the
// bytes of each shape of code set, and the line and column of an offset in
// a file read again or in a pipe counted as it went by.
#include "lines.h"
#include "sources.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace {

using icvconv::LineFeed;

struct FeedCase {
    const char *label;
    std::string bytes;
    LineFeed lf;
    uint64_t count;
    size_t after_last; // SIZE_MAX: none
};

void PrintTo(const FeedCase &c, std::ostream *os) {
    *os << c.label;
}

class LineFeeds : public ::testing::TestWithParam<FeedCase> {};

TEST_P(LineFeeds, AreCountedInUnitsOfTheCodeSet) {
    const FeedCase &c = GetParam();
    icvconv::LineFeeds r = icvconv::count_line_feeds(
        reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size(), c.lf);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(r.after_last, c.after_last);
}

std::string repeat(const std::string &s, size_t n) {
    std::string r;
    while (n-- > 0)
        r += s;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineFeeds,
    ::testing::Values(
        FeedCase{"none", "abc", {1, false}, 0, SIZE_MAX},
        FeedCase{"bytes_short", "a\nb\n", {1, false}, 2, 4},
        // Past one vector of 16 bytes, the last in an early block.
        FeedCase{"bytes_blocks", std::string("\n").append(40, 'x').append("\n").append(30, 'y'),
                 {1, false}, 2, 42},
        // More than 255 vectors of line feeds, which each lane must add
        // up before it wraps.
        FeedCase{"bytes_many", std::string(20000, '\n'), {1, false}, 20000, 20000},
        FeedCase{"utf16le", std::string("a\0\n\0\0\n", 6), {2, false}, 1, 4},
        FeedCase{"utf16be", std::string("\0a\0\n\n\0", 6), {2, true}, 1, 4},
        // 0A as the other byte of a unit is no line feed (U+0A41, U+410A).
        FeedCase{"utf16le_not_aligned", repeat(std::string("A\n", 2), 20), {2, false}, 0,
                 SIZE_MAX},
        FeedCase{"utf16le_blocks", repeat(std::string("x\0", 2), 30) + std::string("\n\0", 2),
                 {2, false}, 1, 62},
        FeedCase{"utf32be", repeat(std::string("\0\0\0\n", 4), 9), {4, true}, 9, 36},
        FeedCase{"cut_unit_at_end", std::string("\n\0\n", 3), {2, false}, 1, 2}),
    [](const auto &info) { return std::string(info.param.label); });

icvconv::CharShape shape(const char *codeset) {
    return icvconv::shape_of(codeset);
}

// A regular file is read again from its start for the line.
TEST(Locate, InAFileReadAgain) {
    TempDir d;
    // 한 is 3 bytes of UTF-8.
    std::string text = "ab\n\xED\x95\x9C" "cd\n\n" "xyz";
    std::string path = d.file("t.txt", text);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    icvconv::Sources sources(shape("UTF-8"));
    sources.begin("t.txt", fd, 100, 0); // the stream had 100 bytes before it
    close(fd); // the sources keep their own descriptor
    struct Case {
        uint64_t offset, line, column;
    };
    for (Case c : {Case{0, 1, 1}, Case{2, 1, 3}, Case{3, 2, 1}, Case{6, 2, 2},
                   Case{8, 2, 4}, Case{9, 3, 1}, Case{12, 4, 3}}) {
        icvconv::Position p = sources.locate(100 + c.offset, 100 + text.size(), nullptr, 0);
        EXPECT_EQ(p.name, "t.txt");
        EXPECT_EQ(p.offset, c.offset);
        EXPECT_EQ(p.line, c.line) << "offset " << c.offset;
        EXPECT_EQ(p.column, c.column) << "offset " << c.offset;
    }
    EXPECT_EQ(icvconv::format_position(sources.locate(106, 113, nullptr, 0)),
              "t.txt:2:2 (byte 6)");
}

// Sources of one input read from a pipe, which cannot be read again, with
// its text as the bytes that went through the buffer.
class OnAPipe : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(pipe(fds_), 0); }
    void TearDown() override {
        close(fds_[0]);
        close(fds_[1]);
    }
    icvconv::Sources &read_as(const char *codeset, std::string text) {
        sources_.emplace(shape(codeset));
        sources_->begin("standard input", fds_[0], 0, 0);
        text_ = std::move(text);
        sources_->first_bytes(at(0), text_.size());
        return *sources_;
    }
    const unsigned char *at(size_t i) const {
        return reinterpret_cast<const unsigned char *>(text_.data()) + i;
    }
    size_t size() const { return text_.size(); }

  private:
    int fds_[2] = {-1, -1};
    std::optional<icvconv::Sources> sources_;
    std::string text_;
};

// What left the buffer was counted as it went; what is still in it is
// counted when asked.
TEST_F(OnAPipe, CountsWhatWentAndWhatIsInTheBuffer) {
    icvconv::Sources &sources = read_as("EUC-KR", "ab\n\xC7\xD1" "c\n" "\xB1\xB9" "de");
    sources.discard(0, at(0), 3); // "ab\n"
    sources.discard(3, at(3), 2); // 한
    // The buffer holds the rest, from offset 5: "c\n국de".
    icvconv::Position pos = sources.locate(6, 5, at(5), size() - 5);
    EXPECT_EQ(pos.line, 2u);
    EXPECT_EQ(pos.column, 3u) << "counted up to the buffer, then in it";
    pos = sources.locate(9, 5, at(5), size() - 5);
    EXPECT_EQ(pos.line, 3u);
    EXPECT_EQ(pos.column, 2u);
}

// A byte-order mark at the very start is no character of the first line.
TEST_F(OnAPipe, AByteOrderMarkIsNoColumn) {
    icvconv::Sources &sources = read_as("UTF-16", std::string("\xFF\xFE" "a\0" "\n\0" "b\0", 8));
    EXPECT_FALSE(sources.shape().big_endian) << "the mark decided the order";
    EXPECT_EQ(sources.locate(4, 0, at(0), 8).column, 2u);
    icvconv::Position pos = sources.locate(6, 0, at(0), 8);
    EXPECT_EQ(pos.line, 2u);
    EXPECT_EQ(pos.column, 1u);
}

// A line longer than a pipe's counting reach keeps its line, not its
// column.
TEST_F(OnAPipe, TheColumnOfAVeryLongLineIsNotGuessed) {
    icvconv::Sources &sources = read_as("UTF-8", std::string("a\n").append(200000, 'x'));
    sources.discard(0, at(0), size() - 10);
    icvconv::Position pos = sources.locate(size() - 1, size() - 10, at(size() - 10), 10);
    EXPECT_EQ(pos.line, 2u);
    EXPECT_EQ(pos.column, 0u);
    EXPECT_EQ(icvconv::format_position(pos), "standard input:2 (byte 200001)");
}

} // namespace
