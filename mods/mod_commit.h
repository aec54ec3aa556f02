// The commit: the chosen ROM checked against the catalogue's target, a plan
// without problems insisted on, the selections saved (a state file that
// cannot be written is logged and kept as it was, never a reason to stop),
// the plan made active,
// and what the plan enables handed to the rest of the runtime: the MSU-1
// pack through QUILLMOOR_MSU1 and the package variants through the title
// variant registry, where the variant of an enabled feature becomes the one
// the run boots (its ROM patch and boot pokes).
#pragma once
#include <filesystem>
#include <string>

struct PackageManifest;
struct PackageVariant;
struct TitleVariantInfo;

bool mod_runtime_commit(const std::filesystem::path &rom_path, std::string *error);
bool mod_runtime_export_msu1(std::string *error);
void mod_runtime_export_variants();
// Makes the first exported variant of an enabled feature (packages in id
// order, variants in manifest order) the variant the run boots; without one
// the registry's own current variant is kept. Gives that variant's id, or
// the empty text when no package variant was selected.
std::string mod_runtime_select_variant();
// The registry record of one package variant.
void mod_variant_info_fill(const PackageManifest &manifest, const PackageVariant &variant, TitleVariantInfo &info);
