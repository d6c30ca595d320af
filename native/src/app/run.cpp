#include "app/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "catalogue/command_catalogue.hpp"
#include "commands/registry.hpp"
#include "storage/image_backfill_tools.hpp"
#include "storage/thumbnails.hpp"
#include "app/database_check.hpp"
#include "app/database_damage.hpp"
#include "db/flush_failure.hpp"
#include "app/dispatch.hpp"
#include "app/lifecycle.hpp"
#include "state/runtime.hpp"
#include "app/setup.hpp"
#include "app/startup_failure.hpp"
#include "util/version.hpp"
#include "secure_storage/libsecret_store.hpp"
#include "shell/app_context.hpp"
#include "app/hosts.hpp"

namespace corvana {

namespace {

constexpr size_t kContextStackSize = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<shell::ApplicationContext> context;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = shell::build_application_context();
  } catch (...) {
    job->context.reset();
  }
  return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
shell::ApplicationContext build_context_or_exit() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(101);
  }
#ifdef __linux__
  pthread_setname_np(thread, "context-build");
#endif
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fputs("the generated application context failed during its creation\n", stderr);
    std::exit(101);
  }
  return std::move(*job.context);
}

void usage_and_exit() {
  std::fputs("usage: corvana [--serve] [--port N] [--automation] [--version]\n", stderr);
  std::exit(2);
}

}  // namespace

RunOptions parse_run_options(int argc, char** argv) {
  RunOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--version") {
      std::printf("corvana %s\n", kVersion);
      std::exit(0);
    } else if (a == "--serve") {
      o.serve = true;
    } else if (a == "--automation") {
      o.automation = true;
    } else if (a == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long port = std::strtol(argv[++i], &end, 10);
      if (!end || *end || port < 0 || port > 65535) usage_and_exit();
      o.port = static_cast<uint16_t>(port);
    } else {
      usage_and_exit();
    }
  }
  return o;
}

int run(const RunOptions& options, const shell::WindowHostFactory& make_window) {
  shell::ApplicationContext context = build_context_or_exit();

  auto paths = resolve_app_paths();
  if (!paths) {
    std::fprintf(stderr, "Failed to setup app: %s\n", paths.error().display().c_str());
    return 1;
  }

  std::unique_ptr<shell::Host> host;
  if (make_window && !options.serve) host = make_window(context, *paths);
  const bool windowed = host != nullptr;
  if (!host) host = shell::make_serve_host(context, *paths, options.port);

  // Owned here so they outlive every command; the runtime stops before the state.
  std::shared_ptr<AppState> state;
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<Dispatcher> dispatcher;

  shell::HostHooks hooks;
  hooks.setup = [&](AppHandle& app) -> Result<shell::InvokeHandler> {
    SetupOptions setup;
    setup.backfill_tools = commands::image_backfill_tools();
    setup.secure_storage = std::make_shared<LibsecretStore>();
    auto built = setup_app(*paths, std::move(setup));
    if (!built) {
      // A second window brings the first one forward instead of refusing.
      if (windowed && is_already_running(built.error()) && ask_running_copy_to_show(paths->data_dir)) {
        return unexpected(AppError::startup("Corvana is already running with this library; its window was "
                                            "brought forward.",
                                            AppError::kStartupHandedOver));
      }
      return unexpected(describe_startup_failure(built.error(), paths->data_dir));
    }
    state = std::move(*built);
    // Damage the start-up check found, and any found later, is copied and
    // told. (A file that cannot be opened at all is copied by the failure's
    // description above instead.)
    install_damage_response(&app);
    runtime = std::make_unique<Runtime>();
    app.attach_runtime(runtime.get());
    dispatcher = std::make_unique<Dispatcher>(
        catalogue::command_table(), commands::command_bodies(), state.get(), &app,
        [rt = runtime.get()](std::function<void()> task) { rt->post(std::move(task)); });
    return shell::InvokeHandler(
        [d = dispatcher.get()](catalogue::CommandRequest req, std::function<void(catalogue::Answer)> reply) {
          return d->dispatch(std::move(req), std::move(reply));
        });
  };
  hooks.close_requested = [](AppHandle& app) { return handle_close_request(app); };
  hooks.exit_requested = [](AppHandle& app, std::optional<int> code) {
    return handle_exit_request(app, code);
  };

  int code = host->run(std::move(hooks));
  // Background threads end with the process; let the workers finish what they
  // hold, but never wait forever on one that is stuck: the state it uses must
  // then not be torn down under it, so the process ends here.
  bool finished = !runtime || runtime->shutdown();
  // A thumbnail still being made tells the page through the host when it is
  // done, so the host must outlast it.
  finished = wait_for_thumbnail_threads(Runtime::kShutdownGrace) && finished;
  // A stop after which the next start need not read the whole file: every
  // task finished and every flush succeeded.
  if (finished && state && !db::flush_failed_in_this_run()) mark_clean_stop(paths->data_dir);
  if (!finished) {
    std::fprintf(stderr, "shutdown: a background task did not finish in time; exiting without it\n");
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace corvana
