#pragma once
// Turning an entry's compressed bytes into its data, checked against the directory's size and
// CRC-32 as it streams.
#include <cstdint>
#include <memory>
#include <span>

#include "support/result.hpp"
#include "unzip/mapped_buffer.hpp"
#include "unzip/zip_archive.hpp"

namespace ql::unzip {

// Where decoded data goes.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes the next piece of data; a failure text stops decoding.
  virtual Status write(std::span<const std::uint8_t> data) = 0;
};

// Writes everything to a descriptor.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : m_fd(fd) {}
  Status write(std::span<const std::uint8_t> data) override;

 private:
  int m_fd;
};

// Drops everything: for entries whose data is checked but superseded by a later entry.
class DiscardSink final : public ByteSink {
 public:
  Status write(std::span<const std::uint8_t>) override { return {}; }
};

// Buffers and decoder state reused from entry to entry by one thread.
class EntryDecoder {
 public:
  EntryDecoder();
  ~EntryDecoder();
  EntryDecoder(const EntryDecoder&) = delete;
  EntryDecoder& operator=(const EntryDecoder&) = delete;

  // Nothing when the entry is stored, deflated or BZIP2 and not encrypted; else why it cannot be read.
  static Status check_readable(const ZipEntry& entry);

  // Streams the data of `entry` from `in` to `out`, verifying size and CRC-32; nothing or a
  // failure text (without the entry's name).
  Status decode(const ZipEntry& entry, RawEntryReader& in, ByteSink& out, Bzip2Arena* arena = nullptr);

 private:
  Status copy_stored(const ZipEntry& entry, RawEntryReader& in, ByteSink& out);
  Status inflate(const ZipEntry& entry, RawEntryReader& in, ByteSink& out);
  Status unbzip2(const ZipEntry& entry, RawEntryReader& in, ByteSink& out, Bzip2Arena* arena);
  Status emit(const ZipEntry& entry, std::span<const std::uint8_t> data, ByteSink& out);
  Status finish(const ZipEntry& entry) const;

  struct Buffers;
  std::unique_ptr<Buffers> m_buffers;
  std::uint64_t m_produced = 0;
  std::uint32_t m_crc = 0;
};

}  // namespace ql::unzip
