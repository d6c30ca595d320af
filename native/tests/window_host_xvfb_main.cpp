// The window host under a real (virtual) display: the window, the command
// bridge, events, the close hook during a sync, navigation and the asset
// scheme, ending with a screenshot. Run under `xvfb-run -a dbus-run-session --`;
// the first argument is the directory that receives window.png.
#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "commands/system_commands.hpp"
#include "app/lifecycle.hpp"
#include "app/instance_lock.hpp"
#include "shell/window/file_drag.hpp"
#include "shell/window/native_dialogs.hpp"
#include "shell/window/window_host.hpp"
#include "state/flags.hpp"

namespace fs = std::filesystem;
using corvana::shell::WindowHost;
using nlohmann::json;

namespace {

// These totals decide the exit status of the program: main returns 1 as soon as one check has
// failed, whatever the passed count is.
int passed = 0, failed = 0;

// A failed check is counted and printed, and the run goes on, so one run reports as many problems
// as it can reach. The detail text is printed for failures alone. The flush keeps the lines
// already written visible even when the process is killed or crashes in a later step.
void check(bool ok, const std::string& what, const std::string& detail = "") {
  if (ok) {
    ++passed;
    std::printf("[ OK ] %s\n", what.c_str());
  } else {
    ++failed;
    std::printf("[FAIL] %s %s\n", what.c_str(), detail.c_str());
  }
  std::fflush(stdout);
}

// Drives the steps as a chain on the host's main loop. A step starts some work and, once its
// result has been checked, calls next() to hand over to the following one. A step that does not
// call next() stops the chain, so its callbacks must reach that call on failure paths too. The
// host pointer has to be set before the loop runs, because view() and next() go through it.
struct Runner {
  WindowHost* host = nullptr;
  std::vector<std::function<void()>> steps;
  size_t next_step = 0;

  // Asks the host for its web view on each call instead of keeping the pointer, so the runner owns
  // nothing here.
  WebKitWebView* view() const { return WEBKIT_WEB_VIEW(host->native_web_view()); }

  // The index moves forward before the step is posted, and the step is copied, so a step that
  // calls next() again gets its successor. Posting instead of calling directly lets the current
  // callback return first and keeps the stack flat. Past the last step this does nothing.
  void next() {
    if (next_step >= steps.size()) return;
    auto step = steps[next_step++];
    host->post_main(step);
  }

  // Runs fn once on the main loop after about ms milliseconds. GLib takes a plain function pointer
  // and an untyped argument, so the closure is moved to the heap.
  void after(unsigned ms, std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    // The full variant is used for its destroy callback: GLib calls it when the source goes away,
    // which is after the callback has returned G_SOURCE_REMOVE, so the closure is not deleted
    // while it is still running.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  // Runs an async function body in the page; `done` gets its JSON result or
  // the text of its exception prefixed "exception: ".
  void js(const std::string& body, std::function<void(std::string)> done) {
    // The closure has to outlive this call because the page answers later. Ownership passes to the
    // completion callback, whose unique_ptr frees it on the error return as well as on the normal
    // one.
    auto* heap = new std::function<void(std::string)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
          std::unique_ptr<std::function<void(std::string)>> cb(
              static_cast<std::function<void(std::string)>*>(p));
          GError* err = nullptr;
          // A null value means the script threw or could not run. The text then goes to the same
          // callback with the "exception: " prefix, so a step compares one string in either case
          // and still reaches its next().
          JSCValue* v =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
          if (!v) {
            std::string msg = std::string("exception: ") + (err ? err->message : "?");
            g_clear_error(&err);
            (*cb)(msg);
            return;
          }
          // The result is JSON text, so a string arrives with its quotes: a page that returns
          // 'loaded 1' gives "loaded 1" including the quotation marks, while true arrives as the
          // bare word. Undefined has no JSON form and is reported as the word undefined.
          char* text = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
          std::string out = text ? text : "undefined";
          g_free(text);
          g_object_unref(v);
          (*cb)(out);
        },
        heap);
  }
};

// main writes these bytes to images/dot.png in the data directory. The asset scheme step loads
// that file and expects a natural width of 1, so replacement bytes must still be an image one
// pixel wide.
const unsigned char kPng1x1[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                                 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                                 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
                                 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
                                 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00,
                                 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

}  // namespace

