#include "shell/shell_glib.hpp"

namespace hz::shell {

namespace {
using Task = std::function<void()>;

gboolean run_task(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}
void drop_task(gpointer data) { std::unique_ptr<Task>(static_cast<Task*>(data)); }
}  // namespace

void post_to_main(std::function<void()> fn, int priority) {
  auto task = std::make_unique<Task>(std::move(fn));
  // Always deferred to a later loop turn, even from the main thread; the source owns the task.
  g_idle_add_full(priority, run_task, task.release(), drop_task);
}

}  // namespace hz::shell
