// What every part of the page that works in slices shares: how long a slice lasts, how the
// browser is given a moment to draw between slices, and how much is read at once.

/// How long the page works between two moments it gives the browser to draw, in ms.
const sliceMs = 12;

/// How much of a file or a pack member is read, or inflated whole, at once: a level with room
/// to spare, and far more than a level needs.
const pieceBytes = 64 * 1024;

/// Gives the browser a moment between slices of long work, behind the tasks already waiting
/// (those that carry on the reads of files among them): a task of its own, without the clamping
/// of nested timers.
function yieldBehindTasks() {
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

/// Gives the browser a moment to draw between slices of long work: where it can, one after
/// which the work goes on before the tasks already waiting (scheduler.yield), else as
/// `yieldBehindTasks`. Work that waits for reads of files gives `yieldBehindTasks` instead: in
/// Firefox the reads go on only in the tasks that scheduler.yield passes.
function yieldToBrowser() {
  if (typeof scheduler !== 'undefined' && scheduler.yield) {
    return scheduler.yield();
  }
  return yieldBehindTasks();
}

/// A pause for a part that works in slices without knowing the browser (the zip format's): called
/// between pieces of work, it gives a Promise of the browser's moment once a slice is spent, and
/// nothing before; of the next frame once 33 ms have passed without one it waited for, as the
/// browser draws between slices only now and then (Chromium every 100 ms, Firefox 50 to 100).
/// A hidden page draws none: a pause waits for a frame only while the page is shown, and at most
/// 100 ms.
function slicePause() {
  let start = Date.now();
  let drawn = start;
  return () => {
    const now = Date.now();
    if (now - start <= sliceMs) {
      return undefined;
    }
    const frame = now - drawn > 33 && !document.hidden;
    return (
      frame
        ? new Promise((resolve) => {
            requestAnimationFrame(resolve);
            setTimeout(resolve, 100);
          }).then(yieldBehindTasks)
        : yieldToBrowser()
    ).then(() => {
      start = Date.now();
      drawn = frame ? start : drawn;
    });
  };
}

export { sliceMs, pieceBytes, yieldToBrowser, yieldBehindTasks, slicePause };
