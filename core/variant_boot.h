// Boot of the current title variant: its ROM patch is applied to the image
// before the machine is built, and its boot pokes are written through the
// bus once the machine has been reset, before the first guest frame.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct Snes;
struct TitleVariant;

// Checks that the variant can boot here (its generated module is present)
// and, when it names a patch, reads the patch file, checks the image against
// the patch's target digest and patches it into `out`. A copier header (an
// image longer than 511 bytes whose size modulo 32,768 is 512) is kept in
// front, and the patch and its digest apply to the image behind it. `out`
// is left empty when there is no patch. False with the reason in `error`.
bool variant_boot_patch_rom(const TitleVariant *variant, const uint8_t *rom, size_t rom_size,
                            std::vector<uint8_t> &out, char *error, size_t error_size);

// Writes the variant's boot pokes through the machine bus in their order and
// gives how many were written (0 for no machine or no variant).
int variant_boot_apply_pokes(Snes *snes, const TitleVariant *variant);
