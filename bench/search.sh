#!/usr/bin/env bash
# Story search: latency (p50/p99 with wrk, one connection, queries rotated) of GET /api/search at
# 1,000 and 10,000 stories of 5 chapters × 2,000 words; the index's size against the database's;
# the same searches at 10,000 stories in process on SQLite and on PostgreSQL (a throwaway cluster
# holding the same index); and what a save pays to keep the index (a whole PUT of such a story,
# and the index statements alone on the same database).
#
# Usage: bench/search.sh [path/to/quillet-server] [wrk seconds, default 10]
# Needs wrk, hyperfine, curl, sqlite3, python3, PostgreSQL 15 (QUILLET_BENCH=1 bash
# scripts/install-deps.sh) and the server library built in build/ (or QUILLET_BUILD_DIR).
# The 10,000-story database takes about 1.5 GB in a temporary folder and a few minutes to make.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../binaries/quillet-server}")"
seconds=${2:-10}
source "$here/lib/server.sh"
need_tools wrk hyperfine curl sqlite3 python3

work="$(mktemp -d)"
trap stop_all EXIT

# The index's word splitter for the sqlite3 shell, built from the server's own sources.
src="$here/../server/lib"
g++ -std=c++20 -O2 -shared -fPIC -I"$src" "$here/search_words_ext.cpp" "$src/search/words.cpp" \
  "$src/search/words_tokenizer.cpp" $(pkg-config --cflags --libs glib-2.0 sqlite3) -o "$work/search_words.so"
shell() { sqlite3 -cmd ".load $work/search_words" "$@"; }

# Stories FROM..TO seeded, and their texts moved into the index through the index's own splitter.
seed() {
  python3 "$here/search_seed.py" "$work/data/quillet.db" "$1" "$2"
  shell "$work/data/quillet.db" "INSERT INTO story_search (rowid, story_name, user_name, place,
    category, summary, chapter_titles, text1, text2, text3, text4, text5, text6, text7, text8,
    visibility) SELECT * FROM seed_search; DROP TABLE seed_search;"
}

server_cpu_ticks() { awk '{print $14 + $15}' "/proc/$server_pid/stat"; }

# wrk script: each request asks the next query of the list.
make_wrk_script() {
  {
    echo 'local queries = {'
    while IFS= read -r q; do
      printf '  "/api/search?q=%s",\n' "$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$q")"
    done <"$work/data/quillet.db.queries"
    echo '}'
    echo 'local i = 0'
    echo 'request = function() i = i % #queries + 1; return wrk.format("GET", queries[i]) end'
  } >"$work/queries.lua"
}

measure() {
  local stories=$1
  make_wrk_script
  curl -s "http://127.0.0.1:$port/api/search?q=$(head -1 "$work/data/quillet.db.queries")" >/dev/null  # warm
  echo "== $stories stories: GET /api/search, 1 connection, $seconds s, $(wc -l <"$work/data/quillet.db.queries") queries rotated"
  local cpu_before cpu_after requests
  cpu_before=$(server_cpu_ticks)
  wrk -t1 -c1 -d"${seconds}s" --latency -s "$work/queries.lua" "http://127.0.0.1:$port" >"$work/wrk.txt"
  cpu_after=$(server_cpu_ticks)
  grep -E 'Latency |50%|75%|90%|99%|Requests/sec' "$work/wrk.txt"
  requests=$(awk '/requests in/ {print $1}' "$work/wrk.txt")
  # The server's own CPU time per search: what the latency would be on an idle machine.
  echo "server CPU per search: $(( (cpu_after - cpu_before) * 1000000 / $(getconf CLK_TCK) / requests )) µs ($requests searches); load average $(cut -d' ' -f1-3 /proc/loadavg)"
  local db_bytes index_bytes stories_bytes
  db_bytes=$(stat -c %s "$work/data/quillet.db")
  read -r index_bytes stories_bytes < <(sqlite3 "$work/data/quillet.db" \
    "SELECT (SELECT SUM(pgsize) FROM dbstat WHERE name LIKE 'story_search%' OR name = 'search_rows'), (SELECT SUM(pgsize) FROM dbstat WHERE name = 'stories')" | tr '|' ' ')
  echo "database $((db_bytes / 1048576)) MB; search index $((index_bytes / 1048576)) MB (of which the FTS content copy $(( $(sqlite3 "$work/data/quillet.db" "SELECT SUM(pgsize) FROM dbstat WHERE name = 'story_search_content'") / 1048576 )) MB); stories table $((stories_bytes / 1048576)) MB"
}

# The same searches in the sqlite3 shell on the same file: the same match and joins, but without
# the server's own ranking function (which the shell lacks; bm25 in its place needs seconds per
# search here) and without snippets, so a floor for the server: p50 and p99 of 20 rounds.
shell_search() {
  python3 - "$work/data/quillet.db.queries" >"$work/shell.sql" <<'PY'
import sys
cols = ("{story_name user_name place category summary chapter_titles "
        "text1 text2 text3 text4 text5 text6 text7 text8}")
queries = [line.strip() for line in open(sys.argv[1], encoding="utf-8") if line.strip()]
print(".timer on")
for _ in range(20):
    for q in queries:
        words = q.split()
        match = " ".join('"' + w.replace('"', '""') + '"' for w in words)
        if len(words[-1]) >= 3:
            match += "*"
        m = f'{cols} : ({match}) AND visibility : "published"'.replace("'", "''")
        print("SELECT s.id, s.status, s.story_name, s.owner_name, s.user_name, s.place, s.category, "
              "s.start_date, s.published_at, s.updated_at, top.row FROM (SELECT rowid AS row, "
              f"rowid AS score FROM story_search WHERE story_search MATCH '{m}' "
              "ORDER BY score LIMIT 50) AS top CROSS JOIN search_rows AS r ON r.rowid = top.row "
              "CROSS JOIN stories AS s ON s.id = r.story_id ORDER BY top.score;")
PY
  echo "== the same searches, unranked, in the sqlite3 shell ($(sqlite3 --version | cut -d' ' -f1)), 20 rounds; load average $(cut -d' ' -f1-3 /proc/loadavg)"
  shell "$work/data/quillet.db" <"$work/shell.sql" | awk '/^Run Time:/ {print $4 * 1000}' |
    python3 -c '
import statistics, sys
t = sorted(float(x) for x in sys.stdin)
print(f"p50 {statistics.median(t):.2f}ms  p99 {t[min(len(t) - 1, int(len(t) * 0.99))]:.2f}ms  ({len(t)} searches)")'
}

