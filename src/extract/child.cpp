// The extraction child's entry: hardening, reading standard input, choosing
// the reader and writing the text or one error line.
#include "extract/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "extract/office.hpp"
#include "extract/pdf.hpp"
#include "extract/rtf.hpp"
#include "extract/text_decode.hpp"

namespace wendral::extract {

DocumentFormat sniff_format(std::string_view b) {
  if (b.empty()) return DocumentFormat::unrecognised;
  if (b.substr(0, 4) == "%PDF") return DocumentFormat::pdf;
  if (b.substr(0, 4) == std::string_view("PK\x03\x04", 4)) return DocumentFormat::zip;
  if (b.substr(0, 5) == "{\\rtf") return DocumentFormat::rtf;
  if (b.substr(0, 8192).find('\0') != std::string_view::npos) return DocumentFormat::unrecognised;
  return DocumentFormat::text;
}

Result<std::string, std::string> document_to_text(std::string_view bytes) {
  switch (sniff_format(bytes)) {
    case DocumentFormat::pdf: return pdf_to_text(bytes);
    case DocumentFormat::zip: return zip_document_to_text(bytes);
    case DocumentFormat::rtf: return rtf_to_text(bytes);
    case DocumentFormat::text: return decode_text_bytes(bytes);
    case DocumentFormat::unrecognised: break;
  }
  return err(std::string("unrecognised document format"));
}

namespace {

// CPU seconds: a little over the runner's 30-second limit, so a child the
// runner has lost track of still ends.
constexpr rlim_t kCpuSeconds = 35;
// Address space beyond what the process already maps at start: the input,
// a copy of it, the libraries' work and the text.
constexpr rlim_t kAddressHeadroom = rlim_t{1536} << 20;

rlim_t mapped_bytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long pages = 0;
  if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
  std::fclose(f);
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

void set_limit(int resource, rlim_t soft, rlim_t hard) {
  struct rlimit cur;
  if (getrlimit(resource, &cur) == 0) {
    // Never raise what the parent already lowered.
    if (cur.rlim_max != RLIM_INFINITY) hard = std::min(hard, cur.rlim_max);
    soft = std::min(soft, hard);
  }
  struct rlimit r{soft, hard};
  setrlimit(resource, &r);
}

bool is_regular_file(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The one error line; a standard error that cannot take it changes nothing.
void error_line(const std::string& line) { (void)write_all(STDERR_FILENO, line + "\n"); }

void harden() {
  // Die with the parent; one that is already gone leaves nobody to answer.
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(kExitReadFailed);
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  // The first process the kernel ends when memory runs out.
  if (int fd = open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC); fd >= 0) {
    (void)!write(fd, "1000", 4);
    close(fd);
  }
  // Nothing but the three standard streams.
  close_range(3, ~0u, 0);
  set_limit(RLIMIT_CORE, 0, 0);
  // No file is written, unless whoever started the child pointed its output
  // or its error line at one (the runner gives pipes).
  if (!is_regular_file(STDOUT_FILENO) && !is_regular_file(STDERR_FILENO)) set_limit(RLIMIT_FSIZE, 0, 0);
  signal(SIGXFSZ, SIG_IGN);  // a refused write fails instead of killing
  set_limit(RLIMIT_CPU, kCpuSeconds, kCpuSeconds + 1);
  const rlim_t as = mapped_bytes() + kAddressHeadroom;
  set_limit(RLIMIT_AS, as, as);
  signal(SIGPIPE, SIG_IGN);  // a closed standard output is status 4
}

// Reads standard input up to one byte past the limit.
int read_input(std::string& data) {
  constexpr std::size_t kLimit = kMaxExtractBytes + 1;
  char buf[64 * 1024];
  while (data.size() < kLimit) {
    const ssize_t n = read(STDIN_FILENO, buf, std::min(sizeof buf, kLimit - data.size()));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      error_line(fmt::format("read failed: {}", std::strerror(e)));
      return kExitReadFailed;
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  if (data.size() > kMaxExtractBytes) {
    error_line(fmt::format("too large: {} bytes", data.size()));
    return kExitTooLarge;
  }
  return kExitText;
}

}  // namespace

int extract_child_main() {
  harden();
  std::string data;
  if (int status = read_input(data); status != kExitText) return status;
  auto text = document_to_text(data);
  std::string().swap(data);
  if (!text) {
    error_line(fmt::format("extract failed: {}", text.error()));
    return kExitNoText;
  }
  if (!write_all(STDOUT_FILENO, text.value())) return kExitWriteFailed;
  return kExitText;
}

}  // namespace wendral::extract
