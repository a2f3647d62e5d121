// Checks a job makes before it touches anything.
#pragma once

#include "job_context.h"

// Raises Exception when the destination names the source's own local file.
// A quick check before anything is connected; RefuseSameAttachedDatabase decides
// for databases named through a server.
void RefuseSameDatabase(TJobContext& context);

// True when two connected components are attached to one database, as their
// servers report it, however the two were named (path spellings, links,
// host names, ports, a local path against a server string). The source's
// own attachment (its number and start time) must show on the destination,
// beside the same file name and creation date; when the two sides connect
// as different users and the destination's can't see that attachment, the
// same file name and creation date are enough.
bool SameAttachedDatabase(TDrelDataBase& source, TDrelDataBase& destination);

// Raises Exception "The destination database is the source database
// itself." when two connected components are on one database.
void RefuseSameAttachedDatabase(TDrelDataBase& source, TDrelDataBase& destination);
