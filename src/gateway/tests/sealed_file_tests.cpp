// Tests of sealed files and the store key: layout, tampering, atomic writes, key sources.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "gateway/sealed_file.hpp"
#include "gateway/store_key.hpp"
#include "gateway/tests/temp_dir.hpp"

using namespace wendral;
using namespace wendral::gateway;
using wendral::gateway::testing::TempDir;
namespace fs = std::filesystem;

namespace {
// Checks sealing and opening of byte strings, the replacement of a sealed file on disk, and the
// choice of the key they are sealed with. The key comes from a keyring when one answers and
// otherwise from the first usable machine id file. A new StoreKeyProvider over the same sources
// plays the next process, because a provider keeps the key it derived. Old files have to open
// after a move to the keyring, which is why reading may try several keys while writing uses one.
void write_text(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Fills the whole key with one byte, so keys with different fill values are sure to differ.
StoreKey key_of(std::uint8_t fill) {
  StoreKey k;
  k.fill(fill);
  return k;
}

std::string hex(const StoreKey& k) {
  // Two digits per byte with leading zeros, so byte 7 gives "07" and the text lines up with the
  // known answer.
  std::string out;
  for (auto b : k) out += fmt::format("{:02x}", b);
  return out;
}

// An in-memory keyring; `answers` false plays a desktop without one.
struct FakeKeyring : KeyringBackend {
  bool answers = true;
  // Empty means that the keyring works but holds no key yet.
  std::optional<std::string> stored;
  // Counts successful stores, which shows whether a key was created or an existing one was found.
  int stores = 0;
  // Returning true with an empty value means "no key yet" and leads to a new key being stored;
  // false means there is no keyring and leads to the machine id.
  bool lookup(std::optional<std::string>* v, std::string* err) override {
    if (!answers) {
      *err = "no secret service";
      return false;
    }
    *v = stored;
    return true;
  }
  bool store(const std::string& value, std::string* err) override {
    if (!answers) {
      *err = "no secret service";
      return false;
    }
    ++stores;
    stored = value;
    return true;
  }
};
}  // namespace

TEST(SealedFile, LayoutAndTamperDetection) {
  auto k = key_of(7);
  auto empty = seal_bytes({}, k);
  ASSERT_TRUE(empty);
  // Sealing adds 28 bytes, so that is the size for empty input. Opening it gives empty bytes,
  // which is a success and not a failure.
  EXPECT_EQ(empty->size(), 28u);
  EXPECT_EQ(open_sealed(empty.value(), k).value(), Bytes{});

  Bytes plain = bytes_of("wendral:session:v2\ntoken\n");
  auto a = seal_bytes(plain, k).value();
  auto b = seal_bytes(plain, k).value();
  EXPECT_EQ(a.size(), plain.size() + 28);
  EXPECT_NE(a, b) << "fresh nonce per seal";
  EXPECT_EQ(open_sealed(a, k).value(), plain);
  EXPECT_EQ(open_sealed(b, k).value(), plain);

  EXPECT_FALSE(open_sealed(a, key_of(8))) << "wrong key";
  // The plain text has 25 bytes and the sealed form 53, so the flipped bytes are 0, 12 and 52. A
  // change at the start, inside or at the end must be noticed.
  for (std::size_t i : {std::size_t{0}, std::size_t{12}, a.size() - 1}) {
    auto t = a;
    t[i] ^= 1;
    EXPECT_FALSE(open_sealed(t, k)) << "flipped byte " << i;
  }
  // Anything below the 28 added bytes cannot be a sealed value, so lengths 0 to 27 are refused,
  // the empty input among them.
  for (std::size_t n = 0; n < 28; ++n) EXPECT_FALSE(open_sealed(std::span(a.data(), n), k)) << n;
}

TEST(SealedFile, WriteReplacesAtomicallyWithPrivateBits) {
  TempDir dir("wendral-sealed");
  fs::path target = dir.path / "session.bin";
  // A left-over temporary file with wide bits must not lend them.
  write_text(dir.path / "session.bin.tmp", "old junk");
  ::chmod((dir.path / "session.bin.tmp").c_str(), 0666);
  write_text(target, "previous");

  Bytes data = bytes_of("sealed bytes");
  ASSERT_TRUE(write_sealed_file(target, data));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits. The owner alone may read and write, whatever bits the old
  // target and the left-over file had.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir.path / "session.bin.tmp"));
  auto back = read_store_file(target);
  ASSERT_TRUE(back);
  // The outer value is the result of reading, the inner one the optional content.
  EXPECT_EQ(back.value().value(), data);

  // A missing file is a successful read without content, so a first start can be told from a read
  // error.
  EXPECT_FALSE(read_store_file(dir.path / "absent.bin").value().has_value());
  // Joining with an empty name leaves a path that ends in a separator and so has no file name.
  auto no_name = write_sealed_file(dir.path / "", data);
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().to_json().dump(), R"({"kind":"other","message":"session path has no file name"})");
  // The missing folder is not created; the write fails.
  auto no_dir = write_sealed_file(dir.path / "missing" / "x.bin", data);
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().kind, TokenStoreError::Kind::other);
  EXPECT_EQ(read_store_file(target).value().value(), data) << "a failed write leaves the target whole";
}

