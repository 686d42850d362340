#pragma once
// The command table: for each live command, its run mode, its arguments and the states it takes.
// Each feature appends its rows from <feature>/<feature>_rows.cpp; the application's command list
// (app/command_list.cpp) calls those in order. A row is made with main_row (body runs on the GTK thread inside invoke) or task_row (body is a
// coroutine on the runtime). Bodies take their values by value and return an Answer; they never
// answer the call themselves.
//
//   main_row("ssh_resize", {StateId::ssh}, ssh_resize_body,
//            cmd::text("sessionId"), cmd::u32("cols"), cmd::u32("rows"))
//   with  Answer ssh_resize_body(CommandEnv env, std::string id, std::uint32_t cols, std::uint32_t rows);
//
//   task_row("ssh_open", RunMode::task, {StateId::ssh, StateId::app}, ssh_open_body,
//            cmd::record("opts", read_ssh_open_options), cmd::channel("onEvent"))
//   with  asio::awaitable<Answer> ssh_open_body(CommandEnv env, SshOpenOptions opts, ChannelPtr events);
//
// Blocking work of a "task, blocking" row goes to the pool with run_blocking(env.runtime.blocking_pool(), fn).
//
// A large record that its owner reads faster from text than from a tree is declared with
// record_text (main rows only; the call's text lives only while invoke runs):
//   cmd::record_text("payload", vault_payload_from_text, vault_payload_from_tree)
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/runtime.hpp"
#include "commands/command_args.hpp"
#include "commands/dispatch.hpp"
#include "commands/states.hpp"

namespace hz {

enum class RunMode { main, task, task_blocking };

// What a body can reach: the shared states, the runtime and the running application.
struct CommandEnv {
  States& states;
  Runtime& runtime;
  AppHandle& app;
};

// One call on its way through a row. text_args: the record_text members of a call that came as
// text, views into the bridge's text (a main row reads them inside invoke).
struct Invocation {
  std::string_view command;
  CommandEnv env;
  Json args;
  OpenChannel open_channel;
  Reply reply;
  std::vector<JsonMember> text_args = {};
};

struct CommandRow {
  std::string_view name;
  RunMode mode;
  std::vector<StateId> states;
  std::vector<cmd::ArgInfo> args;
  // Reads the arguments and runs the body. A main row has answered when it returns; a task row
  // answers from its task.
  std::function<void(Invocation)> run;
};

// A body's usual returns as answers: a Status answers null, a Result<T> its value as JSON.
inline Answer to_answer(const Status& s) {
  if (!s) return s.error();
  return Json(nullptr);
}
template <class T>
Answer to_answer(Result<T> r) {
  if (!r) return r.error();
  return Json(std::move(r).value());
}

// Text answered when a body fails unexpectedly (a thrown exception): the call still gets its one answer.
std::string internal_failure_text(std::string_view detail);

namespace detail {

template <class Body, class... A>
asio::awaitable<void> run_task(Body body, std::tuple<A...> specs, Invocation inv) {
  Reply reply = std::move(inv.reply);
  // Answers once even when the runtime drops this task before it ends.
  struct Once {
    Reply* r;
    bool done = false;
    void operator()(Answer a) {
      if (done) return;
      done = true;
      (*r)(std::move(a));
    }
    ~Once() {
      if (!done) (*r)(Error{internal_failure_text("tâche interrompue")});
    }
  } once{&reply};
  try {
    cmd::ArgSource src{inv.command, inv.args, inv.open_channel};
    auto values = std::apply([&](const auto&... s) { return cmd::read_args(src, s...); }, specs);
    if (!values) {
      once(values.error());
      co_return;
    }
    Answer a = co_await std::apply(
        [&](auto&&... v) { return body(inv.env, std::move(v)...); }, std::move(values).value());
    once(std::move(a));
  } catch (const std::exception& e) {
    once(Error{internal_failure_text(e.what())});
  }
}

}  // namespace detail

template <class Body, class... A>
CommandRow main_row(std::string_view name, std::vector<StateId> states, Body body, A... specs) {
  CommandRow row{name, RunMode::main, std::move(states), {specs.info()...}, {}};
  row.run = [body = std::move(body), ... specs = std::move(specs)](Invocation inv) {
    Answer a = Error{internal_failure_text("aucune réponse")};
    try {
      cmd::ArgSource src{inv.command, inv.args, inv.open_channel, inv.text_args};
      auto values = cmd::read_args(src, specs...);
      if (!values) a = values.error();
      else
        a = std::apply([&](auto&&... v) -> Answer { return body(inv.env, std::move(v)...); },
                       std::move(values).value());
    } catch (const std::exception& e) {
      a = Error{internal_failure_text(e.what())};
    }
    inv.reply(std::move(a));
  };
  return row;
}

template <class Body, class... A>
CommandRow task_row(std::string_view name, RunMode mode, std::vector<StateId> states, Body body, A... specs) {
  static_assert(!(cmd::ReadsText<A> || ...), "a task outlives the call's text: read the record from its tree");
  CommandRow row{name, mode, std::move(states), {specs.info()...}, {}};
  row.run = [body = std::move(body), specs = std::tuple<A...>(std::move(specs)...)](Invocation inv) {
    auto ex = inv.env.runtime.executor();
    asio::co_spawn(ex, detail::run_task(body, specs, std::move(inv)), asio::detached);
  };
  return row;
}

}  // namespace hz
