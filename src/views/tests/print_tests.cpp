// The print sequence over a scripted print host: page sizes, file names,
// waits with injected limits, every failure and the clean-up after each.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cmath>
#include <limits>
#include <mutex>

#include "views/print.hpp"
#include "views/scheme.hpp"

using namespace wendral;
using namespace wendral::views;
using namespace std::chrono_literals;

namespace {

// A print host whose windows do what the test says.
struct FakeHost : PrintHost, std::enable_shared_from_this<FakeHost> {
  // finishes answers done(true) and window_goes answers done(false). With never the callback is
  // dropped unanswered, so the service's own limit has to end the wait.
  enum class Load { finishes, never, window_goes };
  std::string open_error;  // non-empty: opening fails
  Load load = Load::finishes;
  // Takes effect only after on_loaded has given its answer: the load is reported as finished, and
  // exists() turns false after that.
  bool gone_before_print = false;
  std::optional<std::string> print_error;
  std::optional<std::string> dialog_answer;

  // Held around each change of the lists and the counter below, and released before a callback
  // runs. It is not recursive, so a callback that led back into the host on the same thread would
  // block on it.
  std::mutex mu;
  std::vector<PrintWindowSpec> opened;
  std::vector<PrintJob> printed;
  std::vector<std::string> dialogs;
  // A count and not a flag, so that closing the same window twice shows up as 2.
  int closed = 0;
  // What the view registry held while the window was open.
  std::function<void(const PrintWindowSpec&)> on_open;

  struct Window : PrintWindow {
    // A plain pointer that does not keep the host alive. The Rig's shared_ptr must outlast each
    // window.
    FakeHost* host;
    bool gone = false;
    explicit Window(FakeHost* h) : host(h) {}
    void on_loaded(std::function<void(bool)> done) override {
      if (host->load == Load::finishes) done(true);
      if (host->load == Load::window_goes) done(false);
      if (host->gone_before_print) gone = true;
    }
    bool exists() const override { return !gone; }
    void print(const PrintJob& job, std::function<void(std::optional<std::string>)> done) override {
      {
        // The job is recorded before the answer, so a print that fails still counts in printed.
        // The inner block ends the lock before done runs, because done may lead to close(), which
        // takes the same mutex.
        std::lock_guard lock(host->mu);
        host->printed.push_back(job);
      }
      done(host->print_error);
    }
    void close() override {
      std::lock_guard lock(host->mu);
      host->closed++;
    }
  };

  void open(const PrintWindowSpec& spec,
            std::function<void(std::shared_ptr<PrintWindow>, std::string)> done) override {
    {
      std::lock_guard lock(mu);
      // Recorded before open_error is looked at, so a test can read the label and url of a window
      // that failed to open.
      opened.push_back(spec);
    }
    if (on_open) on_open(spec);
    if (!open_error.empty()) {
      done(nullptr, open_error);
      return;
    }
    done(std::make_shared<Window>(this), {});
  }
  void save_pdf_dialog(const std::string& name, std::function<void(std::optional<std::string>)> done) override {
    {
      std::lock_guard lock(mu);
      dialogs.push_back(name);
    }
    // An unset dialog_answer stands for a cancelled dialog.
    done(dialog_answer);
  }
};

// One service with its own registry and host, so counts start at zero in each test. Members are
// initialised in the order they are declared, so artifacts must stay above service, which is built
// from it.
struct Rig {
  std::shared_ptr<ArtifactRegistry> artifacts = std::make_shared<ArtifactRegistry>();
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  // The first value limits the wait for the load. It is short so that the cases that never finish
  // loading end quickly.
  PrintService service{artifacts, PrintTuning{50ms, 5ms}};
  Rig() { service.set_host(host); }

  // Runs the coroutine on the shared executor and blocks the test thread until it ends. An empty
  // optional means success, otherwise it holds the error text. get() rethrows an exception that
  // leaves the coroutine.
  std::optional<std::string> print(std::string html, PrintPage page = {}) {
    return boost::asio::co_spawn(rt::executor(), artifact_print(service, std::move(html), page),
                                 boost::asio::use_future)
        .get();
  }
  // Three outcomes: true when the file was printed, false when the dialog was cancelled, and an
  // error text when the print failed.
  Result<bool, std::string> save(std::string html, std::string name) {
    return boost::asio::co_spawn(rt::executor(), artifact_save_pdf(service, std::move(html), std::move(name), {}),
                                 boost::asio::use_future)
        .get();
  }
};

}  // namespace

