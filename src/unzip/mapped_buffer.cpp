/*
 * Wraps anonymous private mappings in two ways: a movable buffer that owns one mapping, and a
 * bzalloc/bzfree pair for BZIP2. The pair puts a header before each payload; large requests go to
 * the arena first and otherwise get a mapping of their own, small ones go to malloc. Freeing
 * offers the block to the arena before the size in the header picks munmap or free.
 */
#include "unzip/mapped_buffer.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <new>
#include <utility>

namespace ql::unzip {

namespace {

constexpr std::size_t kMapFrom = 256 * 1024;

std::uint8_t* map(std::size_t size) {
  void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (address == MAP_FAILED) throw std::bad_alloc();
  return static_cast<std::uint8_t*>(address);
}

// Each allocation for the BZIP2 library starts with its size, so that freeing knows how it was made.
struct Header {
  std::size_t size;
  std::size_t padding;  // keeps the payload 16-byte aligned
};

}  // namespace

MappedBuffer::MappedBuffer(std::size_t capacity) : m_data(map(capacity)), m_capacity(capacity) {}

MappedBuffer::MappedBuffer(MappedBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_capacity(std::exchange(other.m_capacity, 0)),
      m_size(std::exchange(other.m_size, 0)) {}

// The own mapping goes before the other's is taken over; without the self check, assigning a
// buffer to itself would unmap its memory.
MappedBuffer& MappedBuffer::operator=(MappedBuffer&& other) noexcept {
  if (this != &other) {
    if (m_data) munmap(m_data, m_capacity);
    m_data = std::exchange(other.m_data, nullptr);
    m_capacity = std::exchange(other.m_capacity, 0);
    m_size = std::exchange(other.m_size, 0);
  }
  return *this;
}

MappedBuffer::~MappedBuffer() {
  if (m_data) munmap(m_data, m_capacity);
}

Bzip2Arena::~Bzip2Arena() {
  if (m_block) munmap(m_block, m_size);
}

void* Bzip2Arena::take(std::size_t size) {
  // A kept block that is too small stays as it is; on null, bzip2_alloc maps a separate block.
  if (m_taken || (m_block && m_size < size)) return nullptr;
  if (!m_block) {
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    m_block = block;
    m_size = size;
  }
  m_taken = true;
  return m_block;
}

bool Bzip2Arena::give_back(void* block) {
  if (block != m_block) return false;
  m_taken = false;
  return true;
}

void* bzip2_alloc(void* opaque, int items, int size) {
  // The stored total includes the header, so freeing compares the same number with kMapFrom:
  // 3,600,000 bytes become 3,600,016 with a 16-byte header, and are mapped.
  const std::size_t total = static_cast<std::size_t>(items) * static_cast<std::size_t>(size) + sizeof(Header);
  void* block = nullptr;
  if (total >= kMapFrom) {
    if (opaque) block = static_cast<Bzip2Arena*>(opaque)->take(total);
    if (!block) block = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
  } else {
    block = std::malloc(total);
    if (!block) return nullptr;
  }
  static_cast<Header*>(block)->size = total;
  return static_cast<Header*>(block) + 1;
}

void bzip2_free(void* opaque, void* address) {
  if (!address) return;
  Header* header = static_cast<Header*>(address) - 1;
  if (opaque && static_cast<Bzip2Arena*>(opaque)->give_back(header)) return;
  if (header->size >= kMapFrom)
    munmap(header, header->size);
  else
    std::free(header);
}

}  // namespace ql::unzip
