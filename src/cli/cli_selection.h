// The table selection options of the clone and pump commands.
#pragma once

#include <CLI/CLI.hpp>

#include "table_selection.h"

// Registers --include PATTERN, --exclude PATTERN and --where TABLE:condition
// (each repeatable) on `command`, filling `selection`. A --where without a
// table name, a colon or a condition is a mistaken command line.
void AddSelectionOptions(CLI::App& command, TTableSelection& selection);
