/*
 * Installs the agent on a remote machine over SSH and waits for the server to report it online. A
 * JSON request becomes a DeployRequest, and a coroutine on its own strand takes it through
 * connect, check, register, write (Docker only), start and online, with progress sent to the
 * channel. Session holds what the steps share. When the user must supply something, the call ends
 * normally with needs set, before anything is registered. A later failure deletes the
 * registration, and a failed start first tries to clean the machine.
 */
#include "agent/agent_deploy.hpp"

// g++ 12 pairs asio's sized frame delete with the wrong allocation function in coroutines with many
// co_return paths and warns; asio allocates and frees the frames itself, so the warning is false here.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "agent/agent_connect.hpp"
#include "agent/agent_deploy_scripts.hpp"
#include "agent/agent_script_runner.hpp"
#include "common/text.hpp"
#include "ssh/ssh_connection.hpp"
#include "ssh/ssh_target.hpp"

namespace hz {

namespace {

using Clock = std::chrono::steady_clock;

// There are two levels to test: the Result fails on a value of the wrong type, while a missing or
// null member is a success holding an empty optional.
Result<std::optional<std::string>> opt_text(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return make_error(std::string("« ") + key + " » doit être un texte");
  return std::optional<std::string>(it->get<std::string>());
}

// Missing and null both read as false; there is no conversion, so 0 or "true" is an error.
Result<bool> opt_bool(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return false;
  if (!it->is_boolean()) return make_error(std::string("« ") + key + " » doit être un booléen");
  return it->get<bool>();
}

// env and events are borrowed: deploy_task owns both in its coroutine frame, which outlives this
// object.
struct Session {
  DeployEnv& env;
  Channel* events;
  SshTarget target;
  std::string user;
  std::optional<SecretString> sudo_password;
  SshConnectionPtr conn;

