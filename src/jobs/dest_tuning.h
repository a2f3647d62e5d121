// Write mode of the destination while a clone loads it.
//
// A new database starts with forced writes on, so every page the clone
// writes waits for the disk. The load runs with them off; at the end the
// destination gets the setting the source has, so the finished copy behaves
// like its source.
#pragma once

#include "job_context.h"

// Sets forced writes of the database at `database`'s path through an
// attachment of its own, made with `database`'s client library, user,
// password and role. The database may be connected elsewhere at the time.
// Raises EDrelError when the server refuses.
void SetForcedWrites(TDrelDataBase& database, bool on);

// Forced writes of the connected database (isc_info_forced_writes).
bool ForcedWrites(TDrelDataBase& database);

// Switches the destination's forced writes off for the life of the object
// and, when that worked, gives it the source's setting at the end. Requires
// the destination file to exist. Neither side raises: a destination that
// can't be switched off is simply loaded more slowly; a failure to set the
// source's setting at the end is logged and counted.
class TLoadWriteMode {
 public:
  explicit TLoadWriteMode(TJobContext& context);
  ~TLoadWriteMode();
  TLoadWriteMode(const TLoadWriteMode&) = delete;
  TLoadWriteMode& operator=(const TLoadWriteMode&) = delete;

  // Gives the destination the source's setting now; later calls do nothing.
  void Finish();

 private:
  TJobContext& context_;
  bool sourceSetting_ = true;
  bool switched_ = false;
};
