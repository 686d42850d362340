/*
 * Gives any thread access to the GTK clipboard by running each operation on the GTK thread through
 * on_gtk_thread, which waits for a limited time. Reads copy the content into plain C++ values. The
 * offer functions build an Offer and a target list, and offer attaches the content to a fresh
 * owner object, from which serve_offer answers paste requests until clear_offer lets it go.
 * clipboard_change reports a running count of owner changes, with a flag for content that came
 * from an Offer.
 */
#include "platform/desktop_clipboard.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace hz {
namespace {

// Null when there is no display, which each caller turns into its own failure value;
// gtk_clipboard_get needs a default display.
GtkClipboard* clipboard() {
  if (!gdk_display_get_default()) return nullptr;
  return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

// A call handed to the GTK thread; the caller waits at most `limit` and then gives up (the call
// may still run later and finds nobody waiting).
struct Handoff {
  // Guards done only; fn runs without it.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::function<void()> fn;
};

// data is a heap-allocated shared_ptr that belongs to the GLib source, so the Handoff is alive
// here even if the caller has already given up.
gboolean run_handoff(gpointer data) {
  auto* h = static_cast<std::shared_ptr<Handoff>*>(data);
  (*h)->fn();
  {
    // Setting done under the mutex keeps the wake-up from falling between the waiter's test and
    // its sleep, and makes the result written by fn visible to it.
    std::lock_guard l((*h)->m);
    (*h)->done = true;
  }
  (*h)->cv.notify_all();
  return G_SOURCE_REMOVE;
}

// GLib calls this when it is finished with the source; it gives up that one share, and the waiting
// caller keeps its own.
void drop_handoff(gpointer data) { delete static_cast<std::shared_ptr<Handoff>*>(data); }

// An empty return means the limit passed. When R is itself an optional, callers flatten the two
// levels with value_or, so a timeout and an empty clipboard look the same to them.
template <class R>
std::optional<R> on_gtk_thread(std::function<R()> fn, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  // The result is shared with the call, not kept on this stack, so a call that runs after the
  // timeout still writes to live memory.
  auto result = std::make_shared<std::optional<R>>();
  auto h = std::make_shared<Handoff>();
  h->fn = [result, fn = std::move(fn)] { *result = fn(); };
  // Runs at once when this thread owns the default context (the GTK thread itself).
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_handoff, new std::shared_ptr<Handoff>(h), drop_handoff);
  // The mutex is taken only after the invoke: when the call runs at once on this thread,
  // run_handoff locks it too and would deadlock. In that case done is already true and the wait
  // returns immediately.
  std::unique_lock l(h->m);
  if (!h->cv.wait_for(l, limit, [&] { return h->done; })) return std::nullopt;
  return std::move(*result);
}

std::atomic<std::uint64_t> g_changes{0};
std::atomic<bool> g_last_own{false};
std::once_flag g_watch_once;
std::atomic<bool> g_watching{false};
// offer stores the Offer on its owner object under this key; finding the key is how
// on_owner_change recognises the program's own offers.
const char* const kOwnKey = "hz-clipboard-owner";

void on_owner_change(GtkClipboard* cb, GdkEvent*, gpointer) {
  GObject* owner = gtk_clipboard_get_owner(cb);
  // The flag is stored before the count goes up, and clipboard_change loads the count first, so a
  // reader that sees a new count does not pair it with the flag from before that change.
  g_last_own = owner && g_object_get_data(owner, kOwnKey);
  ++g_changes;
}

// What one offer serves; it lives with its owner object.
struct Offer {
  // kind decides which one of text, pixbuf and uris is served; pixbuf is a reference owned by this
  // struct.
  enum class Kind { text, image, uris } kind = Kind::text;
  std::string text;
  GdkPixbuf* pixbuf = nullptr;
  std::vector<std::string> uris;
  ~Offer() {
    if (pixbuf) g_object_unref(pixbuf);
  }
};

// GTK calls this when somebody asks for the content, once per request, so the Offer is read and
// not used up.
void serve_offer(GtkClipboard*, GtkSelectionData* data, guint, gpointer owner) {
  auto* offer = static_cast<Offer*>(g_object_get_data(G_OBJECT(owner), kOwnKey));
  if (!offer) return;
  switch (offer->kind) {
    case Offer::Kind::text: gtk_selection_data_set_text(data, offer->text.c_str(), static_cast<gint>(offer->text.size())); break;
    case Offer::Kind::image: gtk_selection_data_set_pixbuf(data, offer->pixbuf); break;
    case Offer::Kind::uris: {
      if (gtk_selection_data_get_target(data) == gdk_atom_intern_static_string("x-special/gnome-copied-files")) {
        // This target takes the word copy and then each URI on a new line, with no newline at the
        // end. The 8 passed below is the number of bits per item.
        std::string s = "copy";
        for (const auto& u : offer->uris) s += "\n" + u;
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(s.data()),
                               static_cast<gint>(s.size()));
        break;
      }
      // The array borrows the strings' buffers and needs a null at its end; GTK encodes the URIs
      // into data during the call.
      std::vector<gchar*> list;
      for (const auto& u : offer->uris) list.push_back(const_cast<gchar*>(u.c_str()));
      list.push_back(nullptr);
      gtk_selection_data_set_uris(data, list.data());
      break;
    }
  }
}

