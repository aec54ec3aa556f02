// Controller ports, multitap, serial and automatic joypad reads.
#include "core/input_ports.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/machine_switches.h"
#include "core/snes.h"
#include "base/state_stream.h"

InputPorts g_input_ports;

namespace {

InputPorts &P = g_input_ports;

inline bool any_multitap() { return P.multitap[0] || P.multitap[1]; }
inline bool port_multitap(int port) { return P.multitap[port] != 0; }

// Index of the serial counter a port uses now.
inline int counter_index(int port) {
  // A multitap port counts its two pairs of pads separately, so switching the select line does not
  // lose the other pair's place. Port index 1 with its line low uses counter 2 * 1 + 1 = 3.
  const int group = (port_multitap(port) && !P.iobit[port]) ? 1 : 0;
  return 2 * port + group;
}

// Swaps neighbouring bits, then pairs, nibbles and bytes: 0x0001 (B) becomes 0x8000.
inline uint16_t reverse16(uint16_t v) {
  v = static_cast<uint16_t>(((v & 0x5555) << 1) | ((v >> 1) & 0x5555));
  v = static_cast<uint16_t>(((v & 0x3333) << 2) | ((v >> 2) & 0x3333));
  v = static_cast<uint16_t>(((v & 0x0F0F) << 4) | ((v >> 4) & 0x0F0F));
  v = static_cast<uint16_t>((v << 8) | (v >> 8));
  return v;
}

void mark_connected() {
  const int n = input_seat_count();
  for (int s = 0; s < n; ++s) P.seat_connected[s] = 1;
}

// Steps shared by the strobe and the automatic read: take the live pads
// (ports without a multitap read the machine's pad words), latch every seat
// and restart the counters.
void latch_all(Snes *m) {
  if (!any_multitap()) {
    P.pads[0] = static_cast<uint16_t>(m->pad1 & 0xFFF);
    P.pads[1] = static_cast<uint16_t>(m->pad2 & 0xFFF);
  }
  std::memcpy(P.latched, P.pads, sizeof P.latched);
  std::memset(P.serial_count, 0, sizeof P.serial_count);
  m->joy_latch1 = P.pads[0];
  m->joy_latch2 = P.pads[1];
  m->joy_count1 = 0;
  m->joy_count2 = 0;
}

}  // namespace

// The multitap setup survives a reset, and must be restored before mark_connected, which derives
// the seat count from it.
void input_reset() {
  const uint8_t mt0 = P.multitap[0], mt1 = P.multitap[1];
  std::memset(&P, 0, sizeof P);
  P.multitap[0] = mt0;
  P.multitap[1] = mt1;
  mark_connected();
}

void input_set_pad(int seat, uint16_t pad) {
  if (seat < 0 || seat > 7) return;
  P.pads[seat] = static_cast<uint16_t>(pad & 0xFFF);
}

void input_multitap_set(int port, bool on) {
  if (port < 0 || port > 1) return;
  const uint8_t v = on ? 1 : 0;
  if (P.multitap[port] == v) return;
  P.multitap[port] = v;
  mark_connected();
}

bool input_multitap_get(int port) { return port >= 0 && port <= 1 && P.multitap[port] != 0; }

int input_seat_count() { return 2 + 3 * ((P.multitap[0] ? 1 : 0) + (P.multitap[1] ? 1 : 0)); }

int input_line_seat(int port, int line) {
  if (port < 0 || port > 1 || line < 0 || line > 1) return -1;
  if (!port_multitap(port)) {
    if (line != 0) return -1;
    if (port == 0) return 0;
    return P.multitap[0] ? 4 : 1;
  }
  // A multitap on the first port takes seats 0-3 and pushes the second port up from seat 1 to seat
  // 4.
  const int base = port == 0 ? 0 : (P.multitap[0] ? 4 : 1);
  // A low select line picks the second pair. With a multitap on the second port only, base 1 gives
  // seats 1 and 2 when the line is high, and (1 | 2) + line = 3 and 4 when low. The OR works
  // because the bases 0, 1 and 4 all have bit 1 clear.
  return (base | (P.iobit[port] ? 0 : 2)) + line;
}

void input_set_iobit(Snes *, uint8_t value) {
  P.iobit[1] = (value >> 7) & 1;
  P.iobit[0] = (value >> 6) & 1;
}

uint8_t input_read_rdio() {
  return static_cast<uint8_t>((P.iobit[1] << 7) | (P.iobit[0] << 6));
}

void input_latch_write(Snes *m, uint8_t value) {
  if (!m) return;
  const uint8_t b = value & 1;
  // Latches on each write of 1 and on the change from 1 to 0, so the counters start at 0 when the
  // strobe drops. Further writes of 0 leave a read in progress alone.
  if (b == 1 || b != m->joy_strobe) latch_all(m);
  m->joy_strobe = b;
}

