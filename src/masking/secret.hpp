// Storage for personal data held in memory: an allocator that overwrites
// every block with zero bytes before it is freed, the string and hash map
// types the vault keeps its texts in, and a hash keyed per process so that
// texts chosen by a document cannot pile up in one bucket.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace wendral::masking {

// Called with each block a wiping allocator frees, once before and once
// after it is zeroed (tests watch what the vault leaves behind).
using WipeObserver = void (*)(const void* block, std::size_t bytes, bool zeroed);
void set_wipe_observer(WipeObserver observer);

// Zeroes [p, p + n) with writes the compiler may not drop.
void secure_zero(void* p, std::size_t n);

namespace detail {
void wipe_block(void* p, std::size_t bytes);
}

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    detail::wipe_block(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// A string whose buffers (and every buffer it outgrew) are zeroed when freed.
// Short texts live inside the object itself: they are zeroed with the map
// node that holds them.
using SecretString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

inline SecretString secret(std::string_view s) { return SecretString(s.data(), s.size()); }
inline std::string_view view(const SecretString& s) { return {s.data(), s.size()}; }

// SipHash-1-3 with a key drawn once per process from the system's random
// source.
std::uint64_t keyed_hash(std::string_view bytes);

struct KeyedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return keyed_hash(s); }
  std::size_t operator()(const SecretString& s) const { return keyed_hash(view(s)); }
};
struct SecretEqual {
  using is_transparent = void;
  static std::string_view v(std::string_view s) { return s; }
  static std::string_view v(const SecretString& s) { return view(s); }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return v(a) == v(b);
  }
};

using SecretMap = std::unordered_map<SecretString, SecretString, KeyedHash, SecretEqual,
                                     WipingAllocator<std::pair<const SecretString, SecretString>>>;

}  // namespace wendral::masking
