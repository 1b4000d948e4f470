#include "gpu_state/gpu_state.hpp"

#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace tovrinax {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// The stand-in nvidia-smi first on PATH, knowing `cards`; none: the driver is missing.
struct NvidiaSmi {
  // A card is written "name,total,free" and several are joined with ";"; the probe test below
  // expects the second one to get index 1.
  explicit NvidiaSmi(std::optional<std::string> cards, std::optional<std::string> cuda = std::nullopt)
      : path("PATH", fmt::format("{}:{}", TOVRINAX_STAND_IN_BIN_DIR, std::getenv("PATH"))),
        cards_env("NVIDIA_SMI_STAND_IN_CARDS", std::move(cards)),
        cuda_env("NVIDIA_SMI_STAND_IN_CUDA", std::move(cuda)) {}
  // Members, so that the settings last as long as the object: tests keep it in a named variable
  // while they probe.
  ScopedEnv path, cards_env, cuda_env;
};

// Six lines go in and three cards come out, with the indexes 0, 1 and 4. The others fail on the
// index "x", on having four fields, and on a total of "[N/A]".
TEST(GpuState, card_lines_as_nvidia_smi_prints_them) {
  auto cards = parse_gpu_card_lines(
      "0, NVIDIA GeForce RTX 4090, 580.65.06, 24564, 20000\r\n"
      "1, NVIDIA T400 4GB , 580.65.06, 4096, [N/A]\n"
      "x, Broken index, 1, 8192, 10\n"
      "2, Short line, 1, 8192\n"
      "3, No total, 1, [N/A], 10\n"
      "4, Exactly enough, 1, 5800, 5800\n");
  // ASSERT, because the lines below index into the vector.
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].name, "NVIDIA GeForce RTX 4090");
  EXPECT_EQ(cards[0].vram_total_mb, 24564u);
  EXPECT_EQ(cards[0].vram_free_mb, 20000u);
  EXPECT_TRUE(cards[0].ok);
  // The blank before the comma is trimmed.
  EXPECT_EQ(cards[1].name, "NVIDIA T400 4GB");
  EXPECT_EQ(cards[1].vram_free_mb, 0u) << "an unreadable free figure counts as 0";
  EXPECT_FALSE(cards[1].ok);
  EXPECT_EQ(cards[2].index, 4u);
  EXPECT_TRUE(cards[2].ok) << "5800 MiB is enough";
}

TEST(GpuState, cuda_version_from_the_banner) {
  using Version = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(parse_cuda_version("| Driver Version: 580.65  CUDA Version: 13.0  |"), Version({13, 0}));
  EXPECT_EQ(parse_cuda_version("CUDA Version:12.9"), Version({12, 9}));
  // No dot, so the minor number falls back to 0.
  EXPECT_EQ(parse_cuda_version("CUDA Version: 12"), Version({12, 0}));
  EXPECT_EQ(parse_cuda_version("CUDA Version: N/A"), std::nullopt);
  EXPECT_EQ(parse_cuda_version("no banner"), std::nullopt);
}

TEST(GpuState, verdicts) {
  // `ok` is written out here because build_gpu_state reads the field and does not compare the
  // total with the minimum itself.
  GpuCard big{0, "big", "1", 24576, 20000, true};
  GpuCard small{1, "small", "1", 4096, 4000, false};
  struct Case {
    GpuProbe probe;
    std::string reason;
    std::uint64_t best;
  };
  // The pack is not ready in any case, so each earlier reason has to win over "pack_missing". The
  // last case gets that far because an unknown CUDA version is not old and one sufficient card out
  // of two is enough.
  std::vector<Case> cases = {
      {GpuProbe{{}, std::nullopt, false}, "no_card", 0},
      {GpuProbe{{}, std::nullopt, true}, "driver_broken", 0},
      {GpuProbe{{big}, std::pair<std::uint32_t, std::uint32_t>{12, 9}, false}, "driver_old", 24576},
      {GpuProbe{{small}, std::pair<std::uint32_t, std::uint32_t>{13, 0}, false}, "vram_low", 4096},
      {GpuProbe{{small, big}, std::nullopt, false}, "pack_missing", 24576},
  };
  for (const auto& c : cases) {
    auto state = build_gpu_state(c.probe, false);
    EXPECT_EQ(state.reason, c.reason);
    // The largest total is reported even when the card cannot be used.
    EXPECT_EQ(state.best_card_vram_mb, c.best) << c.reason;
    EXPECT_FALSE(state.usable) << "no speed-up pack in this build";
  }
}

