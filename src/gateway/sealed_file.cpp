// Sealed files: secrets at rest as one AES-256-GCM message, written atomically.
#include "gateway/sealed_file.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace wendral::gateway {

namespace fs = std::filesystem;

// Encrypts secrets with AES-256-GCM, opens them again, and moves the sealed bytes to and from
// disk. seal_bytes lays a message out as nonce, ciphertext and tag, and open_sealed reads the same
// layout back, so the two must change together. write_sealed_file takes bytes that are already
// sealed, and read_store_file returns them unopened; the caller joins the steps and supplies the
// key. The only state shared between calls is a process-wide table of mutexes, one per target
// path. Failures come back as TokenStoreError, except in open_sealed, which answers nothing.
Json TokenStoreError::to_json() const {
  Json j = Json::object();
  j["kind"] = kind == Kind::unavailable ? "unavailable" : "other";
  j["message"] = message;
  return j;
}

std::string TokenStoreError::display() const {
  return (kind == Kind::unavailable ? "token store unavailable: " : "token store operation failed: ") + message;
}

TokenStoreError token_store_other_error(const std::error_code& ec) { return TokenStoreError::other(ec.message()); }

namespace {
// ERR_get_error removes the oldest entry from this thread's OpenSSL queue; an empty queue still
// yields a usable text.
std::string openssl_error() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "cipher failure";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

TokenStoreError errno_error(int e) { return TokenStoreError::other(std::error_code(e, std::generic_category()).message()); }

// The table lock covers only the lookup; the caller then locks the returned mutex. Entries are not
// removed and each mutex sits behind a unique_ptr, so the reference stays valid. Normalising is
// textual: "a/./b" and "a/b" share one mutex.
std::mutex& path_lock(const fs::path& target) {
  static std::mutex table_mu;
  static std::map<std::string, std::unique_ptr<std::mutex>> table;
  std::lock_guard g(table_mu);
  auto& slot = table[target.lexically_normal().string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// Writes *err only on failure, so the caller must set it to 0 first.
void fsync_retry(int fd, int* err) {
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    *err = errno;
    return;
  }
}
}  // namespace

bool os_random_bytes(std::uint8_t* out, std::size_t n, std::string* error) {
  std::size_t got = 0;
  while (got < n) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from what it already has.
    ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (error) *error = std::error_code(errno, std::generic_category()).message();
      return false;
    }
    got += static_cast<std::size_t>(r);
  }
  return true;
}

StoreResult<Bytes> seal_bytes(std::span<const std::uint8_t> plaintext, const StoreKey& key) {
  // The GCM limit for one message under one nonce, 2^36 - 32 bytes.
  if (plaintext.size() > (std::size_t{1} << 36) - 32) return TokenStoreError::other("plaintext too long for AES-GCM");
  // A 5-byte plaintext gives 33 bytes: nonce at 0 to 11, ciphertext at 12 to 16, tag at 17 to 32.
  Bytes out(plaintext.size() + kSealOverhead);
  std::string rand_error;
  // GCM breaks down if a nonce repeats under the same key, so each message draws a new one,
  // straight into the front of the output.
  if (!os_random_bytes(out.data(), 12, &rand_error)) return TokenStoreError::other(rand_error);
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The cipher is chosen first, then the nonce length, and only then are key and nonce set,
  // because the length must be known before the nonce is read.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out.data()) != 1)
    return TokenStoreError::other(openssl_error());
  // EVP takes int lengths: feed large plaintexts in pieces.
  std::size_t done = 0;
  while (done < plaintext.size()) {
    int piece = static_cast<int>(std::min<std::size_t>(plaintext.size() - done, 1 << 30));
    if (EVP_EncryptUpdate(ctx.get(), out.data() + 12 + done, &len, plaintext.data() + done, piece) != 1)
      return TokenStoreError::other(openssl_error());
    done += static_cast<std::size_t>(len);
  }
  // The tag exists only after the final step, so it must be fetched after it.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + 12 + done, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12 + plaintext.size()) != 1)
    return TokenStoreError::other(openssl_error());
  return out;
}

std::optional<Bytes> open_sealed(std::span<const std::uint8_t> sealed, const StoreKey& key) {
  // Exactly 28 bytes is accepted and means an empty plaintext; anything shorter cannot hold a
  // nonce and a tag.
  if (sealed.size() < kSealOverhead) return std::nullopt;
  std::size_t n = sealed.size() - kSealOverhead;
  const std::uint8_t* nonce = sealed.data();
  const std::uint8_t* ct = sealed.data() + 12;
  std::uint8_t tag[16];
  std::memcpy(tag, sealed.data() + 12 + n, 16);
  Bytes out(n);
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1)
    return std::nullopt;
  std::size_t done = 0;
  while (done < n) {
    int piece = static_cast<int>(std::min<std::size_t>(n - done, 1 << 30));
    if (EVP_DecryptUpdate(ctx.get(), out.data() + done, &len, ct + done, piece) != 1) return std::nullopt;
    done += static_cast<std::size_t>(len);
  }
  // The tag check (constant time inside OpenSSL) decides; on a mismatch no
  // plaintext leaves this function.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + done, &len) != 1) {
    // The buffer already holds unverified plaintext here, so it is wiped before being freed.
    // Clearing the error queue keeps this failure from turning up in a later openssl_error().
    OPENSSL_cleanse(out.data(), out.size());
    ERR_clear_error();
    return std::nullopt;
  }
  return out;
}

StoreResult<Unit> write_sealed_file(const fs::path& target, std::span<const std::uint8_t> sealed) {
  if (!target.has_filename()) return TokenStoreError::other("session path has no file name");
  // The temporary name is fixed per target, so two concurrent writers would otherwise remove or
  // fill each other's file.
  std::lock_guard serial(path_lock(target));
  fs::path tmp = target;
  // Appends to the name, "session.bin" to "session.bin.tmp", which keeps both in one folder as an
  // atomic rename needs.
  tmp += ".tmp";
  fs::path dir = target.parent_path();
  // A bare file name has an empty parent, which open() would refuse.
  if (dir.empty()) dir = ".";

  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return errno_error(errno);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno_error(errno);
  int err = 0;
  std::size_t off = 0;
  while (off < sealed.size()) {
    ssize_t w = ::write(fd, sealed.data() + off, sealed.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    off += static_cast<std::size_t>(w);
  }
  // The data must reach the disk before the rename, or a crash could leave the target name on an
  // incomplete file.
  if (!err) fsync_retry(fd, &err);
  // A close error counts, but does not replace an earlier one.
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    return errno_error(err);
  }
  // The target is already replaced from here on: an error below means the rename may not survive a
  // crash, not that the old content is still there.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return errno_error(errno);
  fsync_retry(dfd, &err);
  ::close(dfd);
  if (err) return errno_error(err);
  return Unit{};
}

StoreResult<std::optional<Bytes>> read_store_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is an empty optional, while an existing empty file is a present value with no
    // bytes.
    if (errno == ENOENT) return std::optional<Bytes>();
    return errno_error(errno);
  }
  Bytes out;
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Saved first because close() may overwrite errno.
      int e = errno;
      ::close(fd);
      return errno_error(e);
    }
    if (r == 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  ::close(fd);
  return std::optional<Bytes>(std::move(out));
}

StoreResult<fs::path> store_file_path(const fs::path& data_dir, std::string_view file_name) {
  if (data_dir.empty()) return TokenStoreError::unavailable("unknown path");
  return data_dir / std::string(file_name);
}

}  // namespace wendral::gateway
