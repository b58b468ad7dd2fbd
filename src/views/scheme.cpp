// The answers of the "wendral-artifact" scheme.
#include "views/scheme.hpp"

#include "views/csp.hpp"
#include "views/texts.hpp"

namespace wendral::views {

namespace {

// Answers a request for the scheme from its method and URI alone, reading the view registries but
// changing nothing. The URI is cut down to a route, which is tried against the app, e-mail and
// artifact prefixes and then the two shell routes; what is left gets a 404. Each full answer goes
// through one header check before it is built. The handler at the end converts the result to the
// platform's response type and sends it.
constexpr std::string_view kHtml = "text/html; charset=utf-8";

// With no headers there is nothing left to check, so the other builders can fall back on this.
ArtifactResponse bare(int status) {
  ArtifactResponse r;
  r.status = status;
  return r;
}

// A complete answer; any header that cannot be sent turns it into a bare 500.
ArtifactResponse answer(int status, std::vector<std::pair<std::string, std::string>> headers, Bytes body) {
  // Checks the values before anything is moved, so a refused answer carries neither headers nor
  // body. Names are not checked; the callers here pass literals.
  for (const auto& [k, v] : headers)
    if (!is_field_value(v)) return bare(500);
  ArtifactResponse r;
  r.status = status;
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// False means no registry or no such view, and callers turn both into a 404. The callback copies
// out what the answer needs, so nothing refers to the view afterwards.
template <class T, class F>
bool visit(const ViewSource& views, const std::shared_ptr<const Registry<T>>& own, std::string_view id, F&& f) {
  // This copy of the pointer keeps the registry alive during the visit.
  std::shared_ptr<const Registry<T>> r = own;
  if (!r && views.states) r = views.states->try_get<Registry<T>>();
  return r && r->visit(id, std::forward<F>(f));
}

}  // namespace

// The name is matched case-sensitively. The returned view points into this response's header
// string, so it must not outlive it.
std::optional<std::string_view> ArtifactResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return std::nullopt;
}

bool is_field_value(std::string_view v) {
  for (char ch : v) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the test below, refusing
    // UTF-8 text.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::string_view route_of(std::string_view uri) {
  std::string_view rest = uri;
  if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    rest.remove_prefix(scheme_end + 3);
    const auto slash = rest.find_first_of("/?#");
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string_view("/") : rest;
}

ArtifactResponse plain_error_response(int status, const std::string& policy) {
  // Checked here first because answer would replace the caller's status with 500.
  if (!is_field_value(policy)) return bare(status);
  return answer(status,
                {{"Content-Type", "text/plain; charset=utf-8"},
                 {"Content-Security-Policy", policy},
                 {"X-Content-Type-Options", "nosniff"}},
                {});
}

std::string shell_index_html(std::string_view version) {
  std::string page(shell_page_template());
  constexpr std::string_view ref = "src=\"./shell.js\"";
  // Version 0.0.1 yields src="./shell.js?v=0.0.1". A template without the reference is returned
  // unchanged.
  if (auto at = page.find(ref); at != std::string::npos)
    page.replace(at, ref.size(), "src=\"./shell.js?v=" + std::string(version) + "\"");
  return page;
}

ArtifactResponse handle_artifact_request(const ViewSource& views, std::string_view method, std::string_view uri) {
  const std::string_view path = route_of(uri);
  const auto artifact_id = parse_view_id(path, kArtifactPrefix);
  std::vector<std::string> renditions;
  if (artifact_id && views.app_policy) renditions = rendition_sources(*views.app_policy);
  const auto& origins = views.app_origins;
  const std::string shell_policy = shell_csp(origins);

  const bool head = method == "HEAD";
  // Comes before the routing, so another method gets 405 even on an unknown path.
  if (method != "GET" && !head) return plain_error_response(405, shell_policy);
  auto body = [&](Bytes b) { return head ? Bytes{} : std::move(b); };

  if (auto id = parse_view_id(path, kAppPrefix)) {
    std::string csp;
    Bytes html;
    // The lookup runs for HEAD too, so status and headers match those of GET; only the copy of the
    // page is skipped.
    if (!visit(views, views.apps, *id, [&](const McpAppView& v) {
          csp = v.csp;
          if (!head) html = bytes_of(v.html);
        }))
      return plain_error_response(404, shell_policy);
    return answer(200,
                  {{"Content-Type", std::string(kHtml)},
                   {"Content-Security-Policy", std::move(csp)},
                   {"X-Content-Type-Options", "nosniff"},
                   {"Cache-Control", "no-store"}},
                  std::move(html));
  }
  if (auto id = parse_view_id(path, kEmailPrefix)) {
    bool remote = false;
    Bytes html;
    if (!visit(views, views.emails, *id, [&](const EmailView& v) {
          remote = v.remote_images;
          // With no view to supply the flag, the 404 uses the policy for remote images off.
          if (!head) html = bytes_of(v.html);
        }))
      return plain_error_response(404, email_view_csp(false, origins));
    return answer(200,
                  {{"Content-Type", std::string(kHtml)},
                   {"Content-Security-Policy", email_view_csp(remote, origins)},
                   {"X-Content-Type-Options", "nosniff"},
                   {"Referrer-Policy", "no-referrer"},
                   {"Cache-Control", "no-store"}},
                  std::move(html));
  }
  if (artifact_id) {
    // Built before the lookup because the 404 carries it as well.
    std::string policy = artifact_csp(renditions, origins);
    Bytes html;
    if (!visit(views, views.artifacts, *artifact_id, [&](const ArtifactView& v) {
          if (!head) html = bytes_of(v.html);
        }))
      return plain_error_response(404, policy);
    return answer(200,
                  {{"Content-Type", std::string(kHtml)},
                   {"Content-Security-Policy", std::move(policy)},
                   {"X-Content-Type-Options", "nosniff"},
                   {"Referrer-Policy", "no-referrer"},
                   {"Cache-Control", "no-store"}},
                  std::move(html));
  }
  if (path == "/index.html" || path == "/") {
    return answer(200,
                  {{"Content-Type", std::string(kHtml)},
                   {"Content-Security-Policy", shell_policy},
                   {"X-Content-Type-Options", "nosniff"},
                   {"Cache-Control", "no-store"}},
                  body(bytes_of(shell_index_html(views.version))));
  }
  // Cached for 365 days, so a new script is fetched only when the version in its URL changes.
  // route_of drops that query, so each version lands here.
  if (path == "/shell.js") {
    return answer(200,
                  {{"Content-Type", "text/javascript; charset=utf-8"},
                   {"Content-Security-Policy", shell_policy},
                   {"X-Content-Type-Options", "nosniff"},
                   {"Cache-Control", "public, max-age=31536000, immutable"}},
                  body(bytes_of(shell_script())));
  }
  return plain_error_response(404, shell_policy);
}

platform::SchemeHandler artifact_protocol(std::shared_ptr<const ViewSource> views) {
  // Capturing the pointer by value keeps the source alive as long as the handler.
  return [views](platform::SchemeRequest req, platform::SchemeResponder responder) {
    ArtifactResponse a = handle_artifact_request(*views, req.method, req.uri);
    platform::SchemeResponse r;
    r.status = a.status;
    r.content_type.clear();  // a bare answer has no Content-Type either
    // The platform response holds the content type in its own field, so it is taken out of the
    // list; the other headers keep their order.
    for (auto& [k, v] : a.headers) {
      if (k == "Content-Type")
        r.content_type = std::move(v);
      else
        r.headers.emplace_back(std::move(k), std::move(v));
    }
    r.body = std::move(a.body);
    responder.respond(std::move(r));
  };
}

}  // namespace wendral::views