// Releases the reference from g_object_new, which deletes the attached Offer with the object. It
// must run once only, hence G_SOURCE_REMOVE.
gboolean unref_later(gpointer owner) {
  g_object_unref(owner);
  return G_SOURCE_REMOVE;
}

// Ownership lost or replaced: the owner goes once GTK is done with it.
void clear_offer(GtkClipboard*, gpointer owner) { g_idle_add(unref_later, owner); }

bool offer(std::unique_ptr<Offer> content, GtkTargetList* targets) {
  // The content moves into a shared_ptr because std::function needs a callable that can be copied,
  // which a captured unique_ptr would prevent.
  auto ok = on_gtk_thread<bool>([content = std::shared_ptr<Offer>(std::move(content)), targets]() mutable {
    GtkClipboard* cb = clipboard();
    if (!cb) return false;
    gint n = 0;
    GtkTargetEntry* entries = gtk_target_table_new_from_list(targets, &n);
    GObject* owner = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    auto* raw = new Offer(std::move(*content));
    // Offer declares a destructor and so has no implicit move: the line above copied the pixbuf
    // pointer. Without this reset, both objects would release the same reference.
    content->pixbuf = nullptr;
    g_object_set_data_full(owner, kOwnKey, raw, [](gpointer p) { delete static_cast<Offer*>(p); });
    const bool set = gtk_clipboard_set_with_owner(cb, entries, static_cast<guint>(n), serve_offer, clear_offer, owner);
    gtk_target_table_free(entries, n);
    // When GTK refuses the offer it does not call clear_offer, so the owner and its Offer are
    // released here.
    if (!set) g_object_unref(owner);
    return set != FALSE;
  });
  gtk_target_list_unref(targets);
  return ok.value_or(false);
}

}  // namespace

std::optional<std::string> read_clipboard_text() {
  return on_gtk_thread<std::optional<std::string>>([]() -> std::optional<std::string> {
           GtkClipboard* cb = clipboard();
           if (!cb) return std::nullopt;
           // GTK hands over an allocated string that must go back through g_free; null means the
           // clipboard holds no text.
           std::unique_ptr<gchar, decltype(&g_free)> text(gtk_clipboard_wait_for_text(cb), &g_free);
           if (!text) return std::nullopt;
           return std::string(text.get());
         })
      .value_or(std::nullopt);
}

bool write_clipboard_text(std::string_view text) {
  // The text is copied into the call because the view's buffer may be gone if the call runs after
  // the timeout.
  return on_gtk_thread<bool>([t = std::string(text)] {
           GtkClipboard* cb = clipboard();
           if (!cb) return false;
           gtk_clipboard_set_text(cb, t.data(), static_cast<gint>(t.size()));
           // Without a stored copy, X11 loses the text with its owner when the program ends.
           gtk_clipboard_set_can_store(cb, nullptr, 0);
           gtk_clipboard_store(cb);
           return true;
         })
      .value_or(false);
}

std::optional<std::vector<std::string>> read_clipboard_paths() {
  return on_gtk_thread<std::optional<std::vector<std::string>>>([]() -> std::optional<std::vector<std::string>> {
           GtkClipboard* cb = clipboard();
           if (!cb) return std::nullopt;
           gchar** uris = gtk_clipboard_wait_for_uris(cb);
           if (!uris) return std::nullopt;
           std::vector<std::string> paths;
           for (gchar** u = uris; *u; ++u) {
             // A URI that does not name a local file is skipped, so a mixed list gives just its
             // local paths, and a list with none gives nullopt.
             if (gchar* p = g_filename_from_uri(*u, nullptr, nullptr)) {
               paths.emplace_back(p);
               g_free(p);
             }
           }
           g_strfreev(uris);
           if (paths.empty()) return std::nullopt;
           return paths;
         })
      .value_or(std::nullopt);
}

