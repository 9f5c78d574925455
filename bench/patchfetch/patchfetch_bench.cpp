// The upgrader's heavy steps against references in the same run:
//   - the comparison of a manifest of N entries (2,000 and 20,000), with a
//     local manifest and without (the digest pass), per entry: linear means
//     the same time per entry at both sizes;
//   - the digest pass against md5sum over the same files (goal: >= 0.9);
//   - a download from vsftpd on loopback against curl's command line
//     (goal: >= 0.9), with the growth of the resident memory (flat: the
//     file is streamed to disk).
//   lh_bench_patchfetch [benchmark flags] [--download-mib=N] (default 1024)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "bench/common/bench_support.h"
#include "common/file_digest.h"
#include "patchfetch/core/compare.h"
#include "patchfetch/core/engine.h"
#include "patchfetch/core/ftp_client.h"
#include "patchfetch/core/manifest.h"
#include "patchfetch/tests/test_servers.h"

namespace {

namespace fs = std::filesystem;
using namespace lh::patchfetch;

constexpr std::size_t kFileBytes = 16 * 1024;

// A reference tool, its output thrown away.
void Run(const std::vector<std::string>& args, const fs::path& dir = {}) {
  if (lh::patchfetch::test::run_program(args, "/dev/null", dir) != 0) throw std::runtime_error(args[0] + " failed");
}

struct Tree {
  std::vector<std::string> names;  // relative, "/" separated
  std::string server_xml;
  std::string local_xml;
};

// N files of 16 KiB in folders of 100, their manifest, and a local one.
Tree MakeTree(const fs::path& root, std::size_t count) {
  std::mt19937_64 generator(count);
  std::vector<std::uint64_t> block(kFileBytes / 8);
  std::vector<ManifestEntry> entries;
  Tree tree;
  for (std::size_t i = 0; i < count; ++i) {
    std::string folder = "d" + std::to_string(i / 100);
    std::string name = folder + "/f" + std::to_string(i) + ".bin";
    fs::create_directories(root / folder);
    for (auto& word : block) word = generator();
    std::string bytes(reinterpret_cast<const char*>(block.data()), kFileBytes);
    lh::patchfetch::test::write_file(root / name, bytes);
    entries.push_back({folder + "\\f" + std::to_string(i) + ".bin", lh::Md5Hex(bytes), ""});
    tree.names.push_back(name);
  }
  tree.server_xml = write_manifest("bench", entries);
  tree.local_xml = tree.server_xml;
  return tree;
}

std::size_t DownloadMib(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--download-mib=", 15) == 0) return std::stoul(argv[i] + 15);
  return 1024;
}

long MaxRssKib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::size_t download_mib = DownloadMib(argc, argv);
  lh::bench::ScratchFolder scratch;

  std::map<std::size_t, Tree> trees;
  for (std::size_t count : {2000u, 20000u}) {
    const fs::path root = scratch.path() / ("tree" + std::to_string(count));
    trees[count] = MakeTree(root, count);
    Tree* tree = &trees[count];
    auto compare = [tree, root](benchmark::State& state, bool with_local) {
      for (auto _ : state) {
        Manifest server = parse_manifest(tree->server_xml);
        std::optional<Manifest> local;
        if (with_local) local = parse_manifest(tree->local_xml, false);
        FileList files = files_to_fetch(root, server, local ? &*local : nullptr);
        if (!files.empty()) state.SkipWithError("files differ");
      }
      state.counters["per_entry_us"] = benchmark::Counter(
          static_cast<double>(tree->names.size()) * static_cast<double>(state.iterations()),
          benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
      state.SetBytesProcessed(with_local ? 0 : state.iterations() * tree->names.size() * kFileBytes);
    };
    const std::string n = std::to_string(count);
    benchmark::RegisterBenchmark(("CompareWithLocalManifest/" + n).c_str(), compare, true)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
    benchmark::RegisterBenchmark(("CompareByDigest/" + n).c_str(), compare, false)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
    benchmark::RegisterBenchmark(("md5sum/" + n).c_str(), [tree, root](benchmark::State& state) {
      std::vector<std::string> args = {"md5sum"};
      args.insert(args.end(), tree->names.begin(), tree->names.end());
      for (auto _ : state) Run(args, root);
      state.SetBytesProcessed(state.iterations() * tree->names.size() * kFileBytes);
    })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
  }

  // The download: one file from vsftpd, passive mode, to a file on disk.
  const fs::path served = scratch.path() / "served";
  fs::create_directories(served);
  {
    // Sparse: the server reads zeros from the page cache, so the test
    // measures the transfer and the write, not the source disk.
    int fd = ::open((served / "big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(download_mib) << 20) != 0) return 1;
    ::close(fd);
  }
  auto server = lh::patchfetch::test::FtpServerProcess::vsftpd(served, scratch.path() / "vsftpd");
  Settings settings;
  settings.user = "anonymous";
  settings.passive = true;
  const std::int64_t bytes = static_cast<std::int64_t>(download_mib) << 20;
  long rss_growth_kib = 0;
  benchmark::RegisterBenchmark("Download", [&](benchmark::State& state) {
    FtpClient client(settings);
    client.connect({"127.0.0.1", server.port()});
    long before = MaxRssKib();
    // With the free-space margin the upgrader keeps, looked at as the bytes arrive.
    const DownloadLimits limits{0, EngineConfig{}.disk_margin};
    for (auto _ : state)
      client.download("big.bin", scratch.path() / "ours.bin", [](std::int64_t, std::int64_t) { return true; }, limits);
    rss_growth_kib = MaxRssKib() - before;
    state.counters["rss_growth_kib"] = static_cast<double>(rss_growth_kib);
    state.SetBytesProcessed(state.iterations() * bytes);
  })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
  benchmark::RegisterBenchmark("curl", [&](benchmark::State& state) {
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/big.bin";
    for (auto _ : state)
      Run({"curl", "-s", "--ftp-pasv", "--user", "anonymous:", "-o", (scratch.path() / "curl.bin").string(), url});
    state.SetBytesProcessed(state.iterations() * bytes);
  })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

  lh::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto seconds = [&](const std::string& name) { return reporter.Seconds(name); };
  if (seconds("CompareWithLocalManifest/2000") > 0 && seconds("CompareWithLocalManifest/20000") > 0) {
    double growth = seconds("CompareWithLocalManifest/20000") / seconds("CompareWithLocalManifest/2000") / 10;
    lh::bench::PrintRatio("with local manifest: per entry 20000 / 2000", growth, "<= 1.5, linear", growth <= 1.5);
  }
  if (seconds("CompareByDigest/2000") > 0 && seconds("CompareByDigest/20000") > 0) {
    double growth = seconds("CompareByDigest/20000") / seconds("CompareByDigest/2000") / 10;
    lh::bench::PrintRatio("by digest: per entry 20000 / 2000", growth, "<= 1.5, linear", growth <= 1.5);
  }
  if (seconds("CompareByDigest/20000") > 0 && seconds("md5sum/20000") > 0) {
    double speed = seconds("md5sum/20000") / seconds("CompareByDigest/20000");
    lh::bench::PrintRatio("digest pass speed / md5sum speed (20000 files)", speed, ">= 0.9", speed >= 0.9);
  }
  if (seconds("Download") > 0 && seconds("curl") > 0) {
    double speed = seconds("curl") / seconds("Download");
    lh::bench::PrintRatio("download speed / curl speed", speed, ">= 0.9", speed >= 0.9);
    std::printf("%-48s %6ld KiB\n", "resident memory growth during the download", rss_growth_kib);
  }
  return 0;
}
