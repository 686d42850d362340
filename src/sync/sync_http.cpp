/*
 * Supplies the sync requests with an HTTP client bound to the shared time limit, or none when the
 * HTTP library is not ready, and turns transport failures into French user messages.
 */
#include "sync/sync_http.hpp"

namespace hz {

std::optional<SyncHttpClient> sync_http_client() {
  if (!http_ready()) return std::nullopt;
  return SyncHttpClient(kSyncRequestLimit);
}

std::string sync_network_error_text(const HttpFailure& failure) {
  switch (failure.kind) {
    case HttpFailureKind::timeout:
      return "Serveur de synchronisation injoignable (délai dépassé)";
    case HttpFailureKind::connect:
      return "Connexion au serveur de synchronisation impossible";
    case HttpFailureKind::other:
      break;
  }
  return "Erreur réseau lors de la synchronisation";
}

}  // namespace hz
