// The title's descriptor and GameInfo hook table.
#include "core/interp_cpu.h"
#include "core/module_registry.h"
#include "core/sched.h"
#include "title/title.h"

namespace {

const char *const kAspectLabels[4] = {
    "4:3 (Original Clásico)",
    "16:9 Panorámico (Hack FOV)",
    "16:10 Panorámico (Steam Deck)",
    "Pantalla Completa (Estirado)",
};

// The generated module "main" exists from process start. Registering it
// from this unit (which main references through the descriptor) keeps the
// generated code linked into the program.
struct RegisterMainModule {
  RegisterMainModule() { program_module_main(); }
} g_register_main_module;

}  // namespace

// The run-frame, render-frame and reset-resume hooks are the frame
// scheduler's. Frames of this title run the main CPU's interpreter with the
// title's quirk.
void gi_run_frame() {
  sched_set_main_interp_setup(title_configure_main_interp);
  lle_run_frame();
}
void gi_render_frame() { snes_render_frame_only(); }
void gi_reset_resume() { lle_reset_resume(); }

void title_configure_main_interp(InterpCpu *cpu) {
  if (cpu) interp_set_pea_quirk(cpu, kTitleUsesPeaC2AEQuirk ? 1 : 0);
}

const GameInfo g_title_game_info = {
    /* id */ "tidesofmorrow",
    /* init */ nullptr,
    /* run_frame */ gi_run_frame,
    /* render_frame */ gi_render_frame,
    /* save_file_prefix */ "save",
    /* state_extra_write */ nullptr,
    /* state_extra_read */ nullptr,
    /* post_load */ nullptr,
    /* reset_resume */ gi_reset_resume,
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

// The expected ROM digests are not known (no dump of the title was at hand),
// so they stay unset and identification accepts any readable ROM. The mod
// runtime needs the dump's SHA-256 as the target its packages name; without
// it the runtime refuses with "invalid SNES mod target identity" and the
// program runs without mods.
const TitleDescriptor g_title_descriptor = {
    /* display_name */ "Tides of Morrow",
    /* window_title */ "Tides of Morrow",
    /* launcher_title */ nullptr,
    /* region_tag */ "ESP",
    /* rom_file_name */ "Tides of Morrow (ESP).sfc",
    /* expected_sha256 */ nullptr,
    /* expected_crc32 */ nullptr,
    /* id */ "tidesofmorrow-esp",
    /* version */ "0.1.0",
    /* env_prefix */ nullptr,
    /* save_path */ "saves/save.srm",
    /* default_config_text */ nullptr,
    /* game_info */ &g_title_game_info,
    /* player_count */ 2,
    /* launcher_value1 */ 1,
    /* launcher_value2 */ 0,
    /* simulation_rate_hz */ 0.0,
    /* frame_width */ 0,
    /* frame_height */ 0,
    /* widescreen_capable */ 1,
    /* legacy_state_keys */ 0,
    /* show_display_aspect_option */ 1,
    /* show_shader_option */ 1,
    /* spc_player_factory */ nullptr,
    /* launcher_provider */ nullptr,
    /* post_config_hook */ nullptr,
    /* rom_loaded_hook */ nullptr,
    /* reset_hook */ nullptr,
    /* pre_frame_hook */ nullptr,
    /* frame_stats_hook */ nullptr,
    /* idle_predicate */ nullptr,
    /* frame_size_hook */ title_frame_size,
    /* post_frame_hook */ title_widescreen_hook,
    /* first_frame_buffer_hook */ nullptr,
    /* render_hook */ nullptr,
    /* target_rate_hook */ nullptr,
    /* window_width_hook */ nullptr,
    /* window_height_hook */ nullptr,
    /* viewport_hook */ title_viewport,
    /* aspect_labels */ kAspectLabels,
    /* aspect_label_count */ 4,
    /* option_label */ "Modo de Pantalla",
    /* option_description */
    "4:3 clasico original, 16:9 Panoramico, 16:10 Steam Deck o Pantalla Completa estirada.",
    /* accepted_sha1 */ nullptr,
    /* accepted_sha1_count */ 0,
    /* rewind_capable */ 0,
    /* ingame_launcher */ 0,
    /* launcher_setup_hook */ nullptr,
    /* shutdown_hook */ nullptr,
    /* catalog_rows */ nullptr,
    /* catalog_row_count */ 0,
    /* rom_hint */ nullptr,
    /* second_frame_buffer_hook */ nullptr,
};
