// Records every event the program delivers and calls one command at load.
window.__seen = [];
const deliver = window.__tarnelEvent;
window.__tarnelEvent = (name, payload) => {
  window.__seen.push({ name, payload });
  deliver(name, payload);
};
tarnel.invoke("bootstrap").then(
  (boot) => {
    window.__boot = boot;
  },
  (error) => {
    window.__bootError = error.message;
  },
);
