// A GLib signal handler that is disconnected when its owner drops it, so a
// handler whose data is about to go away can never run afterwards.
#pragma once
#include <glib-object.h>

#include <utility>

namespace wendral::platform {

class SignalConnection {
 public:
  SignalConnection() = default;
  // Connects `handler` to `signal` of `instance` with `data`.
  SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data)
      : id_(g_signal_connect(instance, signal, handler, data)) {
    // A weak reference: the connection must not keep the object alive, and
    // must see when it has gone (its handlers went with it).
    g_weak_ref_init(&object_, instance);
  }
  ~SignalConnection() { reset(); }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  SignalConnection(SignalConnection&& o) noexcept { take(o); }
  SignalConnection& operator=(SignalConnection&& o) noexcept {
    if (this != &o) {
      reset();
      take(o);
    }
    return *this;
  }

  // Disconnects now, if the object is still there. Main thread.
  void reset() {
    if (!id_) return;
    if (GObject* o = static_cast<GObject*>(g_weak_ref_get(&object_))) {
      if (g_signal_handler_is_connected(o, id_)) g_signal_handler_disconnect(o, id_);
      g_object_unref(o);
    }
    g_weak_ref_clear(&object_);
    id_ = 0;
  }
  bool connected() const { return id_ != 0; }

 private:
  void take(SignalConnection& o) {
    id_ = std::exchange(o.id_, 0);
    if (!id_) return;
    GObject* obj = static_cast<GObject*>(g_weak_ref_get(&o.object_));
    g_weak_ref_init(&object_, obj);
    if (obj) g_object_unref(obj);
    g_weak_ref_clear(&o.object_);
  }

  gulong id_ = 0;
  GWeakRef object_{};
};

}  // namespace wendral::platform
