/*
 * Turns option texts and option sets into the byte strings the Firebird client expects when it
 * attaches, starts a transaction or opens a blob. BuildDpb and BuildBpb cut their text with
 * ForEachItem and look each name up in a table whose positions give the codes; BuildTpb walks the
 * option ordinals instead. All three append to a TParamBlock, which starts with the version byte
 * and only grows. Unusable items are left out silently, except a table name too long for its
 * length byte, which raises Exception.
 */
#include "drelblocks.h"

#include <fmt/format.h>
#include <ibase.h>

#include <algorithm>
#include <iterator>

#include "drelerror.h"
#include "drelstrings.h"

// The length has a single byte, so the text is cut rather than letting the count wrap: 300
// characters are sent as length 255 and the first 255 bytes.
void TParamBlock::Add(uint8_t tag, std::string_view text) {
  const size_t length = std::min<size_t>(text.size(), 255);
  bytes_ += static_cast<char>(tag);
  bytes_ += static_cast<char>(length);
  bytes_.append(text.substr(0, length));
}

// The width follows the value: 200 gives length 1, 4096 (0x1000) gives length 2 and the bytes 00
// 10, and 65536 gives length 4 and the bytes 00 00 01 00.
void TParamBlock::Add(uint8_t tag, uint32_t value) {
  const int length = value < 256 ? 1 : value <= 65535 ? 2 : 4;
  bytes_ += static_cast<char>(tag);
  bytes_ += static_cast<char>(length);
  for (int i = 0; i < length; ++i) bytes_ += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Going through uint16_t makes the high byte come out unsigned: -5 becomes 0xFFFB and is written
// FB FF.
void TParamBlock::AddShort(uint8_t tag, int16_t value) {
  const auto bits = static_cast<uint16_t>(value);
  bytes_ += static_cast<char>(tag);
  bytes_ += static_cast<char>(2);
  bytes_ += static_cast<char>(bits & 0xFF);
  bytes_ += static_cast<char>(bits >> 8);
}

namespace {

// Calls item(name, value) for each non-empty piece "name=value" of text cut
// at separator: the name lower-cased, both trimmed of blanks and control
// characters (the value empty when there is no "=").
template <typename Item>
void ForEachItem(std::string_view text, char separator, Item item) {
  size_t start = 0;
  // The bound is inclusive, so an empty text or one ending in a separator yields an empty piece,
  // which is skipped. After the last piece start is size + 1, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    // Only the first "=" divides the piece: config=DefaultDbCachePages=256 keeps
    // DefaultDbCachePages=256 as its value.
    const size_t equals = piece.find('=');
    const std::string name = AsciiLower(TrimBlanks(piece.substr(0, equals)));
    item(name, equals == std::string_view::npos ? std::string_view()
                                                : TrimBlanks(piece.substr(equals + 1)));
  }
}

// How BuildDpb treats a known name. NotSent has the same effect as an unknown name, but its row
// must stay in the table to hold its position.
enum class TDpbEncoding { None, Integer, String, NotSent };

// Name is in lower case because ForEachItem lower-cases the given names before they are compared.
// Inserting or removing a row would shift the tags of the rows after it.
struct TDPBInfo {
  const char* Name;
  TDpbEncoding Encoding;
};

using enum TDpbEncoding;
// Position + 1 is the parameter's tag in the block.
// clang-format off
constexpr TDPBInfo kDpbInfos[87] = {
    {"cdd_pathname", NotSent},      {"allocation", NotSent},
    {"journal", NotSent},           {"page_size", Integer},
    {"num_buffers", Integer},       {"buffer_length", NotSent},
    {"debug", Integer},             {"garbage_collect", NotSent},
    {"verify", Integer},            {"sweep", Integer},
    {"enable_journal", String},     {"disable_journal", None},
    {"dbkey_scope", Integer},       {"number_of_users", NotSent},
    {"trace", None},                {"no_garbage_collect", NotSent},
    {"damaged", None},              {"license", String},
    {"sys_user_name", String},      {"encrypt_key", String},
    {"activate_shadow", None},      {"sweep_interval", Integer},
    {"delete_shadow", None},        {"force_write", Integer},
    {"begin_log", String},          {"quit_log", None},
    {"no_reserve", Integer},        {"user_name", String},
    {"password", String},           {"password_enc", String},
    {"sys_user_name_enc", None},    {"interp", Integer},
    {"online_dump", Integer},       {"old_file_size", Integer},
    {"old_num_files", Integer},     {"old_file", String},
    {"old_start_page", Integer},    {"old_start_seqno", Integer},
    {"old_start_file", Integer},    {"drop_walfile", Integer},
    {"old_dump_id", Integer},       {"wal_backup_dir", String},
    {"wal_chkptlen", Integer},      {"wal_numbufs", Integer},
    {"wal_bufsize", Integer},       {"wal_grp_cmt_wait", Integer},
    {"lc_messages", String},        {"lc_ctype", String},
    {"cache_manager", NotSent},     {"shutdown", Integer},
    {"online", None},               {"shutdown_delay", Integer},
    {"reserved", String},           {"overwrite", Integer},
    {"sec_attach", Integer},        {"disable_wal", None},
    {"connect_timeout", Integer},   {"dummy_packet_interval", Integer},
    {"gbak_attach", String},        {"sql_role_name", String},
    {"set_page_buffers", Integer},  {"working_directory", String},
    {"sql_dialect", Integer},       {"set_db_readonly", Integer},
    {"set_db_sql_dialect", Integer}, {"gfix_attach", None},
    {"gstat_attach", None},         {"set_db_charset", String},
    {"gsec_attach", NotSent},       {"address_path", NotSent},
    {"process_id", NotSent},        {"no_db_triggers", Integer},
    {"trusted_auth", NotSent},      {"process_name", NotSent},
    {"trusted_role", NotSent},      {"org_filename", NotSent},
    {"utf8_filename", NotSent},     {"ext_call_depth", NotSent},
    {"auth_block", NotSent},        {"client_version", NotSent},
    {"remote_protocol", NotSent},   {"host_name", NotSent},
    {"os_user", NotSent},           {"specific_auth_data", NotSent},
    {"auth_plugin_list", NotSent},  {"auth_plugin_name", NotSent},
    // Lines of the server's configuration for this database, such as
    // DefaultDbCachePages=256, applied when the attachment opens it first.
    {"config", String},
};
// clang-format on

constexpr char kTpbVersion3 = 3;
// Codes are computed as ordinal plus one, so the enum must keep the order of the client header.
// Three members, the last one among them, are checked at compile time.
static_assert(tpConsistency + 1 == isc_tpb_consistency && tpLockRead + 1 == isc_tpb_lock_read &&
              tpNoAutoUndo + 1 == isc_tpb_no_auto_undo);

// One entry per non-empty piece of the ";"-separated list, taken as written.
void AppendTableEntries(TParamBlock& block, TTransParam code, std::string_view tables) {
  // Names are neither trimmed nor lower-cased here, unlike in ForEachItem: a blank after ";"
  // becomes part of the table name.
  size_t start = 0;
  while (start <= tables.size()) {
    size_t end = tables.find(';', start);
    if (end == std::string_view::npos) end = tables.size();
    const std::string_view piece = tables.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    // The length travels in one byte; a longer name would corrupt the block.
    if (piece.size() > 255)
      throw Exception(fmt::format("Table name too long for a lock list: {}", piece));
    block.Add(static_cast<uint8_t>(code + 1), piece);
  }
}

// Blob parameter names; the code of a name is its position plus one.
constexpr const char* kBpbNames[] = {"source_type",   "target_type",   "type",
                                     "source_interp", "target_interp", "filter_parameter"};
// The code of the last name in kBpbNames; BuildBpb recognises it only to skip it.
constexpr int kBpbFilterParameter = 6;
constexpr uint8_t kBpbVersion1 = 1;

}  // namespace

