/*
 * Keeps each setting as JSON text in a row of its own, so a write touches just the fields it was
 * given and a read gathers all rows into one object.
 */
#include "store/settings_store.h"

namespace quillet {

nlohmann::json read_stored_settings(Db& db) {
  nlohmann::json out = nlohmann::json::object();
  Stmt st(db, "SELECT name, value FROM settings");
  while (st.step()) {
    auto value = nlohmann::json::parse(st.text(1), nullptr, false);
    // Text that does not parse is skipped without an exception, so its field looks as if it had
    // never been written.
    if (!value.is_discarded()) out[st.text(0)] = std::move(value);
  }
  return out;
}

void write_stored_settings(Db& db, const nlohmann::json& fields) {
  in_transaction(db, [&] {
    Stmt st(db,
            "INSERT INTO settings (name, value) VALUES (?1, ?2) "
            "ON CONFLICT (name) DO UPDATE SET value = excluded.value");
    for (const auto& [name, value] : fields.items()) {
      st.bind(1, name).bind(2, value.dump()).run();
      st.reset();
    }
  });
}

}  // namespace quillet