TEST(GpuState, verdicts_with_the_pack_a_failure_and_the_previous_run) {
  // A card and driver that pass every hardware test, so that only the pack, the failure and the
  // previous record decide below.
  GpuProbe probe{{GpuCard{0, "big", "1", 8192, 8000, true}}, std::pair<std::uint32_t, std::uint32_t>{13, 0}, false};
  EXPECT_EQ(build_gpu_state(probe, true).reason, "ok");
  EXPECT_TRUE(build_gpu_state(probe, true).usable);
  EXPECT_TRUE(build_gpu_state(probe, true).pack_ready);
  struct Case {
    std::optional<GpuLastRecord> previous;
    std::optional<std::string> notice;
  };
  // The verdict is usable each time: no record gives no notice, an unusable one gives "gained",
  // and a usable one means nothing changed.
  for (const auto& c : std::vector<Case>{{std::nullopt, std::nullopt},
                                         {GpuLastRecord{false, ""}, "gained"},
                                         {GpuLastRecord{true, "big"}, std::nullopt}})
    EXPECT_EQ(build_gpu_state(probe, true, false, c.previous).notice, c.notice);

  EXPECT_EQ(build_gpu_state(probe, true, true).reason, "load_failed");
  // A failed run makes the verdict unusable, which against a usable record is a loss.
  EXPECT_EQ(build_gpu_state(probe, true, true, GpuLastRecord{true, "big"}).notice, "lost");
  EXPECT_EQ(build_gpu_state(probe, false, true).reason, "pack_missing") << "the pack test comes before the failure";
}

// Each App's GPU state is its own: a failure, a cached verdict and the record of the last verdict
// belong to the object that made them, in its own runtime root.
TEST(GpuPackState, a_failure_and_the_verdicts_stay_with_their_own_state) {
  NvidiaSmi smi("NVIDIA GeForce RTX 4090,24564,20000", "13.0");
  testing::TempDir first_root, second_root;
  GpuPackState first(first_root.path()), second(second_root.path());
  // Set by hand, since these states have no start-up to do it.
  first.ready = true;
  second.ready = true;
  // Caches a verdict first, so that the check after the failure sees the cached one changed and
  // not a new one built.
  EXPECT_EQ(get_gpu_state(first).reason, "ok");
  set_gpu_failed_for_session(first);
  EXPECT_TRUE(gpu_failed_for_session(first));
  EXPECT_EQ(get_gpu_state(first).reason, "load_failed") << "the cached verdict hears of the failure at once";
  EXPECT_FALSE(gpu_failed_for_session(second));
  EXPECT_EQ(get_gpu_state(second).reason, "ok");
  EXPECT_EQ(read_gpu_state_last_record(second_root.path())->usable, true);

  EXPECT_EQ(recompute_gpu_state(first).reason, "ok") << "a new detection forgets the failure";
  EXPECT_FALSE(gpu_failed_for_session(first));
  EXPECT_EQ(read_gpu_state_last_record(first_root.path())->card, "NVIDIA GeForce RTX 4090");

  testing::TempDir elsewhere;
  // Only product_runtime_root reads this variable; a state made without a root must not pick the
  // folder up.
  ScopedEnv runtime_root("TOVRINAX_RUNTIME_ROOT", elsewhere.path().string());
  GpuPackState rootless;
  EXPECT_FALSE(rootless.runtime_root());
  (void)recompute_gpu_state(rootless);
  EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "a state without a root writes nothing";
  EXPECT_EQ(product_runtime_root(true), elsewhere.path()) << "a release candidate's root may be a test folder";
  // Also holds when no data folder is found, as an empty optional differs from any path.
  EXPECT_NE(product_runtime_root(false), elsewhere.path()) << "the product's never is";
}

