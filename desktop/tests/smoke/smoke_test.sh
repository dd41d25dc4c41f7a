#!/usr/bin/env bash
# Starts the real application on a virtual X display with a session bus of
# its own and a temporary home, and checks it from outside the process:
# the five windows exist (the main one shown), the main page came from the
# compiled-in bundle and shows its sign-in screen, the assistant panel
# opens from its shortcut and follows the kill switch, a screenshot is
# kept, a dictation press that cannot record shows the heads-up strip, the
# kill switch's shortcut reaches the tool runtime, and the tray menu's "Quit
# Tessik" ends the application with status 0.
#   smoke_test.sh TESSIK PROBE OUTPUT-FOLDER
set -uo pipefail

if [[ -z ${TESSIK_SMOKE_INSIDE:-} ]]; then
  out=$3
  rm -rf "$out" && mkdir -p "$out"
  home=$(mktemp -d)
  root=$(cd "$(dirname "$0")/../../.." && pwd)
  # What the session started and left running goes with it.
  trap 'env -u XDG_RUNTIME_DIR "$root/scripts/end-session" "$home/runtime"; rm -rf "$home"' EXIT
  mkdir -m 700 "$home/runtime"
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
  export HOME=$home XDG_RUNTIME_DIR=$home/runtime TESSIK_SMOKE_INSIDE=1
  # The shell's own code may be built with the sanitizers; the libraries it
  # loads keep what they allocate until exit, which is not ours to report.
  export ASAN_OPTIONS=detect_leaks=0
  # The bus's own services (portals and the like) talk on standard error;
  # that goes to a log of its own, shown only when something failed.
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@" 2>"$out/session.log"
  status=$?
  if ((status)); then
    echo "smoke: the session's messages:"
    sed 's/^/  | /' "$out/session.log"
  fi
  exit $status
fi

app=$1 probe=$2 out=$3
failures=0
fail() {
  echo "smoke: FAILED: $*"
  failures=$((failures + 1))
}

# With the default settings dictation's hold hotkey is Ctrl+Alt+Space, which
# then dictates instead of showing the assistant panel; this run moves it so
# the panel's shortcut can be tried.
mkdir -p "$HOME/.config/com.tessik.desktop"
printf '{"holdHotkey": "Control+Alt+KeyH"}\n' >"$HOME/.config/com.tessik.desktop/dictation.json"

started=$(date +%s%N)
"$app" >"$out/app.log" 2>&1 &
pid=$!
finish() {
  if kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" 2>/dev/null; fi
  if ((failures)); then
    echo "smoke: the application's output:"
    sed 's/^/  | /' "$out/app.log"
    exit 1
  fi
  echo "smoke: passed"
  exit 0
}

# The windows, as the X server knows them.
tree() { xwininfo -root -tree 2>/dev/null; }
for _ in $(seq 1 150); do
  tree | grep -qF '"Tessik walkthrough": ("tessik" "Tessik")' && break
  sleep 0.1
done

# The ids of the top-level windows with that title and the application's class.
windows_titled() { tree | grep -F "\"$1\": (\"tessik\" \"Tessik\")" | awk '{print $1}'; }
map_state() { xwininfo -id "$1" | sed -n 's/^ *Map State: //p'; }
owner() { xprop -id "$1" _NET_WM_PID | awk '{print $3}'; }

# The main window is shown a moment after the hidden ones exist (longer on
# a busy machine).
main_window=""
for _ in $(seq 1 150); do
  for id in $(windows_titled "Tessik"); do
    [[ $(map_state "$id") == IsViewable ]] && main_window=$id
  done
  [[ -n $main_window ]] && break
  sleep 0.1
done
if [[ -n $main_window && $(owner "$main_window") == "$pid" ]]; then
  echo "smoke: window main ($main_window) is shown"
else
  fail "no shown main window titled Tessik belongs to process $pid"
fi
for title in "Tessik dictation" "Tessik assistant" "Tessik pointer" "Tessik walkthrough"; do
  ids=$(windows_titled "$title")
  if [[ $(wc -w <<<"$ids") != 1 ]]; then
    fail "expected one window titled \"$title\", found: ${ids:-none}"
    continue
  fi
  if [[ $(owner "$ids") != "$pid" || $(map_state "$ids") != IsUnMapped ]]; then
    fail "the window \"$title\" ($ids) should exist hidden in process $pid"
  else
    echo "smoke: window \"$title\" ($ids) exists, hidden"
  fi
done

# The main page, read through the accessibility bus: its address and the
# sign-in screen it boots to with an empty keychain.
if page=$("$probe" page-text tessik Tessik 'Talk to your computer.' 30); then
  # Measured, not asserted: the probe's polling is part of it.
  echo "smoke: the first screen could be read $((($(date +%s%N) - started) / 1000000)) ms after the start"
  echo "$page" | sed 's/^/smoke: page: /'
  grep -qxF 'address: app://localhost/index.html' <<<"$page" || fail "the main page did not come from app://localhost/index.html"
  grep -qxF 'Sign in' <<<"$page" || fail "the main page does not show the sign-in form"
