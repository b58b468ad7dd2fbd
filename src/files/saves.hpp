// Saving files: the six commands that show the desktop's save dialog with a
// suggested name and write bytes (downloaded from the cloud or sent by the
// page) to the path the user picks. Each answers true when the file was
// written and false when the user cancelled.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "files/cloud.hpp"
#include "files/dialogs.hpp"

namespace wendral::files {

// What the dialog's name field is preset to: the last component of the
// suggested name, control characters replaced by "_". The page names a file,
// never the folder it goes into.
std::string offered_save_name(std::string_view suggested);

// Replaces the file at `path` (through a symbolic link, the file it points
// to) with `bytes`: written to a temporary file in the same folder, flushed
// to disk and renamed into place, so a failed write leaves whatever was there
// before. A new file gets 0666 before the umask; a replaced one keeps its
// permission bits. The error is the system's description.
wendral::Result<Unit, std::string> replace_file(const std::string& path, std::span<const std::uint8_t> bytes);

// The dialog, then the write. `noun` names the thing in the write error
// ("failed to write attachment to <path>: <error>").
rt::awaitable<Result<bool>> write_saved_file(AppHandle& app, const DialogHost& dialogs, std::string suggested_name,
                                             Bytes bytes, std::string noun = "file");

rt::awaitable<Result<bool>> save_bytes_file(AppHandle& app, const DialogHost& dialogs, const Payload& body,
                                            const Headers& headers);
rt::awaitable<Result<bool>> save_text_file(AppHandle& app, const DialogHost& dialogs, std::string suggested_name,
                                           std::string contents);

// Download first (no width: the full file); a failed download shows no dialog.
rt::awaitable<Result<bool>> artifact_save_file(AppHandle& app, const DialogHost& dialogs,
                                               const gateway::GatewayState& state, std::string file_id,
                                               std::string filename);
rt::awaitable<Result<bool>> chat_save_file(AppHandle& app, const DialogHost& dialogs,
                                           const gateway::GatewayState& state, std::string conversation_id,
                                           std::string file_id, std::string filename);
rt::awaitable<Result<bool>> chat_save_attachment(AppHandle& app, const DialogHost& dialogs,
                                                 const gateway::GatewayState& state, std::string conversation_id,
                                                 std::string attachment_id, std::string filename);
// The one `filename` is both the download's path segment and the suggested name.
rt::awaitable<Result<bool>> chat_save_artifact(AppHandle& app, const DialogHost& dialogs,
                                               const gateway::GatewayState& state, std::string run_id,
                                               std::string filename);

}  // namespace wendral::files
