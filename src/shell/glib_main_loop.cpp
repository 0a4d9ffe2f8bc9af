/*
 * Queues posted jobs under a mutex and runs them in batches from one idle source on GLib's default
 * context, with the lock released.
 */
#include "shell/glib_main_loop.h"

#include <glib.h>

#include "base/c_callback.h"

namespace tarnel {

namespace {
struct DispatchRef {
  std::shared_ptr<GlibMainLoop> loop;
};
}  // namespace

void GlibMainLoop::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    jobs_.push_back(std::move(job));
    // The pending dispatch takes this job too: three quick posts make one source.
    if (scheduled_) return;
    scheduled_ = true;
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean { return dispatch(data); },
      new DispatchRef{shared_from_this()},
      [](gpointer data) { delete static_cast<DispatchRef*>(data); });
}

int GlibMainLoop::dispatch(void* data) {
  GlibMainLoop& self = *static_cast<DispatchRef*>(data)->loop;
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(self.mutex_);
    jobs.swap(self.jobs_);
    // Cleared before the jobs run, so a job that posts schedules a new dispatch.
    self.scheduled_ = false;
  }
  // A job that throws ends alone: the jobs after it still run.
  for (auto& job : jobs) guard_callback("a job of the main loop", job);
  return G_SOURCE_REMOVE;
}

void GlibMainLoop::close() {
  // Outlives the lock, so destructors of captured objects may call post without deadlock.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
  }
}

}  // namespace tarnel
