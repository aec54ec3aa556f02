// The machine for the fuzz targets: the boot and frame driver with a plain
// binding (the scheduler's CPU pass and picture pass, every call
// interpreted), one frame with its picture drawn and its sound produced, and
// a small built-in cartridge whose guest turns the screen on, enables NMI
// and the automatic joypad read and then runs a busy loop that keeps
// changing work RAM.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "chips/apu/audio_producer.h"
#include "chips/ppu.h"
#include "core/aot.h"
#include "core/apu_clock.h"
#include "core/cpu_state.h"
#include "core/frame.h"
#include "core/sched.h"
#include "core/snes.h"
#include "host/lower_hooks.h"
#include "title/title.h"

namespace fuzz {

inline const GameInfo *plain_game_info() {
  static const GameInfo info = {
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
      /* state_identity */ nullptr,
      /* state_validator */ nullptr,
      /* save_load_gate */ nullptr,
      /* input_filter */ nullptr,
      /* post_frame */ nullptr,
  };
  return &info;
}

constexpr int kPicturePitch = 256;
inline uint32_t *picture() {
  static uint32_t pixels[kPicturePitch * 240];
  return pixels;
}

// Boots the ROM; null when it is refused.
inline Snes *boot(const uint8_t *rom, size_t size) {
  host_install_machine_services();
  sched_reset_for_tests();
  title_bind(plain_game_info());
  apu_enable_guest_clock();
  Snes *s = SnesInit(rom, (int32_t)size);
  if (!s) return nullptr;
  aot_set_module(nullptr);
  ppu_set_output(&s->ppu, picture(), kPicturePitch * 4, 0);
  return s;
}

// One guest frame, its picture and the host's share of its sound.
inline void frame(int32_t pad_word) {
  snes_run_frame(pad_word);
  if (!g_snes) return;
  ppu_set_output(&g_snes->ppu, picture(), kPicturePitch * 4, 0);
  snes_render_frame_only();
  static int16_t sound[2 * 800];
  audio_produce(sound, 534, 2);
}

// The busy-loop cartridge with another map mode, cartridge type and RAM
// size byte in its header (an SA-1 or SuperFX board, say), at `size` bytes.
inline std::vector<uint8_t> busy_rom_on_board(uint8_t map, uint8_t type, uint8_t ram, size_t size);

// 32 KiB LoROM: reset code at $8000, RTI at $8100 for NMI and IRQ.
inline const std::vector<uint8_t> &busy_rom() {
  static const std::vector<uint8_t> rom = busy_rom_on_board(0x20, 0x00, 0x00, 0x8000);
  return rom;
}

inline std::vector<uint8_t> busy_rom_on_board(uint8_t map, uint8_t type, uint8_t ram, size_t size) {
  {
    std::vector<uint8_t> r(0x8000, 0);
    static const uint8_t code[] = {
        0x78,              // sei
        0x18, 0xFB,        // clc; xce
        0xE2, 0x20,        // sep #$20
        0xA9, 0x0F,        // lda #$0F
        0x8D, 0x00, 0x21,  // sta $2100 (screen on)
        0x9C, 0x21, 0x21,  // stz $2121
        0xA9, 0x1F,        // lda #$1F
        0x8D, 0x22, 0x21,  // sta $2122
        0x9C, 0x22, 0x21,  // stz $2122
        0xA9, 0x81,        // lda #$81
        0x8D, 0x00, 0x42,  // sta $4200 (NMI, automatic joypad read)
        0xC2, 0x30,        // rep #$30
        0xEE, 0x10, 0x00,  // loop: inc $0010
        0xAD, 0x12, 0x42,  //       lda $4212
        0x80, 0xF8,        //       bra loop
    };
    memcpy(r.data(), code, sizeof code);
    r[0x100] = 0x40;  // rti
    const char title[] = "FUZZ BUSY LOOP       ";
    memcpy(&r[0x7FC0], title, 21);
    r[0x7FD5] = map;  // $20 LoROM
    r[0x7FD6] = type;
    r[0x7FD7] = 0x05;  // 32 KiB
    r[0x7FD8] = ram;
    r[0x7FD9] = 0x01;
    auto put16 = [&](size_t at, uint16_t v) {
      r[at] = (uint8_t)v;
      r[at + 1] = (uint8_t)(v >> 8);
    };
    put16(0x7FEA, 0x8100);  // native NMI
    put16(0x7FEE, 0x8100);  // native IRQ
    put16(0x7FFA, 0x8100);  // emulation NMI
    put16(0x7FFC, 0x8000);  // reset
    put16(0x7FFE, 0x8100);  // emulation IRQ
    uint16_t sum = 0;
    put16(0x7FDC, 0xFFFF);
    put16(0x7FDE, 0x0000);
    for (uint8_t b : r) sum = (uint16_t)(sum + b);
    put16(0x7FDC, (uint16_t)~sum);
    put16(0x7FDE, sum);
    // Larger boards repeat the first 32 KiB (the checksum then still holds).
    std::vector<uint8_t> out(size < 0x8000 ? 0x8000 : size);
    for (size_t i = 0; i < out.size(); i++) out[i] = r[i % 0x8000];
    return out;
  }
}

}  // namespace fuzz
