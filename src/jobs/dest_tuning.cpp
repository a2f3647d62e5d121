#include "dest_tuning.h"

#include <algorithm>
#include <string>

namespace {

void AddString(std::string& dpb, char tag, const std::string& value) {
  if (value.empty()) return;
  dpb += tag;
  dpb += static_cast<char>(std::min<size_t>(value.size(), 255));
  dpb.append(value, 0, std::min<size_t>(value.size(), 255));
}

}  // namespace

void SetForcedWrites(TDrelDataBase& database, bool on) {
  // Built by hand: the parameter lines can't carry a value of 0.
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  AddString(dpb, isc_dpb_user_name, database.UserName());
  AddString(dpb, isc_dpb_password, database.PassWord());
  AddString(dpb, isc_dpb_sql_role_name, database.Role());
  dpb += static_cast<char>(isc_dpb_force_write);
  dpb += static_cast<char>(1);
  dpb += static_cast<char>(on ? 1 : 0);

  TDrelLibrary& library = database.ClientLibrary();
  library.Load(database.LibraryName());
  const std::string& path = database.DatabaseName;
  std::lock_guard lock(library.CallLock);
  isc_db_handle handle = 0;
  library.CheckError(library.isc_attach_database(library.StatusVector,
                                                 static_cast<short>(path.size()), path.c_str(),
                                                 &handle, static_cast<short>(dpb.size()),
                                                 dpb.data()));
  library.DetachDatabase(handle);
}

bool ForcedWrites(TDrelDataBase& database) {
  return database.InfoValue(isc_info_forced_writes) != 0;
}

TLoadWriteMode::TLoadWriteMode(TJobContext& context) : context_(context) {
  try {
    sourceSetting_ = ForcedWrites(context_.SrcDatabase);
    SetForcedWrites(context_.DstDatabase, false);
    switched_ = true;
  } catch (const Exception&) {
    // Loaded with the write mode it was created with.
  }
}

TLoadWriteMode::~TLoadWriteMode() {
  try {
    Finish();
  } catch (...) {
    // Finish reports its own failure; nothing may leave a destructor.
  }
}

void TLoadWriteMode::Finish() {
  if (!switched_) return;
  switched_ = false;
  if (!sourceSetting_) return;
  try {
    SetForcedWrites(context_.DstDatabase, true);
  } catch (const Exception& error) {
    context_.LogLine("--- failed ---");
    context_.LogLine("Forced writes could not be switched back on: " + error.Message());
    context_.LogLine("--------------");
    ++context_.ErrorCount;
  }
}