TEST(SealedFile, PathsAndErrorForms) {
  auto p = session_file_path("/data/ai.wendral.desktop");
  EXPECT_EQ(p.value(), fs::path("/data/ai.wendral.desktop/session.bin"));
  EXPECT_EQ(local_mcp_store_path("/d").value(), fs::path("/d/local-mcp.bin"));
  // An empty data folder is reported as unavailable instead of giving a path relative to the
  // working directory.
  auto none = session_file_path("");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_json().dump(), R"({"kind":"unavailable","message":"unknown path"})");
  EXPECT_EQ(none.error().display(), "token store unavailable: unknown path");
  EXPECT_EQ(TokenStoreError::other("x").display(), "token store operation failed: x");
}

TEST(StoreKey, MachineIdDerivationIsStableAcrossBuilds) {
  // Known answer: changing the labels would orphan every sealed file.
  EXPECT_EQ(hex(derive_machine_key("0123456789abcdef0123456789abcdef")),
            "a91547e5811138a10b93abdbd2eca736d7bbf30cf5b668d31b93cee7110922e2");
}

TEST(StoreKey, MachineIdFilesInOrderTrimmedAndNeverEmpty) {
  TempDir dir("wendral-sealed");
  fs::path first = dir.path / "dbus-machine-id", second = dir.path / "etc-machine-id";
  StoreKeySources src;
  src.machine_id_files = {first, second};

  {
    // Neither file exists yet, so there is no source for a key.
    StoreKeyProvider p(src);
    auto k = p.derive_store_key();
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().kind, TokenStoreError::Kind::unavailable);
  }
  // The first file is still missing, so the second one is used. The spaces and the line break are
  // trimmed, which gives the same key as the bare id.
  write_text(second, "  0123456789abcdef0123456789abcdef \n");
  StoreKeyProvider p(src);
  EXPECT_EQ(hex(p.derive_store_key().value()), "a91547e5811138a10b93abdbd2eca736d7bbf30cf5b668d31b93cee7110922e2");
  write_text(first, "another-id\n");
  EXPECT_EQ(hex(p.derive_store_key().value()), "a91547e5811138a10b93abdbd2eca736d7bbf30cf5b668d31b93cee7110922e2")
      << "cached for the process";
  // A new provider has nothing cached and reads the files again, so it now finds the first one.
  StoreKeyProvider fresh(src);
  EXPECT_EQ(fresh.derive_store_key().value(), derive_machine_key("another-id")) << "the first file wins";

  // Both files exist but are blank after trimming. Deriving a key from an empty id would give
  // every such machine the same key.
  write_text(first, " \n\t");
  write_text(second, "");
  StoreKeyProvider blank(src);
  auto k = blank.derive_store_key();
  ASSERT_FALSE(k) << "an empty machine id is no key";
  EXPECT_EQ(k.error().kind, TokenStoreError::Kind::unavailable);
  // A failed derivation is retried: a machine id that appears later is used.
  write_text(first, "late-id");
  EXPECT_EQ(blank.derive_store_key().value(), derive_machine_key("late-id"));
}

TEST(StoreKey, KeyringKeyIsCreatedOnceAndOldFilesStillOpen) {
  TempDir dir("wendral-sealed");
  write_text(dir.path / "machine-id", "m-1");
  // Shared by both providers below, as one desktop keyring is by successive processes.
  auto ring = std::make_shared<FakeKeyring>();
  StoreKeySources src;
  src.machine_id_files = {dir.path / "machine-id"};
  src.keyring = ring;

  // A file sealed before the keyring was used (derived key).
  Bytes plain = bytes_of("wendral:session:v2\nT\n");
  auto old_file = seal_bytes(plain, derive_machine_key("m-1")).value();

  StoreKeyProvider p(src);
  auto keys = p.keys();
  ASSERT_TRUE(keys);
  EXPECT_EQ(ring->stores, 1);
  EXPECT_TRUE(p.keyring_in_use());
  EXPECT_NE(keys->write_key, derive_machine_key("m-1"));
  // The keyring key and the derived key. Without the second, files sealed before the keyring was
  // used could no longer be opened.
  ASSERT_EQ(keys->read_keys.size(), 2u);
  std::optional<Bytes> opened;
  // Tries each key until one opens the file; a wrong key fails cleanly, so the order does not
  // affect the result.
  for (const auto& k : keys->read_keys)
    if ((opened = open_sealed(old_file, k))) break;
  EXPECT_EQ(opened.value(), plain);

  // The next process finds the same key in the keyring and creates none.
  StoreKeyProvider next(src);
  EXPECT_EQ(next.derive_store_key().value(), keys->write_key);
  EXPECT_EQ(ring->stores, 1);

  // No keyring: the derived key is used.
  auto silent = std::make_shared<FakeKeyring>();
  // Every lookup now fails, which must lead to the derived key and not to an error.
  silent->answers = false;
  src.keyring = silent;
  StoreKeyProvider fallback(src);
  EXPECT_EQ(fallback.derive_store_key().value(), derive_machine_key("m-1"));
  EXPECT_FALSE(fallback.keyring_in_use());
}
