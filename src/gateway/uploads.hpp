// Avatar and logo uploads: the picture arrives as the call's raw body with
// its description in "x-wendral-upload", and goes to the API as a one-part
// multipart/form-data POST with the bearer token.
#pragma once
#include "gateway/state.hpp"
#include "core/ipc.hpp"

namespace wendral::gateway {

enum class UploadTarget { agent_avatar, org_logo, member_avatar };

rt::awaitable<Result<Json>> upload_picture(const GatewayState& state, UploadTarget target, const Payload& body,
                                           const Headers& headers);

inline rt::awaitable<Result<Json>> agent_upload_avatar(const GatewayState& s, const Payload& b, const Headers& h) {
  return upload_picture(s, UploadTarget::agent_avatar, b, h);
}
inline rt::awaitable<Result<Json>> org_upload_logo(const GatewayState& s, const Payload& b, const Headers& h) {
  return upload_picture(s, UploadTarget::org_logo, b, h);
}
inline rt::awaitable<Result<Json>> members_upload_avatar(const GatewayState& s, const Payload& b, const Headers& h) {
  return upload_picture(s, UploadTarget::member_avatar, b, h);
}

}  // namespace wendral::gateway
