// The schema model: one Firebird database's schema as a tree of nodes.
//
// TMetaDatabase is the root; below it domains, tables, views, procedures,
// generators, exceptions, external functions and roles, and below those
// fields, keys, indices, checks, triggers, parameters, grants and grantees.
// Every node owns the nodes of its child lists. Each node writes itself as DDL
// text and as a byte stream, and carries its name in SQL form (see QuoteName).
// The tree has no locks: it is built and read by one thread.
#pragma once

#include "drelmetadata_bytestream.h"
#include "drelmetadata_constraints.h"
#include "drelmetadata_database.h"
#include "drelmetadata_fields.h"
#include "drelmetadata_grants.h"
#include "drelmetadata_names.h"
#include "drelmetadata_node.h"
#include "drelmetadata_objects.h"
#include "drelmetadata_statements.h"
#include "drelmetadata_tables.h"
