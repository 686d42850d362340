/*
 * Takes a call from its name to the row that runs it. The call is refused at once when the name
 * has no row or a state the row lists is null. Otherwise its arguments are prepared and the reply
 * moves into the row's Invocation, so from there on the row answers.
 */
#include "commands/dispatcher.hpp"

#include <algorithm>
#include <utility>

namespace hz {

bool States::has(StateId id) const {
  switch (id) {
    case StateId::app: return app != nullptr;
    case StateId::ssh: return ssh != nullptr;
    case StateId::sftp: return sftp != nullptr;
    case StateId::rdp: return rdp != nullptr;
    case StateId::sync: return sync != nullptr;
    case StateId::ombix: return ombix != nullptr;
  }
  return false;
}

std::string_view state_name(StateId id) {
  switch (id) {
    case StateId::app: return "AppState";
    case StateId::ssh: return "SshSessions";
    case StateId::sftp: return "SftpSessions";
    case StateId::rdp: return "RdpSessions";
    case StateId::sync: return "SyncState";
    case StateId::ombix: return "OmbixState";
  }
  return "?";
}

std::string internal_failure_text(std::string_view detail) {
  return "erreur interne : " + std::string(detail);
}

Dispatcher::Dispatcher(States& states, Runtime& runtime, AppHandle& app, std::span<const CommandRow> table)
    : states_(states), runtime_(runtime), app_(app) {
  rows_.reserve(table.size());
  // Keys and pointers refer into the table, so its rows must stay in place; of two rows with one
  // name, the first is kept.
  for (const auto& row : table) rows_.emplace(row.name, &row);
}

bool Dispatcher::knows(std::string_view name) const { return rows_.contains(name); }

void Dispatcher::invoke(InvokeRequest request, Reply reply) {
  auto it = rows_.find(request.name);
  if (it == rows_.end()) {
    reply(Error{cmd::not_found_text(request.name)});
    return;
  }
  const CommandRow& row = *it->second;
  for (StateId id : row.states) {
    if (!states_.has(id)) {
      reply(Error{cmd::missing_state_text(row.name, state_name(id))});
      return;
    }
  }
  std::vector<JsonMember> text_args;
  if (!request.args_text.empty()) {
    // One from_text argument is enough to split the text; text_args then views args_text and is
    // valid only during this call.
    if (std::ranges::any_of(row.args, &cmd::ArgInfo::from_text))
      request.args = cmd::split_args_text(request.args_text, row.args, text_args);
    else
      parse_args_text(request);
  }
  // Passes the row's name, not the request's: a task row may read this view after the request is
  // gone.
  row.run(Invocation{row.name, CommandEnv{states_, runtime_, app_}, std::move(request.args),
                     std::move(request.open_channel), std::move(reply), std::move(text_args)});
}

}  // namespace hz
