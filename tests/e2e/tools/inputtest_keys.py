#!/usr/bin/env python3
"""Types on a keyboard of Xorg's inputtest driver, as a second keyboard would.

    inputtest_keys.py SOCKET

Reads lines of key codes from standard input, each code followed by + (down)
or - (up), "37+ 64+ 22+ 22- 64- 37-" for Ctrl+Alt+Backspace; sends each
line's keys to the driver's socket and prints "done" once the X server has
handled them all. The driver takes one connection while its device is on:
keep this one for the whole test.
"""
import socket
import struct
import sys

CLIENT_VERSION, WAIT_FOR_SYNC, KEY = 0, 1, 5


def main():
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.connect(sys.argv[1])
    connection.sendall(struct.pack("=IIHH", 12, CLIENT_VERSION, 1, 0))
    if len(connection.recv(12, socket.MSG_WAITALL)) != 12:
        sys.exit("inputtest_keys: the driver did not answer")
    for line in sys.stdin:
        for word in line.split():
            code, press = int(word[:-1]), word[-1] == "+"
            connection.sendall(struct.pack("=IIiI", 16, KEY, code, int(press)))
        connection.sendall(struct.pack("=II", 8, WAIT_FOR_SYNC))
        if len(connection.recv(8, socket.MSG_WAITALL)) != 8:
            sys.exit("inputtest_keys: the driver went away")
        print("done", flush=True)


if __name__ == "__main__":
    main()
