#pragma once
// Memory for large, short-lived buffers taken straight from the system, so that it goes back to
// the system when freed: the allocator's per-thread arenas would keep such blocks resident.
#include <cstddef>
#include <cstdint>

namespace ql::unzip {

class MappedBuffer {
 public:
  MappedBuffer() = default;
  explicit MappedBuffer(std::size_t capacity);  // throws std::bad_alloc
  MappedBuffer(MappedBuffer&& other) noexcept;
  MappedBuffer& operator=(MappedBuffer&& other) noexcept;
  MappedBuffer(const MappedBuffer&) = delete;
  MappedBuffer& operator=(const MappedBuffer&) = delete;
  ~MappedBuffer();

  std::uint8_t* data() const { return m_data; }
  std::size_t capacity() const { return m_capacity; }
  std::size_t size() const { return m_size; }
  void set_size(std::size_t size) { m_size = size; }

 private:
  std::uint8_t* m_data = nullptr;
  std::size_t m_capacity = 0;
  std::size_t m_size = 0;
};

// Keeps the largest array of a BZIP2 decoder mapped from one stream to the next, so that a
// decoder that runs block after block does not have the system fault in and zero 3.6 MB for
// each. Passed as the stream's opaque pointer; used by one stream at a time.
class Bzip2Arena {
 public:
  Bzip2Arena() = default;
  ~Bzip2Arena();
  Bzip2Arena(const Bzip2Arena&) = delete;
  Bzip2Arena& operator=(const Bzip2Arena&) = delete;

  // The kept mapping when it is free and holds `size` bytes (mapping a new one if none is
  // kept), else null.
  void* take(std::size_t size);
  // Whether `block` is the kept mapping; it is then free again.
  bool give_back(void* block);

 private:
  void* m_block = nullptr;
  std::size_t m_size = 0;
  bool m_taken = false;
};

// Allocation functions for the BZIP2 library (its bzalloc/bzfree): large requests are mapped,
// from the Bzip2Arena `opaque` points to when it is not null.
void* bzip2_alloc(void* opaque, int items, int size);
void bzip2_free(void* opaque, void* address);

}  // namespace ql::unzip
