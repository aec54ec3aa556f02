// The program with a title descriptor that knows its ROM dump: the expected
// SHA-256 and CRC-32 come from QM_TEST_TITLE_SHA256 and QM_TEST_TITLE_CRC32
// (set by the test to a public test ROM's digests), so the mod runtime has a
// target identity and packages can be resolved, committed and booted. With
// QM_TEST_LIST_MODS set, the features the launcher would list are printed
// once the run is over, one "mod feature <package>/<feature> enabled=<0|1>"
// line each.
#include <cstdio>
#include <cstdlib>

#include "host/desktop_main.h"
#include "mods/mod_runtime.h"
#include "mods/provider.h"
#include "title/title.h"

namespace {

void list_features() {
  const ProviderOps *ops = snes_mod_runtime_launcher_provider_c();
  if (!ops) {
    std::printf("mod features: no provider\n");
    return;
  }
  const int32_t count = ops->feature_count(ops->context);
  for (int32_t i = 0; i < count; i++) {
    static ProviderFeatureInfo info;
    if (ops->feature_get(ops->context, i, &info))
      std::printf("mod feature %s/%s enabled=%d\n", info.package_id, info.feature_id, (int)info.enabled);
  }
}

}  // namespace

int main(int argc, char **argv) {
  static TitleDescriptor descriptor = g_title_descriptor;
  if (const char *sha = std::getenv("QM_TEST_TITLE_SHA256")) descriptor.expected_sha256 = sha;
  if (const char *crc = std::getenv("QM_TEST_TITLE_CRC32")) descriptor.expected_crc32 = crc;
  const int status = quillmoor_desktop_main(&descriptor, argc, argv);
  if (std::getenv("QM_TEST_LIST_MODS")) list_features();
  return status;
}
