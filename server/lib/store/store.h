// The story server's storage: one SQLite database in DATA_DIR (WAL) and media files under
// DATA_DIR/uploads. Each thread gets its own connection.
#pragma once

#include <filesystem>
#include <string>

#include "store/db.h"

namespace quillet {

class Store {
 public:
  // Creates DATA_DIR and the uploads folder if needed, opens the database (owner-only permissions)
  // and applies pending migrations. Uploads and takes live under `media_dir` when one is given (a
  // folder shared by several instances), else in DATA_DIR. Throws DbError or
  // std::filesystem::filesystem_error.
  explicit Store(const std::filesystem::path& data_dir, const std::filesystem::path& media_dir = {});

  // This thread's connection to the database, opened on first use.
  Db& db();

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
};

// Brings the schema up to date; each migration runs once, in order, in its own transaction.
void apply_migrations(Db& db);
// The number of migrations applied to `db`, and the number that exist.
int schema_version(Db& db);
int latest_schema_version();

}  // namespace quillet
