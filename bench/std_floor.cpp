// The floor for converting STD files: read every file named on standard input (one path per
// line) and parse every spectrum line with std::from_chars, and nothing else. Prints the sum of
// the values so the work cannot be optimised away.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

bool ReadWhole(const std::string& path, std::vector<char>& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  bytes.clear();
  std::size_t size = 0;
  for (;;) {
    if (bytes.size() < size + 65536) {
      bytes.resize(size + 65536);
    }
    const ssize_t count = ::read(fd, bytes.data() + size, bytes.size() - size);
    if (count <= 0) {
      break;
    }
    size += static_cast<std::size_t>(count);
  }
  ::close(fd);
  bytes.resize(size);
  return true;
}

// Lines 2 and 3 give the pixel range; then one value per line.
double ParseSpectrum(const std::vector<char>& bytes) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  auto nextLine = [&](const char*& begin, const char*& stop) {
    begin = p;
    const void* newline = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    stop = newline != nullptr ? static_cast<const char*>(newline) : end;
    p = stop < end ? stop + 1 : end;
  };
  const char* begin;
  const char* stop;
  nextLine(begin, stop);
  int first = 0, last = -1;
  nextLine(begin, stop);
  std::from_chars(begin, stop, first);
  nextLine(begin, stop);
  std::from_chars(begin, stop, last);
  double sum = 0;
  for (int i = first; i <= last && p < end; ++i) {
    nextLine(begin, stop);
    float value = 0;
    std::from_chars(begin, stop, value);
    sum += value;
  }
  return sum;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::vector<char> bytes;
  double sum = 0;
  std::size_t files = 0;
  for (std::string path; std::getline(std::cin, path);) {
    if (ReadWhole(path, bytes)) {
      sum += ParseSpectrum(bytes);
      ++files;
    }
  }
  std::printf("%zu files, sum %.6g\n", files, sum);
  return 0;
}
