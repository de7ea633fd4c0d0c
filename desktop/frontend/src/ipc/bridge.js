// The page's only door to the desktop shell.
//
// The shell injects, before the page's scripts run, an object on the window:
//
//   window.__NUVRA_IPC__ = {
//     invoke(command, args) -> Promise   // resolves with the command's JSON reply,
//                                        // rejects with its error text (a string)
//     listen(event, handler) -> unlisten // handler(payload); returns a function (or a
//                                        // Promise of one) that removes the handler
//     getVersion() -> Promise<string>    // optional: the application's version
//   }                                    // (appVersion() is accepted as well)
//
// Without that object the page runs in browser preview mode and never sends a command.

export function getBridge() {
  if (typeof window === 'undefined') return null;
  const b = window.__NUVRA_IPC__;
  return b && typeof b.invoke === 'function' ? b : null;
}

export function isDesktopShell() {
  return getBridge() !== null;
}

export function rawInvoke(command, args) {
  const b = getBridge();
  if (!b) return Promise.reject('Desktop shell is not available');
  try {
    return Promise.resolve(b.invoke(command, args ?? {}));
  } catch (e) {
    return Promise.reject(e);
  }
}

// Subscribes to a window event of the shell; returns a synchronous unsubscribe.
export function listenEvent(event, handler) {
  const b = getBridge();
  if (!b || typeof b.listen !== 'function') return () => {};
  let unlisten = null;
  let cancelled = false;
  try {
    const r = b.listen(event, handler);
    Promise.resolve(r).then((fn) => {
      if (typeof fn !== 'function') return;
      if (cancelled) fn();
      else unlisten = fn;
    }, () => {});
  } catch {
    return () => {};
  }
  return () => {
    cancelled = true;
    if (unlisten) unlisten();
  };
}

export async function shellAppVersion() {
  const b = getBridge();
  const ask = b && (typeof b.getVersion === 'function' ? b.getVersion : b.appVersion);
  if (typeof ask !== 'function') throw new Error('no app facility');
  const v = String(await ask.call(b));
  if (!v) throw new Error('empty version');
  return v;
}
