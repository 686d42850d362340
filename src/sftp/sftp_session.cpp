/*
 * Opens SFTP sessions and ends them on the strand their connection lives on. sftp_open makes a
 * strand, connects and starts SFTP there, asks for the home directory through run(), then
 * registers the session under a new id. The session shares ownership of its clients and
 * connection, and its destructor posts their shutdown to the same strand.
 */
#include "sftp/sftp_session.hpp"

#include "commands/record_fields.hpp"
#include "common/random.hpp"
#include "ssh/known_host_keys.hpp"
#include "ssh/ssh_target.hpp"

namespace hz {

SftpSession::SftpSession(std::shared_ptr<SftpClient> client, SshConnectionPtr connection)
    : client_(std::move(client)), connection_(std::move(connection)) {}

SftpSession::~SftpSession() {
  // The last holder may be any thread; libssh may only be touched on the strand.
  const auto ex = client_->executor();
  // The executor was copied first because client_ is moved into this handler. The handler owns
  // everything it touches, so it can run after the session is gone. Clients are stopped before
  // they are released, and the connection they use is let go last.
  asio::post(ex, [client = std::move(client_), extra = std::move(extra_), connection = std::move(connection_)]() mutable {
    for (auto& e : extra) e->stop();
    client->stop();
    extra.clear();
    client.reset();
    connection.reset();
  });
}

asio::awaitable<std::vector<SftpClient*>> SftpSession::extra_clients(std::size_t count) {
  if (!extra_tried_) {
    // Set before the first co_await, so a call arriving while this one is suspended does not open
    // channels again.
    extra_tried_ = true;
    for (std::size_t i = 0; i < count; ++i) {
      auto c = co_await SftpClient::open_beside(connection_);
      if (!c) break;
      extra_.push_back(std::move(c).value());
    }
  }
  // The pointers stay owned by the session, so the caller must keep it alive while using them. If
  // the first call opened 2, a later request for 4 gets 2.
  std::vector<SftpClient*> out;
  for (std::size_t i = 0; i < extra_.size() && i < count; ++i) out.push_back(extra_[i].get());
  co_return out;
}

Result<SftpOpenOptions> read_sftp_open_options(const nlohmann::json& opts) {
  auto f = cmd::Fields::of(opts, "struct SftpOpenOptions");
  if (!f) return f.error();
  auto id = f->text("connectionId");
  if (!id) return id.error();
  return SftpOpenOptions{std::move(*id)};
}

namespace {

// Each step returns its own error and skips the rest. The references must outlive the whole
// connect.
asio::awaitable<Result<std::shared_ptr<SftpSession>>> connect_on_strand(Runtime& runtime, AppState& state,
                                                                        std::string connection_id,
                                                                        KnownHostKeys& known) {
  auto target = resolve_ssh_target(state, connection_id);
  if (!target) co_return target.error();
  SshClientHandler handler(known);  // check only, no report
  auto conn = co_await connect_ssh_target(*target, handler, nullptr, runtime.resolver());
  if (!conn) co_return conn.error();
  auto client = co_await SftpClient::open(*conn);
  if (!client) co_return client.error();
  co_return std::make_shared<SftpSession>(std::move(client).value(), std::move(conn).value());
}

// REALPATH of "."; "/" when it fails or names nothing.
asio::awaitable<std::string> home_of(std::shared_ptr<SftpSession> session) {
  std::string dot = ".";
  auto names = co_await session->client().realpath(std::move(dot));
  if (!names || names->empty()) co_return std::string("/");
  co_return std::move(names->front().name);
}

}  // namespace

asio::awaitable<Result<nlohmann::json>> sftp_open(Runtime& runtime, AppState& state, SftpSessions& sessions,
                                                  SftpOpenOptions opts, KnownHostKeys* known) {
  KnownHostKeys& record = known ? *known : default_known_host_keys();
  // The connection, its channel and its driver live on one strand: libssh is not thread-safe.
  auto strand = asio::make_strand(runtime.io());
  auto session = co_await asio::co_spawn(strand, connect_on_strand(runtime, state, std::move(opts.connection_id), record),
                                         asio::use_awaitable);
  if (!session) co_return session.error();
  // home_of holds its own shared_ptr, keeping the session alive during the lookup.
  std::string home = co_await (*session)->run(home_of(*session));
  std::string id = uuid_v4();
  insert_sftp_session(sessions, id, *session);
  nlohmann::json answer = nlohmann::json::object();
  answer["sessionId"] = id;
  answer["home"] = std::move(home);
  co_return answer;
}

}  // namespace hz