else
  fail "the main page never showed the sign-in screen"
fi

sleep 1  # let the page paint what it now holds

# The page's background is the stylesheet's, which only applies when the
# bundle serves it with its content type.
if [[ -n $main_window ]]; then
  geometry=$(xwininfo -id "$main_window")
  left=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$geometry")
  top=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$geometry")
  height=$(sed -n 's/^ *Height: *//p' <<<"$geometry")
  colour=$("$probe" colour-at $((left + 8)) $((top + height - 8)))
  [[ $colour == fff9f2 ]] && echo "smoke: the page's stylesheet applies" ||
    fail "the page's background is #$colour, not the stylesheet's #fff9f2"
fi
if "$probe" screenshot "$out/screenshot.png"; then
  echo "smoke: screenshot saved to $out/screenshot.png"
else
  fail "no screenshot"
fi

grep -qxF "tray: this desktop has no tray host, so the tray icon is not shown" "$out/app.log" ||
  fail "the application did not say that the desktop has no tray host"

# Closing the main window only hides it; the talk shortcut brings it back.
if [[ -n $main_window ]]; then
  "$probe" close-window "$main_window"
  wait_for_state() {
    for _ in $(seq 1 50); do
      [[ $(map_state "$main_window") == "$1" ]] && return 0
      sleep 0.1
    done
    return 1
  }
  if wait_for_state IsUnMapped && kill -0 "$pid" 2>/dev/null; then
    echo "smoke: closing the main window hid it"
    "$probe" press Control_L+Shift_L+space
    wait_for_state IsViewable && echo "smoke: Ctrl+Shift+Space brought the main window back" ||
      fail "Ctrl+Shift+Space did not bring the main window back"
  else
    fail "closing the main window did not just hide it"
  fi
fi

# Ctrl+Alt+Space shows the assistant panel, whose page greets and then asks
# how it can help.
panel_window=$(windows_titled "Tessik assistant" | head -1)
if [[ -n $panel_window ]]; then
  "$probe" press Control_L+Alt_L+space
  for _ in $(seq 1 50); do
    [[ $(map_state "$panel_window") == IsViewable ]] && break
    sleep 0.1
  done
  if [[ $(map_state "$panel_window") == IsViewable ]]; then
    echo "smoke: Ctrl+Alt+Space showed the assistant panel"
    "$probe" page-text tessik 'Tessik assistant' 'How can I help you today?' 15 >/dev/null &&
      echo "smoke: the assistant panel's page is ready" || fail "the assistant panel's page never asked how it can help"
  else
    fail "Ctrl+Alt+Space did not show the assistant panel"
  fi
else
  fail "no assistant panel window"
fi

# Dictation's hold key (moved to Ctrl+Alt+H above) with no microphone to
# record from: the heads-up strip comes up with the reason, and the log keeps
# it.
hud_window=$(windows_titled "Tessik dictation" | head -1)
if [[ -n $hud_window ]]; then
  "$probe" press Control_L+Alt_L+h
  for _ in $(seq 1 50); do
    [[ $(map_state "$hud_window") == IsViewable ]] && break
    sleep 0.1
  done
  if [[ $(map_state "$hud_window") == IsViewable ]] &&
    grep -q '^dictation: the hotkey could not start a dictation: ' "$out/app.log"; then
    echo "smoke: a dictation press without a microphone showed the heads-up strip: $(grep -m1 '^dictation: ' "$out/app.log")"
  else
    fail "a dictation press without a microphone showed nothing"
  fi
fi

# Ctrl+Shift+Escape turns the kill switch on: the tool runtime that start-up
# opened saves it in the policy file and notes it in the audit log.
config=$HOME/.config/com.tessik.desktop
"$probe" press Control_L+Shift_L+Escape
for _ in $(seq 1 50); do
  grep -qF '"killSwitch": true' "$config/policy.json" 2>/dev/null && break
  sleep 0.1
done
if grep -qF '"killSwitch": true' "$config/policy.json" 2>/dev/null &&
  grep -qF '"tool":"kill_switch"' "$config/audit.jsonl" 2>/dev/null; then
  echo "smoke: Ctrl+Shift+Escape turned the kill switch on"
  [[ -n $panel_window ]] && { "$probe" page-text tessik 'Tessik assistant' 'Actions on this computer are paused.' 10 >/dev/null &&
    echo "smoke: the assistant panel shows that actions are paused" ||
    fail "the assistant panel does not show that actions are paused"; }
else
  fail "Ctrl+Shift+Escape did not turn the kill switch on (policy: $(cat "$config/policy.json" 2>&1))"
fi

# Quit through the tray menu, as a tray host would.
if "$probe" menu-click "$pid" "Quit Tessik"; then
  for _ in $(seq 1 150); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "the application was still running 15 s after Quit"
  else
    wait "$pid"
    status=$?
    [[ $status == 0 ]] && echo "smoke: quit with status 0" || fail "quit with status $status"
  fi
else
  fail "could not choose Quit Tessik in the tray menu"
fi
finish