TEST(Print, PageSizesAndWindowSizes) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double w, h;
    double pw, ph;  // points
    double ww, wh;  // window, logical pixels
  };
  // Sides are held between 72 and 14400 points. The expected window side is points * 96 / 72 less
  // 96 pixels, and at least 96: 612 gives 816 - 96 = 720, while 100 gives about 133 - 96 = 37 and
  // is raised to 96.
  const Case cases[] = {
      {612, 792, 612, 792, 720, 960},             // US Letter
      {10, 20000, 72, 14400, 96, 19104},          // cut to the range
      {inf, 792, 612, 792, 720, 960},             // any non-finite side gives Letter
      {612, nan, 612, 792, 720, 960},
      {-inf, -inf, 612, 792, 720, 960},
      {100, 144, 100, 144, 96, 96},               // at least an inch a side
      {595.5, 842, 595.5, 842, 698, 1026.666666666666667},
  };
  for (const auto& c : cases) {
    auto p = clamp_page(c.w, c.h);
    EXPECT_DOUBLE_EQ(p.width_pt, c.pw) << c.w << "x" << c.h;
    EXPECT_DOUBLE_EQ(p.height_pt, c.ph) << c.w << "x" << c.h;
    auto s = print_window_size(p);
    EXPECT_DOUBLE_EQ(s.width, c.ww) << c.w << "x" << c.h;
    EXPECT_DOUBLE_EQ(s.height, c.wh) << c.w << "x" << c.h;
  }
  // A page may be given as an object or as a pair of numbers, and both forms go through the same
  // limits: 20000 comes back as 14400.
  EXPECT_DOUBLE_EQ(read_print_page(Json::parse(R"({"widthPt": 10, "heightPt": 20000})"))->height_pt, 14400);
  EXPECT_DOUBLE_EQ(read_print_page(Json::parse("[300, 400.5]"))->height_pt, 400.5);
  // Built in code because JSON text has no way to write infinity. One such side replaces the whole
  // page with Letter, hence a width of 612.
  EXPECT_DOUBLE_EQ(read_print_page(Json{{"widthPt", std::numeric_limits<double>::infinity()}, {"heightPt", 100}})->width_pt,
                   612);
  // A missing side, a short array or a number written as a string gives no page at all, not a
  // default one.
  EXPECT_FALSE(read_print_page(Json::parse(R"({"widthPt": 1})")));
  EXPECT_FALSE(read_print_page(Json::parse("[1]")));
  EXPECT_FALSE(read_print_page(Json::parse(R"({"widthPt": "1", "heightPt": 2})")));
}

TEST(Print, PdfFileNames) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The name is trimmed first, and a blank one becomes artifact. The ending is compared without
  // regard to case and kept as typed, so Report.PDF gains nothing, while x.pdf.txt does not end in
  // .pdf and gets it added.
  const Case cases[] = {
      {"report", "report.pdf"}, {"Report.PDF", "Report.PDF"}, {"   ", "artifact.pdf"}, {"", "artifact.pdf"},
      {"  a.pdf  ", "a.pdf"},   {"x.pdf.txt", "x.pdf.txt.pdf"}, {".pdf", ".pdf"},      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf_file_name(c.in), c.out) << c.in;
}

TEST(Print, PrintsTheRegisteredViewThenCleansUp) {
  Rig rig;
  std::optional<std::string> html_while_open;
  // Looks the view up while the window is being opened. Afterwards it is already released, so this
  // is the only moment that shows it was registered before the open.
  rig.host->on_open = [&](const PrintWindowSpec& spec) {
    auto id = spec.label.substr(std::string("artifact-print-").size());
    if (auto v = rig.artifacts->get(id)) html_while_open = v->html;
  };
  EXPECT_EQ(rig.print("<p>report</p>", clamp_page(10, 20000)), std::nullopt);
  ASSERT_EQ(rig.host->opened.size(), 1u);
  const PrintWindowSpec spec = rig.host->opened[0];  // a copy: the next print grows the list
  ASSERT_TRUE(spec.label.starts_with("artifact-print-"));
  // 15 is the length of "artifact-print-"; the rest of the label is the view id, which also ends
  // the url.
  const std::string id = spec.label.substr(15);
  EXPECT_TRUE(is_view_id(id));
  EXPECT_EQ(id[12], '4');
  EXPECT_EQ(spec.url, "wendral-artifact://localhost/artifact/" + id);
  EXPECT_DOUBLE_EQ(spec.size.width, 96);
  EXPECT_DOUBLE_EQ(spec.size.height, 19104);
  EXPECT_DOUBLE_EQ(spec.page.height_pt, 14400);
  EXPECT_EQ(html_while_open, "<p>report</p>");
  ASSERT_EQ(rig.host->printed.size(), 1u);
  EXPECT_EQ(rig.host->printed[0].target, PrintJob::Target::dialog);
  EXPECT_EQ(rig.host->closed, 1);
  EXPECT_EQ(rig.artifacts->size(), 0u);
  // Every print gets an id of its own.
  rig.print("<p>again</p>");
  EXPECT_NE(rig.host->opened[1].label, spec.label);
}

