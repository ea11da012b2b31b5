#!/usr/bin/env bash
# Makes (init) or stops (stop) the private Wine prefix named by WINEPREFIX.
set -eu
: "${WINEPREFIX:?WINEPREFIX must name the prefix}"
case "${1:-}" in
  init)
    if [ ! -f "$WINEPREFIX/.vanto-ready" ]; then
      rm -rf "$WINEPREFIX"
      mkdir -p "$(dirname "$WINEPREFIX")"
      wineboot -i >/dev/null 2>&1 || true
      wineserver -w
      [ -f "$WINEPREFIX/system.reg" ] || { echo "wineboot did not create $WINEPREFIX" >&2; exit 1; }
      # Wine's null window driver lets windows and dialogs exist off screen when there is no X server; without
      # it no window can be made at all. The desktop reads the setting when it starts, hence the wait.
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
      wineserver -w
      touch "$WINEPREFIX/.vanto-ready"
    fi
    # One server for the whole run, started before any program of the run. A server that a program starts
    # (Debian's wineserver script passes -p0) ends a second or two after the last program; a program that comes
    # later starts another, and Wine's session start (wineboot, the services, the desktop) then goes on beside
    # it and holds its output pipes. While any server of the prefix lives no new one can start, so a server
    # left by a run that was cut short goes first. 'stop' ends this one; left alone it ends 300 s after the last
    # program. The value must be attached: "-p 300" would keep it forever.
    wineserver -k 2>/dev/null || true
    wineserver -w
    wineserver -p300 </dev/null >/dev/null 2>&1 || true
    # A program that crashes must fail at once with its exception. Wine would start winedbg, whose crash dialog
    # (off screen with the null driver) waits until the test's time-out. A debugger command that cannot be
    # started makes Wine give up on it and end the process with the exception code (its one line "Unhandled
    # page fault ..., starting debugger..." still goes to standard error). Both registry views, for 32-bit and
    # 64-bit programs. The values are looked at each time instead of being remembered in a marker file: a second
    # wineserver of the prefix (one started with another TMPDIR) can write its older registry over them.
    aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
    debugger='no-debugger-in-test-prefixes %ld %ld'
    for view in 64 32; do
      wine reg query "$aedebug" /v Debugger /reg:$view </dev/null 2>/dev/null | grep -qF "${debugger% %ld %ld}" &&
        continue
      wine reg add "$aedebug" /v Debugger /d "$debugger" /f /reg:$view </dev/null >/dev/null 2>&1
      wine reg add "$aedebug" /v Auto /d 1 /f /reg:$view </dev/null >/dev/null 2>&1
    done
    # One program run here starts the prefix's services now, detached from ctest's output pipes: started later
    # by a test, they would hold that test's pipes open until the server goes.
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
  *)
    echo "usage: wine-prefix.sh init|stop" >&2; exit 2 ;;
esac
