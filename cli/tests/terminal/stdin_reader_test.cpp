/*
 * Checks that whole lines, single bytes and the rest of the input can be read in turn from one
 * descriptor with no byte lost or repeated. The end of input comes back as a length of 0 from
 * read_line and as -1 from read_byte; a failing read gives an error text or an errno value.
 */
#include "terminal/stdin_reader.hpp"

#include <gtest/gtest.h>

#include "prompt_io_support.hpp"

namespace term = qel::terminal;

TEST(LineReader, LinesBytesAndRestInOrder) {
    // A buffer smaller than a line: lines still come whole, nothing is skipped or repeated.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string input = "first line\nsecond\r\nxyz\nthe rest\nof it";
    // The few bytes fit in the pipe's buffer, so this write does not block although nobody reads
    // yet.
    ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    term::LineReader reader(fds[0], 4);

    std::string line;
    ASSERT_EQ(*reader.read_line(line), 11u);
    EXPECT_EQ(line, "first line\n");
    ASSERT_EQ(*reader.read_line(line), 8u);
    EXPECT_EQ(line, "second\r\n");
    EXPECT_EQ(reader.read_byte().value, 'x');
    EXPECT_EQ(reader.read_byte().value, 'y');
    // x and y went to read_byte, so only z and its line end are left.
    ASSERT_EQ(*reader.read_line(line), 2u);
    EXPECT_EQ(line, "z\n");
    std::string rest;
    ASSERT_TRUE(reader.read_to_end(rest).ok());
    EXPECT_EQ(rest, "the rest\nof it");
    ASSERT_EQ(*reader.read_line(line), 0u);  // end of input
    EXPECT_EQ(line, "");
    EXPECT_EQ(reader.read_byte().value, -1);
    ::close(fds[0]);
}

TEST(LineReader, FinalLineWithoutLineEnd) {
    qel::test::ScriptedInput input("last");
    std::string line;
    ASSERT_EQ(*input.reader().read_line(line), 4u);
    EXPECT_EQ(line, "last");
    ASSERT_EQ(*input.reader().read_line(line), 0u);
}

TEST(LineReader, ReadErrorIsReported) {
    term::LineReader reader(-1);
    std::string line;
    auto r = reader.read_line(line);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Bad file descriptor (os error 9)");
    EXPECT_EQ(reader.read_byte().error, EBADF);
}
