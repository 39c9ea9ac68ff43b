/*
 * Hashes the leading bytes of a file with Nettle, a chunk at a time, so memory stays bounded for
 * large files. Builds without Nettle get stubs that refuse.
 */
#include "inspect/export/file_digest.h"

#include <cerrno>

#ifdef BRISEL_HAVE_NETTLE

#include <nettle/sha2.h>

#include <algorithm>
#include <vector>

namespace brisel {

namespace {

constexpr std::int64_t kChunk = std::int64_t{1} << 20;

}  // namespace

bool DigestsAvailable() { return true; }

int Sha256OfFile(const UpdateFile& file, std::int64_t length, std::string& hex) {
  sha256_ctx context{};
  sha256_init(&context);
  // At least one byte even for length 0, where the loop is skipped and the digest is that of empty
  // input.
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::clamp<std::int64_t>(length, 1, kChunk)));
  // A length of 2500000 is read as 1048576, 1048576 and 402848 bytes.
  for (std::int64_t done = 0; done < length;) {
    const auto size = static_cast<std::size_t>(std::min(length - done, kChunk));
    // Cleared so that a short read is not blamed on an older error.
    errno = 0;
    if (ReadAt(file, buffer.data(), size, done) != static_cast<std::int64_t>(size)) {
      return 1;
    }
    sha256_update(&context, size, buffer.data());
    done += static_cast<std::int64_t>(size);
  }
  std::uint8_t digest[SHA256_DIGEST_SIZE] = {};
  sha256_digest(&context, sizeof digest, digest);
  constexpr char kDigits[] = "0123456789abcdef";
  // Reached only after every read succeeded, so a failure leaves `hex` untouched.
  hex.clear();
  for (const std::uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0f];
  }
  return 0;
}

}  // namespace brisel

#else

namespace brisel {

bool DigestsAvailable() { return false; }

int Sha256OfFile(const UpdateFile&, std::int64_t, std::string&) {
  errno = 0;
  return 1;
}

}  // namespace brisel

#endif
