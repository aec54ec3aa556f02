/*
 * Checks an option's text value against its type and gives the reason when it does not fit.
 */
#include "mods/option_check.h"

#include "mods/manifest.h"

namespace {

// Each reason starts with a space because it is joined directly to the label.
bool refuse(const PackageOption &option, const char *reason, std::string *error) {
  if (error) *error = option.label + reason;
  return false;
}

}  // namespace

bool mod_option_validate(const PackageOption &option, std::string_view value, std::string *error) {
  switch (option.type) {
    case OptionType::boolean:
      if (value == "true" || value == "false") return true;
      return refuse(option, " must be true or false", error);
    case OptionType::choice:
      for (const OptionChoice &choice : option.choices)
        if (choice.value == value) return true;
      return refuse(option, " has an unknown choice", error);
    case OptionType::integer: {
      int64_t v = 0;
      // The step is tested before the modulo below, which a step of 0 would make a division by
      // zero.
      if (toml_parse_i64(value, v) && option.step > 0 && v >= option.min && v <= option.max) {
        // The distance from min fits 64 unsigned bits even when it does not
        // fit a signed one.
        uint64_t offset = (uint64_t)v - (uint64_t)option.min;
        // With min 1, max 10 and step 4, 9 passes (8 % 4 is 0) and 10 fails (9 % 4 is 1).
        if (offset % (uint64_t)option.step == 0) return true;
      }
      return refuse(option, " is outside its allowed range", error);
    }
  }
  return refuse(option, " is outside its allowed range", error);
}
