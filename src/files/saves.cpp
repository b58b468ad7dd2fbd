// The save commands: the suggested name offered, the dialog, and the file
// replaced through a temporary file and a rename.
#include "files/saves.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "files/downloads.hpp"
#include "gateway/sealed_file.hpp"
#include "gateway/upload_body.hpp"

namespace wendral::files {

namespace {

// U+0000-U+001F, U+007F and U+0080-U+009F (C2 80 - C2 9F in UTF-8).
std::string replace_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Works byte by byte: C2 85 becomes a single "_", while C2 A0 and other multi-byte characters
  // pass unchanged. A C2 at the very end is copied as it is.
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) {
      out += '_';
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      out += '_';
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string random_hex(std::size_t bytes) {
  std::uint8_t buf[16] = {};
  std::string why;
  // Requests above 16 bytes are cut to the buffer's size. Each byte gives two digits, so 6 bytes
  // make 12.
  if (bytes > sizeof buf) bytes = sizeof buf;
  if (!gateway::os_random_bytes(buf, bytes, &why)) {
    // The name only has to be unused; O_EXCL catches a clash.
    auto v = static_cast<unsigned long>(::getpid()) ^ static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&why));
    // The remainder keeps the shift below the width of v; the bytes repeat once v is used up.
    for (std::size_t i = 0; i < bytes; ++i) buf[i] = static_cast<std::uint8_t>(v >> (8 * (i % sizeof v)));
  }
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) out += fmt::format("{:02x}", buf[i]);
  return out;
}

