// Timeline events of agent conversations (the agent-inbox thread stream and
// the run replay) and the SubFrame frames both send to the page.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ipc.hpp"
#include "core/json.hpp"

namespace wendral::streams {

struct TimelineEventDto {
  std::string type;
  Json data;  // null when absent
};
struct RunLifecycleDto {
  std::string run_id;
  std::optional<std::string> agent_id;
  std::string status;
  Json data;
};
struct StreamDeltaDto {
  std::string thread_id;
  std::string run_id;
  std::optional<std::string> agent_id;
  std::int64_t seq = 0;
  std::string text;
  std::optional<bool> done;
  Json frame;  // null when absent
};
struct TimelineEntryDto {
  std::string id;
  std::optional<std::string> thread_id;
  std::optional<std::string> run_id;
  std::string author_kind;
  std::optional<std::string> author_id;
  std::string entry_type;
  std::optional<std::string> channel;
  Json payload;
  std::string created_at;
};

// Readers: nothing when the record is unreadable (skipped silently).
std::optional<TimelineEventDto> read_timeline_event(std::string_view data_text);
std::optional<RunLifecycleDto> read_run_lifecycle(const Json& data);
std::optional<StreamDeltaDto> read_stream_delta(const Json& data);
std::optional<TimelineEntryDto> read_timeline_entry(const Json& data);

// A frame for the page: {"kind": ..., "data": {...}} with the data's members
// already in their written order. Members holding no value are left out.
struct SubFrame {
  std::string kind;
  Json data = Json::object();
};

SubFrame sub_done();
SubFrame sub_gap();
SubFrame status_frame(const RunLifecycleDto& l);
SubFrame approval_frame(const TimelineEntryDto& e);
// run_id_and_conversation: the thread subscription fills them, the replay not.
SubFrame message_frame(const TimelineEntryDto& e, std::string_view fallback_agent_id,
                       bool run_id_and_conversation);
SubFrame read_agent_event(const StreamDeltaDto& d);

std::string sub_frame_to_json(const SubFrame& f);
// False when the page's channel is gone.
bool send_sub_frame(const Channel& channel, const SubFrame& f);

// What one admitted event ("entry", "stream_delta", "run_lifecycle" with
// data) turns into; the stream loops apply their own filters.
struct DispatchedEvent {
  enum class What { none, lifecycle, delta, approval, message } what = What::none;
  std::optional<RunLifecycleDto> lifecycle;
  std::optional<StreamDeltaDto> delta;
  std::optional<TimelineEntryDto> entry;
};
DispatchedEvent dispatch_timeline_event(std::string_view data_text);

}  // namespace wendral::streams
