function sendBootSignals(bridge, watchFirstPaint) {
  bridge.invoke("frontend_ready", {}).catch(() => void 0);
  let sent = false;
  watchFirstPaint(() => {
    if (sent) {
      return;
    }
    sent = true;
    bridge.invoke("frontend_painted", {}).catch(() => void 0);
  });
}
export {
  sendBootSignals
};
