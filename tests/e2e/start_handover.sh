#!/usr/bin/env bash
# A mailto link and a notification click handed over while the program is still starting are
# never lost. For each moment of a start (as soon as the instance listens for later launches,
# then as each start-up line reaches the boot log), a later launch brings a mailto link and the desktop opens a notification's link through
# the program's bus name (or, before the program is on the bus, a later launch brings it); the
# page that is left once the start has settled must show both. Every moment is tried with the
# window shown and with a start at login into the tray, whose page is still hidden.
# usage: start_handover.sh <script_probe> <status_notifier_host>
set -euo pipefail
probe=$1 host=$2

. "$(dirname "$0")/lib.sh"
e2e_fresh_home
e2e_unlocked_keyring
fail() { e2e_fail "$@"; }
pids=()
trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; e2e_remove_home' EXIT

# A tray to start into, so that a start at login with start-minimized on keeps its window hidden.
"$host" >"$home/host.out" 2>&1 &
pids+=("$!")
until grep -qx ready "$home/host.out"; do
  ((SECONDS <= deadline)) || fail "the StatusNotifier host did not start"
  sleep 0.1
done

# Each page load looks for what was handed over; the page that shows both and is not replaced
# within two seconds reports it. One that never sees both reports what it saw.
cat >"$home/page.js" <<'EOF'
(async function () {
  const wanted = window.__QUELT_E2E_WANTED__;
  const seen = function () {
    const drafts = document.querySelector("[data-testid=drafts]");
    const opens = document.querySelector("[data-testid=opens]");
    return {
      mailto: Boolean(drafts && drafts.textContent.includes(wanted.subject)),
      open: Boolean(opens && opens.textContent.includes(wanted.id)),
    };
  };
  for (let i = 0; i < 200; i++) {
    const now = seen();
    if (now.mailto && now.open) {
      await new Promise(function (resolve) { setTimeout(resolve, 2000); });
      break;
    }
    await new Promise(function (resolve) { setTimeout(resolve, 100); });
  }
  __probe("seen", true, seen());
  __probe("done", true, null);
})();
EOF

# A moment is a boot-log line, optionally with a delay after it ("line+seconds"); a page in the
# tray shows no frame, and its moments sample the time in which it asks for what waits.
shown_moments=("listening" "startup: setup started" "startup: webview window created"
               "startup: setup finished" "webview executed startup script"
               "webview executed startup script+0.5" "webview presented its first frame"
               "boot healthy")
hidden_moments=("listening" "startup: setup started" "startup: setup finished"
                "webview executed startup script" "webview executed startup script+0.25"
                "webview executed startup script+0.5" "webview executed startup script+1")
socket=$XDG_RUNTIME_DIR/com.queltmail.desk/instance.sock
data=$XDG_DATA_HOME/com.queltmail.desk
application=(--session --dest com.queltmail.desk --object-path /com/queltmail/desk)
round=0
for start in shown hidden; do
  args=()
  moments=("${shown_moments[@]}")
  if [ "$start" = hidden ]; then
    moments=("${hidden_moments[@]}")
    mkdir -p "$data"
    printf 1 >"$data/start_minimized"
    args=(--autostart)
  fi
  for moment in "${moments[@]}"; do
    round=$((round + 1))
    deadline=$((SECONDS + 60))
    subject="hand-over-$round" id="start$round"
    { printf 'window.__QUELT_E2E_WANTED__ = { subject: "%s", id: "%s" };\n' "$subject" "$id"
      cat "$home/page.js"; } >"$home/round.js"
    lines=0
    [ ! -f "$log" ] || lines=$(wc -l <"$log")
    rm -f "$socket"
    QUELT_E2E_PROBE_SCRIPT=$home/round.js timeout 90 "$probe" "${args[@]}" >"$home/round.out" 2>&1 &
    running=$!
    pids+=("$running")
    # (A later launch before the instance listens would not hand over: it would be the instance.)
    line=${moment%+*} delay=0
    [ "$line" = "$moment" ] || delay=${moment##*+}
    reached() {
      if [ "$line" = listening ]; then [ -S "$socket" ]; else
        tail -n +"$((lines + 1))" "$log" 2>/dev/null | grep -qF -- "$line"; fi
    }
    until reached; do
      kill -0 "$running" 2>/dev/null || fail "$start start, $moment: the program ended first"
      ((SECONDS <= deadline)) || fail "$start start: '$moment' never came"
      sleep 0.01
    done
    sleep "$delay"
    # Both at the same moment, side by side.
    timeout 30 "$probe" "mailto:someone@example.invalid?subject=$subject" >"$home/mailto.out" 2>&1 &
    mailto=$!
    link="quelt://notification/open?id=$id"
    if ! timeout 30 gdbus call "${application[@]}" --method org.freedesktop.Application.Open \
        "['$link']" "@a{sv} {}" >"$home/open.out" 2>&1; then
      grep -q ServiceUnknown "$home/open.out" || fail "$start start, $moment: $(cat "$home/open.out")"
      timeout 30 "$probe" "$link" >"$home/click.out" 2>&1 ||
        fail "$start start, $moment: the later launch with the link ended with $?"
    fi
    wait "$mailto" || fail "$start start, $moment: the later launch with the mailto link ended with $?"
    wait "$running" || fail "$start start, $moment: the program ended with $?"
    grep -qxF 'probe seen ok {"mailto":true,"open":true}' "$home/round.out" ||
      fail "$start start, $moment: $(grep '^probe seen' "$home/round.out" | tail -n 1)"
  done
done
echo "start hand-over: passed"
