#!/usr/bin/python3
"""A WebKitGTK browser for WebKitWebDriver that keeps a profile on disk.

MiniBrowser under automation runs a private session, with no HTTP cache:
there a service worker's install and a second request for an icon reach the
server again, which no user's WebKitGTK browser (GNOME Web) does. This one
keeps its data and cache in KEYSHOW_WEBKIT_PROFILE (a fresh folder the
caller makes and removes), so that a first visit is a user's first visit.
WebKitWebDriver starts it with --automation, as it starts MiniBrowser.
"""
import os
import sys
import tempfile

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import Gtk, WebKit2  # noqa: E402

if '--automation' not in sys.argv[1:]:
    sys.exit('usage: webkit_profile_browser.py --automation (started by WebKitWebDriver)')
profile = os.environ.get('KEYSHOW_WEBKIT_PROFILE') or tempfile.mkdtemp(prefix='keyshow-webkit-')
manager = WebKit2.WebsiteDataManager(base_data_directory=os.path.join(profile, 'data'),
                                     base_cache_directory=os.path.join(profile, 'cache'))
context = WebKit2.WebContext(website_data_manager=manager)
context.set_automation_allowed(True)
windows = []


def new_view(_session):
    view = WebKit2.WebView(web_context=context, is_controlled_by_automation=True)
    window = Gtk.Window()
    window.set_default_size(800, 600)
    window.add(view)
    window.connect('destroy', lambda *_: windows.remove(window) if window in windows else None)
    window.show_all()
    windows.append(window)
    return view


def automation_started(_context, session):
    # WebKitWebDriver matches its browserName capability with this name.
    info = WebKit2.ApplicationInfo()
    info.set_name('MiniBrowser')
    session.set_application_info(info)
    session.connect('create-web-view', new_view)


context.connect('automation-started', automation_started)
Gtk.main()
