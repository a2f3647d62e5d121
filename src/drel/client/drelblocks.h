// Parameter blocks of the client interface: the database (DPB), transaction
// (TPB) and blob (BPB) parameter blocks, each a version byte followed by
// tagged items.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// Builds one parameter block item by item.
class TParamBlock {
 public:
  explicit TParamBlock(uint8_t version) : bytes_(1, static_cast<char>(version)) {}

  // A tag without a value.
  void Add(uint8_t tag) { bytes_ += static_cast<char>(tag); }
  // A tag, one length byte and the text, cut to 255 bytes.
  void Add(uint8_t tag, std::string_view text);
  // A tag, one length byte and the value little-endian in the fewest of 1, 2
  // or 4 bytes that hold it.
  void Add(uint8_t tag, uint32_t value);
  // A tag, the length 2 and the value in two bytes, little-endian.
  void AddShort(uint8_t tag, int16_t value);

  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// The database parameter block for parameter lines "name=value" separated by
// `separator`: names as the isc_dpb_ tags without their prefix, compared
// without regard to case, names and values trimmed. Unknown names, integers
// that are not above 0 and empty strings are skipped; strings are cut to 255
// bytes.
std::string BuildDpb(const std::string& params, char separator);

// One transaction option. Its parameter block code is its ordinal plus one
// (the isc_tpb_ codes of the client interface).
enum TTransParam : uint8_t {
  tpConsistency,
  tpConcurrency,
  tpShared,
  tpProtected,
  tpExclusive,
  tpWait,
  tpNowait,
  tpRead,
  tpWrite,
  tpLockRead,
  tpLockWrite,
  tpVerbTime,
  tpCommitTime,
  tpIgnoreLimbo,
  tpReadCommitted,
  tpAutoCommit,
  tpRecVersion,
  tpNoRecVersion,
  tpRestartRequests,
  tpNoAutoUndo
};
inline constexpr int kTransParamCount = 20;

// A set of TTransParam held in 32 bits, bit n for ordinal n.
class TTransParams {
 public:
  constexpr TTransParams() = default;
  constexpr TTransParams(std::initializer_list<TTransParam> members) {
    for (auto member : members) Include(member);
  }
  static constexpr TTransParams FromBits(uint32_t bits) {
    TTransParams set;
    set.bits_ = bits & ((1u << kTransParamCount) - 1);
    return set;
  }

  constexpr bool Contains(TTransParam member) const { return bits_ & Bit(member); }
  constexpr void Include(TTransParam member) { bits_ |= Bit(member); }
  constexpr void Exclude(TTransParam member) { bits_ &= ~Bit(member); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr uint32_t Bits() const { return bits_; }
  friend constexpr bool operator==(TTransParams, TTransParams) = default;

 private:
  static constexpr uint32_t Bit(TTransParam member) { return 1u << member; }
  uint32_t bits_ = 0;
};

// The options a new transaction starts with; they give an empty block.
inline constexpr TTransParams kDefaultTransParams{tpConcurrency, tpWait, tpWrite};

// The transaction parameter block for `options`: empty for the default set,
// else the version byte 3 and one code byte per option in ordinal order;
// tpLockRead and tpLockWrite give one entry (code, length, name) per
// non-empty piece of their ";"-separated table list. Raises Exception for a
// table name longer than 255 bytes.
std::string BuildTpb(TTransParams options, const std::string& lockRead,
                     const std::string& lockWrite);

// The blob parameter block for items "name=value" separated by separator
// (names source_type, target_type, type, source_interp, target_interp). An
// empty text gives an empty block; unknown names, filter_parameter and values
// that are not integers in -128..127 are skipped.
std::string BuildBpb(std::string_view text, char separator);