TEST(GpuState, without_nvidia_smi_the_driver_library_tells_broken_from_missing) {
  NvidiaSmi missing(std::nullopt);
  testing::TempDir libraries;
  ScopedEnv search("LD_LIBRARY_PATH", libraries.path().string());
  // The fixed system folders are searched as well, so with a real driver library there the missing
  // case cannot be produced.
  if (nvidia_driver_library_present()) GTEST_SKIP() << "this machine has the NVIDIA driver library";
  EXPECT_FALSE(probe_gpu().driver_broken);
  // An empty file will do, as the library is not loaded.
  std::ofstream(libraries / "libcuda.so.1") << "";
  EXPECT_TRUE(probe_gpu().driver_broken);
  EXPECT_EQ(build_gpu_state(probe_gpu(), false).reason, "driver_broken");
}

TEST(GpuState, probe_through_nvidia_smi_and_the_simulation_switch) {
  {
    NvidiaSmi smi("NVIDIA GeForce RTX 4090,24564,20000;NVIDIA T400,2048,2000", "12.4");
    auto probe = probe_gpu();
    ASSERT_EQ(probe.cards.size(), 2u);
    EXPECT_EQ(probe.cards[1].index, 1u);
    EXPECT_EQ(probe.cuda, (std::pair<std::uint32_t, std::uint32_t>{12, 4}));
    // The blanks around the value check that it is trimmed.
    ScopedEnv simulate("TOVRINAX_GPU_SIMULATE", " vram_low ");
    auto low = probe_gpu();
    // The real figure was 24564.
    EXPECT_EQ(low.cards[0].vram_total_mb, 4096u);
    EXPECT_FALSE(low.cards[0].ok);
  }
  NvidiaSmi missing(std::nullopt);
  auto none = probe_gpu();
  EXPECT_TRUE(none.cards.empty());
  EXPECT_FALSE(none.driver_broken);
  testing::TempDir root;
  GpuPackState pack(root.path());
  // Fills the cache that the next call answers from.
  EXPECT_EQ(recompute_gpu_state(pack).reason, "no_card");
  EXPECT_EQ(get_gpu_state(pack).reason, "no_card");
}

TEST(GpuPackState, the_start_up_runs_once_and_every_verdict_waits_for_it) {
  NvidiaSmi smi("NVIDIA GeForce RTX 4090,24564,20000", "13.0");
  testing::TempDir root;
  std::atomic<int> startups{0};
  GpuPackState pack(root.path(), [&](GpuPackState& started) {
    ++startups;
    // Keeps the start-up running while the other threads arrive. `ready` is set only afterwards,
    // so a caller that did not wait would get "pack_missing".
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    started.ready = true;
  });
  std::vector<std::thread> askers;
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed.
  std::vector<GpuState> verdicts(4);
  for (std::size_t i = 0; i < verdicts.size(); ++i)
    askers.emplace_back([&, i] { verdicts[i] = recompute_gpu_state(pack); });
  for (auto& asker : askers) asker.join();
  EXPECT_EQ(startups.load(), 1);
  for (const auto& verdict : verdicts) {
    EXPECT_TRUE(verdict.pack_ready) << "no verdict before the start-up ended";
    EXPECT_EQ(verdict.reason, "ok");
  }
  (void)get_gpu_state(pack);
  EXPECT_EQ(startups.load(), 1);

  GpuPackState without_startup(root.path());
  // `ready` starts out false and nothing here sets it.
  EXPECT_EQ(recompute_gpu_state(without_startup).reason, "pack_missing") << "nothing to wait for, no pack";
  EXPECT_TRUE(fs::exists(root / "gpu-state-last.json")) << "the record goes to the test's root";
}

}  // namespace
}  // namespace tovrinax
