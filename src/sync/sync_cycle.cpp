/*
 * Brings the open vault and the server's copy to the same content. A cycle fetches the copy,
 * decrypts it, merges it into the open payload, writes the local file if the merge changed it, and
 * pushes if the server lacks something; a version conflict on that push restarts the round. The
 * open-vault lock and the SyncState lock are never held together here, and neither is held across
 * a co_await. Results are recorded only while the caller's generation is current.
 */
#include "sync/sync_cycle.hpp"

#include <utility>

#include "common/encoding.hpp"
#include "common/runtime.hpp"
#include "sync/sync_client.hpp"
#include "sync/sync_http.hpp"
#include "sync/sync_replies.hpp"
#include "sync/sync_state.hpp"
#include "vault/app_state.hpp"
#include "vault/merge.hpp"
#include "vault/open_vault.hpp"
#include "vault/vault_file.hpp"
#include "vault/vault_file_document.hpp"
#include "vault/vault_json.hpp"

// g++ 12 sees asio's coroutine frame allocator and its sized delete as a mismatch in the coroutines
// below (a false positive of its inliner); the pair is asio's own and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace hz {

namespace {

// Shared by the failures that point to damaged data: bad base64, an unreadable header, or a
// decryption error other than a wrong key.
constexpr std::string_view kCorruptText = "Données du serveur corrompues";
// Attempts 0, 1 and 2 do work; the fourth pass only reports the repeated conflicts.
constexpr int kAttemptLimit = 3;

bool is_success(long code) { return code >= 200 && code <= 299; }

void emit_status(const SyncApp& app) {
  if (app.events) emit_sync_status(*app.sync, *app.events);
}

// Holds the vault's plain JSON text and wipes it on every way out of the scope, early returns
// included.
struct Wiped {
  std::string s;
  ~Wiped() { secure_wipe(s.data(), s.size()); }
};

// The file image that the server's copy is, once the file's own checks have passed.
enum class Fetch { copy, none, failed };

// What the push sends: the bytes of the file on disk as they hold the open vault's content.
struct PushImage {
  std::vector<std::uint8_t> bytes;
  // Digest of the decrypted content, not of the bytes; it becomes last_digest once the server has
  // accepted the push.
  std::optional<VaultDigest> digest;
};

// Under one hold of the open-vault lock: the file on disk, checked against memory; a file that does
// not hold the content in memory (an earlier write failed) is written again first.
std::optional<PushImage> local_image(const SyncApp& app, std::uint64_t generation) {
  auto lock = app.app->lock();
  if (!lock) return std::nullopt;
  auto& open = **lock;
  if (!open) return std::nullopt;
  PushImage out;
  out.digest = payload_digest(open->payload);
  auto read = read_vault_bytes(open->path);
  if (!read) {
    // Released before reporting, because report_sync_error takes the SyncState lock and emits an
    // event.
    lock.reset();
    report_sync_error(app, generation, "Lecture de la base locale impossible : " + read.message());
    return std::nullopt;
  }
  auto on_disk = decrypt_vault_file(*read, open->key);
  // The file already holds what memory holds, so its bytes are sent unchanged. A file that does
  // not decrypt with the open key is handled like one with other content and is written again.
  if (on_disk && payload_digest(*on_disk) == out.digest) {
    out.bytes = std::move(read).value();
    return out;
  }
  Wiped plain{write_vault_payload(open->payload)};
  auto image = seal_vault_text(plain.s, open->kdf, open->key);
  // A sealing failure is carried into the same error branch as a failed write, and the file is
  // then left untouched.
  VaultResult<void> written = image ? replace_vault_file(open->path, *image) : VaultResult<void>(image.error());
  if (!written) {
    lock.reset();
    report_sync_error(app, generation, "Écriture de la base locale impossible : " + written.message());
    return std::nullopt;
  }
  // The very bytes just written to disk, so server and local file hold the same image.
  out.bytes = std::move(image).value();
  return out;
}

}  // namespace

void emit_vault_applied(EventSink& events, const VaultPayload& payload, std::uint64_t revision) {
  // The payload has already been applied when this runs, so a failing event must not abort the
  // cycle.
  try {
    events.emit("sync://event", nlohmann::json{{"kind", "applied"},
                                               {"vault", vault_payload_to_tree(payload_for_front_end(payload))},
                                               {"revision", revision}});
  } catch (const std::exception&) {
  }
}

// The salt comes from the remote image's own header: the same password under another salt yields
// another key, so the open vault's key cannot be reused. Touches no shared state, as it runs on a
// pool thread.
VaultResult<SecretBytes> derive_remote_vault_key(const KdfHeader& kdf, std::string_view password) {
  auto salt = base64_decode(kdf.salt_b64);
  if (!salt) return VaultError{VaultErrorKind::BadHeader, salt.message()};
  return derive_vault_key(password, *salt, kdf);
}

