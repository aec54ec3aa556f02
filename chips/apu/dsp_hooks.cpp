// Weak fallbacks for the audio producer's journal and statistics hooks and
// the shadow mixer, so the sound unit links on its own. The real definitions
// replace these wherever they are linked in.
#include "chips/apu/dsp.h"

__attribute__((weak)) void apu_journal_port_applied(uint8_t, uint8_t) {}
__attribute__((weak)) void apu_journal_spc_read(uint8_t, uint8_t) {}
__attribute__((weak)) void apu_journal_spc_write(uint8_t, uint8_t) {}
__attribute__((weak)) void apu_journal_dsp_write(uint8_t, uint8_t) {}
__attribute__((weak)) void audio_stats_sample(int16_t, int16_t, bool, uint32_t) {}
__attribute__((weak)) void audio_journal_consume(uint32_t, uint32_t) {}
__attribute__((weak)) DspShadow *dsp_shadow_create() { return nullptr; }
__attribute__((weak)) void dsp_shadow_process(DspShadow *, Dsp *, int16_t left, int16_t right,
                                              int16_t *out_left, int16_t *out_right) {
  *out_left = left;
  *out_right = right;
}
