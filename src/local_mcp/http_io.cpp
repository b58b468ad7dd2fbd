// The HTTP layer's calls as the local MCP code uses them, and its client.
#include "local_mcp/http_io.hpp"

#include "gateway/state.hpp"

namespace wendral::local_mcp {

rt::awaitable<HttpResult<net::ResponseStream>> http_open(const net::Client& client, net::Request request) {
  return client.open(std::move(request));
}

rt::awaitable<HttpResult<std::optional<std::string>>> http_next_chunk(net::ResponseStream& stream) {
  return stream.next_chunk();
}

rt::awaitable<HttpResult<std::string>> http_read_all(net::ResponseStream& stream, std::size_t cap) {
  return stream.read_all(cap);
}

net::Client build_local_mcp_client(const LocalHttpTuning& tuning) {
  net::ClientOptions o;
  o.user_agent = gateway::user_agent() + " local-mcp";
  o.connect_timeout = tuning.connect_timeout;
  o.read_idle_timeout = tuning.read_idle_timeout;
  o.decode = false;
  o.redirect = net::redirect_none();
  o.resolve = tuning.resolve;
  auto client = net::Client::build(std::move(o));
  if (!client) throw std::runtime_error(client.error().message);
  return std::move(*client);
}

}  // namespace wendral::local_mcp

namespace wendral::local_mcp {

std::string seconds_text(net::Millis d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

std::string status_line(int status) {
  static const std::pair<int, const char*> kReasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"}};
  for (const auto& [code, text] : kReasons)
    if (code == status) return std::to_string(status) + " " + text;
  return std::to_string(status) + " <unknown status code>";
}

}  // namespace wendral::local_mcp
