#include "clone_plan.h"

void TClonePlan::AddDependencies() {
  for (const TSourceDependency& dependency : catalog_.Dependencies) {
    std::string dependent = dependency.Dependent;
    int type = dependency.DependentType;
    if (type == otTrigger) {
      if (const auto check = catalog_.CheckOfTrigger.find(dependent);
          check != catalog_.CheckOfTrigger.end()) {
        dependent = check->second;
        type = kCheckType;
      }
    } else if (type == otComputedField) {
      const auto table = catalog_.TableOfComputedField.find(dependent);
      if (table == catalog_.TableOfComputedField.end()) continue;
      dependent = table->second;
    }
    const auto found = dependents_.find(std::to_string(type) + ":" + schema_.QuoteName(dependent));
    if (found == dependents_.end()) continue;
    for (const auto& [step, code] : found->second) {
      const std::string key = NeededKey(dependency, code);
      if (!key.empty()) order_.Needs(step, key);
    }
  }
}

std::string TClonePlan::NeededKey(const TSourceDependency& dependency, bool code) const {
  const std::string name = schema_.QuoteName(dependency.DependedOn);
  const std::string body = code ? "" : "B";
  if (!dependency.Package.empty()) return body + "K:" + schema_.QuoteName(dependency.Package);
  switch (dependency.DependedOnType) {
    case otRelation:
    case otView:
      return ObjectKey('T', name);
    case otProcedure:
      return body + "P:" + name;
    case otFunction:
      return body + "F:" + name;
    case otPackageHeader:
      return body + "K:" + name;
    case otPackageBody:
      return "BK:" + name;
    case otException:
      return ObjectKey('E', name);
    case otField:
      return ObjectKey('D', name);
    case otGenerator:
      return ObjectKey('G', name);
    case otCollation:
      return ObjectKey('C', name);
    default:
      return {};
  }
}
