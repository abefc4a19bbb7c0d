#!/usr/bin/env bash
# The interactive program on a real X server (Xvfb), driven with xdotool:
#  1. with a chip stored in ./PackSetting.ini the main window opens; Escape
#     ends the program with status 0 and the settings file is rewritten;
#  2. in an empty folder the chip-type dialog (a window of class MPTessaly)
#     opens; Escape ends the program and no settings file is written;
#  3. without any display the program says so and exits with status 1;
#  4. a display that refuses the connection (no cookie, a wrong cookie)
#     is named with the server's reason, and the status is 1, whatever the
#     letter case of the platform's name;
#  5. a platform Qt cannot start on ends with one line and status 1.
# Part 1 needs the main dialog's view: while gui/views.cpp registers none,
# that part is left out and the test ends as skipped (status 77) once the
# others passed.
# Usage: xvfb_start_test.sh <MPTessaly> <gui/views.cpp>
set -u
# Every wait below only catches a window or an end that never comes; the
# limits are loose because a loaded machine running sanitized builds may
# take far longer than a quiet one. The run under Xvfb is bounded by six
# of them, and CTest's limit for the whole test is wider still.
limit=60
exe=$1
views=$2
unset QT_QPA_PLATFORM  # scripts/test sets it for the offscreen tests
pid=

