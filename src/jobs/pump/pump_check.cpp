#include "pump_check.h"

void CheckPumpDestination(TJobContext&, TMetaDatabase&) {}
