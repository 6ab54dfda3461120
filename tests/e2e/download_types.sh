#!/usr/bin/env bash
# Downloads are judged by what the desktop would open them as: the page saves files whose name
# or content makes them a script or a desktop entry, and those are neither offered for opening
# (can_open) nor opened; documents are offered.
# usage: download_types.sh <script_probe>
set -euo pipefail
probe=$1

. "$(dirname "$0")/lib.sh"
e2e_fresh_home
e2e_unlocked_keyring
downloads=$home/downloads
mkdir -p "$downloads" "$XDG_CONFIG_HOME"
echo "XDG_DOWNLOAD_DIR=\"$downloads\"" >"$XDG_CONFIG_HOME/user-dirs.dirs"

cat >"$home/types.js" <<'EOF'
(async function () {
  const files = [
    ["run.bash", "#!/bin/bash\necho hi\n"],
    ["notes.unknownext", "#!/bin/sh\necho hi\n"],
    ["old.kdelnk", "[Desktop Entry]\nType=Application\nName=x\nExec=sh -c true\n"],
    ["tool.unknownext", "#!/usr/bin/env python3\nprint(1)\n"],
    ["report.pdf", "%PDF-1.4\n"],
    ["letter.unknownext", "Dear Ann,\nsee you.\n"],
  ];
  const finished = [];
  window.__QUELT__.event.listen("quelt://download-finished", function (event) { finished.push(event.payload); });
  await new Promise(function (resolve) { setTimeout(resolve, 50); });
  for (const [name, text] of files) {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([text], { type: "application/octet-stream" }));
    link.download = name;
    document.body.appendChild(link);
    link.click();
    const want = finished.length + 1;
    for (let i = 0; i < 200 && finished.length < want; i++) {
      await new Promise(function (resolve) { setTimeout(resolve, 50); });
    }
  }
  const verdicts = {};
  // Only what must be refused is asked to open: nothing is started.
  for (const f of finished) {
    let verdict = "offered";
    if (!f.can_open) {
      try { await window.__QUELT_NATIVE__.invoke("open_download", { id: f.id }); verdict = "opened"; }
      catch (error) { verdict = error === "file type cannot be opened from the app" ? "refused" : String(error); }
    }
    verdicts[f.file_name] = verdict;
  }
  __probe("verdicts", true, verdicts);
  __probe("done", true, null);
})();
EOF
QUELT_E2E_PROBE_SCRIPT=$home/types.js timeout 90 "$probe" >"$home/types.out" 2>&1 ||
  { echo "FAIL: the probe ended with $?"; cat "$home/types.out"; exit 1; }
expected='probe verdicts ok {"run.bash":"refused","notes.unknownext":"refused","old.kdelnk":"refused","tool.unknownext":"refused","report.pdf":"offered","letter.unknownext":"offered"}'
grep -qxF -- "$expected" "$home/types.out" || { echo "FAIL: expected $expected"; cat "$home/types.out"; exit 1; }
echo "download types: passed"