fail() {
  echo "FAIL: $*"
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null; fi
  for log in "$work"/*.log; do [ -s "$log" ] && { echo "--- $log"; cat "$log"; }; done
  exit 1
}

# Starts the program in the folder $work/$1, its output in $work/$1.log.
start() {
  (cd "$work/$1" && exec "$exe") >"$work/$1.log" 2>&1 &
  pid=$!
}

# Waits up to $1 seconds for the program to end and sets `status`; false
# (with the program killed) when it does not end in time.
wait_end() {
  local i
  for ((i = 0; i < $1 * 20; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      status=$?
      pid=
      return 0
    fi
    sleep 0.05
  done
  return 1
}

# The first visible window that xdotool finds with the criteria $2.. within
# $1 seconds; empty when none appears.
find_window() {
  timeout "$1" xdotool search --sync --onlyvisible "${@:2}" 2>/dev/null | head -n 1
}

under_xvfb() {
  # 2. The chip-type dialog in an empty folder.
  mkdir "$work/empty"
  start empty
  id=$(find_window "$limit" --class '^MPTessaly$')
  [ -n "$id" ] || fail "no window of class MPTessaly in $limit s"
  # The title may follow the mapping of the window by a moment.
  for ((i = 0; i < limit * 20; i++)); do
    name=$(xdotool getwindowname "$id")
    [ "$name" = QVXMPTessaly ] && break
    sleep 0.05
  done
  [ "$name" = QVXMPTessaly ] || fail "the chip-type dialog's title is '$name'"
  xdotool key --window "$id" Escape
  wait_end "$limit" || fail "Escape did not end the program within $limit s"
  [ "$status" -eq 0 ] || fail "the cancelled start ended with status $status"
  [ -z "$(ls -A "$work/empty")" ] || fail "the cancelled start wrote $(ls -A "$work/empty")"
  echo "ok: the chip-type dialog, then Escape"

  # 4. The server refuses the connection (xvfb-run's server wants its
  # cookie): without an authority file, and with a wrong cookie, the
  # program names the display and the server's reason and exits 1.
  mkdir "$work/refused"
  xauth -q -f "$work/wrong.auth" add "$DISPLAY" . 0123456789abcdef0123456789abcdef 2>/dev/null
  for platform in "" XCB Xcb; do
    for auth in "$work/none.auth" "$work/wrong.auth"; do
      (cd "$work/refused" && exec env XAUTHORITY="$auth" ${platform:+QT_QPA_PLATFORM=$platform} timeout "$limit" "$exe") \
        2>"$work/refused.log"
      status=$?
      [ "$status" -eq 1 ] || fail "with the authority file $auth ('$platform') the status is $status, not 1"
      grep -q "refuses the connection (DISPLAY=$DISPLAY: the X server refused the connection: \"" "$work/refused.log" ||
        fail "with the authority file $auth ('$platform') the message does not name the display and the reason"
      [ "$(wc -l <"$work/refused.log")" -eq 1 ] || fail "with the authority file $auth ('$platform') the message is not one line"
    done
  done
  [ -z "$(ls -A "$work/refused")" ] || fail "a refused run wrote $(ls -A "$work/refused")"
  rm -f "$work/refused.log"
  echo "ok: a display that refuses the connection"

  # 5. A platform without a display server that finds no device: Qt starts
  # it without a screen, or fails; either way one line and status 1.
  for platform in linuxfb:fb=/nonexistent/fb0 no-such-platform; do
    (cd "$work/refused" && exec env QT_QPA_PLATFORM=$platform timeout "$limit" "$exe") 2>"$work/refused.log"
    status=$?
    [ "$status" -eq 1 ] || fail "with QT_QPA_PLATFORM=$platform the status is $status, not 1"
    grep -q "^MPTessaly: the dialog needs a display, and Qt cannot show windows there (DISPLAY=$DISPLAY, QT_QPA_PLATFORM=$platform: " \
      "$work/refused.log" || fail "with QT_QPA_PLATFORM=$platform the message does not name the platform"
    [ "$(wc -l <"$work/refused.log")" -eq 1 ] || fail "with QT_QPA_PLATFORM=$platform the message is not one line"
  done
  [ -z "$(ls -A "$work/refused")" ] || fail "a refused run wrote $(ls -A "$work/refused")"
  rm -f "$work/refused.log"
  echo "ok: a platform Qt cannot start on"

  # 1. The main window with a stored chip.
  if [ "$MAIN_VIEW" != yes ]; then
    echo "skipped: the main window (gui/views.cpp registers no main dialog view yet)"
    return 77
  fi
  mkdir "$work/main"
  printf '[PackFile]\r\nPACK_IC_TYPE=395580\r\n' >"$work/main/PackSetting.ini"
  cp "$work/main/PackSetting.ini" "$work/stored.ini"
  start main
  id=$(find_window "$limit" --name '^MP_Tessaly_v2\.0\.6\.4$')
  [ -n "$id" ] || fail "no main window named MP_Tessaly_v2.0.6.4 in $limit s"
  xdotool key --window "$id" Escape
  wait_end "$limit" || fail "Escape did not end the program within $limit s"
  [ "$status" -eq 0 ] || fail "the program ended with status $status"
  ! cmp -s "$work/stored.ini" "$work/main/PackSetting.ini" || fail "./PackSetting.ini was not rewritten"
  grep -q '^PACK_IC_TYPE=395580' "$work/main/PackSetting.ini" || fail "the chip was not kept"
  echo "ok: the main window, then Escape"
}

if [ "${1:-}" = --under-xvfb ]; then
  exe=$2
  work=$3
  under_xvfb
  exit $?
fi

for tool in xvfb-run xdotool xauth timeout; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/bootstrap installs it)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 3. Without a display: no variable at all, or only empty ones; the dialog
# and the hand-over (which would write ./Tools) alike.
mkdir "$work/nodisplay"
printf '[Property]\r\n' >"$work/nodisplay/layout.ini"
for how in unset empty; do
  for args in "" "layout.ini 6093C"; do
    if [ "$how" = unset ]; then
      (cd "$work/nodisplay" && exec env -u DISPLAY -u WAYLAND_DISPLAY timeout "$limit" "$exe" $args) 2>"$work/nodisplay.log"
    else
      (cd "$work/nodisplay" && exec env DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM= timeout "$limit" "$exe" $args) \
        2>"$work/nodisplay.log"
    fi
    status=$?
    [ "$status" -eq 1 ] || fail "without a display ($how, '$args') the status is $status, not 1"
    grep -q 'needs a display' "$work/nodisplay.log" && grep -q 'run without one' "$work/nodisplay.log" ||
      fail "without a display ($how, '$args') the message is missing"
  done
done
[ "$(ls -A "$work/nodisplay")" = layout.ini ] || fail "a run without a display wrote $(ls -A "$work/nodisplay")"
echo "ok: without a display"

main_view=no
if grep -q 'maindialogview\.h' "$views"; then main_view=yes; fi
MAIN_VIEW=$main_view timeout $((limit * 6)) xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  bash "$0" --under-xvfb "$exe" "$work"
