// The value check of one package option, used when a value is stored and by
// the manifest reader for each option's default.
#pragma once
#include <string>
#include <string_view>

#include "mods/package_model.h"

// Boolean options take "true" or "false", choice options one of their
// choices' values, integer options a decimal number on the option's grid
// (min <= v <= max, (v - min) a multiple of a positive step). On failure
// `error` (when given) receives the label followed by the reason.
bool mod_option_validate(const PackageOption &option, std::string_view value, std::string *error);
