#include "support/both_ways.h"

#include <cstdio>
#include <optional>

#include "base/state_stream.h"
#include "chips/apu/apu.h"
#include "chips/ppu.h"
#include "coprocessors/gsu.h"
#include "core/apu_clock.h"
#include "core/bridge.h"
#include "core/cart.h"
#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/fast_path_counts.h"
#include "core/input_ports.h"
#include "core/machine_switches.h"
#include "core/runtime.h"
#include "core/sched.h"
#include "core/snes.h"
#include "snapshots/state_file.h"
#include "support/frame_record.h"
#include "support/headless.h"

namespace qmtest {

// ---- the paths ------------------------------------------------------------------

namespace {
Gsu *booted_gsu() {
  return g_snes && g_snes->cart.type == kCartSuperFx && g_snes->cart.coproc ? (Gsu *)g_snes->cart.coproc : nullptr;
}
}  // namespace

const std::vector<FastPath> &fast_paths() {
  // (The wait skip lives in the plain step loop, and its beam batch in the
  // skip; DMA at block speed is the switch over both of DMA's finer ones,
  // and DMA to VRAM as runs reads its source as blocks with block reads
  // on. The SuperFX takes its switch when its cartridge is made, and the
  // chip of a booted one is handed it too.)
  enum : uint32_t { kSkip = 1u << 0, kPlain = 1u << 2, kDmaBlock = 1u << 3, kBlockReads = 1u << 5 };
  static const std::vector<FastPath> kPaths = {
      {"wait skip",
       [](bool on) {
         bridge_switches();
         g_bridge_sw.wait_skip = on;
       },
       kPlain},
      {"beam batch",
       [](bool on) {
         bridge_switches();
         g_bridge_sw.beam_batch = on;
       },
       kSkip | kPlain},
      {"plain step loop",
       [](bool on) {
         bridge_switches();
         g_bridge_sw.plain_loop = on;
       },
       0},
      {"DMA at block speed",
       [](bool on) {
         machine_switches();
         g_machine_switches.dma_block = on;
       },
       0},
      {"DMA to VRAM as runs", [](bool on) { dma_set_vram_runs(on); }, kDmaBlock | kBlockReads},
      {"DMA block reads", [](bool on) { dma_set_block_reads(on); }, kDmaBlock},
      {"SuperFX batch",
       [](bool on) {
         machine_switches();
         g_machine_switches.gsu_batch = on;
         if (Gsu *g = booted_gsu()) g->batch_off = on ? 0 : 1;
       },
       0},
  };
  return kPaths;
}

uint32_t all_fast_paths() { return (1u << fast_paths().size()) - 1; }

void set_fast_paths(uint32_t mask) {
  for (size_t i = 0; i < fast_paths().size(); i++) fast_paths()[i].set((mask >> i & 1) != 0);
}

std::string fast_path_names(uint32_t mask) {
  std::string out;
  for (size_t i = 0; i < fast_paths().size(); i++)
    if (mask >> i & 1) out += (out.empty() ? "" : ", ") + std::string(fast_paths()[i].name);
  return out.empty() ? "none" : out;
}

// ---- the state's parts ------------------------------------------------------------

namespace {

struct Transfer {
  size_t at, size;
};
std::vector<Transfer> *g_transfers;

void log_transfer(StateStream *s, void *, size_t n) {
  if (g_transfers) g_transfers->push_back({s->position, n});
  s->position += n;
}

struct Part {
  std::string name;
  size_t begin, end;
  std::vector<Transfer> transfers;
};

// The parts of the state the machine would save now, by measuring each
// part's walk in the order the state takes them.
std::vector<Part> state_parts() {
  std::vector<Part> parts;
  Snes *s = g_snes;
  if (!s) return parts;
  size_t at = kStateHeaderSize;
  parts.push_back({"header", 0, at, {}});
  auto measure = [&](const char *name, auto &&walk) {
    Part p{name, at, at, {}};
    StateStream st{};
    st.transfer = log_transfer;
    st.position = at;
    st.writing = 1;
    g_transfers = &p.transfers;
    walk(&st);
    g_transfers = nullptr;
    p.end = at = st.position;
    parts.push_back(std::move(p));
  };
  measure("CPU registers", [&](StateStream *st) { snes_cpu_block_transfer(&s->cpu_block, st); });
  measure("sound unit", [&](StateStream *st) { apu_serialize(&s->apu, st); });
  measure("DMA", [&](StateStream *st) { dma_serialize(&s->dma, st); });
  measure("PPU", [&](StateStream *st) { ppu_serialize(&s->ppu, st); });
  measure("cartridge", [&](StateStream *st) { cart_serialize(&s->cart, st); });
  parts.push_back({"timing block", at, at + kSnesTimingBlockSize, {}});
  at += kSnesTimingBlockSize;
  parts.push_back({"work RAM", at, at + kWramSize, {}});
  at += kWramSize;
  measure("work-RAM port and pad latches", [&](StateStream *st) {
    state_xfer(st, s->wram_port);
    state_xfer(st, s->joy_strobe);
    state_xfer(st, s->joy_count1);
    state_xfer(st, s->joy_count2);
    state_xfer(st, s->joy_latch1);
    state_xfer(st, s->joy_latch2);
  });
  measure("controller ports", [&](StateStream *st) { input_serialize(st); });
  measure("NMI flag", [&](StateStream *st) { state_xfer(st, s->nmi_flag); });
  measure("PPU port latches", [&](StateStream *st) { ppu_serialize_latches(&s->ppu, st); });
  measure("scheduler (the CPU's resume record)", [&](StateStream *st) { sched_serialize(st); });
  parts.push_back({"the rest (sound clock, machine registers, MSU-1, cartridge record)", at, (size_t)-1, {}});
  return parts;
}

std::string hex(unsigned v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}

}  // namespace

std::string state_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  std::string out;
  if (a.size() != b.size()) out += " sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ";";
  // (The last four bytes, the check CRC over all the others, differ with
  // any of them.)
  size_t n = a.size() < b.size() ? a.size() : b.size();
  n = n >= 4 ? n - 4 : 0;
  int named = 0;
  for (const Part &p : state_parts()) {
    const size_t end = p.end < n ? p.end : n;
    size_t first = end, count = 0;
    for (size_t i = p.begin; i < end; i++)
      if (a[i] != b[i]) {
        if (first == end) first = i;
        count++;
      }
    if (!count) continue;
    if (++named > 4) {
      out += " ...";
      break;
    }
    out += " " + p.name + ": " + std::to_string(count) + " bytes, the first ";
    const size_t off = first - p.begin;
    if (p.name == "work RAM") {
      out += "$" + hex(0x7E + (unsigned)(off >> 16), 2) + ":" + hex((unsigned)(off & 0xFFFF), 4);
    } else {
      out += "at +" + std::to_string(off);
      for (size_t t = 0; t < p.transfers.size(); t++)
        if (first >= p.transfers[t].at && first < p.transfers[t].at + p.transfers[t].size) {
          out += " (block " + std::to_string(t) + " of " + std::to_string(p.transfers.size()) + ", " +
                 std::to_string(p.transfers[t].size) + " bytes, its byte " +
                 std::to_string(first - p.transfers[t].at) + ")";
          break;
        }
    }
    out += " " + hex(a[first], 2) + " vs " + hex(b[first], 2) + ";";
  }
  return out;
}

