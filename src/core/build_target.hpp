// The operating system and CPU architecture this program is built for, by
// the names the user agent and the update manifest use.
#pragma once
#include <string_view>

namespace wendral {

// Fixes the operating system and architecture names at compile time, as constants a header can
// share. The architecture comes from the compiler's predefined macros: the first matching branch
// defines kTargetArch, and a target that matches none stops the build.
inline constexpr std::string_view kTargetOs = "linux";

#if defined(__x86_64__)
inline constexpr std::string_view kTargetArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kTargetArch = "aarch64";
#elif defined(__i386__)
inline constexpr std::string_view kTargetArch = "x86";
#elif defined(__arm__)
inline constexpr std::string_view kTargetArch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::string_view kTargetArch = "riscv64";
#elif defined(__powerpc64__)
// Tested before __powerpc__, which 64-bit compilers define as well; __mips64 comes before __mips__
// for the same reason.
inline constexpr std::string_view kTargetArch = "powerpc64";
#elif defined(__powerpc__)
inline constexpr std::string_view kTargetArch = "powerpc";
#elif defined(__s390x__)
inline constexpr std::string_view kTargetArch = "s390x";
#elif defined(__loongarch64)
inline constexpr std::string_view kTargetArch = "loongarch64";
#elif defined(__mips64)
inline constexpr std::string_view kTargetArch = "mips64";
#elif defined(__mips__)
inline constexpr std::string_view kTargetArch = "mips";
#elif defined(__sparc__) && defined(__arch64__)
inline constexpr std::string_view kTargetArch = "sparc64";
#else
#error "no architecture name for this target"
#endif

}  // namespace wendral
