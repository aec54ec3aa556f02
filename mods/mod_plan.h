// The plan worked out from the catalogue and the user's selections: every
// problem tied to a package and feature, and the trusted plugins the enabled
// features bind.
#pragma once
#include <string>
#include <vector>

using ModPluginEntry = void (*)();

struct PlanDiagnostic {
  std::string package_id;
  std::string feature_id;
  std::string related_package_id;  // the other feature of a plugin conflict
  std::string related_feature_id;
  std::string key;  // "target:<game>", "resource:<id>" or "plugin:<id>"
  std::string message;
};

struct PluginBinding {
  std::string plugin_id;
  std::string package_id;
  std::string feature_id;
  ModPluginEntry entry = nullptr;
};

struct ModPlan {
  bool ok = true;  // exactly when `diagnostics` is empty
  std::vector<PlanDiagnostic> diagnostics;
  // Problems that do not block the plan (an optional resource whose selected
  // path no longer fits it); the commit logs them and skips the resource.
  std::vector<PlanDiagnostic> notices;
  std::vector<PluginBinding> plugin_bindings;  // by plugin id
};
