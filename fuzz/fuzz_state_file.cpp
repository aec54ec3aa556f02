// Save-state loading against arbitrary files: the identity wrapper, the
// header and version, the checked trailer (the cartridge record and the
// length and CRC-32 that end every state), the body walk with its dry run,
// the records after the body, and then one whole frame (CPU pass and picture pass) on whatever was
// loaded, so that a damaged state can never lead the machine outside its
// buffers now or in the next frame.
//
// Input: one byte of flags, then the rest.
//   bit 0: the title names a state identity ("fuzz"), so states are wrapped.
//   bit 1: the rest is a list of patches applied to a valid state of the
//          machine: u32 offset (taken modulo the state's length), u8 value;
//          a final lone byte cuts the state to that fraction of its length.
//          Otherwise the rest is the whole file.
//   bit 2: the check at the end is made to match the bytes (and the
//          wrapper's length and CRC with it), so that changed and cut
//          states reach the cartridge record and the body walk.
//   bit 3: the running cartridge has a ROM CRC-32 of its own, so that the
//          states written without one are another cartridge's.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/digest.h"
#include "core/frame.h"
#include "core/sched.h"
#include "core/snes.h"
#include "host/lower_hooks.h"
#include "snapshots/state_file.h"
#include "title/title.h"

namespace {

const char *identity_none() { return nullptr; }
const char *identity_fuzz() { return "fuzz"; }

GameInfo g_info = {
    /* id */ "fuzz",
    /* init */ nullptr,
    /* run_frame */ lle_run_frame,
    /* render_frame */ snes_render_frame_only,
    /* save_file_prefix */ "save",
    /* state_extra_write */ nullptr,
    /* state_extra_read */ nullptr,
    /* post_load */ nullptr,
    /* reset_resume */ lle_reset_resume,
    /* reset */ nullptr,
    /* coverage_flag */ 0,
    /* min_state_version */ 0,
    /* snapshot_extra_size */ nullptr,
    /* snapshot_extra_write */ nullptr,
    /* snapshot_extra_read */ nullptr,
    /* state_identity */ identity_none,
    /* state_validator */ nullptr,
    /* save_load_gate */ nullptr,
    /* input_filter */ nullptr,
    /* post_frame */ nullptr,
};

uint32_t g_pixels[256 * 224];

// A 32 KiB LoROM with 8 KiB of SRAM: turns on NMI and the automatic joypad
// read, enables HDMA on channel 0 and loops; the NMI handler copies a byte
// through the WRAM port and returns.
std::vector<uint8_t> make_rom() {
  std::vector<uint8_t> rom(0x8000, 0xEA);
  const uint8_t reset[] = {
      0x78, 0x18, 0xFB,              // SEI; CLC; XCE
      0xC2, 0x30,                    // REP #$30
      0xA2, 0xFF, 0x1F, 0x9A,        // LDX #$1FFF; TXS
      0xE2, 0x20,                    // SEP #$20
      0xA9, 0x0F, 0x8D, 0x00, 0x21,  // LDA #$0F; STA $2100
      0xA9, 0x81, 0x8D, 0x00, 0x42,  // LDA #$81; STA $4200
      0x58,                          // CLI
      0xCB, 0x80, 0xFD,              // WAI; BRA -3
  };
  std::memcpy(&rom[0x0000], reset, sizeof reset);
  const uint8_t nmi[] = {
      0xE2, 0x20, 0xAD, 0x80, 0x21,  // SEP #$20; LDA $2180
      0x8D, 0x80, 0x21,              // STA $2180
      0xAD, 0x10, 0x42, 0x40,        // LDA $4210; RTI
  };
  std::memcpy(&rom[0x0100], nmi, sizeof nmi);
  const char title[] = "QUILLMOOR STATE FUZZ ";
  std::memcpy(&rom[0x7FC0], title, 21);
  rom[0x7FD5] = 0x20;  // LoROM
  rom[0x7FD6] = 0x02;  // ROM, RAM, battery
  rom[0x7FD7] = 0x08;  // 256 KiB
  rom[0x7FD8] = 0x03;  // 8 KiB SRAM
  rom[0x7FD9] = 0x01;
  rom[0x7FDC] = 0xFF;
  rom[0x7FDD] = 0xFF;
  rom[0x7FDE] = 0x00;
  rom[0x7FDF] = 0x00;
  const uint16_t nmi_at = 0x8100, reset_at = 0x8000;
  for (int v : {0x7FEA, 0x7FFA}) {
    rom[v] = (uint8_t)nmi_at;
    rom[v + 1] = (uint8_t)(nmi_at >> 8);
  }
  rom[0x7FFC] = (uint8_t)reset_at;
  rom[0x7FFD] = (uint8_t)(reset_at >> 8);
  return rom;
}

void put32(uint8_t *p, uint32_t v) {
  for (int k = 0; k < 4; k++) p[k] = (uint8_t)(v >> (8 * k));
}

// Makes the last 12 bytes of the state a check record that matches it; a
// wrapped state gets its wrapper's length and CRC-32 made again around it.
void seal(std::vector<uint8_t> &st, bool wrapped) {
  const size_t head = wrapped ? kStateGuardHead : 0, tail = wrapped ? 4 : 0;
  if (st.size() < head + tail + 12 + kStateHeaderSize) return;
  uint8_t *p = st.data() + head;
  const size_t n = st.size() - head - tail;
  std::memcpy(p + n - 12, "QMCK", 4);
  put32(p + n - 8, (uint32_t)n);
  put32(p + n - 4, digest_crc32(p, n - 4));
  if (!wrapped) return;
  std::memcpy(st.data(), "RSGUARD\x01", 8);
  const uint64_t l = n;
  for (int k = 0; k < 8; k++) st[8 + k] = (uint8_t)(l >> (8 * k));
  put32(st.data() + st.size() - 4, digest_crc32(st.data(), st.size() - 4));
}

std::vector<uint8_t> g_base;     // a valid state of the machine after a few frames
std::vector<uint8_t> g_wrapped;  // the same state under the identity "fuzz"
std::vector<uint8_t> g_work;

bool setup() {
  host_install_machine_services();
  title_bind(&g_info);
  std::vector<uint8_t> rom = make_rom();
  Snes *s = SnesInit(rom.data(), (int32_t)rom.size());
  if (!s) return false;
  ppu_set_output(&s->ppu, g_pixels, 256 * 4, 0);
  for (int k = 0; k < 4; k++) {
    snes_run_frame(0);
    snes_render_frame_only();
  }
  g_base.resize(snes_state_save_mem(nullptr, 0));
  if (g_base.empty() || snes_state_save_mem(g_base.data(), g_base.size()) != g_base.size()) return false;
  g_info.state_identity = identity_fuzz;
  g_wrapped.resize(snes_state_save_mem(nullptr, 0));
  const bool ok = !g_wrapped.empty() && snes_state_save_mem(g_wrapped.data(), g_wrapped.size()) == g_wrapped.size();
  g_info.state_identity = identity_none;
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = setup();
  if (!ready) std::abort();
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  data++;
  size--;
  // Every run starts from the same machine.
  g_info.state_identity = identity_none;
  snes_state_forget_cartridge();
  if (!snes_state_load_mem(g_base.data(), g_base.size())) std::abort();
  g_info.state_identity = (flags & 1) ? identity_fuzz : identity_none;
  if (flags & 8) snes_state_set_cartridge_crc(0x1234ABCDu);
  if (flags & 2) {
    g_work = (flags & 1) ? g_wrapped : g_base;
    size_t k = 0;
    for (; k + 5 <= size; k += 5) {
      uint32_t off;
      std::memcpy(&off, data + k, 4);
      g_work[off % g_work.size()] = data[k + 4];
    }
    if (k < size) g_work.resize(g_work.size() * data[k] / 256);
  } else {
    g_work.assign(data, data + size);
  }
  if (flags & 4) seal(g_work, (flags & 1) != 0);
  // The records check the browser lists slots with is the loader's own
  // first part: a state it refuses is never loaded.
  const bool records = snes_state_check_records(g_work.data(), g_work.size());
  if (snes_state_load_mem(g_work.data(), g_work.size()) && !records) std::abort();
  snes_run_frame(0);
  snes_render_frame_only();
  g_info.state_identity = identity_none;
  snes_state_forget_cartridge();
  return 0;
}
