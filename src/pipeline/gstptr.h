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
//   GstWeakObject<T>  a GWeakRef: tells whether the object still exists and lends
//                     a temporary reference while it does
//
// adoptRef() takes over a reference that a call handed out, sinking a floating one
// (gst_parse_launch, gst_element_factory_make, gst_pipeline_new return floating
// references); takeRef() adds a reference of our own to a borrowed object.
//
// Threading: a holder is owned by one thread at a time. GstWeakObject is safe to
// use from any thread (GWeakRef is internally locked).
#pragma once

#include <gst/gst.h>

#include <memory>
#include <utility>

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
