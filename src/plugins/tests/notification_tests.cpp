// Tests of the notification plugin against a notification server on a private bus.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plugins/notification.hpp"
#include "plugins/tests/fake_bus.hpp"
#include "plugins/tests/test_util.hpp"

using namespace wendral;
using namespace wendral::plugins;
using namespace wendral::plugins::testing;

namespace {
// Drives NotificationPlugin against a fake desktop notification service on a private message bus,
// so the real desktop is not involved. This description gives the fake its method signatures, a
// handler supplies the replies, and the recorded calls are compared as GVariant text. Commands
// pass through call(), which waits for the answer and wraps a failure as an object with an `error`
// key. One test leaves the service out to show what the plugin answers without it.
const char* kXml = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>)";

// markup decides whether the fake claims `body-markup`, the capability that makes the plugin
// escape the body. Notify gets the fixed id 42, since these tests do not depend on the id.
std::unique_ptr<FakeService> fake_server(const PrivateBus& bus, bool markup) {
  return std::make_unique<FakeService>(
      bus.address(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", kXml,
      [markup](const std::string& method, GVariant*) -> GVariant* {
        if (method == "GetCapabilities") {
          const gchar* with[] = {"body", "body-markup", nullptr};
          const gchar* without[] = {"body", nullptr};
          // `^as` copies a null-ended array of C strings into the variant, so the local arrays may
          // go out of scope.
          return g_variant_new("(^as)", markup ? with : without);
        }
        if (method == "CloseNotification") return g_variant_new("()");
        return g_variant_new("(u)", 42u);
      });
}

// Sends one command and waits up to five seconds (500 rounds of 10 ms), because handle() may
// return before the answer is there. A failure comes back as {"error": ...}, so an error text
// cannot be mistaken for a plain string result such as "granted".
Json call(NotificationPlugin& p, const std::string& cmd, Json args) {
  Call c("plugin:notification|" + cmd, std::move(args));
  EXPECT_TRUE(p.handle(cmd, c.inv));
  for (int i = 0; i < 500 && !c.answer->has_value(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(c.answer->has_value());
  if (!c.ok()) return Json{{"error", c.value()}};
  return c.value();
}
}  // namespace

TEST(Notification, ShowsOnTheDesktopServer) {
  PrivateBus bus;
  for (bool markup : {true, false}) {
    SCOPED_TRACE(markup);
    // Declared before the plugin and so destroyed after it: the service is there for the plugin's
    // whole life, and is gone before the next round starts its own under the same name.
    auto server = fake_server(bus, markup);
    NotificationConfig config;
    config.bus_address = bus.address();
    NotificationPlugin p(config);
    EXPECT_EQ(call(p, "is_permission_granted", Json::object()), Json(true));
    EXPECT_EQ(call(p, "request_permission", Json::object()), Json("granted"));
    EXPECT_EQ(call(p, "notify", {{"options", {{"title", "Ada replied"}, {"body", "<b>1 & 2</b>"}}}}), Json());
    auto calls = server->calls();
    ASSERT_EQ(calls.back().method, "Notify");
    // A server with markup would read `<b>` as formatting, so the text is escaped to show
    // literally. A server without it would show the escapes themselves, so the body goes out
    // unchanged.
    std::string body = markup ? "&lt;b&gt;1 &amp; 2&lt;/b&gt;" : "<b>1 & 2</b>";
    // The 0 means that no earlier notification is replaced, and -1 leaves the display time to the
    // server.
    EXPECT_EQ(calls.back().params, "('Wendral', 0, '', 'Ada replied', '" + body +
                                       "', [], {'desktop-entry': <'wendral'>}, -1)");
    // A find from the end limited to position 0 is a test for a prefix; the rest of the message is
    // left open.
    EXPECT_EQ(call(p, "notify", {{"options", {{"title", 3}}}})["error"].get<std::string>().rfind("invalid args `options`", 0), 0u);
  }
}

TEST(Notification, NoServerMeansDenied) {
  PrivateBus bus;
  NotificationConfig config;
  config.bus_address = bus.address();
  // Limits how long a command can wait when nobody owns the service name.
  config.timeout = std::chrono::milliseconds(2000);
  NotificationPlugin p(config);
  EXPECT_EQ(call(p, "is_permission_granted", Json::object()), Json(false));
  EXPECT_EQ(call(p, "request_permission", Json::object()), Json("denied"));
  auto failed = call(p, "notify", {{"options", {{"title", "x"}}}});
  ASSERT_TRUE(failed.contains("error"));
  // The error has to name the service that could not be reached, so that the cause can be seen.
  EXPECT_NE(failed["error"].get<std::string>().find("org.freedesktop.Notifications"), std::string::npos) << failed;
  Call unknown("plugin:notification|frobnicate", Json::object());
  EXPECT_FALSE(p.handle("frobnicate", unknown.inv));
}

TEST(Notification, ActiveListAndRemovalKeepToOwnNotifications) {
  PrivateBus bus;
  // Hands out 100, 101, 102 in the order of the Notify calls, so the tests below can tell the
  // notifications apart by id.
  std::atomic<std::uint32_t> next{100};
  FakeService server(bus.address(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", kXml,
                     [&next](const std::string& method, GVariant*) -> GVariant* {
                       if (method == "GetCapabilities") {
                         const gchar* caps[] = {"body", nullptr};
                         return g_variant_new("(^as)", caps);
                       }
                       if (method == "CloseNotification") return g_variant_new("()");
                       return g_variant_new("(u)", next++);
                     });
  NotificationConfig config;
  config.bus_address = bus.address();
  NotificationPlugin p(config);
  EXPECT_EQ(call(p, "show", {{"options", {{"title", "One"}}}}), Json());
  // The batch is sent in list order, so "Two" gets 101 and "Three" gets 102.
  EXPECT_EQ(call(p, "batch", {{"notifications", {{{"title", "Two"}, {"body", "b"}}, {{"title", "Three"}}}}}), Json());
  // A missing body is listed as an empty string, not left out.
  EXPECT_EQ(call(p, "get_active", Json::object()),
            Json::parse(R"([{"id":100,"title":"One","body":""},{"id":101,"title":"Two","body":"b"},)"
                        R"({"id":102,"title":"Three","body":""}])"));
  // 7 was never ours: no call reaches the server for it.
  EXPECT_EQ(call(p, "remove_active", {{"notifications", {{{"id", 101}}, {{"id", 7}}}}}), Json());
  std::vector<std::string> closes;
  for (const auto& c : server.calls())
    if (c.method == "CloseNotification") closes.push_back(c.params);
  // GVariant prints a tuple of one element with a comma after it.
  EXPECT_EQ(closes, std::vector<std::string>{"(101,)"});
  // 101 is gone from the plugin's own list; 100 and 102 remain.
  EXPECT_EQ(call(p, "get_active", Json::object()).size(), 2u);
  EXPECT_EQ(call(p, "check_permissions", Json::object()), Json::parse(R"({"display":"granted"})"));
  EXPECT_EQ(call(p, "get_pending", Json::object()), Json::array());
  // One entry with a title that is not text is enough for the batch to answer with an error.
  EXPECT_TRUE(call(p, "batch", {{"notifications", {{{"title", 1}}}}}).contains("error"));
  // These commands are known, so handle() returns true and the page gets a clear error instead of
  // an unknown command.
  for (const char* none : {"create_channel", "list_channels", "register_action_types", "register_listener"})
    EXPECT_EQ(call(p, none, Json::object()),
              (Json{{"error", std::string("plugin:notification|") + none + " is not available on Linux"}}));
}
