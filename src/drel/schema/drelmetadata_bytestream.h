// The byte stream the schema stream is written to and read from.
#pragma once

#include <cstdint>
#include <string>

enum TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

// An in-memory byte stream with a read/write position. Numbers are written
// little-endian. The Read* helpers raise Exception "Stream read error" when the
// stream ends before the value does.
class TByteStream {
 public:
  TByteStream() = default;
  explicit TByteStream(std::string bytes) : bytes_(std::move(bytes)) {}

  // Copies up to `count` bytes from the position; returns the number copied.
  size_t Read(void* buffer, size_t count);
  // Writes at the position, growing the stream (zero-filled) as needed.
  void Write(const void* buffer, size_t count);
  // Moves the position and returns it; a position before the start raises.
  int64_t Seek(int64_t offset, TSeekOrigin origin);
  int64_t Size() const { return static_cast<int64_t>(bytes_.size()); }
  int64_t Position() const { return static_cast<int64_t>(position_); }
  void SetSize(int64_t size);
  const std::string& Bytes() const { return bytes_; }

  // Reads exactly `count` bytes or raises.
  void ReadBuffer(void* buffer, size_t count);

  void WriteByte(uint8_t value) { Write(&value, 1); }
  void WriteInt16(int16_t value);
  void WriteInt32(int32_t value);
  void WriteInt64(int64_t value);
  uint8_t ReadByte();
  int16_t ReadInt16();
  int32_t ReadInt32();
  int64_t ReadInt64();

 private:
  std::string bytes_;
  size_t position_ = 0;
};

// The string form of the schema stream: int32 length, then the bytes.
void WriteStreamString(TByteStream& stream, const std::string& value);
// Raises Exception "Stream read error" for a negative length or one that
// runs past the end of the stream.
std::string ReadStreamString(TByteStream& stream);
