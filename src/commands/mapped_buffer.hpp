#pragma once
// Memory for large, short-lived buffers taken straight from the system, so that it goes back to
// the system when freed: the allocator's per-thread arenas would keep such blocks resident.
#include <cstddef>
#include <cstdint>

namespace ql::commands {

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
  // Grows the capacity to at least `capacity`, keeping the content; throws std::bad_alloc.
  void reserve(std::size_t capacity);

 private:
  std::uint8_t* m_data = nullptr;
  std::size_t m_capacity = 0;
  std::size_t m_size = 0;
};

// Allocation functions for the BZIP2 library (its bzalloc/bzfree): large requests are mapped.
void* bzip2_alloc(void* opaque, int items, int size);
void bzip2_free(void* opaque, void* address);

}  // namespace ql::commands
