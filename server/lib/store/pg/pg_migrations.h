// Schema steps on PostgreSQL: an append-only list, each step applied once, in order, in its own
// transaction, recorded in schema_migrations. Instances starting together take turns on one
// advisory lock, so each step runs once whoever starts first.
#pragma once

#include <span>

#include "store/pg/pg_connection.h"

namespace quillet::pg {

// Applies the steps of `steps` that schema_migrations does not list yet. Throws PgError when a
// step fails (that step is rolled back; the ones before it stay) or when the database already
// holds more steps than `steps` knows (a newer server migrated it).
void apply_migrations(Connection& conn, std::span<const char* const> steps);
// The number of steps applied (0 for an empty database).
int schema_version(Connection& conn);

// The hosted edition's schema: the same tables as the desktop's SQLite database, with foreign
// keys wherever a row must not point at a missing one.
std::span<const char* const> hosted_schema();

}  // namespace quillet::pg
