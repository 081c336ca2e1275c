// The story server's storage: one database and media files under DATA_DIR/uploads. The database
// is SQLite in DATA_DIR (WAL) unless a PostgreSQL URL is given. Each thread gets its own
// connection.
#pragma once

#include <filesystem>
#include <string>

#include "store/db.h"

namespace quillet {

class Store {
 public:
  // Creates DATA_DIR and the uploads and takes folders if needed, opens the database and applies pending
  // migrations. Uploads and takes live under `media_dir` when one is given (a folder shared by
  // several instances), else in DATA_DIR. The database is PostgreSQL at `database_url` when one is
  // given, else SQLite in DATA_DIR (owner-only permissions). Throws DbError or
  // std::filesystem::filesystem_error.
  explicit Store(const std::filesystem::path& data_dir, const std::filesystem::path& media_dir = {},
                 std::string database_url = {});

  Engine engine() const { return database_url_.empty() ? Engine::sqlite : Engine::postgres; }
  // This thread's connection to the database, opened on first use.
  Db& db();
  // A new connection of the caller's own.
  std::unique_ptr<Db> open_db() const;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& uploads_dir() const { return uploads_dir_; }
  // Where uploads/ and takes/ live: the shared media folder, or DATA_DIR.
  const std::filesystem::path& media_dir() const { return media_dir_; }
  const std::filesystem::path& db_file() const { return db_file_; }
  // DATA_DIR/backups: the automatic snapshots of the database.
  std::filesystem::path snapshots_dir() const { return data_dir_ / "backups"; }

 private:
  // Copies a database that has data into DATA_DIR/backups before a migration changes it;
  // a failure stops the start-up rather than migrate without a way back.
  void snapshot_before_migration();

  std::filesystem::path data_dir_;
  std::filesystem::path media_dir_;
  std::filesystem::path uploads_dir_;
  std::filesystem::path db_file_;
  std::string database_url_;
};

// Brings the schema up to date on either engine; each migration runs once, in order, in its own
// transaction (on PostgreSQL under a lock, so instances starting together migrate once).
void apply_migrations(Db& db);
// The number of migrations applied to `db`, and the number that exist (SQLite's).
int schema_version(Db& db);
int latest_schema_version();

}  // namespace quillet
