// Text-mode reading: CR LF reads as LF wherever the pair falls among the reader's blocks, a lone
// CR stays, and line reads come in pieces of at most 1022 characters.
#include "platform/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/test_support.h"

using brisel::FileDescriptor;
using brisel::FileHandle;
using brisel::FileLength;
using brisel::FoundAs;
using brisel::OpenedFile;
using brisel::OpenRegularDescriptor;
using brisel::OpenRegularFile;
using brisel::OpenTextFile;
using brisel::ReadInto;
using brisel::ReadTextLine;
using brisel::TEXT_LINE_BUFFER;
using brisel::TEXT_LINE_LIMIT;
using brisel::TextReader;

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// The lines a 1023-byte-limit line read gives of `text` once CR LF pairs are single LFs.
std::vector<std::string> ExpectedLines(const std::string& raw) {
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
      continue;
    }
    text.push_back(raw[i]);
  }
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t newline = text.find('\n', at);
    std::size_t length = newline == std::string::npos ? text.size() - at : newline - at + 1;
    if (length > TEXT_LINE_LIMIT) {
      length = TEXT_LINE_LIMIT;
    }
    lines.push_back(text.substr(at, length));
    at += length;
  }
  return lines;
}

std::vector<std::string> ReaderLines(const std::string& path) {
  TextReader reader;
  EXPECT_EQ(reader.Open(path), 0);
  std::vector<std::string> lines;
  for (std::string_view line; reader.NextLine(line);) {
    lines.emplace_back(line);
  }
  return lines;
}

std::string StreamText(const std::string& path) {
  const FileHandle file = OpenTextFile(path);
  EXPECT_TRUE(file);
  std::string text;
  for (int c; file && (c = std::fgetc(file.get())) != EOF;) {
    text.push_back(static_cast<char>(c));
  }
  return text;
}

// A regular file whose first read fails with EIO: a process's own memory image, whose first page
// is never mapped. Empty when the system has no such file.
std::string FileThatFailsToRead() {
  const std::string path = "/proc/self/mem";
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return "";
  }
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    return "";
  }
  char byte = 0;
  const ssize_t count = ::read(fd, &byte, 1);
  const int error = errno;
  ::close(fd);
  return count < 0 && error == EIO ? path : "";
}

TEST(TextReading, CrLfPairsAcrossBlockBoundaries) {
  TempDir dir;
  const std::string path = dir / "text";
  // Place a CR LF pair, a lone CR and a CR at the very end around each block boundary.
  for (const std::size_t boundary : {std::size_t{65536}, std::size_t{131072}}) {
    for (std::size_t shift = 0; shift < 6; ++shift) {
      SCOPED_TRACE(boundary - 3 + shift);
      std::string raw;
      while (raw.size() < boundary - 3 + shift) {
        raw += (raw.size() % 97 == 0) ? "\r\n" : "x";
      }
      raw.resize(boundary - 3 + shift);
      raw += "\r\nab\rc\r\n\r\r\n";
      raw += std::string(70000, 'y') + "\r";
      WriteFile(path, raw);
      const std::vector<std::string> expected = ExpectedLines(raw);
      EXPECT_EQ(ReaderLines(path), expected);
      std::string joined;
      for (const std::string& line : expected) {
        joined += line;
      }
      EXPECT_EQ(StreamText(path), joined);
    }
  }
}

TEST(TextReading, LongLinesComeInPiecesOf1022) {
  TempDir dir;
  const std::string path = dir / "text";
  for (const std::size_t length : {1021u, 1022u, 1023u, 2044u, 2045u, 5000u}) {
    SCOPED_TRACE(length);
    const std::string raw = std::string(length, 'a') + "\r\nb\n";
    WriteFile(path, raw);
    const std::vector<std::string> lines = ReaderLines(path);
    EXPECT_EQ(lines, ExpectedLines(raw));
    for (const std::string& line : lines) {
      EXPECT_LE(line.size(), TEXT_LINE_LIMIT);
    }
  }
}

TEST(TextReading, LinesThenStreamContinueWhereTheLinesStopped) {
  TempDir dir;
  const std::string path = dir / "text";
  WriteFile(path, "first\r\nsecond\r\n12:30:45\r\nSCANS 7\r\nrest\r\n");
  TextReader reader;
  ASSERT_EQ(reader.Open(path), 0);
  char line[TEXT_LINE_BUFFER];
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_STREQ(line, "first\n");
  std::string_view view;
  ASSERT_TRUE(reader.NextLine(view));
  EXPECT_EQ(view, "second\n");
  std::FILE* stream = reader.Stream();
  ASSERT_NE(stream, nullptr);
  int hour = 0, minute = 0, second = 0, scans = 0;
  EXPECT_EQ(std::fscanf(stream, "%d:%d:%d\n", &hour, &minute, &second), 3);
  EXPECT_EQ(std::fscanf(stream, "SCANS %d\n", &scans), 1);
  EXPECT_EQ(hour * 10000 + minute * 100 + second, 123045);
  EXPECT_EQ(scans, 7);
  ASSERT_TRUE(ReadTextLine(stream, line));
  EXPECT_STREQ(line, "rest\n");
  EXPECT_FALSE(ReadTextLine(stream, line));
}

TEST(TextReading, OnlyRegularFilesOpen) {
  TempDir dir;
  TextReader reader;
  EXPECT_EQ(reader.Open(dir / "absent"), 1);
  EXPECT_EQ(reader.Open(dir.path()), 1);
  EXPECT_EQ(reader.Open("/dev/null"), 1);
  EXPECT_FALSE(OpenTextFile(dir.path()));
}

