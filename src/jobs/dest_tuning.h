// Write mode of the destination while a job loads it.
//
// A new database starts with forced writes on, so every page the clone
// writes waits for the disk. The load runs with them off; at the end the
// destination gets the setting the source has, so the finished copy behaves
// like its source. A pump loads an existing database the same way and gives
// it back the setting it had.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "job_context.h"

// Sets forced writes of the database at `database`'s path through an
// attachment of its own, made with `database`'s client library, user,
// password and role. The database may be connected elsewhere at the time.
// Raises EDrelError when the server refuses.
void SetForcedWrites(TDrelDataBase& database, bool on);

// Attaches the database at `database`'s path once, through an attachment of
// its own made with `database`'s client library, user, password and role
// and the further parameter block `items` (a tag and its number each, 0s
// included, which parameter lines can't carry), and detaches again.
// Raises EDrelError when the server refuses.
void AttachOnceWith(TDrelDataBase& database,
                    const std::vector<std::pair<uint8_t, uint32_t>>& items);

// Forced writes of the connected database (isc_info_forced_writes).
bool ForcedWrites(TDrelDataBase& database);

// What the destination's forced writes are once the load is over.
enum class TWritesAfterLoad {
  // The source's setting, without a word in the log (a clone's new database).
  Source,
  // The setting the connected destination had, each switch in the log (a
  // pump): "Switching Forced Writes off for the load", "Forced Writes back
  // on", or why they stay on.
  Previous,
};

// Told before forced writes are switched off and once they are back on, so
// that a record of the switch can outlive a job that dies in between. A
// failure of BeforeOff leaves them on.
struct TWriteModeNotes {
  std::function<void()> BeforeOff;
  std::function<void()> BackOn;
};

// Switches the destination's forced writes off for the life of the object
// and, when that worked, gives it the setting `after` names at the end
// (Finish, or the destructor on any other path). Requires the destination
// file to exist, and with Previous the destination connected. Neither side
// raises, but for a stop the log line before the switch raises
// (EJobCancelled, with nothing switched): a destination that can't be
// switched off is simply loaded more slowly; a failure to switch them back
// on at the end is logged and counted.
class TLoadWriteMode {
 public:
  explicit TLoadWriteMode(TJobContext& context, TWritesAfterLoad after = TWritesAfterLoad::Source,
                          TWriteModeNotes notes = {});
  ~TLoadWriteMode();
  TLoadWriteMode(const TLoadWriteMode&) = delete;
  TLoadWriteMode& operator=(const TLoadWriteMode&) = delete;

  // Gives the destination its setting after the load now; later calls do
  // nothing. A stop asked meanwhile waits until it is done.
  void Finish();

 private:
  void NoteBackOn();

  TJobContext& context_;
  TWritesAfterLoad after_;
  TWriteModeNotes notes_;
  bool restoreTo_ = true;
  bool switched_ = false;
};

// Page caches of a job's attachments. The embedded engine gives each database
// it opens a page cache of DefaultDbCachePages pages (2048 by default, 16 MB
// at 8 KB a page), inside the job's own process. The source is read once,
// table by table, and needs few: kSourcePageCache pages. A clone's new
// destination is loaded and its keys are built from sorts: kClonePageCache.
// A pump's destination keeps its own (its live keys are updated row by row).
// isc_dpb_num_buffers doesn't change the cache of a Firebird 3 server; the
// per-database configuration line passed on attaching does, when that
// attachment is the first to open the database.
inline constexpr int kSourcePageCache = 256;
inline constexpr int kClonePageCache = 512;

// Asks for a page cache of `pages` pages on the connections `database` makes
// for the life of the object, unless its parameters name a configuration
// already; gives back the parameters it had at the end.
class TPageCacheRequest {
 public:
  TPageCacheRequest(TDrelDataBase& database, int pages);
  ~TPageCacheRequest();
  TPageCacheRequest(const TPageCacheRequest&) = delete;
  TPageCacheRequest& operator=(const TPageCacheRequest&) = delete;

 private:
  TDrelDataBase& database_;
  std::vector<std::string> previous_;
  bool set_ = false;
};

// The server finds its way through the system tables by their indices as
// their statistics say, and a new database has these only as of its
// creation: with thousands of tables, each foreign key made reads the whole
// of RDB$RELATION_CONSTRAINTS and RDB$INDICES, so that a schema's keys take
// time growing with the square of its tables. Computes the statistics of
// the system tables' indices again and makes the destination's connection
// anew, whose requests keep the plans they were compiled with. Nothing is
// logged; a refusal leaves the statistics as they were (a database failure
// propagates).
void RefreshSystemIndexStatistics(TJobContext& context);
