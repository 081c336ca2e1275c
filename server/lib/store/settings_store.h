// SQL for the settings record: one row per field, its value as JSON text.
#pragma once

#include <nlohmann/json.hpp>

#include "store/db.h"

namespace quillet {

// Every stored field as one JSON object (fields never written are absent).
nlohmann::json read_stored_settings(Db& db);
// Stores every member of `fields` in one transaction, replacing earlier values.
void write_stored_settings(Db& db, const nlohmann::json& fields);

}  // namespace quillet