std::string BuildDpb(const std::string& params, char separator) {
  TParamBlock block(isc_dpb_version1);
  ForEachItem(params, separator, [&](const std::string& name, std::string_view value) {
    const auto info = std::find_if(std::begin(kDpbInfos), std::end(kDpbInfos),
                                   [&](const TDPBInfo& i) { return name == i.Name; });
    if (info == std::end(kDpbInfos)) return;
    // The index gives the tag: page_size stands at index 3 and is sent with tag 4.
    const auto tag = static_cast<uint8_t>(info - std::begin(kDpbInfos) + 1);
    switch (info->Encoding) {
      case None:
        block.Add(tag);
        break;
      case Integer:
        // num_buffers=2048 is written as the bytes 05 02 00 08. A text that is no integer, 0 or a
        // negative number adds nothing to the block.
        if (const auto number = ParseInteger(value); number && *number > 0)
          block.Add(tag, static_cast<uint32_t>(*number));
        break;
      case String:
        if (!value.empty()) block.Add(tag, value);
        break;
      case NotSent:
        break;
    }
  });
  return block.Bytes();
}

std::string BuildTpb(TTransParams options, const std::string& lockRead,
                     const std::string& lockWrite) {
  // An options set with no member at all is not the default set: it passes this test and gives a
  // block of the version byte alone.
  if (options == kDefaultTransParams) return {};
  TParamBlock block(kTpbVersion3);
  // Walking the ordinals makes the bytes independent of the order in which the set was filled:
  // tpReadCommitted, tpNowait and tpRead give 03 07 08 0F.
  for (int i = 0; i < kTransParamCount; ++i) {
    const auto member = static_cast<TTransParam>(i);
    if (!options.Contains(member)) continue;
    if (member == tpLockRead)
      AppendTableEntries(block, member, lockRead);
    else if (member == tpLockWrite)
      AppendTableEntries(block, member, lockWrite);
    else
      block.Add(static_cast<uint8_t>(member + 1));
  }
  return block.Bytes();
}

// With ";" as separator, source_type=1;target_type=-5 gives 01, then 01 02 01 00, then 02 02 FB
// FF. A text that is not empty but holds no usable item still gives the version byte.
std::string BuildBpb(std::string_view text, char separator) {
  if (text.empty()) return {};
  TParamBlock block(kBpbVersion1);
  ForEachItem(text, separator, [&](const std::string& name, std::string_view valueText) {
    // 0 marks an unknown name, since the real codes begin at 1.
    int code = 0;
    for (int i = 0; i < static_cast<int>(std::size(kBpbNames)); ++i)
      if (name == kBpbNames[i]) code = i + 1;
    if (code == 0 || code == kBpbFilterParameter) return;
    const auto value = ParseInteger(valueText);
    // The accepted range is that of a signed byte, although AddShort sends two bytes.
    if (!value || *value < -128 || *value > 127) return;
    block.AddShort(static_cast<uint8_t>(code), static_cast<int16_t>(*value));
  });
  return block.Bytes();
}
