#!/usr/bin/python3
# A stand-in for the desktop's Secret Service on the test's private session bus that holds
# every call for a while before it answers (with an error, as a store that could not be
# reached): what the program meets while a prompt is up or a locked keyring has no prompter.
# Each call and its answer is printed with its time, so the test can tell when the service
# answered.
# usage: held_secret_service.py <seconds to hold>
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

HOLD_SECONDS = float(sys.argv[1])
NAME = "org.freedesktop.secrets"

# The methods libsecret calls on the service; each is held, then refused.
INTERFACES = Gio.DBusNodeInfo.new_for_xml("""
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession"><arg name="algorithm" type="s" direction="in"/>
      <arg name="input" type="v" direction="in"/><arg name="output" type="v" direction="out"/>
      <arg name="result" type="o" direction="out"/></method>
    <method name="SearchItems"><arg name="attributes" type="a{ss}" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="locked" type="ao" direction="out"/></method>
    <method name="Unlock"><arg name="objects" type="ao" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="prompt" type="o" direction="out"/></method>
    <method name="ReadAlias"><arg name="name" type="s" direction="in"/>
      <arg name="collection" type="o" direction="out"/></method>
    <method name="GetSecrets"><arg name="items" type="ao" direction="in"/>
      <arg name="session" type="o" direction="in"/><arg name="secrets" type="a{o(oayays)}" direction="out"/></method>
  </interface>
</node>""").interfaces[0]

started = time.monotonic()


def say(text):
    print(f"{time.monotonic() - started:9.3f} {text}", flush=True)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    say(f"call {method}")

    def answer():
        say(f"answer {method}")
        invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "the stand-in held this call")
        return GLib.SOURCE_REMOVE

    GLib.timeout_add(int(HOLD_SECONDS * 1000), answer)


def on_bus(connection, name):
    connection.register_object("/org/freedesktop/secrets", INTERFACES, on_call, None, None)


def on_name(connection, name):
    say("ready")


def on_lost(connection, name):
    say("name lost")
    loop.quit()


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
loop.run()
