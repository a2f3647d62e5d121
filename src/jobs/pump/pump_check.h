// What a pump checks in the destination before it changes anything.
#pragma once

#include "drelmetadata.h"
#include "job_context.h"

// Compares the tables the pump fills (`schema`, the source's, with the
// context's table selection) with the connected destination and raises
// Exception, naming every difference, when the destination can't take the
// source's rows as they are, or when emptying its tables would reach tables
// the pump does not fill. Changes nothing.
void CheckPumpDestination(TJobContext& context, TMetaDatabase& schema);
