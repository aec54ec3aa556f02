// The two controller ports: up to eight pads (seats 0-7), an optional
// four-pad multitap on either port, the serial protocol of $4016/$4017, the
// I/O-port select lines ($4201 bits 6 and 7, read back at $4213) and the
// automatic joypad read whose results appear at $4218-$421F.
//
// A pad word has 12 bits in serial order: bit 0 B, 1 Y, 2 Select, 3 Start,
// 4 Up, 5 Down, 6 Left, 7 Right, 8 A, 9 X, 10 L, 11 R. After bit 11 a pad
// shifts out 0 for bits 12-15 and 1 afterwards.
//
// One instance for the process. The machine calls in at its register accesses
// ($4016 write, $4016/$4017 reads, $4201 write, $4213 and $4218-$421F reads)
// and at the start of line 225 (input_auto_read); these keep the machine's own
// latch copy (joy_strobe, joy_count1/2, joy_latch1/2) up to date and read its
// pad1/pad2.
#pragma once
#include <cstddef>
#include <cstdint>

struct Snes;
struct StateStream;

// 58 bytes, saved byte for byte.
struct InputPorts {
  uint16_t pads[8];           // 0   pad word of each seat
  uint8_t seat_connected[8];  // 16
  uint8_t multitap[2];        // 24  port 1, port 2
  uint8_t iobit[2];           // 26  [0] = $4201 bit 6, [1] = bit 7
  uint16_t latched[8];        // 28
  uint8_t serial_count[4];    // 44  index 2 * port + group
  uint16_t auto_result[4];    // 48  $4218/9, $421A/B, $421C/D, $421E/F
  uint8_t auto_valid;         // 56
  uint8_t reserved;           // 57
};
static_assert(sizeof(InputPorts) == 58, "InputPorts is a save-state format");
static_assert(offsetof(InputPorts, serial_count) == 44);
static_assert(offsetof(InputPorts, auto_result) == 48);

extern InputPorts g_input_ports;

void input_reset();
void input_set_pad(int seat, uint16_t pad);
void input_multitap_set(int port, bool on);
bool input_multitap_get(int port);
int input_seat_count();

// Seat a port's data line reads now (port 0/1, line 0/1); -1 when nothing is
// connected there.
int input_line_seat(int port, int line);

void input_set_iobit(Snes *machine, uint8_t value);   // $4201
uint8_t input_read_rdio();                             // $4213
void input_latch_write(Snes *machine, uint8_t value);  // $4016 write
uint8_t input_serial_read(Snes *machine, int port);    // $4016 / $4017 read
void input_auto_read(Snes *machine);                   // line 225
uint8_t input_read_auto(const Snes *machine, uint16_t addr); // $4218-$421F
uint8_t input_reverse_bits(uint16_t value, uint16_t addr);
int input_line_bit(Snes *machine, int port, int line, int count);

void input_serialize(StateStream *s);

// The SNES_MULTITAP switch. `text` is its value: "off"/"none"/"0",
// "port1"/"1", "port2"/"2", "both"/"8" (exact, case-sensitive) set the
// multitaps and print the resulting configuration; any other non-empty text
// prints a not-understood line and changes nothing; none or "" does nothing.
// Gives true when the text was understood.
bool input_multitap_apply_switch(const char *text);
// Applies SNES_MULTITAP as the machine's switch record holds it, on the first
// call of the process only (the frame driver calls this at its first frame).
void input_multitap_switch_once();