  void progress(std::string_view step, std::string_view state, std::optional<std::string_view> detail = {}) {
    emit_agent_progress(events, step, state, detail);
  }
  // Deleting the registration: its outcome is ignored.
  asio::awaitable<void> unregister(const std::string& id) {
    if (env.server.call) (void)co_await env.server.call("DELETE", "/machines/" + id);
  }
  // Also used to reconnect after the docker group grant. conn is replaced only on success, and the
  // caller sends the error message.
  asio::awaitable<Status> connect() {
    auto c = co_await agent_connect(target, env.known, env.runtime);
    if (!c) co_return c.error();
    conn = std::move(c).value();
    co_return Status{};
  }
  // May run several times: conn is emptied, so the Closer's call finds nothing to do after an
  // explicit close that was not followed by a new connection.
  void close() {
    if (conn) conn->disconnect();
    conn.reset();
  }
};

// The deployment's texts put names between « and » with spaces.
std::string in_guillemets(std::string_view name) { return "« " + std::string(name) + " »"; }

// A need is a successful result, not an error, so the caller can ask the user and start again. The
// "error" progress message is sent by the code that calls this.
DeployResult needs_result(const char* what, bool password) {
  DeployResult r;
  r.needs = what;
  r.needs_password = password;
  return r;
}

// The default branch is reached only for modes that root_access_from_mode has accepted, since the
// check step calls this after that test.
std::string how_root(SudoMode mode) {
  switch (mode) {
    case SudoMode::sudo:
      return "via sudo";
    case SudoMode::sudo_password:
      return "via sudo (mot de passe)";
    default:
      return "root";
  }
}

// "(rien n'a été laissé sur la machine)" only when the clean-up said so.
std::string left_behind(bool cleaned, const std::string& cleanup_lines) {
  if (cleaned) return "(rien n'a été laissé sur la machine)";
  return "(nettoyage incomplet : " + (cleanup_lines.empty() ? std::string("aucune confirmation") : cleanup_lines) + ")";
}

struct AccessResult {
  std::optional<RootAccess> access;
  std::optional<DeployResult> need;  // the call ends here, normally
};

// Takes env by reference, so the caller must keep it alive until the coroutine ends.
asio::awaitable<Result<DeployResult>> deploy_on_strand(DeployEnv& env, DeployRequest req, Channel* events) {
  const auto& t = env.timeouts;
  // agent_target sends its own progress messages, so its error is returned as it is; fail_step
  // here would report it a second time.
  auto chosen = agent_target(env.state, req.connection_id, req.sudo_password, req.use_stored_password, events);
  if (!chosen) co_return chosen.error();

  Session s{env, events, chosen->target, chosen->target.username, std::move(chosen->sudo_password), nullptr};
  // Disconnects on every co_return below. Declared after s, it is destroyed first, while s is
  // still whole.
  struct Closer {
    Session& s;
    ~Closer() { s.close(); }
  } closer{s};

  if (auto st = co_await s.connect(); !st) co_return fail_step(events, "connect", st.message());
  s.progress("connect", "done", s.user + "@" + s.target.host);

  // Docker group grant, before the check.
  if (req.docker && req.grant_docker) {
    s.progress("check", "running", "Ajout du compte au groupe docker…");
    auto script = docker_group_script(s.user);
    if (!script)
      co_return fail_check(events, "Nom de compte inattendu (" + in_guillemets(s.user) + ") : ajout au groupe docker refusé.");
    // Without a password, sudo is tried as if it asked for none; if that does not work, the exit
    // marker is missing and the step fails below.
    RootAccess access = SudoWithoutPassword{};
    if (s.sudo_password) {
      // Tried by itself before the script, so that a refused password leads to a new request for
      // it rather than to a script failure.
      if (auto st = co_await check_sudo_password(*s.conn, *s.sudo_password); !st) {
        s.progress("check", "error", st.message());
        co_return needs_result("docker_group", true);
      }
      access = SudoWithPassword{*s.sudo_password};
    }
    auto out = co_await run_remote_script_as_root(*s.conn, *script, access, t.check);
    if (!out) co_return fail_check(events, out.message());
    // A run that returned output has not necessarily succeeded: the script's own marker line
    // decides, here and in the later steps.
    if (!has_marker_line(*out, "HALVEX_EXIT=0"))
      co_return fail_check(events, "Ajout au groupe docker impossible : " + last_lines(*out, 3));
    // A new group membership applies to new logins only.
    s.close();
    if (auto st = co_await s.connect(); !st) co_return fail_step(events, "connect", st.message());
  }

  // Check.
  std::optional<RootAccess> root;
  // Only one of native and compose is filled, according to req.docker. root is set only in native
  // mode, and the later uses of *root are all in native branches.
  NativeCheck native;
  ComposeCommand compose;
  s.progress("check", "running");
  if (!req.docker) {
    auto out = co_await run_remote_script(*s.conn, native_check_script(), t.check);
    if (!out) co_return fail_step(events, "check", out.message());
    auto check = parse_native_check(*out, s.user);
    if (!check) co_return fail_step(events, "check", check.message());
    native = *check;
    if (native.sudo == SudoMode::sudo_password) {
      if (!s.sudo_password) {
        s.progress("check", "error", "Mot de passe administrateur (sudo) requis pour installer le service.");
        co_return needs_result("sudo_password", true);
      }
      if (auto st = co_await check_sudo_password(*s.conn, *s.sudo_password); !st) {
        s.progress("check", "error", st.message());
        co_return needs_result("sudo_password", true);
      }
    }
    // No usable root access ends the deployment here, which is what lets the start and log steps
    // dereference root without testing it.
    root = root_access_from_mode(native.sudo, s.sudo_password);
    if (!root) co_return fail_step(events, "check", std::string(kChecksIncompleteText));
    s.progress("check", "done", "Linux, systemd, " + how_root(native.sudo));
  } else {
    auto out = co_await run_remote_script(*s.conn, docker_check_script(), t.check);
    if (!out) co_return fail_step(events, "check", out.message());
    // Tested before the general parse, so that an account without Docker access leads to the offer
    // of a group grant instead of a plain check error. A password is asked for only when the
    // markers say with_password.
    if (const GroupNeed need = need_group_from_markers(*out); need != GroupNeed::none) {
      s.progress("check", "error", "Le compte " + in_guillemets(s.user) + " n'a pas accès à Docker.");
      co_return needs_result("docker_group", need == GroupNeed::with_password);
    }
    auto check = parse_docker_check(*out, s.user);
    if (!check) co_return fail_step(events, "check", check.message());
    compose = *check;
    s.progress("check", "done",
               "Linux, Docker (" + std::string(compose.sudo ? "via sudo" : "accès direct") + "), " + compose.command);
  }

  // Register.
  s.progress("register", "running");
  if (!env.server.register_machine) co_return fail_step(events, "register", "Inscription dans Ombix impossible");
  // From this call on the server knows the machine: each failure up to the end of the start step
  // must call unregister before it returns, or an entry without an agent remains.
  auto reg = co_await env.server.register_machine(req.connection_id, req.name, req.role);
  if (!reg) co_return fail_step(events, "register", reg.message());
  const std::string id = reg->id;
  std::string compose_text;
  NativeInstallInfo install;
  if (req.docker) {
    auto c = reg->reply.is_object() ? reg->reply.find("compose") : reg->reply.end();
    if (!reg->reply.is_object() || c == reg->reply.end() || !c->is_string() || c->get<std::string>().empty()) {
      // Nothing will use this registration: it goes too.
      co_await s.unregister(id);
      co_return fail_step(events, "register", "Réponse d'Ombix incomplète");
    }
    compose_text = c->get<std::string>();
  } else {
    // Stands in for a missing "install" member, so missing and null take the same path and get the
    // message advising Docker. value refers to this object or to the reply without a copy, so both
    // must outlive it.
    const Json none;
    const Json& value = reg->reply.is_object() && reg->reply.contains("install") ? reg->reply["install"] : none;
    auto info = parse_native_install_info(value);
    if (!info) {
      co_await s.unregister(id);
      co_return fail_step(events, "register", value.is_null()
                                                  ? "Ce serveur Ombix n'embarque pas l'agent natif : choisissez Docker."
                                                  : std::string(kNativeInstallUnexpectedText));
    }
    install = *info;
  }
  s.progress("register", "done", in_guillemets(reg->label));

  // Write.
  if (req.docker) {
    s.progress("write", "running");
    auto script = compose_write_script(compose_text);
    if (!script) {
      co_await s.unregister(id);
      co_return fail_step(events, "write", script.message());
    }
    auto out = co_await run_remote_script(*s.conn, *script, t.write);
    if (!out) {
      co_await s.unregister(id);
      co_return fail_step(events, "write", out.message());
    }
    // The script ran but did not confirm the file, hence the hint about the account's rights.
    // Nothing has been started yet, so only the registration is undone.
    if (!has_marker_line(*out, "HALVEX_WRITTEN")) {
      co_await s.unregister(id);
      co_return fail_step(events, "write",
                          "Écriture de ~/halvex-ombix-agent impossible (droits du compte " + in_guillemets(s.user) + " ?)");
    }
    s.progress("write", "done", kComposeShown);
  }

  // Start.
  if (req.docker) {
    s.progress("start", "running", "Téléchargement de l'image puis démarrage…");
    auto out = co_await run_remote_script(*s.conn, docker_start_script(compose), t.start);
    // A failed call does not prove that nothing started on the machine, so it gets the same
    // clean-up as a script that reported failure.
    if (!out || !has_marker_line(*out, "HALVEX_EXIT=0")) {
      // Taken before the clean-up, whose own output goes in the parentheses of the message: the
      // user sees both why the start failed and what was left.
      const std::string detail = out ? last_lines(*out, 8) : out.message();
      auto clean = co_await run_remote_script(*s.conn, docker_uninstall_script(compose), t.cleanup);
      const bool cleaned = clean && has_marker_line(*clean, "HALVEX_CLEANED");
      // Runs whether or not the clean-up worked; the message then tells the user what may remain
      // on the machine.
      co_await s.unregister(id);
      co_return fail_step(events, "start",
                          "Démarrage de l'agent en échec " +
                              left_behind(cleaned, clean ? last_lines(*clean, 3) : clean.message()) + " :\n" + detail);
    }
  } else {
    s.progress("start", "running", "Téléchargement et installation du service…");
    auto out = co_await run_remote_script_as_root(*s.conn, native_install_script(native.fetch, install), *root, t.start);
    if (!out || !has_marker_line(*out, "HALVEX_EXIT=0")) {
      const std::string detail = out ? last_lines(*out, 8) : out.message();
      // Starts as true for the one path that skips the clean-up, a failed download. Without any
      // output that case cannot be recognised, so the clean-up runs.
      bool cleaned = true;
      std::string cleanup_lines;
      // An installer that was never downloaded never ran: there is nothing to undo.
      if (!out || !has_marker_line(*out, "HALVEX_FETCH_FAILED")) {
        auto clean = co_await run_remote_script_as_root(*s.conn, native_uninstall_script(native.fetch, install), *root,
                                                        t.cleanup);
        cleaned = clean && has_marker_line(*clean, "HALVEX_EXIT=0");
        cleanup_lines = clean ? last_lines(*clean, 3) : clean.message();
      }
      co_await s.unregister(id);
      co_return fail_step(events, "start",
                          "Installation de l'agent en échec " + left_behind(cleaned, cleanup_lines) + " :\n" + detail);
    }
  }
  s.progress("start", "done");
  s.progress("online", "running");

  // Online wait.
  const auto deadline = Clock::now() + t.online_wait;
  auto ex = co_await asio::this_coro::executor;
  while (Clock::now() < deadline) {
    asio::steady_timer pause(ex, t.poll_every);
    co_await pause.async_wait(asio::use_awaitable);
    auto status = co_await env.server.call("GET", "/machines/" + id);
    // A failed call or an unexpected reply does not end the wait; the next round asks again until
    // the deadline.
    if (!status || !status->is_object()) continue;
    auto st = status->find("status");
    if (st == status->end() || !st->is_string() || st->get<std::string>() != "online") continue;
    DeployResult done;
    done.machine_id = id;
    done.online = true;
    if (auto h = status->find("hostname"); h != status->end() && h->is_string()) done.hostname = h->get<std::string>();
    if (done.hostname)
      s.progress("online", "done", *done.hostname);
    else
      s.progress("online", "done");
    co_return done;
  }

  // Running out of time is not a failure: the agent and its registration stay in place, so it can
  // still join later. The result carries the id and, if they could be read, the last 15 log lines.
  DeployResult late;
  late.machine_id = id;
  // Two statements: g++ 12 destroys the result of a co_await inside ?: twice.
  Result<std::string> logs;
  if (req.docker)
    logs = co_await run_remote_script(*s.conn, docker_logs_script(compose.sudo), t.logs);
  else
    logs = co_await run_remote_script_as_root(*s.conn, native_logs_script(), *root, t.logs);
  if (logs) late.logs = last_lines(*logs, 15);
  s.progress("online", "error", "L'agent tourne mais n'a pas encore joint Ombix (réseau, URL publique d'Ombix ?)");
  co_return late;
}

// Takes its arguments by value so that they live in this frame for the whole deployment, while
// deploy_on_strand works with a reference and a raw pointer to them.
asio::awaitable<Result<DeployResult>> deploy_task(DeployEnv env, DeployRequest request, ChannelPtr events) {
  co_return co_await deploy_on_strand(env, std::move(request), events.get());
}

}  // namespace

// Only connectionId and name are required, and an empty text passes for either. Unknown members
// are ignored.
Result<DeployRequest> read_deploy_request(const Json& j) {
  if (!j.is_object()) return make_error("la demande doit être un objet");
  DeployRequest r;
  auto id = j.find("connectionId");
  auto name = j.find("name");
  if (id == j.end() || !id->is_string()) return make_error("« connectionId » manquant");
  if (name == j.end() || !name->is_string()) return make_error("« name » manquant");
  r.connection_id = id->get<std::string>();
  r.name = name->get<std::string>();
  auto role = opt_text(j, "role");
  auto kind = opt_text(j, "kind");
  auto password = opt_text(j, "sudoPassword");
  auto stored = opt_bool(j, "useStoredPassword");
  auto grant = opt_bool(j, "grantDocker");
  // All five members are read first, then the first error in this order is returned: with both
  // role and kind of the wrong type, the message names role. The dereferences below rely on this
  // loop.
  for (const Status& st : {role ? Status{} : Status(role.error()), kind ? Status{} : Status(kind.error()),
                           password ? Status{} : Status(password.error()), stored ? Status{} : Status(stored.error()),
                           grant ? Status{} : Status(grant.error())})
    if (!st) return st.error();
  r.role = *role;
  // Anything but exactly "docker", including a missing or misspelt kind, selects the native
  // install.
  r.docker = *kind && **kind == "docker";
  // An empty password is treated as absent, so the stored one may be used if the request allows
  // it.
  if (*password && !(*password)->empty()) r.sudo_password = SecretString(std::move(**password));
  r.use_stored_password = *stored;
  r.grant_docker = *grant;
  return r;
}

Json deploy_result_json(const DeployResult& r) {
  Json j = {{"machineId", r.machine_id}, {"online", r.online}, {"needsPassword", r.needs_password}};
  // Optional facts are left out when unset rather than written as null, so a reader must test for
  // the key.
  if (r.hostname) j["hostname"] = *r.hostname;
  if (r.logs) j["logs"] = *r.logs;
  if (r.needs) j["needs"] = *r.needs;
  return j;
}

// The new strand keeps the steps of one deployment from running concurrently, even if several
// threads run the io context. The caller is suspended, not blocked, until the result arrives.
asio::awaitable<Result<DeployResult>> ombix_deploy_agent(DeployEnv env, DeployRequest request, ChannelPtr events) {
  auto strand = asio::make_strand(env.runtime.io());
  co_return co_await asio::co_spawn(strand, deploy_task(std::move(env), std::move(request), std::move(events)),
                                    asio::use_awaitable);
}

}  // namespace hz
