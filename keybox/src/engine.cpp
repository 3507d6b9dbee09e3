// Placeholder entry until the B-tree functions land.
#include "engine.h"

#include <keybox/keybox.h>

namespace keybox::internal {

std::int16_t EngineCall(const ParameterBlock&) {
  return kFunctionNotImplemented;
}

}  // namespace keybox::internal
