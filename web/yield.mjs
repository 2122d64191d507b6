// Gives the browser a moment to draw between slices of long work: a task of its own, without
// the clamping of nested timers.
function yieldToBrowser() {
  if (typeof scheduler !== 'undefined' && scheduler.yield) {
    return scheduler.yield();
  }
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      // An open port would keep Node's tests alive.
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

export { yieldToBrowser };