int input_line_bit(Snes *m, int port, int line, int count) {
  const int s = input_line_seat(port, line);
  if (s < 0) return 0;
  if (m && m->joy_strobe) {
    if (port_multitap(port)) return line == 1 ? 1 : 0;
    if (!any_multitap()) return (s == 0 ? m->pad1 : m->pad2) & 1;
    return P.pads[s] & 1;
  }
  if (count >= 0 && count < 16) return (P.latched[s] >> count) & 1;
  if (count == 16 && port_multitap(port)) return P.seat_connected[s] ? 1 : 0;
  return 1;
}

uint8_t input_serial_read(Snes *m, int port) {
  if (!m || port < 0 || port > 1) return 1;
  const int idx = counter_index(port);
  const int c = P.serial_count[idx];
  const uint8_t result =
      static_cast<uint8_t>(input_line_bit(m, port, 0, c) | (input_line_bit(m, port, 1, c) << 1));
  // Bits advance only while the strobe is low. The counter stops at 255, because wrapping to 0
  // would shift the pad out again.
  if (!m->joy_strobe) {
    if (P.serial_count[idx] != 255) ++P.serial_count[idx];
    if (!port_multitap(port)) {
      uint8_t &jc = port == 0 ? m->joy_count1 : m->joy_count2;
      if (jc < 16) ++jc;
    }
  }
  return result;
}

void input_auto_read(Snes *m) {
  if (!m) return;
  latch_all(m);
  for (int p = 0; p < 2; ++p) {
    P.auto_result[p] = reverse16(P.latched[input_line_seat(p, 0)]);
    P.auto_result[2 + p] =
        port_multitap(p) ? reverse16(P.latched[input_line_seat(p, 1)]) : uint16_t(0);
    // Leaves the selected counter as if 16 bits had been read, so a serial read that follows
    // continues at bit 16.
    P.serial_count[counter_index(p)] = 16;
  }
  m->joy_count1 = 16;
  m->joy_count2 = 16;
  P.auto_valid = 1;
}

uint8_t input_reverse_bits(uint16_t value, uint16_t addr) {
  const uint16_t r = reverse16(value);
  // The odd address gives the high byte: for B alone, $4219 reads 0x80 and $4218 reads 0.
  return static_cast<uint8_t>((addr & 1) ? r >> 8 : r);
}

uint8_t input_read_auto(const Snes *m, uint16_t addr) {
  if (addr < 0x4218 || addr > 0x421F) return 0;
  const int k = (addr - 0x4218) / 2;
  uint16_t word = 0;
  // Without a multitap the result comes from the machine's current pad words, whether or not an
  // automatic read has run. With one, the stored results are used, and they read 0 until the first
  // automatic read.
  if (!any_multitap()) {
    if (k == 0 && m) word = m->pad1;
    if (k == 1 && m) word = m->pad2;
    return k < 2 ? input_reverse_bits(word, addr) : 0;
  }
  if (!P.auto_valid) return 0;
  word = P.auto_result[k];
  return static_cast<uint8_t>((addr & 1) ? word >> 8 : word);
}

void input_serialize(StateStream *s) {
  if (!s) return;
  // The whole record is transferred, so the multitap setup and the serial positions travel with
  // the state.
  s->transfer(s, &P, sizeof P);
}

bool input_multitap_apply_switch(const char *text) {
  if (!text || !*text) return false;
  int mt0, mt1;
  if (!std::strcmp(text, "off") || !std::strcmp(text, "none") || !std::strcmp(text, "0")) {
    mt0 = 0, mt1 = 0;
  } else if (!std::strcmp(text, "port1") || !std::strcmp(text, "1")) {
    mt0 = 1, mt1 = 0;
  } else if (!std::strcmp(text, "port2") || !std::strcmp(text, "2")) {
    mt0 = 0, mt1 = 1;
  } else if (!std::strcmp(text, "both") || !std::strcmp(text, "8")) {
    mt0 = 1, mt1 = 1;
  } else {
    std::fprintf(stderr,
                 "SNES_MULTITAP=%s not understood (expected port1, port2, both, or off) — "
                 "ignoring\n",
                 text);
    return false;
  }
  input_multitap_set(0, mt0 != 0);
  input_multitap_set(1, mt1 != 0);
  std::fprintf(stderr, "quillmoor: multitap port1=%d port2=%d (%d seats)\n",
               input_multitap_get(0) ? 1 : 0, input_multitap_get(1) ? 1 : 0, input_seat_count());
  return true;
}

void input_multitap_switch_once() {
  static bool done = false;
  if (done) return;
  // Set before the switch is applied, so text that is not understood is reported once and not
  // tried again.
  done = true;
  input_multitap_apply_switch(machine_switches().multitap.get());
}