// What a drop's address list names, read as careless senders write it.
void check_dropped_addresses() {
  using corvana::shell::dropped_items;
  // Each address goes through dropped_items alone. With a path, that path must be the sole result;
  // with nullptr, the address must come back unchanged in the unreadable list. For example %20
  // becomes a space, a raw space is kept, and the stray percent sign in 100%.png stays as it is,
  // while another host or an encoded NUL makes the address unreadable.
  const struct {
    const char* uri;
    const char* path;  // nullptr: no local file
  } cases[] = {
      {"file:///home/u/a%20b.png", "/home/u/a b.png"},
      {"file:///home/u/raw space.png", "/home/u/raw space.png"},
      {"file:///home/u/%E5%B7%BB.png", "/home/u/\xe5\xb7\xbb.png"},
      {"file:///home/u/\xe5\xb7\xbb raw.png", "/home/u/\xe5\xb7\xbb raw.png"},
      {"file:///home/u/100%.png", "/home/u/100%.png"},
      {"FILE://localhost/tmp/x.jpg", "/tmp/x.jpg"},
      {"file:/tmp/one-slash.webp", "/tmp/one-slash.webp"},
      {"file://otherhost/share/x.png", nullptr},
      {"https://example.test/cat.png", nullptr},
      {"file:///tmp/a%00b.png", nullptr},
      {"relative/x.png", nullptr},
  };
  for (const auto& c : cases) {
    auto items = dropped_items({c.uri});
    if (c.path)
      check(items.paths == std::vector<std::string>{c.path} && items.unreadable.empty(),
            std::string("drop address read leniently: ") + c.uri, items.paths.empty() ? "" : items.paths[0]);
    else
      check(items.paths.empty() && items.unreadable == std::vector<std::string>{c.uri},
            std::string("drop address that names no local file kept apart: ") + c.uri);
  }
  // Five entries give two paths and one unreadable address. The comment line and the empty entry
  // must show up in neither list, and the trailing carriage return must be gone from the second
  // path.
  auto mixed = dropped_items({"file:///a/ok.png", "# a comment", "", "file:///a/raw name.png\r", "http://x/y.png"});
  check(mixed.paths == std::vector<std::string>{"/a/ok.png", "/a/raw name.png"} &&
            mixed.unreadable == std::vector<std::string>{"http://x/y.png"},
        "one bad address leaves the others of the drop");
  // The payload is parsed before the comparison, so key order and spacing in the text do not
  // matter; the two numbers passed in must come back as x 3 and y 4.
  check(json::parse(corvana::shell::drag_payload(&mixed, 3, 4)) ==
            json{{"paths", {"/a/ok.png", "/a/raw name.png"}}, {"unreadable", {"http://x/y.png"}},
                 {"position", {{"x", 3}, {"y", 4}}}},
        "the drop's payload names the paths and the addresses that name no file");
  check(std::string(corvana::shell::file_dialog_default_title(GTK_FILE_CHOOSER_ACTION_OPEN)) == "Open File" &&
            std::string(corvana::shell::file_dialog_default_title(GTK_FILE_CHOOSER_ACTION_SAVE)) == "Save File",
        "a file dialog without a title says what it does");
}

