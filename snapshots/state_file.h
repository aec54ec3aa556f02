// Save states: the whole machine as one byte sequence (an 8-byte header, the
// body that snes_serialize walks, the title's extra bytes, the guest resume
// record, then the record of the cartridge that wrote it and, last, the
// state's length with the CRC-32 of every byte before it), written to and
// read from memory or files. A title that
// names a state identity gets every state wrapped in the RSGUARD identity
// wrapper. All numbers are little-endian.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kStateMagic = 0x52544C53u;      // "SLTR"
constexpr uint32_t kStateMagicDsp1 = 0x31504C53u;  // "SLP1": the cartridge carries a DSP-1
constexpr uint32_t kStateVersionWritten = 13;
constexpr uint32_t kStateVersionOldest = 6;
constexpr size_t kStateHeaderSize = 8;
constexpr size_t kStateMaxSize = 16u * 1024 * 1024;  // a state file is read whole
// The identity wrapper: 8 bytes magic, u64 payload length, 32 bytes identity,
// the payload, u32 CRC-32 of everything before it.
constexpr size_t kStateGuardHead = 48;
constexpr size_t kStateGuardOverhead = 52;
constexpr size_t kStateIdentityMax = 31;

struct StateHeader {
  uint32_t magic;
  uint32_t version;
};
static_assert(sizeof(StateHeader) == kStateHeaderSize);

// Bytes written (0 on failure); a null buffer measures the size a write needs.
size_t snes_state_save_mem(uint8_t *buffer, size_t capacity);
// The same without the cartridge and check records: a state that never
// leaves the process (the rollback snapshot and the rewind ring), loaded
// while snapshot_loading is set or with `own`.
size_t snes_state_save_snapshot_mem(uint8_t *buffer, size_t capacity);
// Writes "<path>.tmp" and renames it over the path, so a failed or
// interrupted save leaves the previous file whole.
bool snes_state_save_file(const char *path);
// `own`: the payload is this process's own snes_state_save_snapshot_mem
// state, which needs no cartridge or check record.
bool snes_state_load_mem(const uint8_t *payload, size_t length, bool own = false);
bool snes_state_load_file(const char *path);
// Successful state loads plus console resets since the process started.
uint64_t snes_state_change_count();
void snes_state_change_bump();

// The loader's checks up to and including its dry run, without touching the
// machine: true when snes_state_load_mem would go on to load the payload.
bool snes_state_check_mem(const uint8_t *payload, size_t length);

// The loader's checks of the state's own records only: size, identity
// wrapper, header and version, the cartridge record and the check record
// with its CRC-32 (no dry run; the reason set on failure). What the browser
// runs over each slot when it lists them.
bool snes_state_check_records(const uint8_t *payload, size_t length);

// Why the last load or file save did not happen: "damaged (checksum
// mismatch)", "from another cartridge (CRC-32 1234ABCD)", "cannot write: No
// space left on device", ... `_is_io`: a failure to read or write rather
// than a refusal of the file's contents.
const char *snes_state_refusal();
bool snes_state_refusal_is_io();
// Sets the reason a caller refused a save or load for (the slot commands).
void snes_state_set_refusal(const char *why, bool io);
// The file read whole (malloc'd, the caller frees it), or null with the
// reason set: missing, empty, larger than kStateMaxSize, unreadable.
uint8_t *snes_state_read_file(const char *path, size_t *length);
// Whether loading the state would give the cartridge other battery RAM: 1
// yes, 0 no (or the cartridge has none), -1 the state would be refused.
int snes_state_battery_differs(const uint8_t *payload, size_t length, bool own = false);
// The CRC-32 of the cartridge's ROM data, recorded in every state written
// and compared on every load (saves_set_cartridge sets it).
void snes_state_set_cartridge_crc(uint32_t crc32);
void snes_state_forget_cartridge();

// The identity wrapper. The payload must already stand at offset 48 of the
// buffer; a null buffer gives the wrapped length.
size_t state_guard_wrap(uint8_t *buffer, size_t capacity, size_t payload_length, const char *identity);
bool state_guard_unwrap(const uint8_t *data, size_t length, const char *identity, const uint8_t **out_payload,
                        size_t *out_length);
bool state_guard_id_valid(const char *identity);  // 1 to 31 bytes
