// GLib's headers name struct fields "signals", which Qt defines as a keyword macro:
// libsecret comes first, before anything that pulls in Qt.
#include <libsecret/secret.h>

#include "SecretServiceStore.h"

#include <QByteArray>

namespace Quillbox {

namespace {

// Built once on first use and kept for the process's lifetime; with SECRET_SCHEMA_NONE, lookups
// match the schema name as well as the two string attributes.
const SecretSchema* itemSchema()
{
    static const SecretSchema* schema = secret_schema_new("com.quillbox.app.Key", SECRET_SCHEMA_NONE,
        "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
        "account", SECRET_SCHEMA_ATTRIBUTE_STRING,
        nullptr);
    return schema;
}

template <typename T>
struct GObjectDeleter {
    void operator()(T* object) const
    {
        if (object != nullptr)
            g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// Owns at most one GError; reusing out() on a holder clears the previous error first, which is why
// add passes the same holder to the alias lookup and the store call.
struct GErrorHolder {
    GError* error = nullptr;
    ~GErrorHolder() { g_clear_error(&error); }
    GError** out()
    {
        g_clear_error(&error);
        return &error;
    }
    explicit operator bool() const { return error != nullptr; }
};

// Owns a search result list: g_list_free_full unrefs each item and frees the list, and a null list
// (nothing found) is a valid no-op.
struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// A string table that frees its own keys and values, so the UTF-8 temporaries are copied with
// g_strdup before they go away at the end of each statement.
struct Attributes {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    Attributes(const QString& service, const QString& account)
    {
        g_hash_table_insert(table, g_strdup("service"), g_strdup(service.toUtf8().constData()));
        g_hash_table_insert(table, g_strdup("account"), g_strdup(account.toUtf8().constData()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// The reply of one asynchronous step.
struct Pending {
    bool done = false;
    GObjectPtr<GObject> source;
    GObjectPtr<GAsyncResult> result;

    // GIO only lends the result for the length of the callback, so it is reffed into the Pending,
    // which outlives the callback; the source may be null and is then left unset.
    static void ready(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* pending = static_cast<Pending*>(data);
        if (source != nullptr)
            pending->source.reset(G_OBJECT(g_object_ref(source)));
        pending->result.reset(G_ASYNC_RESULT(g_object_ref(result)));
        // Ends the loop in Call::await.
        pending->done = true;
    }
};

// One store call: runs the asynchronous steps on a private main context with a single
// deadline for the whole call. When the deadline passes the cancellable fires, the step
// in flight finishes with G_IO_ERROR_CANCELLED, and the call reports the store as
// unavailable.
class Call final {
public:
    Call(GMainContext* context, std::chrono::milliseconds timeout)
        : m_context(context)
        , m_cancellable(g_cancellable_new())
    {
        // Asynchronous calls started while this context is the thread default deliver their
        // callbacks to it, which is the only context await iterates.
        g_main_context_push_thread_default(m_context);
        m_timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
        // The cancellable is passed as the callback data; the destructor destroys the timer before
        // unreffing the cancellable, so expire never sees a freed object.
        g_source_set_callback(m_timer, &Call::expire, m_cancellable, nullptr);
        g_source_attach(m_timer, m_context);
    }

    ~Call()
    {
        // Stops a deadline that has not fired from cancelling anything after this call ends.
        g_source_destroy(m_timer);
        g_source_unref(m_timer);
        // Let anything the cancellation queued run before the context is left alone.
        for (int i = 0; i < 64 && g_main_context_iteration(m_context, FALSE); ++i) { }
        g_main_context_pop_thread_default(m_context);
        g_object_unref(m_cancellable);
    }

    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    [[nodiscard]] GCancellable* cancellable() const { return m_cancellable; }

    template <typename Start>
    void await(Pending& pending, Start&& start)
    {
        // Every step shares the one cancellable, so with the 3000 ms default the bus connection,
        // service open and every later request of one store call together get 3000 ms.
        start(m_cancellable, &Pending::ready, &pending);
        // Blocks until some source dispatches; the deadline timer is on the same context, so a
        // service that never replies still ends in a cancelled result.
        while (!pending.done)
            g_main_context_iteration(m_context, TRUE);
    }

private:
    static gboolean expire(gpointer cancellable)
    {
        g_cancellable_cancel(G_CANCELLABLE(cancellable));
        // One-shot: once fired, any later step in the same call starts with an already-cancelled
        // cancellable and fails at once.
        return G_SOURCE_REMOVE;
    }

    GMainContext* m_context;
    GCancellable* m_cancellable;
    GSource* m_timer = nullptr;
};

} // namespace

struct SecretServiceStore::State {
    std::chrono::milliseconds timeout;
    // A context private to this store, so its callbacks are never dispatched by the application's
    // main loop or by another thread's.
    GMainContext* context = g_main_context_new();
    GObjectPtr<GDBusConnection> connection;
    GObjectPtr<SecretService> service;

    ~State()
    {
        // The proxies are dropped before the context is drained and released, since they may still
        // hold sources attached to it.
        service.reset();
        connection.reset();
        // Sources the proxies left behind are released with the context.
        for (int i = 0; i < 64 && g_main_context_iteration(context, FALSE); ++i) { }
        g_main_context_unref(context);
    }

    // After a failure the service may have gone away or restarted: open afresh next time.
    void forget()
    {
        service.reset();
        connection.reset();
    }

    // Reuses the cached service; otherwise it connects to the session bus (if there is no cached
    // connection) and opens a service, each as an awaited step of the caller's Call, and returns
    // null on failure.
    SecretService* ensureService(Call& call)
    {
        if (service)
            return service.get();
        if (!connection) {
            Pending pending;
            GErrorHolder error;
            call.await(pending, [](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
                g_bus_get(G_BUS_TYPE_SESSION, c, cb, data);
            });
            // A cancelled or failed connection yields null with an error, and nothing is cached.
            connection.reset(g_bus_get_finish(pending.result.get(), error.out()));
            if (!connection)
                return nullptr;
            // Losing the session bus must not end the application.
            g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
        }

        // A service object of our own (not libsecret's shared one), bound to this
        // store's main context.
        Pending pending;
        call.await(pending, [](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, c, cb, data);
        });
        GErrorHolder error;
        service.reset(secret_service_open_finish(pending.result.get(), error.out()));
        if (!service) {
            forget();
            return nullptr;
        }
        return service.get();
    }

    // False when the service failed or did not answer.
    bool search(Call& call, SecretService* svc, const QString& serviceName, const QString& account,
                SecretSearchFlags flags, ItemList& found)
    {
        Attributes attributes(serviceName, account);
        Pending pending;
        call.await(pending, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_service_search(svc, itemSchema(), attributes.table, flags, c, cb, data);
        });
        GErrorHolder error;
        // A null list without an error means no item matched; callers tell this apart from failure
        // by the return value.
        found.items = secret_service_search_finish(svc, pending.result.get(), error.out());
        if (error) {
            forget();
            return false;
        }
        return true;
    }
};

// The State (and its private main context) is built here; the bus and service are opened lazily on
// the first call.
SecretServiceStore::SecretServiceStore(std::chrono::milliseconds timeout)
    : m_state(std::make_unique<State>())
{
    m_state->timeout = timeout;
}

SecretServiceStore::~SecretServiceStore() = default;

int SecretServiceStore::add(const QString& service, const QString& account, QByteArrayView data)
{
    std::lock_guard guard(m_lock);
    Call call(m_state->context, m_state->timeout);
    SecretService* svc = m_state->ensureService(call);
    if (svc == nullptr)
        return kStatusUnavailable;

    // Writing into a locked collection would make the service ask the user to unlock
    // it; refuse instead. No default collection at all would mean a creation prompt.
    Pending aliasPending;
    // SECRET_COLLECTION_NONE opens the collection without loading its items.
    call.await(aliasPending, [svc](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        secret_collection_for_alias(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c, cb, d);
    });
    GErrorHolder error;
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_finish(aliasPending.result.get(), error.out()));
    if (error) {
        m_state->forget();
        return kStatusUnavailable;
    }
    // Null without an error means no default collection exists; both this and a locked collection
    // are refused without touching the service state.
    if (!collection || secret_collection_get_locked(collection.get()))
        return kStatusUnavailable;

    const QByteArray label = QStringLiteral("QELT Vault (%1)").arg(account).toUtf8();
    // Passing the collection's object path stores the item in exactly the collection just checked
    // for being unlocked.
    const QByteArray path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get()));
    // libsecret copies the bytes into its own wiped memory.
    SecretValue* value = secret_value_new(data.data(), data.size(), "application/octet-stream");
    Attributes attributes(service, account);
    Pending pending;
    call.await(pending, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        secret_service_store(svc, itemSchema(), attributes.table, path.constData(), label.constData(), value, c, cb, d);
    });
    secret_value_unref(value);
    const bool stored = secret_service_store_finish(svc, pending.result.get(), error.out());
    if (!stored) {
        m_state->forget();
        return kStatusUnavailable;
    }
    return kStatusSuccess;
}

int SecretServiceStore::read(const QString& service, const QString& account, SecureBytes& out)
{
    out.clear();
    std::lock_guard guard(m_lock);
    Call call(m_state->context, m_state->timeout);
    SecretService* svc = m_state->ensureService(call);
    if (svc == nullptr)
        return kStatusUnavailable;
    ItemList found;
    // No SECRET_SEARCH_UNLOCK: a locked item stays locked and is reported as such.
    if (!m_state->search(call, svc, service, account, SECRET_SEARCH_LOAD_SECRETS, found))
        return kStatusUnavailable;
    // The search succeeded but matched nothing.
    if (found.items == nullptr)
        return kStatusItemNotFound;
    // Only the first matching item is read.
    auto* item = static_cast<SecretItem*>(found.items->data);
    if (secret_item_get_locked(item))
        return kStatusUnavailable;
    // The item was searched with LOAD_SECRETS, so its secret is already local; the returned value
    // is released after its bytes are copied into out.
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr)
        return kStatusUnavailable;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    out = SecureBytes(QByteArrayView(bytes, static_cast<qsizetype>(length)));
    secret_value_unref(value);
    return kStatusSuccess;
}

