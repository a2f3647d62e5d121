#include "database_settings.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "dest_tuning.h"

namespace {

// Attaches the destination once with these items besides the login, which
// is how the server takes its file settings; built here rather than from the
// parameter lines, which can't carry a 0.
// An ON CONNECT trigger of DEST has no say in the settings.
void AttachWith(TDrelDataBase& database, std::vector<std::pair<uint8_t, uint32_t>> items) {
  items.emplace_back(isc_dpb_no_db_triggers, 1u);
  AttachOnceWith(database, items);
}

}  // namespace

void ApplyDatabaseSettings(TJobContext& context, const TDatabaseSettings& settings) {
  std::vector<std::pair<uint8_t, uint32_t>> items{
      {isc_dpb_sweep_interval, static_cast<uint32_t>(settings.SweepInterval)}};
  if (settings.NoReserve) items.emplace_back(isc_dpb_no_reserve, 1u);
  context.LogFmt("Database settings: sweep interval %d%s", settings.SweepInterval,
                 settings.NoReserve ? ", no reserve" : "");
  try {
    AttachWith(context.DstDatabase, items);
  } catch (const Exception& error) {
    context.LogFailure(
        "The sweep interval and space reservation of SOURCE could not be set on "
        "DEST: " +
        error.Message());
    if (IsDatabaseFailure(error)) throw;
  }
  if (settings.Linger > 0) {
    context.LogFmt("Database settings: linger %d", settings.Linger);
    context.RunDdl(fmt::format("ALTER DATABASE SET LINGER TO {}", settings.Linger));
  }
}

void ApplyReadOnly(TJobContext& context, const TDatabaseSettings& settings) {
  if (!settings.ReadOnly) return;
  context.LogLine("Database settings: read only");
  TJobContext::TCleanup cleanup(context);
  try {
    context.DstTransaction.Commit();
    context.DstDatabase.Disconnect();
    AttachWith(context.DstDatabase, {{isc_dpb_set_db_readonly, 1u}});
  } catch (const Exception& error) {
    context.LogFailure("SOURCE is read only, DEST could not be made read only: " + error.Message());
  }
}
