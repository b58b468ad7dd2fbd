// The driver's stand-in for the browser during a server sign-in: instead of
// starting a browser it fetches the sign-in link over HTTP, the way an
// auto-approving browser would, and follows a redirect only when it leads to
// the sign-in's own loopback callback (the link's redirect_uri). It answers
// at once and does the fetching in the background, as a browser would: the
// sign-in waits for the callback only after the opener has returned.
#pragma once
#include "shell/bindings/bindings.hpp"

namespace wendral::shell {

OpenUrl headless_opener();

}  // namespace wendral::shell