std::optional<ClipboardPixels> read_clipboard_image() {
  return on_gtk_thread<std::optional<ClipboardPixels>>([]() -> std::optional<ClipboardPixels> {
           GtkClipboard* cb = clipboard();
           if (!cb) return std::nullopt;
           GdkPixbuf* pb = gtk_clipboard_wait_for_image(cb);
           if (!pb) return std::nullopt;
           ClipboardPixels img;
           const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
           const int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
           const bool alpha = gdk_pixbuf_get_has_alpha(pb);
           // Other pixel layouts leave rgba empty, which becomes nullopt below, after the pixbuf
           // has been released.
           if (w > 0 && h > 0 && gdk_pixbuf_get_bits_per_sample(pb) == 8 && channels >= 3) {
             img.width = static_cast<std::uint32_t>(w);
             img.height = static_cast<std::uint32_t>(h);
             img.rgba.resize(std::size_t(w) * h * 4);
             const guchar* src = gdk_pixbuf_read_pixels(pb);
             for (int y = 0; y < h; ++y)
               for (int x = 0; x < w; ++x) {
                 // Rows may be padded, so the source steps by stride while the output is packed.
                 // With w = 3, three channels and a stride of 12, pixel x = 1, y = 2 is read at 2
                 // * 12 + 1 * 3 = 27 and written at (2 * 3 + 1) * 4 = 28.
                 const guchar* p = src + std::size_t(y) * stride + std::size_t(x) * channels;
                 std::uint8_t* o = &img.rgba[(std::size_t(y) * w + x) * 4];
                 o[0] = p[0];
                 o[1] = p[1];
                 o[2] = p[2];
                 // An image without alpha has no fourth byte to read, so it is made opaque.
                 o[3] = alpha ? p[3] : 255;
               }
           }
           g_object_unref(pb);
           if (img.rgba.empty()) return std::nullopt;
           return img;
         })
      .value_or(std::nullopt);
}

bool offer_clipboard_text(std::string text) {
  auto o = std::make_unique<Offer>();
  o->kind = Offer::Kind::text;
  o->text = std::move(text);
  GtkTargetList* t = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(t, 0);
  return offer(std::move(o), t);
}

bool offer_clipboard_image(const ClipboardPixels& image) {
  // Four bytes per pixel are required: a 2 by 3 image needs at least 24. Extra bytes are accepted
  // and ignored.
  if (!image.width || !image.height || image.rgba.size() < std::size_t(image.width) * image.height * 4) return false;
  auto o = std::make_unique<Offer>();
  o->kind = Offer::Kind::image;
  // g_bytes_new copies the pixels, so image need not outlive the offer; the pixbuf keeps its own
  // reference, which is why bytes can be released just below.
  GBytes* bytes = g_bytes_new(image.rgba.data(), std::size_t(image.width) * image.height * 4);
  o->pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                        static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  if (!o->pixbuf) return false;
  GtkTargetList* t = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_image_targets(t, 0, TRUE);
  return offer(std::move(o), t);
}

bool offer_clipboard_paths(const std::vector<std::string>& paths) {
  auto o = std::make_unique<Offer>();
  o->kind = Offer::Kind::uris;
  for (const auto& p : paths) {
    gchar* u = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    // One path that cannot become a URI, such as a relative one, fails the whole call before the
    // clipboard is touched.
    if (!u) return false;
    o->uris.emplace_back(u);
    g_free(u);
  }
  if (o->uris.empty()) return false;
  GtkTargetList* t = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(t, 0);
  // Added beside the standard URI targets for file managers that ask for this format; serve_offer
  // gives it its own encoding.
  gtk_target_list_add(t, gdk_atom_intern_static_string("x-special/gnome-copied-files"), 0, 0);
  return offer(std::move(o), t);
}

std::optional<ClipboardChange> clipboard_change() {
  if (!g_watching) {
    // The signal is connected on the first call, and only one attempt is made: if it fails, later
    // calls return nullopt too. Changes before the connection are not counted, so callers should
    // compare two counts, not read one as a total.
    std::call_once(g_watch_once, [] {
      g_watching = on_gtk_thread<bool>([] {
                     GtkClipboard* cb = clipboard();
                     if (!cb) return false;
                     g_signal_connect(cb, "owner-change", G_CALLBACK(on_owner_change), nullptr);
                     return true;
                   }).value_or(false);
    });
  }
  if (!g_watching) return std::nullopt;
  return ClipboardChange{g_changes.load(), g_last_own.load()};
}

}  // namespace hz