// ---- the runs ---------------------------------------------------------------------

bool run_program(const GenProgram &p, uint32_t mask, std::vector<FrameRecord> *out, std::vector<uint8_t> *last_state,
                 int frames, FastPathWork *work) {
  // The bridge's rings, cache and counts outlive a boot: every run starts
  // with them as a fresh process has them.
  interp_bridge_reset_for_tests();
  set_fast_paths(mask);
  const FastPathCounts before = fast_path_counts();
  // The frame watchdog and the sound unit's credit outside frames look at
  // the host's clock: a loaded host must not make one run differ.
  runtime_set_watchdog_clock([]() -> uint64_t { return 0; });
  apu_clock_set_tick_source([]() -> uint64_t { return 0; });
  std::string error;
  const bool ok = headless_boot(p.rom, {}, &error) && g_snes;
  if (ok) {
    set_fast_paths(mask);
    std::optional<CoverageFeedScope> capture;
    if (p.coverage) capture.emplace();
    take_sound_crc();
    FrameRecordPlan plan;
    plan.pads = p.pads;
    plan.both_renderers = true;
    record_frames(frames > 0 ? frames : p.frames, out, plan);
    if (work) {
      const FastPathCounts &now = fast_path_counts();
      work->wait_replayed = now.wait_replayed - before.wait_replayed;
      work->beam_batched = now.beam_batched - before.beam_batched;
      work->plain_steps = now.plain_steps - before.plain_steps;
      work->dma_run_bytes = now.dma_run_bytes - before.dma_run_bytes;
      work->dma_block_bytes = now.dma_block_bytes - before.dma_block_bytes;
      const Gsu *g = booted_gsu();
      work->gsu_batched = g ? g->batched_steps : 0;
    }
    if (last_state) {
      last_state->resize(snes_state_save_mem(nullptr, 0));
      last_state->resize(snes_state_save_mem(last_state->data(), last_state->size()));
    }
  }
  runtime_set_watchdog_clock(nullptr);
  apu_clock_set_tick_source(nullptr);
  interp_bridge_reset_for_tests();  // the switches as the environment has them
  set_fast_paths(all_fast_paths());
  return ok;
}

