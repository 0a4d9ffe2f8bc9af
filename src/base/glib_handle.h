#pragma once
// Owning handles for GLib and GObject. Include from .cpp files of libraries that link GLib.
//
//   GObjectHandle<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
//   GErrorHandle error;
//   if (!g_file_set_contents(path, data, size, out_ptr(error))) log(error->message);
#include <glib-object.h>

#include <memory>

#include "base/c_handle.h"

namespace tarnel {

// Any GObject (a GstObject too: g_object_unref drops the same count).
template <class T>
using GObjectHandle = CHandle<T, g_object_unref>;

// Takes an extra reference: for objects borrowed from a call that keeps its own.
template <class T>
GObjectHandle<T> ref_object(T* object) {
  return GObjectHandle<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// Takes a floating object's reference for its own (widgets, GVariants are separate).
template <class T>
GObjectHandle<T> sink_object(T* object) {
  return GObjectHandle<T>(object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr);
}

// A new reference that can be copied: for jobs (std::function) that carry an object to
// another thread.
template <class T>
std::shared_ptr<T> shared_ref(T* object) {
  return std::shared_ptr<T>(static_cast<T*>(g_object_ref(object)), g_object_unref);
}

// An object-valued property, with the reference g_object_get hands over.
template <class T>
GObjectHandle<T> object_property(gpointer object, const char* name) {
  T* value = nullptr;
  g_object_get(object, name, &value, nullptr);
  return GObjectHandle<T>(value);
}

using GCharHandle = CHandle<gchar, g_free>;
using GStrvHandle = CHandle<gchar*, g_strfreev>;
using GErrorHandle = CHandle<GError, g_error_free>;
using GBytesHandle = CHandle<GBytes, g_bytes_unref>;
using GVariantHandle = CHandle<GVariant, g_variant_unref>;
using GHashTableHandle = CHandle<GHashTable, g_hash_table_unref>;
using GSourceHandle = CHandle<GSource, g_source_unref>;
using GMainContextHandle = CHandle<GMainContext, g_main_context_unref>;
using GMainLoopHandle = CHandle<GMainLoop, g_main_loop_unref>;

// A GValue that is unset when it goes.
class GValueHolder {
 public:
  GValueHolder() = default;
  GValueHolder(const GValueHolder&) = delete;
  GValueHolder& operator=(const GValueHolder&) = delete;
  ~GValueHolder() {
    if (G_IS_VALUE(&value_)) g_value_unset(&value_);
  }
  GValue* get() noexcept { return &value_; }

 private:
  GValue value_ = G_VALUE_INIT;
};

// A string-valued property, as the copy g_object_get hands over.
inline GCharHandle string_property(gpointer object, const char* name) {
  gchar* value = nullptr;
  g_object_get(object, name, &value, nullptr);
  return GCharHandle(value);
}

// The message of an error, or `fallback` without one.
inline const char* error_message(const GErrorHandle& error, const char* fallback) {
  return error && error->message ? error->message : fallback;
}

}  // namespace tarnel
