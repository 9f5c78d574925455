// ratebook on large price files, against the two independent readers in
// the same run:
//  - opening a 100 000-record price file until the grid has painted its
//    first page (the window's Open, offscreen), against mdb-export and
//    mdb-reader reading the same file's table;
//  - painting a page of that file after a jump to another part of it;
//  - posting one edited record (record rules, key check, write-through to
//    the file) in files of 1 000, 10 000 and 100 000 records;
//  - pasting a block of 10 000 rows into the 100 000-record file from the
//    window (5 000 records changed, 5 000 appended, one undoable change),
//    and its undo, against 10 000 single posts.

#include <QApplication>
#include <QClipboard>
#include <QPixmap>
#include <cstdio>
#include <map>
#include <string>

#include "bench/common/bench_support.h"
#include "platform/jet/database.h"
#include "ratebook/core/price_file.h"
#include "ratebook/core/record_set.h"
#include "ratebook/ui/grid_editing.h"
#include "ratebook/ui/main_window.h"
#include "ratebook/ui/price_grid.h"

namespace {

namespace fs = std::filesystem;
using namespace lh::ratebook;

lh::bench::ScratchFolder& scratch() {
  static lh::bench::ScratchFolder folder;
  return folder;
}

fs::path price_file(int records) {
  static std::map<int, fs::path> made;
  if (auto it = made.find(records); it != made.end()) return it->second;
  const fs::path file = scratch().path() / ("信息价-" + std::to_string(records) + ".mdb");
  PriceFile::create_empty(file);
  lh::jet::Database db = lh::jet::Database::open(file.string());
  db.set_sync(false);
  static const char* names[] = {"水泥", "中砂", "碎石", "钢筋", "沥青", "木材", "柴油", "石灰"};
  for (int i = 0; i < records; ++i)
    db.insert("信息表", {{"FID", std::int64_t{0}},
                        {"Code", std::int64_t{100000 + i}},
                        {"Name", std::string(names[i % 8]) + " " + std::to_string(i)},
                        {"Guige", std::string("规格 ") + std::to_string(i % 50)},
                        {"Unit", std::string(i % 2 ? "t" : "m3")},
                        {"DJValue", lh::jet::Currency{(i % 9000 + 1) * 10000LL}}});
  return made[records] = file;
}

std::string quote(const std::string& s) { return "'" + s + "'"; }

void run_or_fail(benchmark::State& state, const std::string& command) {
  if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

// Answers nothing is asked in these runs.
class SilentSeam : public ui::MessageSeam {
public:
  QMessageBox::StandardButton showMessage(QWidget*, const ui::Message& m) override {
    std::fprintf(stderr, "unexpected message: %s\n", m.text.toStdString().c_str());
    return QMessageBox::Ok;
  }
  QString openFileName(QWidget*, const QString&) override { return {}; }
  QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  void openFolder(const QString&) override {}
};

void BM_Open_Ratebook(benchmark::State& state) {
  const QString file = QString::fromStdString(price_file(100000).string());
  SilentSeam seam;
  for (auto _ : state) {
    ui::TfrmEdtXXJ window(QString::fromStdString(scratch().path().string()), seam);
    window.resize(1280, 900);
    if (!window.openPath(file)) state.SkipWithError("open failed");
    // The first page as the screen would get it.
    benchmark::DoNotOptimize(window.grab());
  }
}

void BM_Open_Mdbtools(benchmark::State& state) {
  const std::string file = price_file(100000).string();
  for (auto _ : state) run_or_fail(state, "mdb-export " + quote(file) + " 信息表 >/dev/null");
}

void BM_Open_MdbReader(benchmark::State& state) {
  const std::string file = price_file(100000).string();
  // ESM finds mdb-reader only from beside its node_modules.
  const fs::path script = fs::path(LH_NODE_PREFIX) / "read_all.mjs";
  fs::copy_file(fs::path(LH_SOURCE_DIR) / "bench/jet/read_all.mjs", script, fs::copy_options::overwrite_existing);
  for (auto _ : state) run_or_fail(state, "node " + quote(script.string()) + " " + quote(file) + " 信息表 >/dev/null");
}

void BM_Post(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  auto file = PriceFile::open(price_file(records));
  RecordSet set;
  set.fill(*file);
  auto& data = set.data();
  data.move_to(static_cast<std::size_t>(records / 2));
  double price = 1;
  for (auto _ : state) {
    data.edit();
    data.set_value("DJValue", lh::packet::Value::floating(price += 1));
    if (set.post() != PostResult::posted) state.SkipWithError(set.write_error().c_str());
  }
}

// The same post from the window: the grid repaints the posted record.
void BM_PostInWindow(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  SilentSeam seam;
  ui::TfrmEdtXXJ window(QString::fromStdString(scratch().path().string()), seam);
  window.resize(1280, 900);
  window.show();
  if (!window.openPath(QString::fromStdString(price_file(records).string()))) state.SkipWithError("open failed");
  // The record in the middle is current, as after a click on it; the
  // record set's cursor follows the current cell.
  window.grid()->setCurrentIndex(window.grid()->model()->index(records / 2, 4));
  auto& data = window.records().data();
  double price = 1;
  for (auto _ : state) {
    data.edit();
    data.set_value("DJValue", lh::packet::Value::floating(price += 1));
    if (!window.postEdit() || window.records().unsaved_changes() != 0) state.SkipWithError("post failed");
    QApplication::processEvents();
  }
}

// Scrolling through the open 100 000-record file: each step jumps to
// another part of the file and paints that page.
void BM_ScrollPage(benchmark::State& state) {
  SilentSeam seam;
  ui::TfrmEdtXXJ window(QString::fromStdString(scratch().path().string()), seam);
  window.resize(1280, 900);
  if (!window.openPath(QString::fromStdString(price_file(100000).string()))) state.SkipWithError("open failed");
  auto* grid = window.grid();
  int row = 0;
  for (auto _ : state) {
    row = (row + 7919) % 100000;
    grid->scrollTo(grid->model()->index(row, 0), QAbstractItemView::PositionAtTop);
    benchmark::DoNotOptimize(grid->viewport()->grab());
  }
}

// A spreadsheet's block of 10 000 rows, all columns, pasted at row 95 000
// of the 100 000-record file: new prices for the last 5 000 records and
// 5 000 new ones after them. Each run is undone again (untimed in
// BM_Paste, timed in BM_UndoPaste).
QString paste_block() {
  QString block;
  for (int row = 95000; row < 105000; ++row) {
    const int code = row < 100000 ? 100000 + row : 300000 + row;
    block += QStringLiteral("%1\t材料 %2\t规格 %3\tt\t%4.25\r\n").arg(code).arg(row).arg(row % 50).arg(row % 7000 + 1);
  }
  return block;
}

void paste_or_undo(benchmark::State& state, bool time_the_undo) {
  SilentSeam seam;
  ui::TfrmEdtXXJ window(QString::fromStdString(scratch().path().string()), seam);
  window.resize(1280, 900);
  window.show();
  if (!window.openPath(QString::fromStdString(price_file(100000).string()))) state.SkipWithError("open failed");
  QApplication::clipboard()->setText(paste_block());
  auto* grid = window.grid();
  for (auto _ : state) {
    if (time_the_undo) state.PauseTiming();
    grid->setCurrentIndex(grid->model()->index(95000, 0));
    window.editing().paste();
    if (window.records().data().record_count() != 105000 || window.records().unsaved_changes() != 0)
      state.SkipWithError("paste failed");
    if (time_the_undo) state.ResumeTiming();
    else state.PauseTiming();
    window.editing().undoLast();
    if (window.records().data().record_count() != 100000) state.SkipWithError("undo failed");
    if (!time_the_undo) state.ResumeTiming();
  }
}

void BM_Paste(benchmark::State& state) { paste_or_undo(state, false); }
void BM_UndoPaste(benchmark::State& state) { paste_or_undo(state, true); }

BENCHMARK(BM_Open_Ratebook)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Open_Mdbtools)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Open_MdbReader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ScrollPage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_Post)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_PostInWindow)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_Paste)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UndoPaste)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Seconds per iteration of each run by its full name ("BM_Post/1000/...").
class TimesByName : public lh::bench::TimeKeepingReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred && r.iterations > 0)
        seconds[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
    TimeKeepingReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  TimesByName reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto seconds = [&](const std::string& prefix) {
    for (const auto& [name, s] : reporter.seconds)
      if (name.rfind(prefix + "/", 0) == 0 || name == prefix) return s;
    return 0.0;
  };
  const double open = seconds("BM_Open_Ratebook"), tools = seconds("BM_Open_Mdbtools"), reader = seconds("BM_Open_MdbReader");
  std::printf("\n");
  if (open > 0 && tools > 0) lh::bench::PrintRatio("open 100k to first page / mdb-export", open / tools, "< 1", open < tools);
  if (open > 0 && reader > 0) lh::bench::PrintRatio("open 100k to first page / mdb-reader", open / reader, "< 1", open < reader);
  // A post is flat when 100 times the records cost at most 1.3 times the
  // time of the 1 000-record file, and quick when it stays within 5 ms.
  constexpr double kFlat = 1.3, kQuickMs = 5;
  for (const char* post : {"BM_Post", "BM_PostInWindow"}) {
    const std::string name = post;
    const double small = seconds(name + "/1000"), large = seconds(name + "/100000");
    if (small <= 0 || large <= 0) continue;
    const std::string what = name == "BM_Post" ? "post one record" : "post one record from the window";
    lh::bench::PrintRatio((what + ", 100k records (ms)").c_str(), large * 1000, "<= 5", large * 1000 <= kQuickMs);
    lh::bench::PrintRatio((what + ", 100k / 1k records").c_str(), large / small, "flat, <= 1.3", large / small <= kFlat);
  }
  // A paste of 10 000 rows is one change written in one batch: under a
  // second, far below 10 000 posts of one record each.
  const double paste = seconds("BM_Paste"), undo = seconds("BM_UndoPaste"), post = seconds("BM_Post/100000");
  if (paste > 0) lh::bench::PrintRatio("paste 10k rows into 100k records (s)", paste, "< 1", paste < 1);
  if (undo > 0) lh::bench::PrintRatio("undo that paste (s)", undo, "< 1", undo < 1);
  if (paste > 0 && post > 0)
    lh::bench::PrintRatio("paste 10k rows / 10k single posts", paste / (10000 * post), "< 0.2", paste < 0.2 * 10000 * post);
  benchmark::Shutdown();
  return 0;
}
