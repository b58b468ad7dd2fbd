// One JSON value type for the whole native core. Ordered so that records keep
// the member order their writers give them (answers and frames are compared
// byte for byte by the page and by tests).
#pragma once
#include <nlohmann/json.hpp>

namespace wendral {
using Json = nlohmann::ordered_json;
}
