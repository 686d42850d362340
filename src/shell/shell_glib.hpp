#pragma once
// Ownership of GLib/GObject handles at the C boundary, and a way to run code on the main loop.
#include <glib-object.h>

#include <functional>
#include <memory>

namespace hz::shell {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Adopts a reference that the caller already owns (a "transfer full" result).
template <class T>
GObjectPtr<T> adopt(T* p) {
  return GObjectPtr<T>(p);
}
// Takes a new reference of a borrowed object.
template <class T>
GObjectPtr<T> retain(T* p) {
  return GObjectPtr<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

// Runs fn once on the default main context at the given priority; callable from any thread.
void post_to_main(std::function<void()> fn, int priority = G_PRIORITY_DEFAULT);

}  // namespace hz::shell
