// Stands in for the program in the page: answers commands from scripted
// fixtures and records every call. Installed before the page's own script.
//   fixture {value: x}       answers x
//   fixture {error: "text"}  refuses with that sentence
//   fixture {hold: true}     keeps the call open until __fake.settle()
//   fixture {queue: [f...]}  one fixture per call, the last one repeating
(() => {
  const fake = {
    fixtures: {},
    calls: [],
    held: [],
    load(fixtures) {
      Object.assign(this.fixtures, fixtures);
    },
    settle(cmd, outcome) {
      const i = this.held.findIndex((h) => h.cmd === cmd);
      if (i < 0) throw new Error(`no open call of ${cmd}`);
      const [h] = this.held.splice(i, 1);
      if ("error" in outcome) h.reject(new Error(outcome.error));
      else h.resolve(structuredClone(outcome.value));
    },
  };
  const pick = (cmd) => {
    const f = fake.fixtures[cmd];
    if (f && Array.isArray(f.queue)) return f.queue.length > 1 ? f.queue.shift() : f.queue[0];
    return f;
  };
  window.__fake = fake;
  window.webkit = {
    messageHandlers: {
      tarnel: {
        postMessage({ cmd, args }) {
          fake.calls.push({ cmd, args: structuredClone(args), at: Date.now() });
          const f = pick(cmd);
          if (!f) return Promise.reject(new Error(`Unknown command "${cmd}".`));
          if (f.hold) return new Promise((resolve, reject) => fake.held.push({ cmd, resolve, reject }));
          if ("error" in f) return Promise.reject(new Error(f.error));
          return Promise.resolve(structuredClone(f.value));
        },
      },
    },
  };
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
})();
