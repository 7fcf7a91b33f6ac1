// The JSON reader and writer on a 1 MiB document of records, with nlohmann's own parser
// and dump on the same input as the yardstick. Run a release build:
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANTIS_BENCH=ON -DCORVANTIS_TESTS=OFF
//   cmake --build build/bench --target json_bench && build/bench/bench/json_bench

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/json/json.hpp"

namespace {

// The members cover a string, unsigned and signed integers, a double, a bool, an optional, a list
// and a free-form JSON object, so the record benchmarks exercise each of these conversions.
struct Row {
  std::string id;
  std::uint64_t seq = 0;
  std::int64_t at = 0;
  double score = 0;
  bool hidden = false;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  nlohmann::json::object_t details;
};

// The tag only carries the type. Row is its template argument, so argument-dependent lookup can
// find this overload inside the unnamed namespace.
constexpr auto json_fields(core::json::tag<Row>) {
  using namespace core::json;
  return fields<Row>("Row", required("id", &Row::id), required("seq", &Row::seq), required("at", &Row::at),
                     defaulted("score", &Row::score), defaulted("hidden", &Row::hidden), optional("note", &Row::note),
                     defaulted("tags", &Row::tags), defaulted("details", &Row::details));
}

using Rows = std::vector<Row>;

// Each row depends only on its index, so every run measures the same data. A target of 0 gives no
// rows.
Rows make_rows(std::size_t target_bytes) {
  Rows rows;
  std::size_t bytes = 0;
  for (std::uint64_t i = 0; bytes < target_bytes; ++i) {
    Row r;
    // 7919 and 100003 share no factor, so ids look shuffled yet stay distinct for the first 100003
    // rows: row 1 gives 7919, row 13 gives 2944.
    r.id = "row-" + std::to_string(i * 7919 % 100003);
    r.seq = i;
    r.at = 1'767'225'600'000 + static_cast<std::int64_t>(i) * 1234;
    // The added 0.001 keeps the score from being a whole number: row 100 gets 37.001.
    r.score = static_cast<double>(i) * 0.37 + 0.001;
    r.hidden = i % 3 == 0;
    // Even rows carry a note and odd rows leave it empty. The text mixes characters JSON must
    // escape with a two-byte UTF-8 letter.
    if (i % 2 == 0) r.note = "a \"quoted\" note\twith \xC3\xA9 and a line\nbreak";
    r.tags = {"alpha", "beta", std::to_string(i)};
    // This reads r.at, so it must follow that assignment. In "q" the cast comes before the
    // subtraction: row 0 gives -5, where unsigned arithmetic would wrap to a huge number.
    r.details = {{"deviceId", "0f8c2a4e-1d2b-4c8e-9a7f-" + std::to_string(100000000000 + i)},
                 {"clientAt", r.at - 17},
                 {"q", static_cast<std::int64_t>(i % 40) - 5},
                 {"nested", nlohmann::json::object({{"list", {1, 2.5, -3, nullptr, true}}, {"s", "x"}})}};
    // The extra 1 stands for the comma between rows. The size has to be taken before the row is
    // moved away below.
    bytes += core::json::to_text(r).size() + 1;
    rows.push_back(std::move(r));
  }
  return rows;
}

// Built on the first call and then shared; document() is made from these rows and value() from
// that text, so all benchmarks work on the same data.
const Rows& rows() {
  static const Rows r = make_rows(1 << 20);
  return r;
}
const std::string& document() {
  static const std::string d = core::json::to_text(rows());
  return d;
}
const nlohmann::json& value() {
  static const nlohmann::json v = *core::json::parse(document());
  return v;
}

// DoNotOptimize keeps the compiler from dropping the unused result. The value is destroyed inside
// the loop, so freeing the tree is part of the time.
void ParseOurs(benchmark::State& state) {
  for (auto _ : state) {
    auto v = core::json::parse(document());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

void ParseNlohmann(benchmark::State& state) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(document());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

void WriteCompactOurs(benchmark::State& state) {
  for (auto _ : state) {
    auto s = core::json::write(value());
    benchmark::DoNotOptimize(s);
  }
  // The rate counts the document's bytes, not those of the string just written, which keeps it
  // comparable with the parsing figures.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

void DumpCompactNlohmann(benchmark::State& state) {
  for (auto _ : state) {
    auto s = value().dump();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

void WriteIndentedOurs(benchmark::State& state) {
  for (auto _ : state) {
    auto s = core::json::write(value(), core::json::Layout::indented);
    benchmark::DoNotOptimize(s);
  }
  // Indentation makes the output longer than the document, but the rate still uses the document's
  // size, so it compares directly with the compact writers.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

void DumpIndentedNlohmann(benchmark::State& state) {
  for (auto _ : state) {
    auto s = value().dump(2);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

void ReadRecordsFromText(benchmark::State& state) {
  for (auto _ : state) {
    auto r = core::json::from_text<Rows>(document());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

// Starts from the already parsed tree, so unlike ReadRecordsFromText no text is scanned here; the
// rate is still given in bytes of the text.
void ReadRecordsFromValue(benchmark::State& state) {
  for (auto _ : state) {
    auto r = core::json::from_value<Rows>(value());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

// The same call builds document(), so here the counted bytes are exactly the bytes written.
void WriteRecords(benchmark::State& state) {
  for (auto _ : state) {
    auto s = core::json::to_text(rows());
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

BENCHMARK(ParseOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteCompactOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(DumpCompactNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteIndentedOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(DumpIndentedNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadRecordsFromText)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadRecordsFromValue)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteRecords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
