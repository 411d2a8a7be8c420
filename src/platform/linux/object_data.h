#pragma once
// A value of the program's own kept on a GObject (a web view, a web page)
// under a name: made on first use, deleted with the object. The one way this
// folder and the web process extension attach state to GObjects; main
// thread only, as the objects are.
#include <glib-object.h>

namespace dorv::platform {

template <class T>
class ObjectData {
 public:
  // name: a string that lives as long as the program (a literal).
  explicit ObjectData(const char* name) : key_(g_quark_from_static_string(name)) {}

  // The object's own value, or null while it has none.
  T* find(gpointer object) const { return static_cast<T*>(g_object_get_qdata(G_OBJECT(object), key_)); }

  // The object's own value, made now when it has none.
  T& of(gpointer object) const {
    if (T* value = find(object)) return *value;
    T* value = new T;
    g_object_set_qdata_full(G_OBJECT(object), key_, value, [](gpointer p) { delete static_cast<T*>(p); });
    return *value;
  }

 private:
  GQuark key_;
};

}  // namespace dorv::platform
