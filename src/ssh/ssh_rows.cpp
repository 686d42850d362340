/*
 * The rows built here pair a command name with its argument readers and a handler that turns the
 * result into an Answer. Opening and probing are task rows with coroutine handlers; writing,
 * resizing, closing and listing keys are main rows that return directly. A write, resize or close
 * reaches its terminal through the session table, under the sessionId that ssh_open answered with.
 */
#include "ssh/ssh_rows.hpp"

#include "ssh/host_facts_rows.hpp"
#include "ssh/local_keys.hpp"
#include "ssh/probe.hpp"
#include "ssh/ssh_key_rows.hpp"
#include "ssh/ssh_remote_key_rows.hpp"
#include "ssh/ssh_terminal.hpp"

namespace hz {
namespace {

void append_ssh_terminal_rows(std::vector<CommandRow>& t) {
  using namespace cmd;
  t.push_back(task_row(
      "ssh_open", RunMode::task, {StateId::ssh, StateId::app},
      [](CommandEnv env, SshOpenOptions opts, ChannelPtr events) -> asio::awaitable<Answer> {
        // The session table is passed as a shared pointer, not dereferenced like app: the session
        // task outlives this command and removes its own id from the table when it ends.
        auto r = co_await ssh_open(env.runtime, *env.states.app, env.states.ssh, std::move(opts), std::move(events));
        co_return to_answer(std::move(r));
      },
      record("opts", read_ssh_open_options), channel("onEvent")));
  t.push_back(main_row(
      "ssh_write", {StateId::ssh},
      [](CommandEnv env, std::string id, std::string data) {
        // Success means the data was queued for the session task, not that the server has received
        // it.
        return to_answer(ssh_write(*env.states.ssh, id, std::move(data)));
      },
      text("sessionId"), text("data")));
  t.push_back(main_row(
      "ssh_resize", {StateId::ssh},
      [](CommandEnv env, std::string id, std::uint32_t cols, std::uint32_t rows) {
        return to_answer(ssh_resize(*env.states.ssh, id, cols, rows));
      },
      text("sessionId"), u32("cols"), u32("rows")));
  t.push_back(main_row(
      "ssh_close", {StateId::ssh},
      [](CommandEnv env, std::string id) -> Answer {
        // ssh_close discards the send status, so closing an unknown or already ended session
        // answers null as well.
        ssh_close(*env.states.ssh, id);
        return Json(nullptr);
      },
      text("sessionId")));
}

void append_ssh_list_keys_row(std::vector<CommandRow>& t) {
  t.push_back(main_row("ssh_list_keys", {}, [](CommandEnv) { return to_answer(ssh_list_keys()); }));
}

void append_probe_hosts_row(std::vector<CommandRow>& t) {
  using namespace cmd;
  t.push_back(task_row(
      "probe_hosts", RunMode::task, {},
      [](CommandEnv env, std::vector<ProbeTarget> targets) -> asio::awaitable<Answer> {
        co_return Answer(co_await probe_hosts(env.runtime, std::move(targets)));
      },
      record("targets", read_probe_targets)));
}

}  // namespace

void append_ssh_rows(std::vector<CommandRow>& t, VaultServicesFor vault_services) {
  append_ssh_terminal_rows(t);
  append_host_facts_rows(t);  // ssh_host_info, ssh_posix_shell
  append_ssh_list_keys_row(t);
  append_ssh_key_rows(t, std::move(vault_services));  // ssh_key_generate, ssh_key_import, ssh_key_export
  append_ssh_remote_key_rows(t);  // ssh_key_deploy, ssh_key_list_remote, ssh_key_remove_remote
  append_probe_hosts_row(t);
}

}  // namespace hz
