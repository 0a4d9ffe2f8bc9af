/*
 * Keeps the program up to date: a status check asks the server whether this version must be
 * updated, and an update cycle finds, downloads and holds a newer package until it is installed.
 * Both are coroutines that hand their blocking calls to the runtime, so state is shared between
 * tasks: notice, status and package have a mutex apiece, and an atomic flag admits one cycle at a
 * time. A notice with no package held starts a cycle from inside the status check. Installing
 * takes the package a finished cycle stored.
 */
#include "updates/updates.h"

#include <utility>

#include "base/form.h"
#include "base/runtime.h"
#include "updates/minisign.h"

namespace tarnel {
namespace {

// Holds the cycle permit until the cycle ends.
class PermitGuard {
 public:
  explicit PermitGuard(std::atomic<bool>& flag) : flag_(flag) {}
  ~PermitGuard() { flag_.store(false); }
  PermitGuard(const PermitGuard&) = delete;
  PermitGuard& operator=(const PermitGuard&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

Updates::Updates(UpdatesOptions options, UpdatesPorts ports, HttpClient http,
                 std::shared_ptr<Clock> clock, Runtime& runtime)
    : options_(std::move(options)),
      ports_(std::move(ports)),
      http_(std::move(http)),
      clock_(std::move(clock)),
      runtime_(runtime) {}

std::shared_ptr<Updates> Updates::create(UpdatesOptions options, UpdatesPorts ports,
                                         HttpClient http, std::shared_ptr<Clock> clock,
                                         Runtime& runtime) {
  // The constructor is private, so make_shared cannot reach it. Shared ownership is required,
  // because the coroutines call shared_from_this.
  return std::shared_ptr<Updates>(new Updates(std::move(options), std::move(ports), std::move(http),
                                              std::move(clock), runtime));
}

void Updates::emit(const std::string& name, const json::Value& payload) const {
  if (ports_.emit) ports_.emit(name, payload);
}

std::optional<RequiredUpdate> Updates::required_update() const {
  std::lock_guard lock(notice_mutex_);
  return notice_;
}

UpdateStatus Updates::update_status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

bool Updates::update_ready() const {
  std::lock_guard lock(downloaded_mutex_);
  return downloaded_.has_value();
}

// The payload is built before the status is moved away, and the event goes out after the lock is
// released.
void Updates::set_update_status(UpdateStatus status) {
  json::Value payload = serialize_update_status(status);
  {
    std::lock_guard lock(status_mutex_);
    status_ = std::move(status);
  }
  emit("update-status", payload);
}

UpdateStatus Updates::fail_update_check() {
  UpdateStatus failed = UpdateStatus::failed(kUpdateCheckFailedSentence);
  set_update_status(failed);
  return failed;
}

std::string Updates::update_endpoint() const {
  return options_.base_url + "/api/client/update/{{target}}/{{arch}}/{{current_version}}";
}

std::optional<Updater> Updates::make_updater() const {
  UpdaterSettings settings = options_.updater;
  // Overrides any version set in the updater options, so the status check and the updater report
  // the same running version.
  settings.current_version = options_.version;
  return Updater::create(std::move(settings), {update_endpoint()});
}

boost::asio::awaitable<std::optional<RequiredUpdate>> Updates::check_client_status() {
  // Keeps the service alive while the coroutine is suspended, even if its owner lets go.
  auto self = shared_from_this();
  HttpRequest request{.method = "GET",
                      .url = options_.base_url + "/api/client/status?" +
                             form_urlencode_pairs(FormPairs{{"version", options_.version}})};
  auto fetch = [http = http_, request = std::move(request)] { return http.perform(request); };
  std::optional<HttpResponse> response = co_await runtime_.blocking(std::move(fetch));

  // A failed, cut-off, non-2xx or oversized answer says nothing about the notice, so the stored
  // one stands.
  if (!response || !response->body_complete || response->status < 200 || response->status > 299 ||
      response->body.size() > options_.max_status_bytes) {
    co_return required_update();
  }
  // Two levels: the outer is empty for an unreadable answer, the inner for a readable answer
  // without a notice, which clears the stored one.
  std::optional<std::optional<RequiredUpdate>> read = read_client_status(response->body);
  if (!read) co_return required_update();
  std::optional<RequiredUpdate> fresh = std::move(*read);

  {
    // Compare, store and announce in one hold, so two checks that overlap can never leave
    // the front end showing a notice other than the stored one.
    std::lock_guard lock(notice_mutex_);
    const bool changed = notice_ != fresh;
    notice_ = fresh;
    if (changed) {
      emit("update-required", fresh ? serialize_required_update(*fresh) : json::Value(nullptr));
    }
  }

  if (fresh && !update_ready()) co_await check_and_download();
  co_return fresh;
}

boost::asio::awaitable<UpdateStatus> Updates::check_and_download() {
  auto self = shared_from_this();
  // A caller that finds a cycle running does not wait for it; it gets the status of the moment,
  // for instance downloading.
  if (cycle_running_.exchange(true)) co_return update_status();
  // Made only after the exchange has won the permit; made earlier, a losing caller's guard would
  // release the running cycle's permit.
  PermitGuard permit(cycle_running_);

  if (update_ready()) co_return update_status();
  // Checked apart from make_updater, which would also fail on a bad key, so that this case gets
  // its own sentence and no checking status.
  if (!MinisignPublicKey::from_config(options_.updater.public_key)) {
    UpdateStatus keyless = UpdateStatus::failed(kNoUpdateKeySentence);
    set_update_status(keyless);
    co_return keyless;
  }
  set_update_status(UpdateStatus::checking());

  std::optional<Updater> prepared = make_updater();
  if (!prepared) co_return fail_update_check();
  // The blocking lambdas share ownership of the updater, so it lives as long as the check or
  // download using it.
  auto updater = std::make_shared<const Updater>(std::move(*prepared));

  auto check = [updater] { return updater->check(); };
  CheckResult found = co_await runtime_.blocking(std::move(check));
  if (!found) co_return fail_update_check();
  if (!*found) {
    set_update_status(UpdateStatus::up_to_date());
    co_return update_status();
  }
  Release release = std::move(**found);
  set_update_status(UpdateStatus::downloading(release.version));

  auto download = [updater, release] { return updater->download(release); };
  DownloadResult fetched = co_await runtime_.blocking(std::move(download));
  if (!fetched) co_return fail_update_check();

  // Copied now because the release is moved into the store before the ready status needs its
  // version.
  const std::string version = release.version;
  {
    // The package is stored before ready is announced, so whoever reacts to the event by
    // installing finds it.
    std::lock_guard lock(downloaded_mutex_);
    downloaded_ = Downloaded{std::move(release), std::move(*fetched)};
  }
  UpdateStatus ready = UpdateStatus::ready(version);
  set_update_status(ready);
  co_return ready;
}

// Swapping the package out under the lock gives it to one caller; a second gets the not-ready
// sentence. A failed install drops the package, so the next cycle downloads it again.
std::optional<std::string> Updates::install_update() {
  std::optional<Downloaded> taken;
  {
    std::lock_guard lock(downloaded_mutex_);
    taken.swap(downloaded_);
  }
  if (!taken) return std::string(kNoUpdateReadySentence);
  std::optional<Updater> updater = make_updater();
  // A value from install is an error, so a true result here means failure.
  if (!updater || updater->install(taken->release, taken->package)) {
    return std::string(kUpdateInstallFailedSentence);
  }
  taken.reset();
  if (ports_.restart_app) ports_.restart_app();
  return std::nullopt;
}

boost::asio::awaitable<void> Updates::status_loop() {
  auto self = shared_from_this();
  for (;;) {
    co_await check_client_status();
    // The interval starts after the check and any download it ran, so a slow download delays the
    // next check.
    co_await clock_->sleep_for(options_.status_interval);
    if (!ports_.main_window_exists || !ports_.main_window_exists()) co_return;
  }
}

boost::asio::awaitable<void> Updates::update_loop() {
  auto self = shared_from_this();
  UpdateStatus first = co_await check_and_download();
  // Only this first cycle installs by itself, and not during a flight; packages from later cycles
  // wait for install_update. A missing flight port counts as no flight.
  if (first.state == UpdateStatus::State::ready &&
      !(ports_.flight_active && ports_.flight_active())) {
    auto install = [self] { return self->install_update(); };
    co_await runtime_.blocking(std::move(install));
  }
  for (;;) {
    co_await clock_->sleep_for(options_.update_interval);
    co_await check_and_download();
    // Without the window port, the loop ends after one more cycle.
    if (!ports_.main_window_exists || !ports_.main_window_exists()) co_return;
  }
}

boost::asio::awaitable<void> Updates::after_startup() {
  if (ports_.startup_gate) co_await ports_.startup_gate->wait(*clock_, options_.startup_wait);
}

void Updates::start_updates() {
  auto self = shared_from_this();
  runtime_.spawn([self]() -> boost::asio::awaitable<void> {
    co_await self->after_startup();
    co_await self->status_loop();
  });
  runtime_.spawn([self]() -> boost::asio::awaitable<void> {
    co_await self->after_startup();
    co_await self->update_loop();
  });
}

void Updates::spawn_status_check() {
  auto self = shared_from_this();
  runtime_.spawn(
      [self]() -> boost::asio::awaitable<void> { co_await self->check_client_status(); });
}

// `done` must hold a callable, since it is called without a test.
void Updates::spawn_cycle(std::function<void(UpdateStatus)> done) {
  auto self = shared_from_this();
  runtime_.spawn([self, done = std::move(done)]() -> boost::asio::awaitable<void> {
    UpdateStatus status = co_await self->check_and_download();
    done(std::move(status));
  });
}

}  // namespace tarnel