// Conflict is returned for a 409 alone. Done covers success and every other failure, so it means
// "nothing left to retry", not "pushed".
asio::awaitable<PushOutcome> push_vault(SyncApp app, SyncConfig config, std::uint64_t generation,
                                        std::uint64_t base_version) {
  // Bytes and digest are one snapshot, taken before the network work. Edits made during the
  // request are not in last_digest and so still differ from it.
  auto image = local_image(app, generation);
  if (!image) co_return PushOutcome::Done;
  auto client = sync_http_client();
  if (!client) co_return PushOutcome::Done;
  auto token = co_await sync_login(app, config, generation);
  if (!token) co_return PushOutcome::Done;
  std::string body = write_put_request(base_version, base64_encode(std::span<const std::uint8_t>(image->bytes)));
  // The body now carries the bytes in base64, so the buffer is freed before the upload; the digest
  // is still needed.
  image->bytes = {};
  HttpRequest req{"PUT", vault_endpoint_url(config.url), std::move(token), std::nullopt, std::move(body)};
  auto reply = co_await client->send(*app.blocking, std::move(req));
  if (!reply) {
    report_sync_error(app, generation, sync_network_error_text(reply.error()));
    co_return PushOutcome::Done;
  }
  const long code = reply->status;
  if (is_success(code)) {
    // If the reply names no version, one step past the base is assumed: base 4 gives 5.
    const std::uint64_t version = read_put_response(reply->body).value_or(base_version + 1);
    const std::string now = now_text(*app.clock);
    bool current = false;
    {
      auto s = app.sync->lock();
      if (s->generation == generation) {
        current = true;
        s->last_remote_version = version;
        s->last_digest = image->digest;
        s->last_sync = now;
        s->last_error.reset();
        s->cycle_done = true;
      }
    }
    if (current) emit_status(app);
    co_return PushOutcome::Done;
  }
  if (code == 401 || code == 403) {
    // The token is dropped as well as reported, so the next run logs in anew.
    clear_sync_token(app, generation);
    report_sync_auth_refused(app, generation);
    co_return PushOutcome::Done;
  }
  // Not reported here: sync_cycle fetches the newer copy and merges again.
  if (code == 409) co_return PushOutcome::Conflict;
  report_sync_http_error(app, generation, code);
  co_return PushOutcome::Done;
}

namespace {

// Step "open the server copy": the remote content, or the message to report (empty: end silently).
struct Opened {
  std::optional<VaultPayload> content;
  std::string message;
};

// Tries the open vault's key first, since that needs no derivation, then a key derived from the
// master password and the image's salt. blob is a reference and must outlive the suspension;
// sync_cycle keeps it in its own frame.
asio::awaitable<Opened> open_server_copy(SyncApp app, std::uint64_t generation, const VaultBlob& blob) {
  auto bytes = base64_decode(blob.data);
  if (!bytes) co_return Opened{std::nullopt, std::string(kCorruptText)};
  std::optional<SecretString> password;
  {
    auto lock = app.app->lock();
    if (!lock || !**lock) co_return Opened{};
    auto& open = **lock;
    auto own = decrypt_vault_file(*bytes, open->key);
    if (own) co_return Opened{std::move(own).value(), {}};
    // Only this kind of error can mean "sealed under another key" and justifies trying the
    // password.
    if (own.error().kind != VaultErrorKind::WrongPasswordOrCorrupt) co_return Opened{std::nullopt, std::string(kCorruptText)};
    // Copied out so that the derivation runs without the open-vault lock.
    password = open->password;
  }
  if (!password)
    co_return Opened{std::nullopt,
                     "Copie distante issue d'une autre base — déverrouillez avec le mot de passe maître pour fusionner"};
  auto header = read_vault_image_header(*bytes);
  if (!header) co_return Opened{std::nullopt, std::string(kCorruptText)};
  const std::string salt = header->kdf.salt_b64;
  std::optional<SecretBytes> key;
  {
    auto s = app.sync->lock();
    // Derivation is slow by design, so a key found for this salt skips it on later cycles and
    // attempts.
    if (auto it = s->remote_keys.find(salt); it != s->remote_keys.end()) key = it->second;
  }
  if (!key) {
    auto derive = app.derive_remote_key;
    // Everything is captured by value because the job runs on a pool thread. An empty derive
    // selects the standard derivation.
    auto work = [derive, kdf = header->kdf, pw = *password]() -> VaultResult<SecretBytes> {
      return derive ? derive(kdf, pw.view()) : derive_remote_vault_key(kdf, pw.view());
    };
    auto derived = co_await run_blocking(*app.blocking, std::move(work));
    if (!derived) co_return Opened{std::nullopt, std::string(kCorruptText)};
    // Copied before derived is moved into the cache; this image can be opened even when the
    // generation is stale and nothing is cached.
    key = *derived;
    // Kept only for the period it was derived in: a lock or restart meanwhile must not leave it behind.
    auto s = app.sync->lock();
    if (s->generation == generation) s->remote_keys[salt] = std::move(derived).value();
  }
  auto remote = decrypt_vault_file(*bytes, *key);
  if (!remote)
    co_return Opened{std::nullopt, "Impossible de déchiffrer le coffre distant (mot de passe maître différent ?)"};
  co_return Opened{std::move(remote).value(), {}};
}

}  // namespace

