// Owning holders for GStreamer and GLib references, so that every lookup
// (gst_bin_get_by_name, gst_element_get_static_pad, gst_pipeline_get_bus, ...)
// is released by scope. A raw GstElement* in this code base is always borrowed.
//
//   GstObjectPtr<T>   one reference to a GstObject (element, pad, bus, ...)
//   GObjectPtr<T>     one reference to any other GObject
//   GstCapsPtr        one reference to a GstCaps
//   GstMessagePtr     one reference to a GstMessage
//   GErrorPtr         a GError to free
//   GCharPtr          a g_malloc'ed string
//   GstIteratorPtr    a GstIterator to free
//   GstWeakObject<T>  a GWeakRef: tells whether the object still exists and lends
//                     a temporary reference while it does
//   ScopedSignalConnection  a g_signal handler, disconnected when the holder goes
//   ScopedPadProbe          a pad probe, removed when the holder goes
//
// iteratorObjects() walks an iterator to the end, starting over when the
// collection changed underneath it (GST_ITERATOR_RESYNC).
//
// adoptRef() takes over a reference that a call handed out, sinking a floating one
// (gst_parse_launch, gst_element_factory_make, gst_pipeline_new return floating
// references); takeRef() adds a reference of our own to a borrowed object.
//
// Threading: a holder is owned by one thread at a time. GstWeakObject is safe to
// use from any thread (GWeakRef is internally locked). A signal handler or a probe
// may be running on a streaming thread while its holder disconnects or removes it
// and may still finish afterwards: whatever its user data points at must outlive
// the pipeline's streaming, so such holders go only after the pipeline is in NULL.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <utility>
#include <vector>

namespace gstptr {

struct ObjectUnref
{
    void operator()(gpointer object) const
    {
        if (object)
            gst_object_unref(object);
    }
};
struct GObjectUnref
{
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
struct CapsUnref
{
    void operator()(GstCaps* caps) const
    {
        if (caps)
            gst_caps_unref(caps);
    }
};
struct MessageUnref
{
    void operator()(GstMessage* message) const
    {
        if (message)
            gst_message_unref(message);
    }
};
struct ErrorFree
{
    void operator()(GError* error) const
    {
        if (error)
            g_error_free(error);
    }
};
struct CharFree
{
    void operator()(gchar* text) const { g_free(text); }
};
struct IteratorFree
{
    void operator()(GstIterator* iterator) const
    {
        if (iterator)
            gst_iterator_free(iterator);
    }
};

} // namespace gstptr

template <typename T> using GstObjectPtr = std::unique_ptr<T, gstptr::ObjectUnref>;
using GstElementPtr = GstObjectPtr<GstElement>;
using GstPadPtr = GstObjectPtr<GstPad>;
using GstBusPtr = GstObjectPtr<GstBus>;
// A plain GObject that is not a GstObject (GSocket, GInetAddress, ...).
template <typename T> using GObjectPtr = std::unique_ptr<T, gstptr::GObjectUnref>;
using GstCapsPtr = std::unique_ptr<GstCaps, gstptr::CapsUnref>;
using GstMessagePtr = std::unique_ptr<GstMessage, gstptr::MessageUnref>;
using GErrorPtr = std::unique_ptr<GError, gstptr::ErrorFree>;
using GCharPtr = std::unique_ptr<gchar, gstptr::CharFree>;
using GstIteratorPtr = std::unique_ptr<GstIterator, gstptr::IteratorFree>;

// Takes over a reference handed out by a call; a floating reference is sunk first,
// so the holder always owns exactly one full reference.
template <typename T> GstObjectPtr<T> adoptRef(T* object)
{
    if (object && g_object_is_floating(object))
        gst_object_ref_sink(object);
    return GstObjectPtr<T>(object);
}

// Adds a reference of our own to a borrowed object.
template <typename T> GstObjectPtr<T> takeRef(T* object)
{
    if (object)
        gst_object_ref(object);
    return GstObjectPtr<T>(object);
}

inline GstElementPtr binChild(GstElement* bin, const char* name)
{
    if (!bin || !GST_IS_BIN(bin))
        return nullptr;
    return GstElementPtr(gst_bin_get_by_name(GST_BIN(bin), name));
}

inline GstPadPtr staticPad(GstElement* element, const char* name)
{
    if (!element)
        return nullptr;
    return GstPadPtr(gst_element_get_static_pad(element, name));
}

// A weak reference to a GObject: does not keep it alive, and answers null once the
// last strong reference has gone. Not copyable; it can be re-pointed.
template <typename T> class GstWeakObject
{
public:
    GstWeakObject() { g_weak_ref_init(&m_ref, nullptr); }
    explicit GstWeakObject(T* object) { g_weak_ref_init(&m_ref, object); }
    ~GstWeakObject() { g_weak_ref_clear(&m_ref); }
    GstWeakObject(const GstWeakObject&) = delete;
    GstWeakObject& operator=(const GstWeakObject&) = delete;

    void reset(T* object = nullptr) { g_weak_ref_set(&m_ref, object); }

    // A strong reference for the caller's scope, or null when the object is gone.
    GstObjectPtr<T> lock() const
    {
        return GstObjectPtr<T>(static_cast<T*>(g_weak_ref_get(const_cast<GWeakRef*>(&m_ref))));
    }

    bool expired() const { return !lock(); }

private:
    GWeakRef m_ref;
};

// Every object an iterator yields (elements, pads), each with a reference of its
// own. When the collection changes while it is walked, the walk starts over, so the
// result is one consistent snapshot; an iterator error ends it with what was found.
template <typename T> std::vector<GstObjectPtr<T>> iteratorObjects(GstIteratorPtr iterator)
{
    std::vector<GstObjectPtr<T>> objects;
    if (!iterator)
        return objects;
    GValue item = G_VALUE_INIT;
    for (;;) {
        const GstIteratorResult result = gst_iterator_next(iterator.get(), &item);
        if (result == GST_ITERATOR_OK) {
            objects.emplace_back(static_cast<T*>(g_value_dup_object(&item)));
            g_value_reset(&item);
        } else if (result == GST_ITERATOR_RESYNC) {
            objects.clear();
            gst_iterator_resync(iterator.get());
        } else {
            break;
        }
    }
    g_value_unset(&item);
    return objects;
}

// One g_signal handler on one instance, disconnected when the holder goes (or on
// reset()). Keeps a reference to the instance, so the disconnection always finds
// it. Move-only.
class ScopedSignalConnection
{
public:
    ScopedSignalConnection() = default;
    ScopedSignalConnection(gpointer instance, gulong handlerId)
        : m_instance(instance && handlerId ? static_cast<GObject*>(g_object_ref(instance))
                                           : nullptr),
          m_handlerId(m_instance ? handlerId : 0)
    {}
    ~ScopedSignalConnection() { reset(); }
    ScopedSignalConnection(const ScopedSignalConnection&) = delete;
    ScopedSignalConnection& operator=(const ScopedSignalConnection&) = delete;
    ScopedSignalConnection(ScopedSignalConnection&& other) noexcept
        : m_instance(std::move(other.m_instance)), m_handlerId(std::exchange(other.m_handlerId, 0))
    {}
    ScopedSignalConnection& operator=(ScopedSignalConnection&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_instance = std::move(other.m_instance);
            m_handlerId = std::exchange(other.m_handlerId, 0);
        }
        return *this;
    }