# The same searches in process on both engines: SQLite on the benchmark's library, PostgreSQL
# (shared_buffers 1 GB) holding the same stories and index texts.
engines_search() {
  local build="${QUILLET_BUILD_DIR:-$here/../build}" url cluster port
  c++ -std=c++20 -O2 -I"$src" -I"$build/server/generated" "$here/search_engines.cpp" \
    "$build/server/libquillet_server_lib.a" $(pkg-config --cflags --libs sqlite3 libpq libsodium \
    libcrypto libcurl cairo pangocairo gdk-pixbuf-2.0 zlib libarchive libqrencode) -lpthread \
    -o "$work/search_engines"
  PG_CLUSTER_OWNER=$$ bash "$here/../server/tests/support/pg_cluster.sh" start "$work/pg"
  url=$(cat "$work/pg/url")
  cluster=$(cat "$work/pg/cluster")
  port=${url##*:}
  port=${port%%/*}
  runuser -u postgres -- /usr/lib/postgresql/15/bin/pg_ctl -D "$cluster/data" -l "$cluster/server.log" \
    -w restart -o "-c listen_addresses=127.0.0.1 -p $port -k $cluster -c fsync=off \
    -c synchronous_commit=off -c full_page_writes=off -c shared_buffers=1GB" >/dev/null
  local start=$SECONDS
  "$work/search_engines" load "$url" "$work/data"
  psql "$url" -qc "VACUUM ANALYZE"
  echo "== PostgreSQL index of 10,000 stories: loaded in $((SECONDS - start)) s; $(psql "$url" -qAtc \
    "SELECT pg_size_pretty(pg_total_relation_size('search_words')) || ' of words (' || (SELECT count(*) FROM search_words) || ' rows), ' || pg_size_pretty(pg_total_relation_size('search_texts')) || ' of texts'")"
  echo "== the same searches in process, 20 rounds; load average $(cut -d' ' -f1-3 /proc/loadavg)"
  "$work/search_engines" time "$url" "$work/data" "$work/data/quillet.db.queries" 20
  bash "$here/../server/tests/support/pg_cluster.sh" stop "$work/pg"
}

start_server "$bin" "$work/data"
stop_server
seed 1 1000
start_server "$bin" "$work/data"
measure 1000
stop_server
seed 1001 10000
start_server "$bin" "$work/data"
measure 10000
shell_search
engines_search

# What a save pays: a PUT of a 5 × 2,000-word story, then the index statements alone.
python3 - "$work/data/quillet.db" "$work/put.json" <<'PY'
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
doc = json.loads(db.execute("SELECT doc FROM stories WHERE id = 'bench-000001'").fetchone()[0])
doc["status"] = "published"
json.dump(doc, open(sys.argv[2], "w"), ensure_ascii=False)
PY
echo "== save of a 5 × 2,000-word story at 10,000 stories (PUT /api/admin/stories/{id}, hyperfine)"
hyperfine -N -w 3 -r 30 --style basic \
  "curl -s -o /dev/null -X PUT -H 'Content-Type: application/json' --data-binary @$work/put.json http://127.0.0.1:$port/api/admin/stories/bench-000001" 2>&1 |
  grep -E 'Time|Range'
stop_server
# Delete + insert of that story's index row, 30 times, each rolled back (the shell's timer,
# which times each line).
row=$(sqlite3 "$work/data/quillet.db" "SELECT rowid FROM search_rows WHERE story_id = 'bench-000001'")
{
  echo "CREATE TEMP TABLE one AS SELECT rowid AS r, * FROM story_search WHERE rowid = $row;"
  echo ".timer on"
  for _ in $(seq 30); do
    echo "BEGIN;"
    echo "DELETE FROM story_search WHERE rowid = $row;"
    echo "INSERT INTO story_search (rowid, story_name, user_name, place, category, summary, chapter_titles, text1, text2, text3, text4, text5, text6, text7, text8, visibility) SELECT * FROM temp.one;"
    echo "ROLLBACK;"
  done
} | shell "$work/data/quillet.db" | awk '/^Run Time:/ {print $4 * 1000}' | python3 -c '
import statistics, sys
t = [float(x) for x in sys.stdin]
# Each round: BEGIN, DELETE, INSERT, ROLLBACK; the statements of the index are the middle two.
runs = [t[i + 1] + t[i + 2] for i in range(0, len(t) - 3, 4)]
print(f"== index statements alone (delete + insert of that story row, {len(runs)} runs): median "
      f"{statistics.median(runs):.1f} ms, max {max(runs):.1f} ms")'