int main(int argc, char** argv) {
  // These checks need no window, so they run before a host exists and their results are printed
  // even if the display part fails to start.
  check_dropped_addresses();
  fs::path artifacts = argc > 1 ? fs::path(argv[1]) : fs::current_path() / "test-artifacts";
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal. The status 2 on failure keeps a missing work directory apart from failed checks,
  // which give 1.
  char tmpl[] = "/tmp/corvana-window-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const fs::path root = tmpl;
  const fs::path data = root / "data";
  fs::create_directories(data / "images");
  fs::create_directories(root / "cache");
  {
    // The stream lives in its own block so that the file is flushed and closed before the page
    // asks for it.
    std::ofstream png(data / "images" / "dot.png", std::ios::binary);
    png.write(reinterpret_cast<const char*>(kPng1x1), sizeof kPng1x1);
    std::ofstream(data / "corvana.db") << "not served";
  }

  // Collects the addresses the host hands to the system handler. The two navigation steps share
  // it: the remote page adds one entry, and the file URL after it must leave the count at one.
  std::vector<std::string> opened;
  Runner r;
  // The hosts created further down start from copies of these options and change what they need,
  // so a value set here applies to them as well unless it is overridden there.
  corvana::shell::WindowHostOptions opts;
  opts.data_dir = data;
  opts.cache_dir = root / "cache";
  opts.webview_dir = root / "webview";
  // Long enough for the steps after the SIGTERM below: the sync's end closes the window.
  opts.signal_wait_ms = 120'000;
  // Records the address instead of starting a real browser, which keeps the test free of outside
  // programs and lets the steps see what was passed on.
  opts.open_external = [&](const std::string& url) -> std::optional<std::string> {
    opened.push_back(url);
    return std::nullopt;
  };
  // Atomic because setup polls it from its own thread while the page load callback sets it.
  std::atomic<bool> page_loaded{false};
  opts.on_page_loaded = [&] {
    page_loaded = true;
    r.next();
  };
  WindowHost host(opts);
  // Set before run(), since the page load callback calls r.next(), which posts through this
  // pointer. That callback is what starts the chain of steps.
  r.host = &host;

  corvana::shell::HostHooks hooks;
  std::atomic<bool> setup_ran{false};
  const auto main_thread = std::this_thread::get_id();
  hooks.setup = [&](corvana::AppHandle&) -> corvana::Result<corvana::shell::InvokeHandler> {
    setup_ran = true;
    // The window paints while the state is built: setup runs beside the main
    // loop, and the page loads meanwhile (this setup holds on until it has).
    check(std::this_thread::get_id() != main_thread, "setup runs beside the main loop");
    // Waits at most 600 times 50 ms, about 30 seconds. If the page has not loaded by then, the
    // next check fails and setup returns, well before the 90 second limit set below.
    for (int i = 0; i < 600 && !page_loaded; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    check(page_loaded, "the page loads while setup still runs");
    // The return value tells the host whether the command was taken. For a name it does not know
    // the handler returns false without replying, and the step for no_such_command checks that the
    // page is then told the command was not found.
    return corvana::shell::InvokeHandler([](corvana::catalogue::CommandRequest req,
                                            std::function<void(corvana::catalogue::Answer)> reply) {
      if (req.name == "echo") {
        reply(corvana::catalogue::Answer::resolved(req.args.dump()));
        return true;
      }
      if (req.name == "echo_from_worker") {
        // The thread holds its own copies of the request and the reply function, because both
        // parameters are gone once the handler returns. The reply therefore comes from a thread
        // other than the handler's, which is the case this command exists to cover.
        std::thread([req, reply] { reply(corvana::catalogue::Answer::resolved(req.args.dump())); }).detach();
        return true;
      }
      if (req.name == "fail") {
        reply(corvana::catalogue::Answer::rejected("database error: boom"));
        return true;
      }
      return false;
    });
  };
  // The application's own close and exit rules.
  hooks.close_requested = [](corvana::AppHandle& app) { return corvana::handle_close_request(app); };
  hooks.exit_requested = [](corvana::AppHandle& app, std::optional<int> code) {
    return corvana::handle_exit_request(app, code);
  };

  // Builds the script body for one call of the bridge. Dumping the strings as JSON gives properly
  // quoted script literals, so {"n":2} is passed as text and not as an object. The catch turns a
  // rejection into an ordinary result, with the type of the thrown value beside its text, so that
  // a step can tell a plain string from an Error object.
  auto invoke_js = [](const std::string& cmd, const std::string& args_json) {
    return "try { return {ok: true, value: await window.__CORVANA_IPC__.invoke(" + json(cmd).dump() + ", " +
           json(args_json).dump() +
           ")}; } catch (e) { return {ok: false, type: typeof e, value: String(e)}; }";
  };

  // The order matters. The crash step reloads the page, so it comes before the steps that keep
  // state in it. The close step sets the sync flag and leaves it set until the last step, and the
  // event count grows across steps: 2, then 3, then 4. The snapshot must stay second to last,
  // because it is found by that position below. The closures refer to locals of main, which
  // outlive run().
  r.steps = {
      [&] {
        GtkWindow* w = GTK_WINDOW(host.native_window());
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        // 1280x800 where the screen's work area holds it, never larger than that area.
        GdkRectangle area{};
        // The expected size follows the screen, so the check holds on small displays: a work area
        // of 1024x768 gives min(1280, 1024) by min(800, 768), that is 1024x768.
        gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
        const int want_w = std::min(1280, area.width), want_h = std::min(800, area.height);
        check(width == want_w && height == want_h,
              "window opens at " + std::to_string(want_w) + "x" + std::to_string(want_h),
              std::to_string(width) + "x" + std::to_string(height));
        check(std::string(gtk_window_get_title(w)) == "corvana", "title is corvana");
        check(!gtk_window_get_decorated(w) && gtk_window_get_resizable(w), "frameless and resizable");
        // Only a window started for end-to-end tests may be driven by WebDriver.
        check(!webkit_web_view_is_controlled_by_automation(r.view()) &&
                  !webkit_web_context_is_automation_allowed(webkit_web_view_get_context(r.view())),
              "the window refuses automation unless asked for it");
        const char* uri = webkit_web_view_get_uri(r.view());
        check(uri && std::string(uri).starts_with("corvana://"), "page loaded from the app scheme",
              uri ? uri : "");
        r.next();
      },
      [&] {
        // The page's process crashes: the view comes back with the flag the
        // page reads to tell the user, and a sync it had declared is over.
        // The page drops the flag from its address once it has read it, so
        // the address is taken as each load commits.
        static std::vector<std::string> committed;
        // A signal handler has to be a plain function, so the lambda captures nothing and the list
        // it fills is static. Looking at the address later instead of at commit time could miss
        // the flag.
        g_signal_connect(r.view(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                           if (event != WEBKIT_LOAD_COMMITTED) return;
                           const char* uri = webkit_web_view_get_uri(view);
                           committed.emplace_back(uri ? uri : "");
                         }),
                         nullptr);
        // Declares a sync before the crash, so that the check below proves the crash cleared the
        // flag and not that it was unset all along.
        corvana::SYNC_IN_PROGRESS.store(true);
        webkit_web_view_terminate_web_process(r.view());
        r.after(3000, [&] {
          // The flag may stand in one of several recorded addresses, so the whole list is searched
          // instead of its last entry.
          const std::string flag = std::string("?") + corvana::shell::kReloadedAfterCrashFlag + "=1";
          const bool reloaded = std::any_of(committed.begin(), committed.end(),
                                            [&](const std::string& uri) { return uri.find(flag) != std::string::npos; });
          check(reloaded, "after a crash the page is loaded again with the crash flag",
                committed.empty() ? "" : committed.back());
          check(!corvana::SYNC_IN_PROGRESS.load(), "a crash of the page ends its declared sync");
          r.next();
        });
      },
      [&] {
        // Made smaller than the minimum, it stops at 800x600.
        gtk_window_resize(GTK_WINDOW(host.native_window()), 300, 200);
        // A resize takes effect through the main loop, so the size is read after a pause and not
        // right after the request.
        r.after(500, [&] {
          int width = 0, height = 0;
          gtk_window_get_size(GTK_WINDOW(host.native_window()), &width, &height);
          check(width == 800 && height == 600, "the window does not shrink below 800x600",
                std::to_string(width) + "x" + std::to_string(height));
          r.next();
        });
      },
      [&] {
        // The web view's caches live in the cache directory, so clearing it frees them.
        r.js("const c = await caches.open('probe');"
             " await c.put('https://cache.invalid/probe', new Response('x'.repeat(200000))); return true;",
             [&](std::string out) {
               check(out == "true", "the page stores into its cache", out);
               // Sums the regular files under the cache directory, leaving out those named salt.
               // The error code overloads end the walk instead of throwing when a directory cannot
               // be read, and the sum so far is returned; the caller simply polls again.
               auto cached_bytes = [&] {
                 uintmax_t bytes = 0;
                 std::error_code ec;
                 for (auto it = fs::recursive_directory_iterator(opts.cache_dir, ec);
                      !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                   if (it->is_regular_file(ec) && it->path().filename() != "salt") bytes += it->file_size(ec);
                 return bytes;
               };
               // Held by a shared pointer so the function can name itself in the timer it sets and
               // is still alive when that timer fires, after this callback has returned.
               auto poll = std::make_shared<std::function<void(int)>>();
               *poll = [&, cached_bytes, poll](int left) {
                 // The stored body is 200000 one-byte characters, so reaching that size shows that
                 // the body itself was written. With 100 retries 100 ms apart the wait is bounded
                 // at about 10 seconds, after which the check records the failure and the chain
                 // goes on.
                 if (cached_bytes() < 200000 && left > 0) return r.after(100, [poll, left] { (*poll)(left - 1); });
                 check(cached_bytes() >= 200000, "the web view's cache is written into the cache directory",
                       std::to_string(cached_bytes()) + " bytes");
                 check(!fs::exists(opts.webview_dir / "cache"), "nothing is cached inside the profile");
                 // Runs on the main loop and blocks it until the files are gone. The thresholds
                 // repeat the size just measured, so the cache must have been written first.
                 auto cleared = corvana::commands::clear_app_cache_blocking(opts.cache_dir);
                 check(cleared.freed_bytes >= 200000 && cleared.removed_files >= 1,
                       "clearing the cache frees the web view's cache",
                       std::to_string(cleared.freed_bytes) + " bytes in " + std::to_string(cleared.removed_files) +
                           " files");
                 r.next();
               };
               (*poll)(100);
             });
      },
      [&] {
        r.js(invoke_js("echo", R"({"x":1,"s":"é"})"), [&](std::string out) {
          // Parsing without exceptions yields a discarded value for text that is not JSON, such as
          // an "exception: " message, so the comparison fails and the text is printed as detail
          // instead of ending the program. Comparing parsed values also makes key order
          // irrelevant.
          check(json::parse(out, nullptr, false) == json::parse(R"({"ok":true,"value":{"x":1,"s":"é"}})"),
                "a command answers through the bridge", out);
          r.next();
        });
      },
      [&] {
        r.js(invoke_js("echo_from_worker", R"({"n":2})"), [&](std::string out) {
          check(json::parse(out, nullptr, false) == json::parse(R"({"ok":true,"value":{"n":2}})"),
                "an answer from a worker thread arrives", out);
          r.next();
        });
      },
      [&] {
        r.js(invoke_js("fail", "{}"), [&](std::string out) {
          check(json::parse(out, nullptr, false) ==
                    json::parse(R"({"ok":false,"type":"string","value":"database error: boom"})"),
                "a rejection reaches the page as a plain string", out);
          r.next();
        });
      },
      [&] {
        r.js(invoke_js("no_such_command", "{}"), [&](std::string out) {
          check(out.find("Command no_such_command not found") != std::string::npos &&
                    out.find("\"type\":\"string\"") != std::string::npos,
                "an unknown command is not found", out);
          r.next();
        });
      },
      [&] {
        r.js(invoke_js("plugin:window|set_title", "{}"), [&](std::string out) {
          check(out.find("Command plugin:window|set_title not allowed by ACL") != std::string::npos,
                "an ungranted plug-in command is refused", out);
          r.next();
        });
      },
      [&] {
        r.js(invoke_js("plugin:fs|read_file", R"({"path":"../outside"})"), [&](std::string out) {
          check(out.find("forbidden path: ../outside") != std::string::npos, "fs scope through the bridge",
                out);
          r.next();
        });
      },
      [&] {
        // Posts straight to the message handler, past window.__CORVANA_IPC__, using a key that was
        // made up here. The command is echo, which works through the bridge, so the refusal must
        // come from the key.
        r.js(
            "return await window.webkit.messageHandlers.corvana.postMessage({key: 'guess', cmd: 'echo', "
            "args: '{}'});",
            [&](std::string out) {
              // The reply is itself a string of JSON, and js() encodes it once more, which is why
              // the quotation marks around ok are expected with a backslash in front.
              check(out.find("refused") != std::string::npos &&
                        out.find("\\\"ok\\\":false") != std::string::npos,
                    "a call without the launch key is refused", out);
              r.next();
            });
      },
      [&] {
        // Both image events resolve the promise, so a failed load comes back as 'error' and fails
        // the check instead of leaving the step waiting.
        r.js(
            "return await new Promise((resolve) => { const img = new Image();"
            " img.onload = () => resolve('loaded ' + img.naturalWidth);"
            " img.onerror = () => resolve('error');"
            " img.src = 'asset://localhost' + " +
                json((data / "images" / "dot.png").string()).dump() + "; });",
            [&](std::string out) {
              check(out == "\"loaded 1\"", "a stored image loads through the asset scheme", out);
              r.next();
            });
      },
      [&] {
        // The counter grows only for a null payload, so the later counts check the payload as
        // well. It lives on the page's window object and would be lost if the page were loaded
        // again.
        r.js(
            "window.__closeEvents = 0; window.__CORVANA_IPC__.listen('sync-close-requested', "
            "(e) => { if (e.payload === null) window.__closeEvents++; }); return true;",
            [&](std::string) {
              // From here on the guard holds closes back. The two requests are 300 ms apart, and
              // the pause after them gives the events time to reach the page before the next step
              // reads the count.
              corvana::SYNC_IN_PROGRESS.store(true);
              host.request_close();
              r.after(300, [&] {
                host.request_close();
                r.after(500, [&] { r.next(); });
              });
            });
      },
      [&] {
        check(host.native_window() != nullptr, "a close during a sync keeps the window");
        r.js("return window.__closeEvents;", [&](std::string out) {
          check(out == "2", "each held close emits sync-close-requested", out);
          r.next();
        });
      },
      [&] {
        // The page's theme changes: the host keeps its base colour for the next start's first frame.
        r.js("document.documentElement.setAttribute('data-theme', 'light'); return true;", [&](std::string) {
          r.after(500, [&] {
            // Reads a single word, which is enough because the colour is written without spaces. A
            // missing file leaves the string empty and the check fails.
            std::ifstream in(root / "webview" / "window-background");
            std::string kept;
            in >> kept;
            check(kept == "rgb(248,249,250)", "the page's light base colour is kept for the next start", kept);
            r.js("document.documentElement.setAttribute('data-theme', 'dark'); return true;", [&](std::string) {
              r.after(300, [&] {
                std::ifstream again(root / "webview" / "window-background");
                std::string now;
                again >> now;
                check(now == "rgb(9,9,11)", "and the dark one once the page is dark again", now);
                r.js("document.documentElement.setAttribute('data-theme', 'light'); return true;",
                     [&](std::string) { r.after(300, [&] { r.next(); }); });
              });
            });
          });
        });
      },
      [&] {
        // A close asked while the window is out of sight: the window comes forward with its question.
        GtkWidget* w = GTK_WIDGET(host.native_window());
        // Hidden first, so that the visibility check below can succeed only if the host shows the
        // window again. This third held close raises the count from 2 to 3.
        gtk_widget_hide(w);
        host.request_close();
        r.after(300, [&, w] {
          check(gtk_widget_get_visible(w), "a held close shows the hidden window before its question");
          r.js("return window.__closeEvents;", [&](std::string out) {
            check(out == "3", "the shown window has the question", out);
            r.next();
          });
        });
      },
      [&] {
        // SIGTERM during a sync goes through the same guard and waits for the sync.
        std::raise(SIGTERM);
        // The signal's own wait, set to 120 seconds above, is still running when this check is
        // made and stays pending through the steps that follow.
        r.after(400, [&] {
          check(host.native_window() != nullptr, "SIGTERM during a sync keeps the window while the sync runs");
          r.js("return window.__closeEvents;", [&](std::string out) {
            check(out == "4", "SIGTERM during a sync asks through the close guard", out);
            r.next();
          });
        });
      },
      [&] {
        r.js("location.href = 'https://example.com/'; return true;", [&](std::string) {
          r.after(1000, [&] {
            const char* uri = webkit_web_view_get_uri(r.view());
            check(uri && std::string(uri).starts_with("corvana://"), "navigation to a remote page is refused",
                  uri ? uri : "");
            // Exactly one entry is expected: none would mean the address was dropped, and two
            // would mean it was handed over twice.
            check(opened.size() == 1 && opened[0] == "https://example.com/",
                  "the remote page goes to the system handler instead");
            r.next();
          });
        });
      },
      [&] {
        r.js("location.href = 'file:///etc/passwd'; return true;", [&](std::string) {
          r.after(500, [&] {
            const char* uri = webkit_web_view_get_uri(r.view());
            check(uri && std::string(uri).starts_with("corvana://") && opened.size() == 1,
                  "a file URL is neither loaded nor opened");
            r.next();
          });
        });
      },
      [&] {
        fs::create_directories(artifacts);
        // The completion callback is a plain function, so it gets the runner as its argument and
        // reads the file name from the view, where the wrapper below puts it before this step
        // runs.
        webkit_web_view_get_snapshot(
            r.view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* src, GAsyncResult* res, gpointer p) {
              auto* runner = static_cast<Runner*>(p);
              GError* err = nullptr;
              cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
              const char* out = static_cast<const char*>(g_object_get_data(src, "corvana-png"));
              // The surface is null when the snapshot failed, and the test in front keeps cairo
              // from being called with it. The step goes on to next() either way, so the last step
              // can still end the loop.
              bool ok = s && cairo_surface_write_to_png(s, out) == CAIRO_STATUS_SUCCESS;
              check(ok, std::string("screenshot written to ") + out, err ? err->message : "");
              g_clear_error(&err);
              if (s) cairo_surface_destroy(s);
              runner->next();
            },
            &r);
      },
      [&] {
        // The sync ended: the SIGTERM above, still waiting, now ends the loop with 0.
        corvana::SYNC_IN_PROGRESS.store(false);
      },
  };
  // The snapshot callback needs the file name; keep it on the view.
  std::string png_path = (artifacts / "window.png").string();
  // Takes a copy of the snapshot step, then puts a wrapper in its place. A step added after the
  // snapshot would shift this index, and the file name would be set before the wrong one.
  auto attach = r.steps[r.steps.size() - 2];
  r.steps[r.steps.size() - 2] = [&, attach] {
    // The view owns the duplicated string and releases it with g_free when the data is replaced or
    // the view is destroyed.
    g_object_set_data_full(G_OBJECT(r.view()), "corvana-png", g_strdup(png_path.c_str()), g_free);
    attach();
  };

  // A stuck step must not hang the test run.
  g_timeout_add_seconds(
      90,
      [](gpointer p) -> gboolean {
        // Counts the timeout as a failure first, then leaves with 3, so the check on the exit code
        // after run() fails too.
        check(false, "the test finished in time");
        static_cast<WindowHost*>(p)->exit(3);
        return G_SOURCE_REMOVE;
      },
      &host);

  // Blocks until the loop ends; the steps above run inside this call.
  int code = host.run(hooks);
  check(setup_ran, "setup ran");
  check(code == 0, "closing after the sync ends the loop with code 0", std::to_string(code));

  {
    // A start-up that fails says why in a dialog before the program ends.
    corvana::shell::WindowHostOptions failing = opts;
    // The copied callback would advance the first host's runner, so it is cleared for this host
    // and for the ones below.
    failing.on_page_loaded = nullptr;
    std::string shown;
    failing.on_startup_failure_dialog = [&](void* dialog) {
      GtkWidget* d = GTK_WIDGET(dialog);
      gchar* secondary = nullptr;
      // Reading a string property gives a copy that the caller has to free, hence the g_free after
      // it has been stored.
      g_object_get(d, "secondary-text", &secondary, nullptr);
      shown = secondary ? secondary : "";
      g_free(secondary);
      // The answer is queued as an idle callback, so the dialog gets it from the main loop and not
      // from inside this hook.
      g_idle_add(
          [](gpointer p) -> gboolean {
            gtk_dialog_response(GTK_DIALOG(p), GTK_RESPONSE_CLOSE);
            return G_SOURCE_REMOVE;
          },
          d);
    };
    WindowHost failing_host(failing);
    corvana::shell::HostHooks failing_hooks;
    failing_hooks.setup = [](corvana::AppHandle&) -> corvana::Result<corvana::shell::InvokeHandler> {
      return corvana::unexpected(corvana::AppError::startup("The library file /x/corvana.db is damaged."));
    };
    int failed_code = failing_host.run(failing_hooks);
    check(failed_code == 101, "a failed start-up exits with 101", std::to_string(failed_code));
    check(shown == "The library file /x/corvana.db is damaged.", "the dialog shows the failure's text", shown);
    check(failing_host.native_window() == nullptr, "no window after a failed start-up");
  }
  {
    // A second launch asks the running window to come forward over its socket.
    corvana::shell::WindowHostOptions first = opts;
    // The asking side below is given just the data directory, root / "data", so this socket name
    // has to be the one that call derives from it; otherwise the attempts run out and the answer
    // stays false.
    first.instance_socket = root / ".data.sock";
    first.on_page_loaded = nullptr;
    bool asked = false, answered = false;
    WindowHost first_host(first);
    corvana::shell::HostHooks first_hooks;
    first_hooks.setup = [](corvana::AppHandle&) -> corvana::Result<corvana::shell::InvokeHandler> {
      return corvana::shell::InvokeHandler(
          [](corvana::catalogue::CommandRequest, std::function<void(corvana::catalogue::Answer)>) { return false; });
    };
    g_timeout_add(
        1000,
        [](gpointer p) -> gboolean {
          auto* ctx = static_cast<std::tuple<WindowHost*, bool*, bool*, fs::path>*>(p);
          auto [h, asked_p, answered_p, data_dir] = *ctx;
          *asked_p = true;
          // Asking and sleeping happen on a separate thread so that the main loop stays free to
          // serve the request. On the loop itself the pauses would hold up the very window that is
          // being asked.
          std::thread([h, answered_p, data_dir] {
            // The window listens once its set-up is done, which a loaded
            // machine may not have finished a second after the start.
            bool ok = false;
            // Up to 50 attempts with 200 ms between them, so just under 10 seconds of pauses. The
            // first goes out without a pause, and the loop stops at the first answer.
            for (int i = 0; i < 50 && !ok; ++i) {
              if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
              ok = corvana::ask_running_copy_to_show(data_dir);
            }
            // Back on the main loop, so the result is stored there before the exit that lets run()
            // return and main read it.
            h->post_main([h, answered_p, ok] {
              *answered_p = ok;
              h->exit(0);
            });
          }).detach();
          return G_SOURCE_REMOVE;
        },
        new std::tuple<WindowHost*, bool*, bool*, fs::path>(&first_host, &asked, &answered, root / "data"));
    int first_code = first_host.run(first_hooks);
    check(first_code == 0 && asked, "the first window ran until asked", std::to_string(first_code));
    check(answered, "the running window answered that it came forward");
    check(!fs::exists(first.instance_socket), "its socket is gone once it ends");
  }
  // SIGTERM during a sync that does not end: the wait is bounded; a second
  // signal does not wait at all. Either way the loop ends as a close does.
  for (const int signals : {1, 2}) {
    corvana::shell::WindowHostOptions held = opts;
    held.on_page_loaded = nullptr;
    // Short, so that a bounded wait can be told from an immediate end by the clock: the check
    // below uses the same 700 ms as its dividing line.
    held.signal_wait_ms = 700;
    WindowHost held_host(held);
    corvana::shell::HostHooks held_hooks;
    held_hooks.setup = [](corvana::AppHandle&) -> corvana::Result<corvana::shell::InvokeHandler> {
      return corvana::shell::InvokeHandler(
          [](corvana::catalogue::CommandRequest, std::function<void(corvana::catalogue::Answer)>) { return false; });
    };
    held_hooks.close_requested = [](corvana::AppHandle& app) { return corvana::handle_close_request(app); };
    corvana::SYNC_IN_PROGRESS.store(true);
    // The timer callbacks are plain functions without captures, so what they need is static. A
    // static is initialised once, which is why the values are assigned again in both rounds of the
    // loop.
    static int to_raise = 0;
    static std::chrono::steady_clock::time_point raised_at;
    static WindowHost* light_host = nullptr;
    static bool light_first_frame = false;
    to_raise = signals;
    light_host = &held_host;
    // The last page was light: this start's web view begins in its colour, before its page says anything.
    g_timeout_add(
        5,
        [](gpointer) -> gboolean {
          auto* view = static_cast<WebKitWebView*>(light_host->native_web_view());
          // The timer starts before run() and polls every 5 ms until the host has a view. It then
          // reads the colour once and stops, so the value seen is one from the very beginning of
          // the start.
          if (!view) return G_SOURCE_CONTINUE;
          GdkRGBA colour{};
          webkit_web_view_get_background_color(view, &colour);
          gchar* seen = gdk_rgba_to_string(&colour);
          light_first_frame = std::string(seen) == "rgb(248,249,250)";
          if (!light_first_frame) std::printf("first frame colour: %s\n", seen);
          g_free(seen);
          return G_SOURCE_REMOVE;
        },
        nullptr);
    g_timeout_add(
        1500,
        [](gpointer) -> gboolean {
          raised_at = std::chrono::steady_clock::now();
          // The first round raises SIGTERM alone; the second follows it at once with SIGINT, so
          // the second signal arrives while the first is still waiting for the sync.
          for (int i = 0; i < to_raise; ++i) std::raise(i == 0 ? SIGTERM : SIGINT);
          return G_SOURCE_REMOVE;
        },
        nullptr);
    light_first_frame = false;
    // As a light page left it (the windows above may have told other colours since).
    std::ofstream(root / "webview" / "window-background", std::ios::trunc) << "rgb(248,249,250)\n";
    const int code = held_host.run(held_hooks);
    check(light_first_frame, "a start after a light page paints in the light base colour");
    // Measured from just before the first signal, so the time the window took to start does not
    // count.
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - raised_at).count();
    corvana::SYNC_IN_PROGRESS.store(false);
    if (signals == 1)
      check(code == 0 && waited >= 700, "SIGTERM during a sync that goes on ends after the bounded wait",
            std::to_string(code) + " after " + std::to_string(waited) + " ms");
    else
      check(code == 0 && waited < 700, "a second signal ends the window at once",
            std::to_string(code) + " after " + std::to_string(waited) + " ms");
  }

  // With the error code overload a directory that cannot be removed does not throw, and the result
  // of the run depends on the checks alone.
  std::error_code ec;
  fs::remove_all(root, ec);
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
