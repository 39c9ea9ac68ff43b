// The floor of moving the bytes on many threads: every file named on standard input (one path
// per line) is read whole and appended to one output file per thread, and nothing else: nothing
// parsed, nothing locked, no order kept. Each thread takes the next path from one shared
// counter. What is left is the cost of the system calls that any conversion makes for a file
// (open, read, close) and for its entry (one write), spread over the threads.
//
//   byte_floor THREADS OUTPUT_DIR < list      writes OUTPUT_DIR/floor.<thread>
//
// Prints the files and bytes moved on standard output; exit status 1 when a file could not be
// read or written, so that a wrong list cannot pass for a fast floor.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct alignas(64) Moved {  // one cache line per thread
  std::size_t files = 0;
  std::size_t bytes = 0;
  bool failed = false;
};

// Reads the file whole into `buffer`, growing it as needed; a read that returns less than it
// was asked for has met the end of a regular file, so a file that fits takes one read.
bool ReadWhole(const std::string& path, std::vector<char>& buffer, std::size_t& size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  size = 0;
  bool ok = true;
  for (;;) {
    if (buffer.size() == size) {
      buffer.resize(buffer.size() * 2);
    }
    const std::size_t asked = buffer.size() - size;
    const ssize_t count = ::read(fd, buffer.data() + size, asked);
    if (count < 0) {
      ok = false;
      break;
    }
    size += static_cast<std::size_t>(count);
    if (static_cast<std::size_t>(count) < asked) {
      break;
    }
  }
  return ::close(fd) == 0 && ok;
}

bool WriteAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t count = ::write(fd, bytes, size);
    if (count <= 0) {
      return false;
    }
    bytes += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

void Move(const std::vector<std::string>& paths, std::atomic<std::size_t>& next, int out,
          Moved& moved) {
  std::vector<char> buffer(std::size_t{1} << 16);
  for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < paths.size();
       i = next.fetch_add(1, std::memory_order_relaxed)) {
    std::size_t size = 0;
    if (!ReadWhole(paths[i], buffer, size) || !WriteAll(out, buffer.data(), size)) {
      moved.failed = true;
      continue;
    }
    ++moved.files;
    moved.bytes += size;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc == 3 ? std::atoi(argv[1]) : 0;
  if (threads < 1) {
    std::fprintf(stderr, "usage: byte_floor THREADS OUTPUT_DIR < list\n");
    return 2;
  }
  std::ios::sync_with_stdio(false);
  std::vector<std::string> paths;
  for (std::string path; std::getline(std::cin, path);) {
    paths.push_back(std::move(path));
  }
  std::vector<int> outputs;
  for (int t = 0; t < threads; ++t) {
    const std::string name = std::string(argv[2]) + "/floor." + std::to_string(t);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      std::perror(name.c_str());
      return 1;
    }
    outputs.push_back(fd);
  }
  std::atomic<std::size_t> next{0};
  std::vector<Moved> moved(static_cast<std::size_t>(threads));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back(Move, std::cref(paths), std::ref(next), outputs[t], std::ref(moved[t]));
  }
  Moved total;
  for (int t = 0; t < threads; ++t) {
    workers[t].join();
    total.failed |= ::close(outputs[t]) != 0 || moved[t].failed;
    total.files += moved[t].files;
    total.bytes += moved[t].bytes;
  }
  std::printf("%zu files, %zu bytes\n", total.files, total.bytes);
  return total.failed || total.files != paths.size() ? 1 : 0;
}
