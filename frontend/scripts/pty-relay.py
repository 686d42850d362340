#!/usr/bin/env python3
"""Runs a program on a new pseudo-terminal (80x24) and relays it: our standard input is typed
into the terminal, the terminal's output comes out on our standard output. Exits with the
program's status once the terminal closes. Used by the integrated editor's shell tests."""
import errno, fcntl, os, pty, select, struct, sys, termios

def main():
    argv = sys.argv[1:]
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(argv[0], argv)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    os.set_blocking(fd, False)
    pending = b""
    stdin_open = True
    while True:
        rd = [fd] + ([0] if stdin_open else [])
        wr = [fd] if pending else []
        r, w, _ = select.select(rd, wr, [])
        if fd in r:
            try:
                data = os.read(fd, 65536)
            except OSError as e:
                if e.errno == errno.EIO:
                    break
                raise
            if not data:
                break
            view = memoryview(data)
            while view:
                view = view[os.write(1, view):]
        if 0 in r:
            data = os.read(0, 65536)
            if not data:
                stdin_open = False
            pending += data
        if fd in w and pending:
            try:
                n = os.write(fd, pending)
                pending = pending[n:]
            except BlockingIOError:
                pass
    _, status = os.waitpid(pid, 0)
    sys.exit(os.waitstatus_to_exitcode(status) & 0xff)

main()
