// TLS and HTTP/2 against Node's http2 server on loopback, with a certificate
// made for this run and the host mapped through the client's resolve seam.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/http.hpp"
#include "core/runtime.hpp"

// Sends TLS requests from the project's client to a Node process started anew for each test.
// Set-up order matters: the certificate and key are written first, the process is started with
// their paths, and the port it prints then goes into both the request URLs and the client's
// resolve entry. Tests wait for each result and, where a reply came, read from its JSON body what
// the peer saw. The peer is stopped before its files are deleted.
extern char** environ;

using namespace wendral::net;
namespace fs = std::filesystem;

namespace {

// Blocks until the coroutine has finished on the runtime's executor; get() rethrows an exception
// that escapes it. Another thread must be driving that executor, or the wait never ends.
template <class T>
T run(boost::asio::awaitable<T> a) {
  return boost::asio::co_spawn(wendral::rt::executor(), std::move(a), boost::asio::use_future)
      .get();
}

// A self-signed P-256 certificate for `host`, usable as its own CA file.
void make_cert(const std::string& host, const fs::path& cert, const fs::path& key) {
  EVP_PKEY* pkey = EVP_EC_gen("P-256");
  X509* x = X509_new();
  // The field stores the version minus one: 2 means X.509 v3, which the extensions below need.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, pkey);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  // Clients match the host against the subject alternative name, here "DNS:api.test", and CA:TRUE
  // lets the same certificate act as the trust anchor in ca_file.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:" + host},
                            std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // The signature covers the fields set above, so signing has to come last.
  X509_sign(x, pkey, EVP_sha256());
  FILE* f = std::fopen(cert.c_str(), "w");
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen(key.c_str(), "w");
  PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(pkey);
}

// The Node peer; stopped by closing its standard input, then reaped.
class NodePeer {
 public:
  NodePeer(const fs::path& cert, const fs::path& key) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // If the child kept this write end of its own standard input, it would never see end of file
    // when the destructor closes the parent's end.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string script = WENDRAL_NET_TESTS "/h2_server.mjs";
    std::string c = cert.string(), k = key.string();
    char* argv[] = {const_cast<char*>("node"), script.data(), c.data(), k.data(), nullptr};
    EXPECT_EQ(posix_spawnp(&pid_, "node", &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    FILE* r = ::fdopen(out[0], "r");
    char line[64] = {0};
    // Blocks until the peer prints its port. If it exits without a line, the read ends with EOF
    // and port_ stays 0, which SetUp rejects.
    if (std::fgets(line, sizeof line, r)) port_ = std::atoi(line);
    std::fclose(r);
  }
  ~NodePeer() {
    ::close(stdin_);
    // Reaping comes after the close above, because the child runs until its input ends. The guard
    // matters since waitpid(-1) would wait for any child.
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

class Tls : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("wendral-tls-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    make_cert("api.test", dir_ / "cert.pem", dir_ / "key.pem");
    peer_ = std::make_unique<NodePeer>(dir_ / "cert.pem", dir_ / "key.pem");
    ASSERT_GT(peer_->port(), 0) << "node peer did not start";
  }
  void TearDown() override {
    peer_.reset();
    fs::remove_all(dir_);
  }
  ClientOptions options(bool http2) {
    ClientOptions o;
    o.http2 = http2;
    o.ca_file = (dir_ / "cert.pem").string();
    o.resolve.push_back("api.test:" + std::to_string(peer_->port()) + ":127.0.0.1");
    return o;
  }
  Request get(const std::string& path) {
    Request r;
    auto url = parse_url("https://api.test:" + std::to_string(peer_->port()) + path);
    EXPECT_TRUE(url) << url.error();
    if (url) r.url = *url;
    r.headers.add("Authorization", "Bearer t0k");
    return r;
  }

  fs::path dir_;
  std::unique_ptr<NodePeer> peer_;
};

}  // namespace

TEST_F(Tls, Http2WhenAllowedOverOneSessionAndHttp11Otherwise) {
  auto h2 = Client::build(options(true));
  ASSERT_TRUE(h2);
  nlohmann::json last;
  // run() waits for each reply, so the requests are strictly sequential and the last body reports
  // the session count after all ten.
  for (int i = 0; i < 10; ++i) {
    auto r = run(h2->send(get("/v2/x?i=" + std::to_string(i))));
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->status, 200);
    last = nlohmann::json::parse(r->body);
  }
  EXPECT_EQ(last["httpVersion"], "2.0");
  EXPECT_EQ(last["path"], "/v2/x?i=9");
  EXPECT_EQ(last["authorization"], "Bearer t0k");
  EXPECT_EQ(last["sessions"], 1) << "one pooled connection";

  auto h1 = Client::build(options(false));
  ASSERT_TRUE(h1);
  auto r = run(h1->send(get("/")));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(nlohmann::json::parse(r->body)["httpVersion"], "1.1");
}

TEST_F(Tls, AnUntrustedCertificateIsATlsError) {
  auto o = options(true);
  o.ca_file.clear();  // the system store does not know our certificate
  // Building still succeeds; the missing trust shows only when the request makes the handshake.
  auto client = Client::build(o);
  ASSERT_TRUE(client);
  auto r = run(client->send(get("/")));
  ASSERT_FALSE(r) << "request succeeded";
  EXPECT_EQ(r.error().kind, ErrorKind::tls) << r.error().message;
}
