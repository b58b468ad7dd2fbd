// Zeroing allocator and per-process keyed hash for the vault's texts.
#include "masking/secret.hpp"

#include <sys/random.h>

#include <atomic>
#include <cstring>
#include <random>

#include "context/siphash.hpp"

namespace wendral::masking {
namespace {

// Null means nobody is watching. The pointer is atomic, so it can be set while other threads wipe
// blocks.
std::atomic<WipeObserver> g_observer{nullptr};

struct HashKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  HashKey() {
    std::uint64_t k[2] = {0, 0};
    auto* p = reinterpret_cast<unsigned char*>(k);
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked, so each turn continues at p + got until all 16
    // are filled; an error leads to the fallback, which replaces both words.
    while (got < sizeof k) {
      const ssize_t n = getrandom(p + got, sizeof k - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < sizeof k) {  // no random source: still differs between runs
      std::random_device rd;
      k[0] = (std::uint64_t{rd()} << 32) ^ rd();
      k[1] = (std::uint64_t{rd()} << 32) ^ rd();
    }
    k0 = k[0];
    k1 = k[1];
  }
};

// The key is drawn on the first call and then stays fixed, since equal texts must keep hashing
// alike.
const HashKey& hash_key() {
  static const HashKey key;
  return key;
}

}  // namespace

void set_wipe_observer(WipeObserver observer) { g_observer.store(observer); }

void secure_zero(void* p, std::size_t n) {
  if (n > 0) explicit_bzero(p, n);
}

namespace detail {
void wipe_block(void* p, std::size_t bytes) {
  // Loaded once, so the calls before and after zeroing reach the same observer even if another is
  // set in between.
  const WipeObserver observer = g_observer.load(std::memory_order_relaxed);
  if (observer) observer(p, bytes, false);
  secure_zero(p, bytes);
  if (observer) observer(p, bytes, true);
}
}  // namespace detail

std::uint64_t keyed_hash(std::string_view bytes) {
  const HashKey& k = hash_key();
  // Keeps one 64-bit half of the 128-bit result. Values differ between processes, so they must not
  // be stored or compared across runs.
  return context::siphash13_128(k.k0, k.k1, bytes).h1;
}

}  // namespace wendral::masking
