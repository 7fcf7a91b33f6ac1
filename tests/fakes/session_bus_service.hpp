#pragma once
// A fake desktop service on the test's private session bus (run-on-private-bus.sh starts the
// bus). It serves its objects on a connection and a thread of its own, with a main context of
// its own, so their calls are dispatched there while the test waits on its own thread. It is
// ready once it owns every name; closing its connection at the end gives the names up at once,
// for the next test's fake. Its thread is named "bus-fake".
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <pthread.h>

namespace fakes {

class SessionBusService {
 public:
  struct Object {
    const char* name;  // the bus name it is served under
    const char* path;
    const char* xml;                       // the introspection data of its one interface
    GDBusInterfaceMethodCallFunc on_call;  // given the derived service as its user data
  };

  SessionBusService(const SessionBusService&) = delete;
  SessionBusService& operator=(const SessionBusService&) = delete;

  bool ready() {
    std::lock_guard lock(mutex_);
    return ready_;
  }

 protected:
  SessionBusService() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {}
  ~SessionBusService() {
    stop();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Serves the objects, their calls given `self`; waits (at most `limit`) until every name is owned.
  void serve(std::vector<Object> objects, void* self, std::chrono::milliseconds limit) {
    objects_ = std::move(objects);
    self_ = self;
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return ready_; });
  }

  // Ends the service; a derived service calls it first in its destructor, so no call reaches it
  // while its members go.
  //
  // The quit is made inside the loop, by a source on the service's context: a service with no
  // names to own is ready before its thread reaches g_main_loop_run, and a quit that came
  // before the run would be lost (the run sets the loop running again), leaving the join to
  // wait for ever. Only the run dispatches the context, so the source waits for it.
  void stop() {
    if (!thread_.joinable()) return;
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // The service thread's context, for sources a call attaches.
  GMainContext* context() const { return context_; }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "bus-fake");
    g_main_context_push_thread_default(context_);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* bus =
        g_dbus_connection_new_for_address_sync(address,
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr);
    g_free(address);
    std::vector<guint> owners;
    for (const auto& o : objects_) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(o.xml, nullptr);
      GDBusInterfaceVTable vtable{o.on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, o.path, info->interfaces[0], &vtable, self_, nullptr, nullptr);
      g_dbus_node_info_unref(info);
      owners.push_back(g_bus_own_name_on_connection(
          bus, o.name, G_BUS_NAME_OWNER_FLAGS_NONE,
          +[](GDBusConnection*, const gchar*, gpointer p) { static_cast<SessionBusService*>(p)->owned_one(); }, nullptr,
          this, nullptr));
    }
    if (objects_.empty()) {
      owned_one();
      // With no names to own and nothing to serve, the loop starts only once the stop was
      // asked: the quit then always comes before the run, the very order in which a quit made
      // from outside the loop is lost, so such a loss hangs the bus tests every time rather
      // than now and then on a loaded machine.
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_; });
    }
    g_main_loop_run(loop_);
    for (guint id : owners) g_bus_unown_name(id);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_main_context_pop_thread_default(context_);
  }

  void owned_one() {
    std::lock_guard lock(mutex_);
    if (++owned_ >= objects_.size()) ready_ = true;
    changed_.notify_all();
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::vector<Object> objects_;
  void* self_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t owned_ = 0;
  bool ready_ = false;
  bool stopping_ = false;
};

}  // namespace fakes
