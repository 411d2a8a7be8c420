"""Asks an X window to close as a window manager's close button does: a
WM_DELETE_WINDOW message (xdotool's windowclose destroys the window instead,
which GTK takes as a lost display)."""
import ctypes
import ctypes.util
import os


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(window_id):
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(os.environ["DISPLAY"].encode())
    if not display:
        raise RuntimeError("no display")
    ev = XEvent()
    ev.client.type = 33  # ClientMessage
    ev.client.window = window_id
    ev.client.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", False)
    ev.client.format = 32
    ev.client.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", False)
    ev.client.data[1] = 0  # CurrentTime
    x.XSendEvent(display, window_id, False, 0, ctypes.byref(ev))
    x.XFlush(display)
    x.XCloseDisplay(display)
