// The page's side of the command bridge.
//   tarnel.invoke(name, args) -> Promise of the command's answer; a failed
//     command rejects with an Error whose message is its sentence.
//   tarnel.listen(name, fn) -> stop(): fn(payload) for every event of that name.
// The program delivers events by calling window.__tarnelEvent(name, payloadJson).
(() => {
  const listeners = new Map();
  const channel = () => window.webkit?.messageHandlers?.tarnel;
  window.tarnel = Object.freeze({
    invoke(cmd, args = {}) {
      const c = channel();
      if (!c) return Promise.reject(new Error("The program's bridge is not available."));
      return c.postMessage({ cmd, args });
    },
    listen(name, fn) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(fn);
      return () => listeners.get(name)?.delete(fn);
    },
  });
  window.__tarnelEvent = (name, payloadJson) => {
    let payload;
    try {
      payload = JSON.parse(payloadJson);
    } catch {
      return;
    }
    for (const fn of [...(listeners.get(name) ?? [])]) {
      try {
        fn(payload);
      } catch (error) {
        console.error(error);
      }
    }
  };
})();
