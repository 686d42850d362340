/*
 * Updates the agent already installed on a connection's machine over SSH, then waits until the
 * server sees it again. The work runs as one coroutine on its own strand: connect, detect what is
 * installed and how root is reached, run the native or the compose update script, then poll the
 * machine list. Each stage reports its progress on the events channel, and a failure ends the run
 * there. A missing or refused sudo password is returned as a result, not an error, so that the
 * caller can ask for it and start again with a new request.
 */
#include "agent/agent_update.hpp"

// g++ 12 pairs asio's sized frame delete with the wrong allocation function in coroutines with many
// co_return paths and warns; asio allocates and frees the frames itself, so the warning is false here.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "agent/agent_connect.hpp"
#include "agent/agent_links.hpp"
#include "agent/agent_script_runner.hpp"
#include "agent/agent_update_scripts.hpp"
#include "vault/app_state.hpp"

namespace hz {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kSkippedText = "Ombix injoignable depuis Zuvova : vérification sautée";

// Built afresh, so kind is absent even when the agent's kind is already known: nothing has been
// updated at this point.
UpdateResult password_needed() {
  UpdateResult r;
  r.needs = "sudo_password";
  r.needs_password = true;
  return r;
}

std::string failed_text(std::string_view output) { return "Mise à jour en échec :\n" + last_lines(output, 8); }

std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += (s.empty() ? "" : ", ") + p;
  return s;
}

// The machine linked to the connection, when the list and the vault can be read.
enum class Seen { back, not_yet, skipped };

// One look at the server. The answer skipped ends the wait, because the list, the vault or the
// link is not available; not_yet lets the caller try again. The start time, in milliseconds, is
// what machine_back_since compares the machine with.
asio::awaitable<Seen> poll_once(UpdateEnv& env, const std::string& connection_id, std::uint64_t start) {
  if (!env.server.call) co_return Seen::skipped;
  auto reply = co_await env.server.call("GET", "/machines");
  if (!reply) co_return Seen::skipped;
  // A reply without a "machines" array counts as an empty list: no link is found and the poll ends
  // as skipped.
  const Json machines = reply->is_object() && reply->contains("machines") && (*reply)["machines"].is_array()
                            ? (*reply)["machines"]
                            : Json::array();
  std::optional<std::string> machine_id;
  {
    // Taken after the server's reply and released before the machines are searched, so the lock is
    // not held across a co_await. The id is copied out, as the vault may change or close once the
    // lock is gone.
    auto lock = env.state.lock();
    if (!lock) co_return Seen::skipped;
    const auto& open = **lock;
    if (!open) co_return Seen::skipped;
    for (const auto& link : match_machines_to_connections(open->payload.connections, machines))
      if (link.connection_id == connection_id) {
        machine_id = link.machine_id;
        break;
      }
  }
  if (!machine_id) co_return Seen::skipped;
  for (const auto& m : machines) {
    auto id = m.is_object() ? m.find("id") : m.end();
    if (!m.is_object() || id == m.end() || !id->is_string() || id->get<std::string>() != *machine_id) continue;
    co_return machine_back_since(m, start) ? Seen::back : Seen::not_yet;
  }
  co_return Seen::not_yet;
}

