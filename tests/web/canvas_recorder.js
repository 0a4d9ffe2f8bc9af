// Records what the page draws on 2D canvases, so tests can read the drawn
// paths: every stroke and fill with its sub-paths, arcs, translations and
// texts. A frame starts with a fill of the whole canvas.
//   window.__draw.frame   the frame drawn last (also while it is drawn)
//   window.__draw.count   frames drawn so far
(() => {
  const proto = CanvasRenderingContext2D.prototype;
  const draw = { frame: null, count: 0 };
  window.__draw = draw;
  let paths = [];
  let arcs = [];
  let dash = [];
  const wrap = (name, fn) => {
    const original = proto[name];
    proto[name] = function (...args) {
      fn.call(this, ...args);
      return original.apply(this, args);
    };
  };
  wrap("fillRect", function (x, y, w) {
    const box = this.canvas.getBoundingClientRect();
    if (x === 0 && y === 0 && Math.abs(w - box.width) < 0.01) {
      draw.frame = { width: box.width, height: box.height, ops: [] };
      draw.count += 1;
    } else {
      draw.frame?.ops.push({ op: "rect", x, y, w });
    }
  });
  wrap("beginPath", () => {
    paths = [];
    arcs = [];
  });
  wrap("moveTo", (x, y) => paths.push([{ x, y }]));
  wrap("lineTo", (x, y) => {
    if (!paths.length) paths.push([]);
    paths[paths.length - 1].push({ x, y });
  });
  wrap("arc", (x, y, r) => arcs.push({ x, y, r }));
  wrap("setLineDash", (segments) => {
    dash = [...segments];
  });
  const paint = (op) =>
    function () {
      draw.frame?.ops.push({
        op,
        dash: [...dash],
        lineWidth: this.lineWidth,
        style: op === "stroke" ? this.strokeStyle : this.fillStyle,
        paths: paths.map((p) => p.slice()),
        arcs: arcs.slice(),
      });
    };
  wrap("stroke", paint("stroke"));
  wrap("fill", paint("fill"));
  wrap("translate", (x, y) => draw.frame?.ops.push({ op: "translate", x, y }));
  wrap("fillText", (text, x, y) => draw.frame?.ops.push({ op: "text", text, x, y }));
})();
