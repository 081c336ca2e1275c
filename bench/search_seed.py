#!/usr/bin/env python3
"""Adds stories numbered FROM..TO to a quillet database for the search benchmark: each has 5 chapters
of 2,000 words drawn from a 5,000-word vocabulary (Zipf-like frequencies, accented words among them),
stored as the server stores them, and the index's texts per column put in the table seed_search,
which search.sh moves into the index with the index's word splitter loaded in the sqlite3 shell.

Usage: search_seed.py DB FROM TO
"""
import json
import random
import sqlite3
import sys

SYLLABLES = ["ca", "sa", "mo", "ri", "lu", "ne", "to", "ba", "vi", "de", "ção", "ã", "é", "à", "ò",
             "gno", "chi", "pe", "ra", "sto", "ma", "lo", "fe", "nu", "zi", "qua", "ço", "ì", "dor", "ter"]


def vocabulary(rng):
    words = set()
    while len(words) < 5000:
        words.add("".join(rng.choice(SYLLABLES) for _ in range(rng.randint(2, 4))))
    return sorted(words)


def part_end(data, start, at, near=256):
    if at >= len(data):
        return len(data)
    blanks = [i for i in (data.find(b" ", at), data.find(b"\n", at)) if i != -1]
    if blanks and min(blanks) - at <= near:
        return min(blanks)
    last = max(data.rfind(b" ", 0, at + 1), data.rfind(b"\n", 0, at + 1))
    if last != -1 and last > start and at - last <= near:
        return last
    if len(data) - at <= near:
        return len(data)
    while at > 0 and data[at] & 0xC0 == 0x80:
        at -= 1
    return max(start, at)


def transcript_parts(text, count=8):
    """The chapters' texts cut as the server cuts them for its index (parts of about equal
    length, none under 2 KB but the last, each ending before a blank)."""
    data = text.encode()
    target = max(2048, len(data) // count + 1)
    parts, start = [], 0
    for k in range(1, count):
        end = part_end(data, start, max(start, k * target))
        parts.append(data[start:end].decode())
        start = end
    parts.append(data[start:].decode())
    return parts


def main():
    db_file, first, last = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(12)
    words = vocabulary(rng)
    weights = [1.0 / (rank + 1) for rank in range(len(words))]
    db = sqlite3.connect(db_file)
    db.execute("PRAGMA foreign_keys=ON")
    db.execute("CREATE TABLE IF NOT EXISTS seed_search (rowid INTEGER PRIMARY KEY, story_name, user_name, "
               "place, category, summary, chapter_titles, text1, text2, text3, text4, text5, text6, "
               "text7, text8, visibility)")
    for n in range(first, last + 1):
        sid = f"bench-{n:06d}"
        chapters, recordings, titles, texts = [], {}, [], []
        for c in range(5):
            key = "chapter1" if c == 0 else f"chapter-{c}"
            label = f"Capítulo {c + 1} {rng.choice(words)}"
            body = rng.choices(words, weights, k=2000)
            paragraphs = [" ".join(body[i:i + 100]) for i in range(0, 2000, 100)]
            chapters.append({"key": key, "label": label, "required": c == 0})
            recordings[key] = {"url": None, "transcript": "".join(f"<p>{p}.</p>" for p in paragraphs),
                               "includeAudio": False, "includeTranscript": True, "photos": []}
            titles.append(label)
            texts.append("\n".join(p + "." for p in paragraphs))
        status = "draft" if n % 10 == 0 else "published"
        name, teller, place = f"História {n} {rng.choice(words)}", f"Narratore {n % 300}", f"Lugar {n % 80}"
        category, summary = f"Categoria {n % 12}", " ".join(rng.choices(words, weights, k=30))
        doc = {"status": status, "userName": teller, "storyName": name, "place": place,
               "category": category, "summary": summary, "startDate": "1990", "endDate": "ongoing",
               "chapters": chapters, "recordings": recordings}
        stamp = "2026-01-01T00:00:00.000Z"
        db.execute("INSERT INTO stories (id, owner_name, status, story_name, user_name, place, category, "
                   "start_date, published_at, updated_at, created_at, doc) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
                   (sid, "local", status, name, teller, place, category, "1990",
                    stamp if status == "published" else None, stamp, stamp, json.dumps(doc, ensure_ascii=False)))
        row = db.execute("INSERT INTO search_rows (story_id) VALUES (?)", (sid,)).lastrowid
        db.execute("INSERT INTO seed_search (rowid, story_name, user_name, place, category, summary, "
                   "chapter_titles, text1, text2, text3, text4, text5, text6, text7, text8, visibility) "
                   "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                   (row, name, teller, place, category, summary, "\n".join(titles),
                    *transcript_parts("\n\n".join(texts)), "published" if status == "published" else "draft"))
    db.commit()
    # The queries of the benchmark: words of several frequencies, two words, a prefix, no accents.
    plain = lambda w: w.replace("ção", "cao").replace("ã", "a").replace("é", "e").replace("à", "a") \
        .replace("ò", "o").replace("ç", "c").replace("ì", "i")
    queries = [words[0], words[9], words[99], words[999], words[4999], f"{words[5]} {words[50]}",
               words[300][:3], plain(next(w for w in words[20:] if w != plain(w))), "nenhumapalavra",
               f"história {last}", f"{words[2]} {words[30]} {words[700]}"]
    with open(db_file + ".queries", "w", encoding="utf-8") as out:
        out.write("\n".join(queries) + "\n")


if __name__ == "__main__":
    main()
