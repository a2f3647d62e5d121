// How the blobs of a database are stored: for every blob, its type
// (segmented or stream) and the length of each of its segments, which a
// faithful copy keeps as they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drel.h"
#include "drellib_sqlda.h"

struct TBlobStructure {
  bool Stream = false;
  // The pieces the server hands out, one read each: a segmented blob's
  // segments; for a stream blob, pieces of at most 65535 bytes.
  std::vector<uint32_t> Segments;
  uint64_t Length = 0;
  uint64_t Hash = 0;  // of the contents

  bool operator==(const TBlobStructure&) const = default;
};

// Reads the blob `id` piece by piece, holding one piece at a time.
TBlobStructure ReadBlobStructure(TDrelLibrary& library, isc_db_handle& database,
                                 isc_tr_handle& transaction, const TQuad& id);

// "segmented 3 0 7", "stream 65535*2 4470", "segmented none" for one
// without segments: runs of equal lengths as length*count.
std::string BlobStructureText(const TBlobStructure& blob);

// One line for every blob that the user tables of `database` hold (global
// temporary tables aside), sorted: the table and column, the row's primary
// key as name=value pairs (all the row's other columns for a table without
// one), the blob's structure and its length and hash. NULL blobs are left out.
std::vector<std::string> BlobStructureLines(TDrelDataBase& database);
