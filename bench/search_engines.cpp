// Search on both engines, in process (no HTTP): loads the stories of a SQLite library into a
// PostgreSQL database with the same search index, then times the same queries on each.
//
//   search_engines load PG_URL DATA_DIR          copy DATA_DIR's stories into PG and index them
//   search_engines time PG_URL DATA_DIR QUERIES ROUNDS   p50/p99 of each engine per search
//   search_engines sqlite DATA_DIR QUERIES ROUNDS        the same on SQLite alone (for profiling)
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "search/search_pg.h"
#include "search/search_store.h"
#include "store/pg/pg_migrations.h"
#include "store/store.h"

namespace {

using namespace quillet;
using Clock = std::chrono::steady_clock;

// One story's row and the very texts of the SQLite index (c0..c13, then the visibility).
struct Loaded {
  std::vector<std::string> story;  // the stories columns
  std::array<std::string, kSearchColumns> texts;
  bool published;
};

std::vector<Loaded> read_library(Store& store) {
  Stmt st(store.db(),
          "SELECT s.id, owner_name, status, story_name, user_name, place, category, start_date, "
          "published_at, updated_at, created_at, c.* FROM search_rows r "
          "JOIN stories s ON s.id = r.story_id JOIN story_search_content c ON c.id = r.rowid "
          "ORDER BY r.rowid");
  std::vector<Loaded> all;
  while (st.step()) {
    Loaded one;
    for (int c = 0; c < 11; ++c) one.story.push_back(st.text(c));
    for (int c = 0; c < kSearchColumns; ++c) one.texts[static_cast<size_t>(c)] = st.text(12 + c);
    one.published = st.text(12 + kSearchColumns) == "published";
    all.push_back(std::move(one));
  }
  return all;
}

// Stories and their index rows in the SQLite index's order (which breaks ties), then the words
// by four connections at once, their foreign key checked once after.
void load(const std::string& url, Store& store) {
  pg::Connection conn(url);
  pg::apply_migrations(conn, pg::hosted_schema());
  const std::vector<Loaded> all = read_library(store);
  conn.exec("BEGIN");
  for (const Loaded& one : all) {
    const auto& s = one.story;
    conn.prepared(
        "INSERT INTO stories (id, owner_name, status, story_name, user_name, place, category, "
        "start_date, published_at, updated_at, created_at, doc) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, NULLIF($9, ''), $10, $11, '{}')",
        {s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10]});
    conn.prepared("INSERT INTO search_rows (story_id) VALUES ($1)", {s[0]});
  }
  conn.exec("COMMIT");
  conn.exec("ALTER TABLE search_words DROP CONSTRAINT search_words_story_row_fkey");
  std::atomic<size_t> done{0};
  std::vector<std::thread> loaders;
  for (size_t t = 0; t < 4; ++t)
    loaders.emplace_back([&, t] {
      pg::Connection mine(url);
      mine.exec("BEGIN");
      for (size_t i = t; i < all.size(); i += 4) {
        std::array<std::string_view, kSearchColumns> views;
        std::copy(all[i].texts.begin(), all[i].texts.end(), views.begin());
        search_pg::index_texts(mine, all[i].story[0], views, all[i].published);
        if (++done % 200 == 0) std::cerr << "\rindexed " << done << std::flush;
      }
      mine.exec("COMMIT");
    });
  for (auto& t : loaders) t.join();
  conn.exec("ALTER TABLE search_words ADD CONSTRAINT search_words_story_row_fkey FOREIGN KEY "
            "(story_row) REFERENCES search_rows(story_row) ON DELETE CASCADE");
  std::cerr << "\rindexed " << all.size() << " stories" << std::endl;
}

template <class Search>
void time_engine(const char* name, const std::vector<std::string>& queries, int rounds, Search search) {
  for (const auto& q : queries) search(q);  // warm
  std::vector<double> ms;
  std::vector<std::vector<double>> each(queries.size());
  for (int r = 0; r < rounds; ++r)
    for (size_t i = 0; i < queries.size(); ++i) {
      const auto start = Clock::now();
      search(queries[i]);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      each[i].push_back(ms.back());
    }
  std::sort(ms.begin(), ms.end());
  std::printf("%-10s median per query:", name);
  for (size_t i = 0; i < queries.size(); ++i) {
    std::sort(each[i].begin(), each[i].end());
    std::printf(" %s %.1f;", queries[i].c_str(), each[i][each[i].size() / 2]);
  }
  std::printf("\n");
  std::printf("%-10s p50 %.2f ms  p99 %.2f ms  max %.2f ms  (%zu searches)\n", name,
              ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back(),
              ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 3 ? argv[1] : "";
  if (mode == "sqlite" && argc > 4) {
    Store store(argv[2]);
    std::vector<std::string> queries;
    std::ifstream in(argv[3]);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) queries.push_back(line);
    time_engine("SQLite", queries, std::stoi(argv[4]),
                [&](const std::string& q) { search_stories(store.db(), q, false, 50); });
    return 0;
  }
  if (mode != "load" && !(mode == "time" && argc > 5)) {
    std::cerr << "usage: search_engines load PG_URL DATA_DIR | time PG_URL DATA_DIR QUERIES ROUNDS\n";
    return 2;
  }
  Store store(argv[3]);
  if (mode == "load") {
    load(argv[2], store);
    return 0;
  }
  pg::Connection conn(argv[2]);
  std::vector<std::string> queries;
  std::ifstream in(argv[4]);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) queries.push_back(line);
  const int rounds = std::stoi(argv[5]);
  size_t differ = 0;
  for (const auto& q : queries) {
    std::vector<std::string> a, b;
    for (const auto& h : search_stories(store.db(), q, false, 50)) a.push_back(h.id + h.snippet);
    for (const auto& h : search_pg::search_stories(conn, q, false, 50)) b.push_back(h.id + h.snippet);
    if (a != b) {
      ++differ;
      std::cout << "answers differ for " << q << "\n";
    }
  }
  std::cout << queries.size() - differ << " of " << queries.size() << " queries answered alike\n";
  time_engine("SQLite", queries, rounds, [&](const std::string& q) { search_stories(store.db(), q, false, 50); });
  time_engine("PostgreSQL", queries, rounds,
              [&](const std::string& q) { search_pg::search_stories(conn, q, false, 50); });
}