asio::awaitable<Result<UpdateResult>> update_on_strand(UpdateEnv& env, UpdateRequest req, Channel* events) {
  const auto& t = env.timeouts;
  auto chosen = agent_target(env.state, req.connection_id, req.sudo_password, req.use_stored_password, events);
  if (!chosen) co_return chosen.error();
  const SshTarget& target = chosen->target;
  const std::optional<SecretString>& sudo_password = chosen->sudo_password;

  SshConnectionPtr conn;
  {
    auto c = co_await agent_connect(target, env.known, env.runtime);
    if (!c) co_return fail_step(events, "connect", c.message());
    conn = std::move(c).value();
  }
  // Disconnects on every way out, the many early co_returns included. Declared after conn, so it
  // is destroyed first and conn is still there to use.
  struct Closer {
    SshConnectionPtr& conn;
    ~Closer() {
      if (conn) conn->disconnect();
    }
  } closer{conn};
  emit_agent_progress(events, "connect", "done", target.username + "@" + target.host);

  // Check.
  emit_agent_progress(events, "check", "running");
  auto out = co_await run_remote_script(*conn, update_detect_script(), t.check);
  if (!out) co_return fail_check(events, out.message());
  std::string output = std::move(out).value();
  UpdateDetection d = read_update_detection(output);
  if (d.not_linux) co_return fail_check(events, "L'agent Ombix ne fonctionne que sur Linux.");
  std::optional<RootAccess> root;
  // A Docker agent that the login user can manage skips this block, so no sudo password is asked
  // for it.
  if (d.native || d.docker_needs_root) {
    root = root_access_from_mode(d.sudo, sudo_password);
    if (!root) {
      if (d.sudo == SudoMode::sudo_password) {
        emit_agent_progress(events, "check", "error", "Mot de passe administrateur (sudo) requis.");
        co_return password_needed();
      }
      if (d.native)
        co_return fail_check(events, "Droits root nécessaires pour mettre à jour l'agent natif (ni root, ni sudo).");
    } else if (auto* with = std::get_if<SudoWithPassword>(&*root)) {
      // Tries the password on a command that changes nothing before any script runs as root. A
      // failure here leads back to the password request, with its reason sent as progress.
      if (auto st = co_await check_sudo_password(*conn, with->password); !st) {
        emit_agent_progress(events, "check", "error", st.message());
        co_return password_needed();
      }
    }
  }
  if (!d.native && d.docker_needs_root && root) {
    auto as_root = co_await run_remote_script_as_root(*conn, update_docker_root_script(), *root, t.check);
    if (!as_root) co_return fail_check(events, as_root.message());
    // Replaces the login user's output: parse_compose_files below has to read what root saw.
    output = std::move(as_root).value();
    read_docker_root_detection(d, output);
  }
  if (d.native && d.docker)
    co_return fail_check(events, "Deux agents Ombix sur cette machine (natif ET Docker) : retirez-en un.");
  // Taken before the update script starts, so that an agent reconnecting while the script is still
  // running counts as back.
  const std::uint64_t start = unix_now_ms();

  UpdateResult result;
  if (d.native) {
    result.kind = "native";
    emit_agent_progress(events, "check", "done", "agent natif");
    emit_agent_progress(events, "update", "running", "Téléchargement et installation de la nouvelle version…");
    auto up = co_await run_remote_script_as_root(*conn, native_update_script(), *root, t.update);
    if (!up) co_return fail_step(events, "update", up.message());
    // The two named causes are tested before the exit marker; otherwise the user would get only
    // the last lines of the script's output.
    if (has_marker_line(*up, "HALVEX_NO_ENV")) co_return fail_step(events, "update", std::string(kAgentEnvUnreadableText));
    if (has_marker_line(*up, "HALVEX_BAD_URL")) co_return fail_step(events, "update", std::string(kAgentBadUrlText));
    // Success needs this exact line: a script cut short prints no such marker and is treated as
    // failed.
    if (!has_marker_line(*up, "HALVEX_EXIT=0")) co_return fail_step(events, "update", failed_text(*up));
    emit_agent_progress(events, "update", "done", last_lines(*up, 1));
  } else if (d.docker) {
    result.kind = "docker";
    auto files = parse_compose_files(output);
    if (!files)
      co_return fail_check(events,
                           "Agent Docker démarré sans docker compose (ou fichiers illisibles) : mise à jour manuelle.");
    if (!d.compose) co_return fail_check(events, std::string(kNoComposeCommandText));
    emit_agent_progress(events, "check", "done", "agent Docker (" + joined(*files) + ")");
    emit_agent_progress(events, "update", "running", "Téléchargement de l'image puis recréation…");
    const std::string script = compose_update_script(*d.compose, *files);
    // Two statements: g++ 12 destroys the result of a co_await inside ?: twice.
    Result<std::string> up;
    if (d.docker_needs_root)
      up = co_await run_remote_script_as_root(*conn, script, *root, t.update);
    else
      up = co_await run_remote_script(*conn, script, t.update);
    if (!up) co_return fail_step(events, "update", up.message());
    if (!has_marker_line(*up, "HALVEX_EXIT=0")) co_return fail_step(events, "update", failed_text(*up));
    emit_agent_progress(events, "update", "done");
  } else {
    co_return fail_check(events, "Aucun agent Ombix trouvé sur cette machine (ni service, ni conteneur).");
  }

  // Online.
  emit_agent_progress(events, "online", "running");
  const auto deadline = Clock::now() + t.online_wait;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Sleeps before each poll and tests the deadline only before sleeping, so the last poll may end
  // after it. With a wait of 60 s and a poll every 5 s, there are at most 12 polls.
  while (Clock::now() < deadline) {
    timer.expires_after(t.poll_every);
    std::error_code ec;
    // With redirect_error a timer error lands in ec instead of throwing, and the poll takes place
    // anyway.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    const Seen seen = co_await poll_once(env, req.connection_id, start);
    if (seen == Seen::back) {
      emit_agent_progress(events, "online", "done", "reconnecté à Ombix");
      result.online = true;
      co_return result;
    }
    if (seen == Seen::skipped) {
      emit_agent_progress(events, "online", "done", kSkippedText);
      // The update itself succeeded, so this is no error; online stays unset, meaning unknown,
      // unlike the false given when the deadline passes.
      co_return result;
    }
  }
  emit_agent_progress(events, "online", "error", "pas encore reconnecté à Ombix (vérifiez les journaux de l'agent)");
  result.online = false;
  co_return result;
}

