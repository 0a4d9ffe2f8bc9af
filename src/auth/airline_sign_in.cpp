/*
 * Ties the sign-in flow, the tokens and the API client together around one AuthState.
 * AirlineSignIn builds that state from the service context, gives it to the SignInService behind
 * most of its calls, and shares it with the refresh loop and the API client. make_airline_sign_in
 * therefore has to run first, and its result goes into make_airline_api_client. The sign-in object
 * and its hooks hold the runtime and the app weakly, so they do not keep either alive.
 */
#include "auth/airline_sign_in.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "auth/auth_state.h"
#include "auth/keychain.h"
#include "auth/sign_in.h"
#include "auth/token_refresh_loop.h"
#include "base/clock.h"
#include "base/runtime.h"
#include "ports/service_context.h"

namespace tarnel {

namespace {

// Network and keychain work (the sign-in callback, API calls with a callback) runs on the
// runtime's blocking pool, never on a worker of the runtime, whose tasks must not wait.
std::function<void(std::function<void()>)> blocking_spawner(const ServiceContext& context) {
  std::weak_ptr<Runtime> runtime = context.shell.runtime;
  return [runtime](std::function<void()> job) {
    // Once the runtime has gone, the job is dropped without running; it is not run in place on the
    // calling thread.
    if (auto r = runtime.lock()) r->blocking_pool().submit(std::move(job));
  };
}

class AirlineSignIn final : public SignIn {
 public:
  explicit AirlineSignIn(const ServiceContext& context)
      : AirlineSignIn(context, make_secret_service_keychain()) {}

  // The queued connect job holds its own share of the keychain, so it may still run after this
  // object has been destroyed.
  AirlineSignIn(const ServiceContext& context, const std::shared_ptr<Keychain>& keychain)
      : runtime_(context.shell.runtime),
        clock_(clock_of(context.shell)),
        auth_(std::make_shared<AuthState>(context.base_url, context.http, keychain, clock_)),
        sign_in_(auth_, hooks(context)) {
    // The page's first command reads the keychain: its connection is made meanwhile, beside
    // the rest of start-up.
    if (auto runtime = runtime_.lock())
      runtime->blocking_pool().submit([keychain] { keychain->connect(); });
  }

  bool has_stored_refresh_token() override { return sign_in_.signed_in(); }
  std::string authorize_url() override { return sign_in_.authorize_url(); }
  void forget_tokens() override { auth_->forget_tokens(); }
  void handle_deep_link(const std::string& urls_json) override {
    sign_in_.handle_deep_link(urls_json);
  }
  void handle_callback_url(const std::string& url) override { sign_in_.handle_callback_url(url); }

  void start_token_refresh() override {
    std::lock_guard lock(mutex_);
    auto runtime = runtime_.lock();
    // A repeated call must not start a second loop beside the first. A call that finds no runtime
    // leaves started_ false, so a later one can still start it.
    if (started_ || !runtime) return;
    started_ = true;
    runtime->spawn(token_refresh_loop(auth_, clock_, runtime->blocking_pool()));
  }

  const std::shared_ptr<AuthState>& auth() const { return auth_; }

 private:
  // Static because it runs while sign_in_ is still being built. The hooks capture copies taken
  // from the context and not this object, so they do not depend on its lifetime.
  static SignInHooks hooks(const ServiceContext& context) {
    SignInHooks h;
    h.emit_auth_changed = [emit = context.emit](const AuthChange& change) {
      // The context may come without an emitter; the change then goes unannounced.
      if (emit) emit(kAuthChangedEvent, change.to_json());
    };
    std::weak_ptr<AppControl> app = context.shell.app;
    h.show_main_window = [app] {
      if (auto a = app.lock()) a->show_main_window();
    };
    h.spawn = blocking_spawner(context);
    return h;
  }

  // The program's runtime, which runs the refresh loop until it stops.
  std::weak_ptr<Runtime> runtime_;
  // Members are built in the order declared here: auth_ takes clock_, and sign_in_ takes auth_, so
  // these three must keep their order.
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<AuthState> auth_;
  SignInService sign_in_;
  std::mutex mutex_;
  bool started_ = false;
};

}  // namespace

std::shared_ptr<SignIn> make_airline_sign_in(const ServiceContext& context) {
  return std::make_shared<AirlineSignIn>(context);
}

std::shared_ptr<ApiClient> make_airline_api_client(const ServiceContext& context,
                                                   const std::shared_ptr<SignIn>& sign_in) {
  // The shared AuthState is reached through auth(), which the SignIn interface does not offer. A
  // null pointer or another implementation makes the cast null, and the program then stops at
  // once.
  auto airline = std::dynamic_pointer_cast<AirlineSignIn>(sign_in);
  if (!airline) {
    std::fputs("the API client needs the airline sign-in\n", stderr);
    std::abort();
  }
  return std::make_shared<ApiClient>(context.base_url, context.http, airline->auth(),
                                     blocking_spawner(context));
}

}  // namespace tarnel
