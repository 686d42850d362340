/*
 * Answers page requests for the app's scheme out of the asset pack. WebKit calls serve for each
 * request; it checks the origin, maps the path to a table entry, decompresses the whole asset into
 * memory and finishes the request with a response and its headers. Refusals go through fail, and
 * each path finishes the request exactly once.
 */
#include "shell/scheme.hpp"

#include <libsoup/soup.h>

#include "shell/shell_glib.hpp"

namespace hz::shell {

namespace {

struct UriUnref {
  void operator()(GUri* u) const { g_uri_unref(u); }
};

struct BytesUnref {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};

void fail(WebKitURISchemeRequest* request, const std::string& text) {
  GErrorPtr err(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str()));
  webkit_uri_scheme_request_finish_error(request, err.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& pack = *static_cast<const AssetPack*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_uri(uri)) {
    fail(request, "origine inconnue");
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = asset_path_for(raw_path ? raw_path : "/");
  const EmbeddedAsset* asset = find_asset(pack, path);
  if (!asset) {
    fail(request, "ressource introuvable : " + guillemets(path));
    return;
  }
  std::size_t size = asset->size;
  // g_malloc(0) returns null, so an empty asset gets one byte to keep the pointer non-null.
  std::unique_ptr<char, GFree> buf(static_cast<char*>(g_malloc(size ? size : 1)));
  if (auto st = decompress_asset(pack, *asset, std::span<char>(buf.get(), size)); !st) {
    fail(request, st.message());
    return;
  }
  // The bytes take over the buffer and later release it with g_free, which matches g_malloc; the
  // stream holds its own reference to them.
  std::unique_ptr<GBytes, BytesUnref> gbytes(g_bytes_new_take(buf.release(), size));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(gbytes.get()));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), gint64(size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(mime_type_for(path)).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "Content-Type", std::string(mime_type_for(path)).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

std::string app_url(std::string_view path) { return std::string(kAppOrigin) + std::string(path); }

bool is_app_uri(std::string_view uri) {
  std::unique_ptr<GUri, UriUnref> u(g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!u) return false;
  const char* scheme = g_uri_get_scheme(u.get());
  const char* host = g_uri_get_host(u.get());
  return scheme && host && std::string_view(scheme) == kAppScheme && std::string_view(host) == kAppHost &&
         g_uri_get_port(u.get()) == -1 && !g_uri_get_userinfo(u.get());
}

std::string asset_path_for(std::string_view request_path) {
  // Other paths pass unchanged: "/a/" is looked up as "/a/", with no index added.
  if (request_path.empty() || request_path == "/") return "/index.html";
  return std::string(request_path);
}

void register_app_scheme(WebKitWebContext* context, const AssetPack& pack) {
  std::string scheme(kAppScheme);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme.c_str());
  // Only the pack's address is handed over, with no destroy callback, so the pack must live as
  // long as the context can serve requests. The cast only fits the C signature; serve reads the
  // pack as const again.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, const_cast<AssetPack*>(&pack), nullptr);
}

}  // namespace hz::shell
