// Storage for personal data held in memory: an array that overwrites every
// byte it stored with zeroes before its memory is freed, the one the vault
// keeps its texts and tables in, and a hash keyed per process so that texts
// chosen by a document cannot pile up in one bucket.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

namespace wendral::masking {

// Called with the stored part of each block a WipedArray frees, once before
// and once after it is zeroed (tests watch what the vault leaves behind).
using WipeObserver = void (*)(const void* block, std::size_t bytes, bool zeroed);
void set_wipe_observer(WipeObserver observer);

// Zeroes [p, p + n) with writes the compiler may not drop.
void secure_zero(void* p, std::size_t n);

namespace detail {
void wipe_block(void* p, std::size_t bytes);
}

// A growing array of plain values (texts' bytes, records) whose used part
// is zeroed before any block of it is freed: when it grows, the block it
// leaves; when it goes, the last. Only what was stored is zeroed: room
// reserved and never written is never touched.
template <class T>
class WipedArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  WipedArray() = default;
  // `n` values set to T{}.
  explicit WipedArray(std::size_t n) {
    reserve(n);
    for (std::size_t i = 0; i < n; ++i) data_[i] = T{};
    size_ = n;
  }
  WipedArray(const WipedArray&) = delete;
  WipedArray& operator=(const WipedArray&) = delete;
  WipedArray(WipedArray&& o) noexcept { swap(o); }
  WipedArray& operator=(WipedArray&& o) noexcept {
    WipedArray gone(std::move(*this));
    swap(o);
    return *this;
  }
  ~WipedArray() { release(); }

  void swap(WipedArray& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(capacity_, o.capacity_);
  }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    T* fresh = std::allocator<T>{}.allocate(n);
    if (size_) std::memcpy(static_cast<void*>(fresh), data_, size_ * sizeof(T));
    release();
    data_ = fresh;
    capacity_ = n;
  }
  void append(const T* from, std::size_t n) {
    if (capacity_ - size_ < n) reserve(std::max(size_ + n, 2 * capacity_));
    if (n) std::memcpy(static_cast<void*>(data_ + size_), from, n * sizeof(T));
    size_ += n;
  }
  void push_back(const T& v) { append(&v, 1); }

 private:
  // Zeroes what was stored and frees the block; the size is kept.
  void release() noexcept {
    if (!data_) return;
    detail::wipe_block(data_, size_ * sizeof(T));
    std::allocator<T>{}.deallocate(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// SipHash-1-3 with a key drawn once per process from the system's random
// source.
std::uint64_t keyed_hash(std::string_view bytes);

struct KeyedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return keyed_hash(s); }
};
struct KeyEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

}  // namespace wendral::masking
