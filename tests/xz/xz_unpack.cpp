// xz-unpack IN OUT: unpacks a payload as the image stores it (one XZ stream with the 4-byte
// little-endian unpacked size behind it) through the decompressor's glue with a 64 KiB heap.
// On failure it prints the glue's message and exits 1; OUT then is not written.
//
// The input file is mapped, the output buffer is not cleared first (the decoder writes every
// byte of it or fails), sits in huge pages and is written with one call: the tool costs little
// besides the decoding.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "tests/xz/unpack_host_heap.h"

namespace {

const char* failure_message = nullptr;

void remember_message(const char* message) { failure_message = message; }

// An uncleared output buffer of size bytes in huge pages where the system allows (a page
// fault per 2 MiB instead of per 4 KiB); null when there is no memory for it.
class output_buffer {
 public:
  explicit output_buffer(size_t size) : mapped_(size + huge_page) {
    void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(p);
    start_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(base_) + huge_page - 1) & ~(huge_page - 1));
    // A hint, for the whole huge pages only: a huge page at the end would be cleared whole
    // for the part of it that is used.
    madvise(start_, size & ~(huge_page - 1), MADV_HUGEPAGE);
  }
  ~output_buffer() {
    if (base_ != nullptr) munmap(base_, mapped_);
  }
  uint8_t* get() const { return start_; }

 private:
  static constexpr size_t huge_page = size_t(2) << 20;
  size_t mapped_;
  uint8_t* base_ = nullptr;
  uint8_t* start_ = nullptr;
};

// The whole input file: a regular one mapped (its pages are the system's file cache, neither
// cleared nor copied), anything else read as it comes into a buffer.
class input_file {
 public:
  bool open_and_read(const char* path) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (p != MAP_FAILED) {
        mapped_ = static_cast<uint8_t*>(p);
        size_ = size_t(st.st_size);
        close(fd);
        return true;
      }
    }
    const bool ok = read_all(fd);
    close(fd);
    return ok;
  }
  ~input_file() {
    if (mapped_ != nullptr) munmap(mapped_, size_);
  }
  const uint8_t* data() const { return mapped_ != nullptr ? mapped_ : buffer_.get(); }
  size_t size() const { return size_; }

 private:
  bool read_all(int fd) {
    size_t capacity = size_t(1) << 20;
    buffer_.reset(new uint8_t[capacity]);
    for (;;) {
      if (size_ == capacity) {
        std::unique_ptr<uint8_t[]> bigger(new uint8_t[2 * capacity]);
        std::memcpy(bigger.get(), buffer_.get(), size_);
        buffer_ = std::move(bigger);
        capacity *= 2;
      }
      const ssize_t n = read(fd, buffer_.get() + size_, capacity - size_);
      if (n <= 0) return n == 0;
      size_ += size_t(n);
    }
  }
  uint8_t* mapped_ = nullptr;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t size_ = 0;
};

bool write_file(const char* path, const uint8_t* data, size_t size) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    ok = n > 0;
    done += ok ? size_t(n) : 0;
  }
  return close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: xz-unpack IN OUT\n");
    return 2;
  }
  input_file in;
  if (!in.open_and_read(argv[1])) {
    std::fprintf(stderr, "xz-unpack: cannot read %s\n", argv[1]);
    return 2;
  }
  const size_t in_size = in.size();
  if (in_size < 4) {
    std::fprintf(stderr, "xz-unpack: %s is too short to hold the size word\n", argv[1]);
    return 1;
  }
  const uint8_t* word = in.data() + in_size - 4;
  const uint32_t size = uint32_t(word[0]) | (uint32_t(word[1]) << 8) | (uint32_t(word[2]) << 16) |
                        (uint32_t(word[3]) << 24);

  auto heap = std::make_unique<host_heap>();
  heap->use();
  output_buffer out(size);
  if (out.get() == nullptr) {
    std::fprintf(stderr, "xz-unpack: no memory for %u bytes of output\n", unsigned(size));
    return 2;
  }
  if (xz_unpack_single_call(in.data(), uint32_t(in_size), out.get(), size, remember_message) != 0) {
    std::printf("%s\n", failure_message ? failure_message : "(no message)");
    return 1;
  }
  if (!write_file(argv[2], out.get(), size)) {
    std::fprintf(stderr, "xz-unpack: cannot write %s\n", argv[2]);
    return 2;
  }
  return 0;
}