// Each pass repeats the whole round with a fresh download. Only a Conflict from the last push
// leads to another pass; every other path returns.
asio::awaitable<void> sync_cycle(SyncApp app, SyncConfig config, std::uint64_t generation) {
  for (int attempt = 0;; ++attempt) {
    if (attempt >= kAttemptLimit) {
      report_sync_error(app, generation, "Synchronisation : conflits répétés — réessayez (« Synchroniser maintenant »)");
      co_return;
    }
    if (sync_generation_stale(*app.sync, generation)) co_return;

    auto client = sync_http_client();
    if (!client) co_return;
    auto token = co_await sync_login(app, config, generation);
    if (!token) co_return;
    HttpRequest get{"GET", vault_endpoint_url(config.url), std::move(token), std::nullopt, std::nullopt};
    auto reply = co_await client->send(*app.blocking, std::move(get));
    if (!reply) {
      report_sync_error(app, generation, sync_network_error_text(reply.error()));
      co_return;
    }
    const long code = reply->status;
    // The server has no copy yet, so there is nothing to merge and the local vault is pushed with
    // base version 0.
    if (code == 404) {
      (void)co_await push_vault(app, config, generation, 0);
      co_return;
    }
    if (code == 401 || code == 403) {
      clear_sync_token(app, generation);
      report_sync_auth_refused(app, generation);
      co_return;
    }
    if (!is_success(code)) {
      report_sync_http_error(app, generation, code);
      co_return;
    }
    auto blob = read_vault_blob(reply->body);
    reply->body = {};
    if (!blob) {
      report_sync_error(app, generation, "Réponse du serveur illisible");
      co_return;
    }

    auto opened = co_await open_server_copy(app, generation, *blob);
    if (!opened.content) {
      if (!opened.message.empty()) report_sync_error(app, generation, std::move(opened.message));
      co_return;
    }
    const VaultPayload& remote = *opened.content;

    // Computed before the lock is taken, to keep the hold short.
    const auto digest_remote = payload_digest(remote);
    std::optional<VaultPayload> merged_copy;
    bool changed_remote = false;
    bool write_failed = false;
    std::uint64_t revision = 0;
    {
      auto lock = app.app->lock();
      if (!lock || !**lock) co_return;
      auto& open = **lock;
      // Merged against the payload as it is now, under the lock, so edits made during the download
      // take part.
      VaultPayload merged = merge_payloads(open->payload, remote, *app.clock);
      const auto digest_merged = payload_digest(merged);
      const bool changed_local = digest_merged != payload_digest(open->payload);
      // The two flags are independent. With A and B here, A on the server and a merge of A and B,
      // changed_local is false and changed_remote true: no local write, only a push.
      changed_remote = digest_merged != digest_remote;
      if (changed_local) {
        // Kept for the event sent after the lock is released, since merged itself is moved into
        // the vault.
        merged_copy = merged;
        VaultPayload old = std::exchange(open->payload, std::move(merged));
        // The payload before the merge goes into the history, and only when the merge changed
        // something.
        push_history(open->history, std::move(old));
        // A failed write leaves the merged content in memory; local_image notices the mismatch at
        // a later push and writes the file again.
        write_failed = !write_vault_file(*open);
      }
      revision = open->history.revision;
    }

    const std::string now = now_text(*app.clock);
    bool current = false;
    {
      auto s = app.sync->lock();
      if (s->generation == generation) {
        current = true;
        s->last_remote_version = blob->version;
        // Describes the server's content as fetched, not the merge. If a push follows, it replaces
        // this with the digest of what it sent.
        s->last_digest = digest_remote;
        s->last_sync = now;
        if (write_failed) {
          s->last_error = "Fusion appliquée mais impossible d'écrire la base locale";
          s->stream_error = false;
        } else {
          s->last_error.reset();
          s->cycle_done = true;
        }
      }
    }
    if (current) emit_status(app);
    // Sent even when the generation is stale, because the open payload has changed and the front
    // end must show it.
    if (merged_copy && app.events) emit_vault_applied(*app.events, *merged_copy, revision);
    // Ends here when the server already holds the merged content, or when the local file could not
    // be written: what is not on disk here is not pushed in this cycle.
    if (!changed_remote || write_failed) co_return;
    // The base is the version just merged, so a copy stored by another device in between comes
    // back as a conflict instead of being overwritten.
    if (co_await push_vault(app, config, generation, blob->version) == PushOutcome::Done) co_return;
  }
}

// Success means that the cycle ran, not that it synchronised: network and server failures are
// recorded in SyncState. Only missing or disabled settings come back as errors.
asio::awaitable<Status> sync_now(SyncApp app) {
  auto config = sync_config_snapshot(*app.app);
  if (!config) co_return make_error("Synchronisation non configurée");
  if (!config->enabled) co_return make_error("Synchronisation désactivée");
  const std::uint64_t generation = app.sync->lock()->generation;
  co_await sync_cycle(app, std::move(*config), generation);
  co_return Status{};
}

}  // namespace hz