// Writes everything or answers false with the error number in *err, which is left alone on
// success. Short writes continue from where they stopped, and interrupted ones are repeated.
bool write_all(int fd, const std::uint8_t* data, std::size_t n, int* err) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n > (std::size_t(1) << 30) ? (std::size_t(1) << 30) : n);
    if (w < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

std::string offered_save_name(std::string_view suggested) {
  while (!suggested.empty() && suggested.back() == '/') suggested.remove_suffix(1);
  // Trailing slashes are gone by now, so "a/b/" offers "b" and not an empty name. A text of
  // slashes alone offers "".
  if (auto slash = suggested.rfind('/'); slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  // These name folders, not files, so the field starts empty.
  if (suggested == "." || suggested == "..") return {};
  return replace_controls(suggested);
}

wendral::Result<Unit, std::string> replace_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  // The system calls would stop at the NUL and write to a shorter name than the one chosen.
  if (path.find('\0') != std::string::npos) return err(std::string("file name contained an unexpected NUL byte"));
  std::string target = path;
  struct stat st {};
  // A rename onto a link would replace the link itself, so the target is resolved first. When a
  // link points nowhere, realpath fails, the path stays as given and the link is replaced by the
  // new file.
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // The user chose the link's name: the file it points to is replaced.
    if (char* real = ::realpath(target.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  // Follows links, unlike the lstat above. `st` now describes the file being replaced, and its
  // mode is used again below, but only when `exists` is true.
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return err(os_error(EISDIR));
  auto slash = target.rfind('/');
  // "a.txt" gives ".", "/a.txt" gives "/" and "/home/a.txt" gives "/home". The temporary file goes
  // into this folder because a rename can't cross file systems.
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  // At most 180 bytes of this go into the temporary name: with the dot, ".wendral-", 12 digits and
  // ".tmp" that makes 206, below the usual limit of 255.
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // Hidden, unique and short enough for NAME_MAX whatever the name's length.
  std::string tmp = (dir == "/" ? "" : dir) + "/." + base.substr(0, 180) + ".wendral-" + random_hex(6) + ".tmp";

  // A replacement starts as 0600, so the new contents are not readable by others before the old
  // permission bits are applied.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, exists ? 0600 : 0666);
  if (fd < 0) return err(os_error(errno));
  int e = 0;
  bool ok = write_all(fd, bytes.data(), bytes.size(), &e);
  // fchmod is not subject to the umask, so the old bits arrive unchanged; the mask drops the file
  // type from st_mode.
  if (ok && exists && ::fchmod(fd, st.st_mode & 07777) != 0) {
    // Keeping the old bits is best effort (a file of another owner).
  }
  // Must come before the rename, or a crash could leave the target's name on a file whose data
  // never reached the disk.
  while (ok && ::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    e = errno;
    ok = false;
  }
  // Some file systems report a failed write only at close, so its result counts as well. After
  // EINTR the descriptor is gone on Linux, so there is no second try.
  if (::close(fd) != 0 && ok && errno != EINTR) {
    e = errno;
    ok = false;
  }
  // The old file stays complete under its name until this single step. The target is then a new
  // file, so other hard links to the old one keep the old contents.
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
    e = errno;
    ok = false;
  }
  // The error number was saved at the step that failed, so the unlink can't change what is
  // reported.
  if (!ok) {
    ::unlink(tmp.c_str());
    return err(os_error(e));
  }
  return Unit{};
}

rt::awaitable<Result<bool>> write_saved_file(AppHandle& app, const DialogHost& dialogs, std::string suggested_name,
                                             Bytes bytes, std::string noun) {
  DialogRequest request{DialogRequest::Kind::save, offered_save_name(suggested_name)};
  auto chosen = co_await dialogs.choose(app, std::move(request));
  // An empty answer is a cancel, not an error: nothing has been written at this point.
  if (!chosen) co_return false;
  // Off the runtime's workers: a large file must not hold one up.
  auto work = [path = *chosen, data = std::move(bytes)] { return replace_file(path, data); };
  // The closure holds its own copy of the path, because the error message still needs `chosen`
  // after the wait.
  auto written = co_await rt::blocking(std::move(work));
  if (!written)
    co_return GatewayError::invalid_argument(fmt::format("failed to write {} to {}: {}", noun, *chosen, written.error()));
  co_return true;
}

rt::awaitable<Result<bool>> save_bytes_file(AppHandle& app, const DialogHost& dialogs, const Payload& body,
                                            const Headers& headers) {
  // The body and the header record are both read before the dialog, so a malformed request fails
  // without asking the user anything.
  auto bytes = gateway::decode_upload_body(body);
  if (!bytes) co_return bytes.error();
  auto meta_text = gateway::upload_meta_text(headers);
  if (!meta_text) co_return meta_text.error();
  static const gateway::MetaRecordSpec spec{"SaveBytesMeta", {"suggestedName"}};
  auto meta = gateway::read_meta_record(*meta_text, spec);
  if (!meta) co_return meta.error();
  co_return co_await write_saved_file(app, dialogs, std::move(meta.value()[0]), std::move(*bytes));
}

rt::awaitable<Result<bool>> save_text_file(AppHandle& app, const DialogHost& dialogs, std::string suggested_name,
                                           std::string contents) {
  // The text is written byte for byte, with no change of encoding or line endings.
  Bytes bytes(contents.begin(), contents.end());
  contents.clear();
  co_return co_await write_saved_file(app, dialogs, std::move(suggested_name), std::move(bytes));
}

namespace {
// The four download commands end here. The caller has already awaited the download, so an error is
// returned before any dialog opens; `noun` only affects the text of a write error.
rt::awaitable<Result<bool>> save_download(AppHandle& app, const DialogHost& dialogs, Result<Bytes> fetched,
                                          std::string filename, std::string noun) {
  if (!fetched) co_return fetched.error();
  co_return co_await write_saved_file(app, dialogs, std::move(filename), std::move(*fetched), std::move(noun));
}
}  // namespace

rt::awaitable<Result<bool>> artifact_save_file(AppHandle& app, const DialogHost& dialogs,
                                               const gateway::GatewayState& state, std::string file_id,
                                               std::string filename) {
  auto fetched = co_await fetch_artifact_content(state, std::move(file_id));
  co_return co_await save_download(app, dialogs, std::move(fetched), std::move(filename), "file");
}

rt::awaitable<Result<bool>> chat_save_file(AppHandle& app, const DialogHost& dialogs,
                                           const gateway::GatewayState& state, std::string conversation_id,
                                           std::string file_id, std::string filename) {
  auto fetched = co_await fetch_conversation_file(state, std::move(conversation_id), std::move(file_id), std::nullopt);
  co_return co_await save_download(app, dialogs, std::move(fetched), std::move(filename), "file");
}

rt::awaitable<Result<bool>> chat_save_attachment(AppHandle& app, const DialogHost& dialogs,
                                                 const gateway::GatewayState& state, std::string conversation_id,
                                                 std::string attachment_id, std::string filename) {
  auto fetched =
      co_await fetch_chat_attachment(state, std::move(conversation_id), std::move(attachment_id), std::nullopt);
  co_return co_await save_download(app, dialogs, std::move(fetched), std::move(filename), "attachment");
}

rt::awaitable<Result<bool>> chat_save_artifact(AppHandle& app, const DialogHost& dialogs,
                                               const gateway::GatewayState& state, std::string run_id,
                                               std::string filename) {
  // `filename` is copied here, not moved, because the next call still needs it as the suggested
  // name.
  auto fetched = co_await fetch_run_artifact(state, std::move(run_id), filename, std::nullopt);
  co_return co_await save_download(app, dialogs, std::move(fetched), std::move(filename), "artifact");
}

}  // namespace wendral::files