// Keeps env and the channel alive in its own frame for the whole run, since update_on_strand takes
// only a reference and a raw pointer.
asio::awaitable<Result<UpdateResult>> update_task(UpdateEnv env, UpdateRequest request, ChannelPtr events) {
  co_return co_await update_on_strand(env, std::move(request), events.get());
}

}  // namespace

// For the two optional fields null is the same as absent, and an empty sudoPassword counts as none
// given; a wrong type is an error.
Result<UpdateRequest> read_update_request(const Json& j) {
  if (!j.is_object()) return make_error("la demande doit être un objet");
  UpdateRequest r;
  auto id = j.find("connectionId");
  if (id == j.end() || !id->is_string()) return make_error("« connectionId » manquant");
  r.connection_id = id->get<std::string>();
  auto pw = j.find("sudoPassword");
  if (pw != j.end() && !pw->is_null()) {
    if (!pw->is_string()) return make_error("« sudoPassword » doit être un texte");
    if (!pw->get<std::string>().empty()) r.sudo_password = SecretString(pw->get<std::string>());
  }
  auto stored = j.find("useStoredPassword");
  if (stored != j.end() && !stored->is_null()) {
    if (!stored->is_boolean()) return make_error("« useStoredPassword » doit être un booléen");
    r.use_stored_password = stored->get<bool>();
  }
  return r;
}

// Unset fields are left out, not written as null, so a reader can tell an unknown online from
// false.
Json update_result_json(const UpdateResult& r) {
  Json j = Json::object();
  if (r.kind) j["kind"] = *r.kind;
  if (r.online) j["online"] = *r.online;
  if (r.needs) j["needs"] = *r.needs;
  j["needsPassword"] = r.needs_password;
  return j;
}

// The strand keeps the steps of one update from running on two threads at once, while separate
// updates can still run side by side.
asio::awaitable<Result<UpdateResult>> ombix_update_agent(UpdateEnv env, UpdateRequest request, ChannelPtr events) {
  auto strand = asio::make_strand(env.runtime.io());
  co_return co_await asio::co_spawn(strand, update_task(std::move(env), std::move(request), std::move(events)),
                                    asio::use_awaitable);
}

}  // namespace hz