int SecretServiceStore::remove(const QString& service, const QString& account)
{
    std::lock_guard guard(m_lock);
    Call call(m_state->context, m_state->timeout);
    SecretService* svc = m_state->ensureService(call);
    if (svc == nullptr)
        return kStatusUnavailable;
    ItemList found;
    // SECRET_SEARCH_ALL returns every matching item; each is deleted in list order, and a locked
    // item or failed delete returns at once, leaving items already deleted removed.
    if (!m_state->search(call, svc, service, account, SECRET_SEARCH_ALL, found))
        return kStatusUnavailable;
    if (found.items == nullptr)
        return kStatusItemNotFound;
    for (GList* node = found.items; node != nullptr; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        // Deleting from a locked collection would prompt.
        if (secret_item_get_locked(item))
            return kStatusUnavailable;
        Pending pending;
        call.await(pending, [item](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
            secret_item_delete(item, c, cb, d);
        });
        GErrorHolder error;
        if (!secret_item_delete_finish(item, pending.result.get(), error.out())) {
            m_state->forget();
            return kStatusUnavailable;
        }
    }
    return kStatusSuccess;
}

int SecretServiceStore::find(const QString& service, const QString& account)
{
    std::lock_guard guard(m_lock);
    Call call(m_state->context, m_state->timeout);
    SecretService* svc = m_state->ensureService(call);
    if (svc == nullptr)
        return kStatusUnavailable;
    ItemList found;
    // SECRET_SEARCH_NONE neither unlocks nor loads secrets, so only existence is checked.
    if (!m_state->search(call, svc, service, account, SECRET_SEARCH_NONE, found))
        return kStatusUnavailable;
    return found.items != nullptr ? kStatusSuccess : kStatusItemNotFound;
}

SecretStore& systemSecretStore()
{
    // A function-local static: built on the first call, with initialisation serialised by the
    // language, and destroyed at process exit.
    static SecretServiceStore store;
    return store;
}

} // namespace Quillbox
