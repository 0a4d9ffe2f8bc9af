// The live map's canvas: keeps the view and each flight's track, draws on
// animation frames only when something changed or a flight moves, and
// handles pan, wheel and double-click zoom, hover and selection.
import { useEffect, useRef } from "preact/hooks";
import { drawFrame, flightAt, readColours, type Drawn } from "./draw";
import {
  blendMs,
  deadReckoningLimitMs,
  dragView,
  fitView,
  fromScreen,
  hitRadius,
  maxZoom,
  moving,
  trackPosition,
  wheelZoom,
  zoomAbout,
  startView,
  type LatLon,
  type Track,
  type View,
} from "./geo";
import type { LiveMapFlight } from "./labels";

type Id = LiveMapFlight["id"];

interface Drag {
  x: number;
  y: number;
  start: View;
  moved: boolean;
}

export function LiveMapCanvas(props: {
  flights: LiveMapFlight[];
  selectedId: Id | null;
  mine: string | null;
  onSelect: (id: Id | null) => void;
  fitKey: number;
}) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const view = useRef<View>({ ...startView });
  const tracks = useRef(new Map<Id, Track>());
  const hovered = useRef<Id | null>(null);
  const fitted = useRef(false);
  const dirty = useRef(true);
  const size = useRef({ width: 0, height: 0 });
  const drawn = useRef<Drawn[]>([]);
  const drag = useRef<Drag | null>(null);
  const latest = useRef(props);
  latest.current = props;

  const fit = () => {
    const { width, height } = size.current;
    view.current = fitView(latest.current.flights, width, height);
    dirty.current = true;
  };

  // A new list: each flight glides from where it is drawn now to its report;
  // a flight new to the map appears at once.
  useEffect(() => {
    const now = performance.now();
    const next = new Map<Id, Track>();
    for (const f of props.flights) {
      const old = tracks.current.get(f.id);
      const from: LatLon = old ? trackPosition(old, now) : { lat: f.lat, lon: f.lon };
      next.set(f.id, {
        lat: f.lat,
        lon: f.lon,
        at: now,
        fromLat: from.lat,
        fromLon: from.lon,
        blendStart: old ? 0 : 1,
        headingDeg: f.headingDeg,
        groundSpeedKt: f.groundSpeedKt,
      });
    }
    tracks.current = next;
    if (!fitted.current && props.flights.length > 0 && size.current.width > 0) {
      fit();
      fitted.current = true;
    }
    dirty.current = true;
  }, [props.flights]);

  const firstFitKey = useRef(props.fitKey);
  useEffect(() => {
    if (props.fitKey !== firstFitKey.current) fit();
  }, [props.fitKey]);

  useEffect(() => {
    dirty.current = true;
  }, [props.selectedId, props.mine]);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const ctx = canvas.getContext("2d");
    if (!ctx) return;

    const resize = () => {
      const box = canvas.getBoundingClientRect();
      const dpr = window.devicePixelRatio || 1;
      const first = size.current.width === 0 && box.width > 0;
      size.current = { width: box.width, height: box.height };
      canvas.width = Math.round(box.width * dpr);
      canvas.height = Math.round(box.height * dpr);
      if (first) {
        fit();
        if (latest.current.flights.length > 0) fitted.current = true;
      }
      dirty.current = true;
    };
    const observer = new ResizeObserver(resize);
    observer.observe(canvas);

    const busy = (now: number) => {
      for (const t of tracks.current.values()) {
        const age = now - t.at;
        if (age < blendMs && t.blendStart < 1) return true;
        if (moving(t) && age <= deadReckoningLimitMs) return true;
      }
      return false;
    };

    let frame = 0;
    // One more frame once the last movement ends, so that every flight is
    // drawn where it came to rest.
    let wasBusy = false;
    const tick = () => {
      frame = requestAnimationFrame(tick);
      if (document.visibilityState === "hidden") return;
      const now = performance.now();
      const isBusy = busy(now);
      const due = dirty.current || isBusy || wasBusy;
      wasBusy = isBusy;
      if (!due) return;
      const { width, height } = size.current;
      if (width <= 0 || height <= 0) return;
      dirty.current = false;
      const positions = new Map<Id, LatLon>();
      for (const [id, t] of tracks.current) positions.set(id, trackPosition(t, now));
      const dpr = canvas.width / width;
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      const p = latest.current;
      drawn.current = drawFrame(ctx, {
        width,
        height,
        view: view.current,
        flights: p.flights,
        positions,
        selectedId: p.selectedId,
        hoveredId: hovered.current,
        mine: p.mine,
        colours: readColours(),
      });
    };
    frame = requestAnimationFrame(tick);

    const onVisible = () => {
      dirty.current = true;
    };
    document.addEventListener("visibilitychange", onVisible);
    const scheme = window.matchMedia("(prefers-color-scheme: dark)");
    scheme.addEventListener("change", onVisible);

    const point = (e: MouseEvent) => {
      const box = canvas.getBoundingClientRect();
      return { x: e.clientX - box.left, y: e.clientY - box.top };
    };
    const setHover = (id: Id | null) => {
      if (id !== hovered.current) {
        hovered.current = id;
        dirty.current = true;
      }
      canvas.style.cursor = id !== null ? "pointer" : "grab";
    };

    const onDown = (e: PointerEvent) => {
      if (e.button !== 0) return;
      canvas.setPointerCapture(e.pointerId);
      drag.current = { x: e.clientX, y: e.clientY, start: { ...view.current }, moved: false };
    };
    const onMove = (e: PointerEvent) => {
      const d = drag.current;
      if (d) {
        const dx = e.clientX - d.x;
        const dy = e.clientY - d.y;
        if (!d.moved && Math.abs(dx) + Math.abs(dy) > 3) d.moved = true;
        if (d.moved) {
          view.current = dragView(d.start, dx, dy);
          dirty.current = true;
        }
        return;
      }
      const p = point(e);
      setHover(flightAt(drawn.current, p.x, p.y, hitRadius));
    };
    const onUp = (e: PointerEvent) => {
      const d = drag.current;
      drag.current = null;
      if (!d || d.moved) return;
      const p = point(e);
      latest.current.onSelect(flightAt(drawn.current, p.x, p.y, hitRadius));
    };
    const onLeave = () => {
      if (!drag.current) setHover(null);
    };
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const p = point(e);
      const { width, height } = size.current;
      view.current = zoomAbout(view.current, wheelZoom(view.current, e.deltaY), p.x, p.y, width, height);
      dirty.current = true;
    };
    const onDouble = (e: MouseEvent) => {
      const p = point(e);
      const { width, height } = size.current;
      const centre = fromScreen(p.x, p.y, view.current, width, height);
      view.current = zoomAbout(
        { lon: centre.lon, lat: centre.lat, zoom: view.current.zoom },
        Math.min(maxZoom, view.current.zoom + 1),
        width / 2,
        height / 2,
        width,
        height,
      );
      dirty.current = true;
    };

    canvas.addEventListener("pointerdown", onDown);
    canvas.addEventListener("pointermove", onMove);
    canvas.addEventListener("pointerup", onUp);
    canvas.addEventListener("pointercancel", onUp);
    canvas.addEventListener("pointerleave", onLeave);
    canvas.addEventListener("wheel", onWheel, { passive: false });
    canvas.addEventListener("dblclick", onDouble);
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
      document.removeEventListener("visibilitychange", onVisible);
      scheme.removeEventListener("change", onVisible);
      canvas.removeEventListener("pointerdown", onDown);
      canvas.removeEventListener("pointermove", onMove);
      canvas.removeEventListener("pointerup", onUp);
      canvas.removeEventListener("pointercancel", onUp);
      canvas.removeEventListener("pointerleave", onLeave);
      canvas.removeEventListener("wheel", onWheel);
      canvas.removeEventListener("dblclick", onDouble);
    };
  }, []);

  return (
    <canvas
      ref={canvasRef}
      class="livemap-canvas"
      role="img"
      aria-label="Map of Tarnel Airlines flights in progress"
    />
  );
}