TEST(Print, FailuresAnswerTheirTextsAndLeaveNoView) {
  struct Case {
    const char* what;
    std::function<void(FakeHost&)> setup;
    std::string error;
    int closes;
    int prints;
  };
  // closes is 0 only where no window was ever made. prints is 1 only for the failing print
  // operation, since the other cases end before a job reaches the window.
  const Case cases[] = {
      {"window cannot be created", [](FakeHost& h) { h.open_error = "no display"; },
       "could not open the print window: no display", 0, 0},
      {"never finishes loading (limit injected)", [](FakeHost& h) { h.load = FakeHost::Load::never; },
       "the document did not finish loading", 1, 0},
      {"window goes away while loading", [](FakeHost& h) { h.load = FakeHost::Load::window_goes; },
       "the document did not finish loading", 1, 0},
      {"window goes away after loading", [](FakeHost& h) { h.gone_before_print = true; }, "print window is gone", 1,
       0},
      {"the print operation fails", [](FakeHost& h) { h.print_error = "printer on fire"; }, "printer on fire", 1, 1},
  };
  for (const auto& c : cases) {
    Rig rig;
    c.setup(*rig.host);
    auto err = rig.print("<p>x</p>");
    ASSERT_TRUE(err) << c.what;
    EXPECT_EQ(*err, c.error) << c.what;
    EXPECT_EQ(rig.host->closed, c.closes) << c.what;
    EXPECT_EQ(static_cast<int>(rig.host->printed.size()), c.prints) << c.what;
    EXPECT_EQ(rig.artifacts->size(), 0u) << c.what;
    // The scheme answers 404 for the id afterwards.
    ViewSource src;
    src.artifacts = rig.artifacts;
    auto r = handle_artifact_request(src, "GET", rig.host->opened[0].url);
    EXPECT_EQ(r.status, 404) << c.what;
  }
  // Without a window system nothing opens.
  PrintService none(std::make_shared<ArtifactRegistry>(), PrintTuning{50ms, 5ms});
  // No host was set on this service. The failure has the same opening words as a window that
  // cannot be created, and the view is released here too.
  auto err = boost::asio::co_spawn(rt::executor(), artifact_print(none, "x", {}), boost::asio::use_future).get();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->starts_with("could not open the print window: ")) << *err;
  EXPECT_EQ(none.artifacts().size(), 0u);
}

TEST(Print, AnAbandonedPrintStillCleansUp) {
  Rig rig;
  rig.host->load = FakeHost::Load::never;
  // Shares the rig's registry and host, so their counts show what this service does. With a limit
  // of an hour, the clean-up seen below cannot come from the limit running out.
  PrintService slow(rig.artifacts, PrintTuning{std::chrono::hours(1), 5ms});
  slow.set_host(rig.host);
  {
    // A context of its own instead of the shared executor: destroying it destroys the suspended
    // coroutine. The service is declared outside the block so that it outlives the task.
    boost::asio::io_context ctx;
    boost::asio::co_spawn(ctx, artifact_print(slow, "<p>x</p>", {}), boost::asio::detached);
    ctx.run_for(50ms);
    ASSERT_EQ(rig.host->opened.size(), 1u);
    EXPECT_EQ(rig.artifacts->size(), 1u);
    EXPECT_EQ(rig.host->closed, 0);
  }  // the task is destroyed while it waits for the load
  // Checked straight after the block, so the clean-up must happen while the coroutine is being
  // destroyed and cannot rely on it being resumed.
  EXPECT_EQ(rig.host->closed, 1);
  EXPECT_EQ(rig.artifacts->size(), 0u);
}

TEST(Print, SaveAsPdfPrintsStraightToTheChosenFile) {
  Rig rig;
  rig.host->dialog_answer = "/tmp/out/Report.pdf";
  auto r = rig.save("<p>r</p>", "  Report ");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.value());
  // The dialog is offered the cleaned name, "  Report " as Report.pdf. The path it answers with
  // goes into the job unchanged.
  EXPECT_EQ(rig.host->dialogs, std::vector<std::string>{"Report.pdf"});
  ASSERT_EQ(rig.host->printed.size(), 1u);
  EXPECT_EQ(rig.host->printed[0].target, PrintJob::Target::pdf_file);
  EXPECT_EQ(rig.host->printed[0].pdf_path, "/tmp/out/Report.pdf");

  // Cancelled: false, and no print window.
  Rig cancel;
  // The rig has no dialog answer, which counts as a cancel. The dialog comes before the window, so
  // nothing was opened.
  auto c = cancel.save("<p>r</p>", "x");
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(c.value());
  EXPECT_TRUE(cancel.host->opened.empty());

  // A failed print is the command's error.
  Rig failing;
  failing.host->dialog_answer = "/tmp/x.pdf";
  failing.host->load = FakeHost::Load::never;
  auto f = failing.save("<p>r</p>", "x");
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error(), "the document did not finish loading");
}

TEST(Print, SavingToMyFilesIsRefused) {
  // A blank id is reported before the platform refusal, which any other id gets.
  EXPECT_EQ(artifact_save_to_files_refusal("  "), "file id is required");
  EXPECT_EQ(artifact_save_to_files_refusal(""), "file id is required");
  EXPECT_EQ(artifact_save_to_files_refusal("f_1"), "saving to My Files is not available on this platform");
}
