// Looking links up in the download archive, as a rerun over links that were
// all downloaded before does: 100,000 Ledger::Has calls on a 100,000-row
// archive, every URL present, in a shuffled order. Peers in the same run:
// the same SELECT through SQLite's C API with nothing around it, and a hash
// set of the URLs in memory (the floor: no file at all). Filling the archive
// is timed too, against one bare transaction of the same rows.
//
//   archive_bench DIR [ROUNDS]
//
// Prints "NAME SECONDS" lines (medians over ROUNDS interleaved rounds) for
// bench/compare.sh, then a short table.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "pictures/ledger/ledger.h"

namespace {

constexpr int kRows = 100000;

// Links as the demo site gives them.
std::vector<std::string> Urls() {
  std::vector<std::string> urls;
  urls.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    urls.push_back("http://127.0.0.1:8080/pictures/demo/" + std::to_string(i % 97) + "/img" + std::to_string(i) +
                   ".jpg");
  }
  return urls;
}

pictures::LedgerRow Row(const std::string& url) {
  return {url, url.substr(url.rfind('/') + 1), 20480, std::string(64, 'c'), 1700000000, pictures::Outcome::kSaved};
}

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
    std::fprintf(stderr, "archive_bench: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

// The same layout written in one transaction, with no batching, no
// background thread and no lookups of pending rows.
void BareFill(const std::string& path, const std::vector<std::string>& urls) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db);
  Check(sqlite3_exec(db,
                     "PRAGMA journal_mode = WAL; CREATE TABLE downloads(url TEXT PRIMARY KEY NOT NULL, file TEXT NOT "
                     "NULL, size INTEGER NOT NULL, sha256 TEXT NOT NULL, time INTEGER NOT NULL, outcome TEXT NOT "
                     "NULL) WITHOUT ROWID; BEGIN",
                     nullptr, nullptr, nullptr),
        db);
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO downloads VALUES (?1, ?2, ?3, ?4, ?5, ?6)", -1, &insert, nullptr), db);
  for (const std::string& url : urls) {
    const pictures::LedgerRow row = Row(url);
    sqlite3_bind_text(insert, 1, row.url.data(), static_cast<int>(row.url.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, row.file.data(), static_cast<int>(row.file.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert, 3, static_cast<sqlite3_int64>(row.size));
    sqlite3_bind_text(insert, 4, row.sha256.data(), static_cast<int>(row.sha256.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert, 5, row.time);
    sqlite3_bind_text(insert, 6, "saved", -1, SQLITE_STATIC);
    Check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
}

std::size_t BareLookups(const std::string& path, const std::vector<std::string>& order) {
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db);
  sqlite3_stmt* select = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT 1 FROM downloads WHERE url = ?1", -1, &select, nullptr), db);
  std::size_t found = 0;
  for (const std::string& url : order) {
    sqlite3_bind_text(select, 1, url.data(), static_cast<int>(url.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(select);
    Check(rc, db);
    found += rc == SQLITE_ROW;
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  return found;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: archive_bench DIR [ROUNDS]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::vector<std::string> urls = Urls();
  std::vector<std::string> order = urls;
  std::shuffle(order.begin(), order.end(), std::mt19937_64(42));

  std::map<std::string, std::vector<double>> times;
  for (int round = 0; round < rounds; ++round) {
    const std::string ours = (dir / "ours.db").string();
    const std::string bare = (dir / "bare.db").string();
    for (const std::string& file : {ours, bare}) {
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
    }
    times["fill_ours"].push_back(Seconds([&] {
      pictures::Ledger archive(ours);
      for (const std::string& url : urls) archive.Add(Row(url));
      archive.Commit();
    }));
    times["fill_bare"].push_back(Seconds([&] { BareFill(bare, urls); }));

    std::size_t found_ours = 0, found_bare = 0, found_set = 0;
    times["has_ours"].push_back(Seconds([&] {
      pictures::Ledger archive(ours);
      for (const std::string& url : order) found_ours += archive.Has(url);
    }));
    times["has_bare"].push_back(Seconds([&] { found_bare = BareLookups(ours, order); }));
    const std::unordered_set<std::string> set(urls.begin(), urls.end());
    times["has_set"].push_back(Seconds([&] {
      for (const std::string& url : order) found_set += set.contains(url);
    }));
    if (found_ours != kRows || found_bare != kRows || found_set != kRows) {
      std::fprintf(stderr, "archive_bench: a lookup missed (%zu, %zu, %zu of %d)\n", found_ours, found_bare, found_set,
                   kRows);
      return 1;
    }
  }
  for (const auto& [name, values] : times) std::printf("%s %.6f\n", name.c_str(), Median(values));
  std::printf("\n100,000 lookups, all present: ours %.1f ms, bare SQLite %.1f ms (%.2fx), hash set %.1f ms\n",
              Median(times["has_ours"]) * 1000, Median(times["has_bare"]) * 1000,
              Median(times["has_ours"]) / Median(times["has_bare"]), Median(times["has_set"]) * 1000);
  std::printf("100,000 rows written: ours %.1f ms, one bare transaction %.1f ms (%.2fx)\n",
              Median(times["fill_ours"]) * 1000, Median(times["fill_bare"]) * 1000,
              Median(times["fill_ours"]) / Median(times["fill_bare"]));
  return 0;
}