TEST(TextReading, EmptyFileHasNoLine) {
  TempDir dir;
  WriteFile(dir / "empty", "");
  TextReader reader;
  ASSERT_EQ(reader.Open(dir / "empty"), 0);
  char line[TEXT_LINE_BUFFER] = "unchanged";
  EXPECT_FALSE(reader.ReadLine(line));
  EXPECT_STREQ(line, "unchanged");
}

TEST(TextReading, ReadErrorIsToldFromTheEndOfTheFile) {
  const std::string failing = FileThatFailsToRead();
  if (failing.empty()) {
    GTEST_SKIP() << "no regular file here whose read fails";
  }
  TempDir dir;
  WriteFile(dir / "one", "one line\n");
  {
    TextReader reader;
    ASSERT_EQ(reader.Open(dir / "one"), 0);
    std::string_view line;
    EXPECT_TRUE(reader.NextLine(line));
    EXPECT_FALSE(reader.NextLine(line));
    EXPECT_EQ(reader.Error(), 0) << "the end of a file is no error";
  }
  {
    TextReader reader;
    ASSERT_EQ(reader.Open(failing), 0);
    std::string_view line;
    EXPECT_FALSE(reader.NextLine(line));
    EXPECT_EQ(reader.Error(), EIO);
  }
  const FileHandle stream = OpenTextFile(failing);
  ASSERT_TRUE(stream);
  char line[TEXT_LINE_BUFFER] = "unchanged";
  EXPECT_FALSE(ReadTextLine(stream.get(), line));
  EXPECT_STREQ(line, "unchanged");
  EXPECT_NE(std::ferror(stream.get()), 0) << "a failed read must show as a stream error";
  EXPECT_EQ(std::feof(stream.get()), 0) << "a failed read is not the end of the file";

  const FileHandle ending = OpenTextFile(dir / "one");
  ASSERT_TRUE(ending);
  EXPECT_TRUE(ReadTextLine(ending.get(), line));
  EXPECT_FALSE(ReadTextLine(ending.get(), line));
  EXPECT_EQ(std::ferror(ending.get()), 0);
  EXPECT_NE(std::feof(ending.get()), 0);
}

// The file layer under the readers: a failed read and a failed length query are told apart
// from the end of the file and from an empty one.
TEST(FileReads, FailuresAreToldFromTheEndAndFromAnEmptyFile) {
  TempDir dir;
  WriteFile(dir / "six", "abcdef");
  FileDescriptor file;
  ASSERT_EQ(OpenRegularDescriptor(dir / "six", file), 0);
  std::int64_t length = -1;
  EXPECT_EQ(FileLength(file, length), 0);
  EXPECT_EQ(length, 6);
  char first[4] = {};
  char second[8] = {};
  int error = -1;
  EXPECT_EQ(ReadInto(file, first, sizeof first, second, sizeof second, error), 6);
  EXPECT_EQ(error, 0) << "the end of a file is no error";
  EXPECT_EQ(std::string(first, 4) + std::string(second, 2), "abcdef");

  const FileDescriptor closed;
  length = 42;
  EXPECT_EQ(FileLength(closed, length), 1);
  EXPECT_EQ(length, 42) << "a failed query must leave the length, not report an empty file";

  const std::string failing = FileThatFailsToRead();
  if (failing.empty()) {
    GTEST_SKIP() << "no regular file here whose read fails";
  }
  FileDescriptor unreadable;
  ASSERT_EQ(OpenRegularDescriptor(failing, unreadable), 0);
  EXPECT_EQ(ReadInto(unreadable, first, sizeof first, second, sizeof second, error), 0);
  EXPECT_EQ(error, EIO);
}

// The open under the readers: what the caller found spares the query before the open, never
// the check of what was opened; a link put where a regular file was found is not followed.
// The length and the names come from the file opened.
TEST(FileOpens, WhatWasFoundSparesTheQueryNotTheChecks) {
  TempDir dir;
  WriteFile(dir / "six", "abcdef");
  ASSERT_EQ(::link((dir / "six").c_str(), (dir / "second name").c_str()), 0);
  WriteFile(dir / "one", "x");
  ASSERT_EQ(::symlink((dir / "six").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct {
    const char* fault;
    const char* name;
    FoundAs found;
    int error;  // 0: opened
    std::int64_t length;
    std::uint64_t names;
  } cases[] = {
      {"a regular file refused", "one", FoundAs::kUnknown, 0, 1, 1},
      {"a regular file found refused", "one", FoundAs::kRegular, 0, 1, 1},
      {"the names of a file miscounted", "six", FoundAs::kRegular, 0, 6, 2},
      {"a link not followed", "link", FoundAs::kUnknown, 0, 6, 2},
      {"a link where a regular file was found followed", "link", FoundAs::kRegular, ELOOP, 0, 0},
      {"a FIFO opened", "fifo", FoundAs::kUnknown, EINVAL, 0, 0},
      {"a FIFO where a regular file was found taken", "fifo", FoundAs::kRegular, EINVAL, 0, 0},
      {"a directory opened", ".", FoundAs::kUnknown, EISDIR, 0, 0},
      {"a directory where a regular file was found taken", ".", FoundAs::kRegular, EISDIR, 0, 0},
      {"a missing file opened", "missing", FoundAs::kRegular, ENOENT, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    OpenedFile opened;
    opened.length = -1;
    errno = 0;
    const int result = OpenRegularFile(dir / c.name, opened, c.found);
    if (c.error == 0) {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(opened.file.IsOpen());
      EXPECT_EQ(opened.length, c.length);
      EXPECT_EQ(opened.names, c.names);
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(errno, c.error);
      EXPECT_FALSE(opened.file.IsOpen());
      EXPECT_EQ(opened.length, -1) << "a refused file has no length";
    }
  }
}

}  // namespace