    // g_signal_connect() whose handler the returned holder owns.
    static ScopedSignalConnection connect(gpointer instance, const char* signal, GCallback handler,
                                          gpointer data)
    {
        if (!instance)
            return {};
        return ScopedSignalConnection(instance, g_signal_connect(instance, signal, handler, data));
    }

    void reset()
    {
        if (m_instance && g_signal_handler_is_connected(m_instance.get(), m_handlerId))
            g_signal_handler_disconnect(m_instance.get(), m_handlerId);
        m_instance.reset();
        m_handlerId = 0;
    }

    explicit operator bool() const { return m_handlerId != 0; }
    gulong handlerId() const { return m_handlerId; }

private:
    GObjectPtr<GObject> m_instance;
    gulong m_handlerId = 0;
};

// One probe on one pad, removed when the holder goes (or on reset()). Keeps a
// reference to the pad. The probe's callback must not remove itself (returning
// GST_PAD_PROBE_REMOVE): the holder would then remove an id the pad no longer
// knows. Move-only.
class ScopedPadProbe
{
public:
    ScopedPadProbe() = default;
    ScopedPadProbe(GstPad* pad, gulong probeId)
        : m_pad(pad && probeId ? takeRef(pad) : nullptr), m_probeId(m_pad ? probeId : 0)
    {}
    ~ScopedPadProbe() { reset(); }
    ScopedPadProbe(const ScopedPadProbe&) = delete;
    ScopedPadProbe& operator=(const ScopedPadProbe&) = delete;
    ScopedPadProbe(ScopedPadProbe&& other) noexcept
        : m_pad(std::move(other.m_pad)), m_probeId(std::exchange(other.m_probeId, 0))
    {}
    ScopedPadProbe& operator=(ScopedPadProbe&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_pad = std::move(other.m_pad);
            m_probeId = std::exchange(other.m_probeId, 0);
        }
        return *this;
    }

    // gst_pad_add_probe() whose probe the returned holder owns. destroy (may be
    // null) frees data once the probe is removed. Empty when pad is null.
    static ScopedPadProbe add(GstPad* pad, GstPadProbeType mask, GstPadProbeCallback callback,
                              gpointer data, GDestroyNotify destroy)
    {
        if (!pad) {
            if (destroy)
                destroy(data);
            return {};
        }
        return ScopedPadProbe(pad, gst_pad_add_probe(pad, mask, callback, data, destroy));
    }

    void reset()
    {
        if (m_pad && m_probeId)
            gst_pad_remove_probe(m_pad.get(), m_probeId);
        m_pad.reset();
        m_probeId = 0;
    }

    explicit operator bool() const { return m_probeId != 0; }
    gulong probeId() const { return m_probeId; }
    GstPad* pad() const { return m_pad.get(); }

private:
    GstPadPtr m_pad;
    gulong m_probeId = 0;
};