BothWays run_both_ways(const GenProgram &p) {
  BothWays r;
  std::vector<FrameRecord> off, on;
  r.booted = run_program(p, 0, &off, nullptr, 0, &r.work_off);
  if (!r.booted) return r;
  run_program(p, all_fast_paths(), &on, nullptr, 0, &r.work_on);
  const std::string what = frame_difference(off, on, kFrameCounters, &r.frame);
  if (what.empty()) return r;
  r.same = false;
  r.difference = "all on against all off: " + what;
  if (off.size() >= (size_t)r.frame && on.size() >= (size_t)r.frame &&
      off[r.frame - 1].state_crc != on[r.frame - 1].state_crc) {
    std::vector<FrameRecord> scratch;
    std::vector<uint8_t> a, b;
    run_program(p, 0, &scratch, &a, r.frame);
    scratch.clear();
    run_program(p, all_fast_paths(), &scratch, &b, r.frame);
    r.difference += "; state:" + state_difference(a, b);
  }
  // One path at a time (with the paths it runs inside of); a path whose
  // try differs is named unless a path it needs differs alone too.
  uint32_t differs = 0;
  std::string said[32];
  for (size_t i = 0; i < fast_paths().size(); i++) {
    std::vector<FrameRecord> one;
    run_program(p, 1u << i | fast_paths()[i].needs, &one);
    said[i] = frame_difference(off, one, kFrameCounters);
    if (!said[i].empty()) differs |= 1u << i;
  }
  for (size_t i = 0; i < fast_paths().size(); i++) {
    if (!(differs >> i & 1) || (fast_paths()[i].needs & differs)) continue;
    r.culprits |= 1u << i;
    r.difference += std::string("\n  ") + fast_paths()[i].name;
    if (fast_paths()[i].needs) r.difference += " (with the " + fast_path_names(fast_paths()[i].needs) + ")";
    r.difference += ": " + said[i];
  }
  if (r.culprits) return r;
  // None alone: all on but one, for the paths that must be on together.
  r.difference += "\n  no path alone differs";
  for (size_t i = 0; i < fast_paths().size(); i++) {
    std::vector<FrameRecord> rest;
    run_program(p, all_fast_paths() & ~(1u << i), &rest);
    if (!frame_difference(off, rest, kFrameCounters).empty()) continue;
    r.culprits |= 1u << i;
    r.difference += std::string("; all on but the ") + fast_paths()[i].name + " agree with all off";
  }
  return r;
}

}  // namespace qmtest
