// The shell's own small commands and the process-wide elected device id.
#pragma once
#include <string>

namespace wendral::shell {

// The device id the process settled on; empty until the first non-empty
// candidate was elected. Readers treat empty as "not ready yet".
std::string elected_device_id();
// Elects `candidate` when none is elected yet (first non-empty one wins;
// atomic) and answers the elected id, which stays empty while only empty
// candidates came.
std::string elect_device_id(const std::string& candidate);

}  // namespace wendral::shell
