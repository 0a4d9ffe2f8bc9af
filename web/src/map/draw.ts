// Draws one frame of the live map on a 2D canvas: water, graticule, land,
// the selected flight's route and every flight's symbol and label.
import coastline from "./coastline.json";
import {
  greatCircle,
  labelsOn,
  project,
  splitAtDateLine,
  symbolSize,
  type LatLon,
  type View,
} from "./geo";
import type { LiveMapFlight } from "./labels";

export interface MapColours {
  water: string;
  land: string;
  coast: string;
  ink: string;
  accent: string;
  own: string;
  mono: string;
  dark: boolean;
}

export interface Drawn {
  id: LiveMapFlight["id"];
  x: number;
  y: number;
}

export interface Frame {
  width: number;
  height: number;
  view: View;
  flights: LiveMapFlight[];
  positions: Map<LiveMapFlight["id"], LatLon>;
  selectedId: LiveMapFlight["id"] | null;
  hoveredId: LiveMapFlight["id"] | null;
  mine: string | null;
  colours: MapColours;
}

// The outline projected at zoom 0 when the map first draws (the page loads
// this module on every screen); a frame only scales and shifts it.
let projectedWorld: Float64Array[] | null = null;
function world(): Float64Array[] {
  projectedWorld ??= (coastline as number[][]).map((ring) => {
    const out = new Float64Array(ring.length);
    for (let i = 0; i < ring.length; i += 2) {
      const p = project(ring[i], ring[i + 1], 0);
      out[i] = p.x;
      out[i + 1] = p.y;
    }
    return out;
  });
  return projectedWorld;
}

const symbol = [
  0, -14, 2, -9, 2, -3, 13, 3, 13, 6, 2, 3, 1.5, 10, 5, 13, 5, 15, 0, 13.5, -5, 15, -5, 13, -1.5, 10, -2, 3, -13, 6,
  -13, 3, -2, -3, -2, -9,
];

export function readColours(): MapColours {
  const root = document.documentElement;
  const css = getComputedStyle(root);
  const v = (name: string) => css.getPropertyValue(name).trim();
  const theme = root.dataset.theme;
  const dark = theme === "dark" || (!theme && window.matchMedia("(prefers-color-scheme: dark)").matches);
  return {
    water: v("--surface-2"),
    land: v("--surface-3"),
    coast: v("--line"),
    ink: v("--ink"),
    accent: v("--accent"),
    own: v("--ok"),
    mono: v("--mono"),
    dark,
  };
}

export function drawFrame(ctx: CanvasRenderingContext2D, f: Frame): Drawn[] {
  const { width, height, view, colours } = f;
  const scale = 2 ** view.zoom;
  const centre = project(view.lon, view.lat, view.zoom);
  const ox = width / 2 - centre.x;
  const oy = height / 2 - centre.y;
  const at = (lon: number, lat: number) => {
    const p = project(lon, lat, view.zoom);
    return { x: p.x + ox, y: p.y + oy };
  };

  ctx.fillStyle = colours.water;
  ctx.fillRect(0, 0, width, height);

  // Graticule.
  ctx.beginPath();
  for (let lon = -180; lon <= 180; lon += 30) {
    const x = at(lon, 0).x;
    ctx.moveTo(x, 0);
    ctx.lineTo(x, height);
  }
  for (const lat of [-60, -30, 0, 30, 60]) {
    const y = at(0, lat).y;
    ctx.moveTo(0, y);
    ctx.lineTo(width, y);
  }
  ctx.lineWidth = 1;
  ctx.strokeStyle = colours.dark ? "rgb(255 255 255 / 5%)" : "rgb(13 29 56 / 6%)";
  ctx.stroke();

  // Land, one path.
  ctx.beginPath();
  for (const ring of world()) {
    ctx.moveTo(ring[0] * scale + ox, ring[1] * scale + oy);
    for (let i = 2; i < ring.length; i += 2) ctx.lineTo(ring[i] * scale + ox, ring[i + 1] * scale + oy);
    ctx.closePath();
  }
  ctx.fillStyle = colours.land;
  ctx.fill("evenodd");
  ctx.lineWidth = Math.min(1.5, 0.6 + 0.15 * view.zoom);
  ctx.strokeStyle = colours.coast;
  ctx.stroke();

  const monoFont = `600 11px ${colours.mono || "monospace"}`;
  const selected = f.flights.find((x) => x.id === f.selectedId) ?? null;
  if (selected) {
    ctx.beginPath();
    for (const part of splitAtDateLine(greatCircle(selected.dep, selected.arr))) {
      part.forEach((p, i) => {
        const s = at(p.lon, p.lat);
        if (i === 0) ctx.moveTo(s.x, s.y);
        else ctx.lineTo(s.x, s.y);
      });
    }
    ctx.setLineDash([6, 5]);
    ctx.lineWidth = 1.5;
    ctx.strokeStyle = colours.accent;
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.font = monoFont;
    for (const end of [selected.dep, selected.arr]) {
      const s = at(end.lon, end.lat);
      ctx.beginPath();
      ctx.arc(s.x, s.y, 4, 0, Math.PI * 2);
      ctx.fillStyle = colours.water;
      ctx.fill();
      ctx.strokeStyle = colours.accent;
      ctx.stroke();
      ctx.fillStyle = colours.ink;
      ctx.fillText(end.icao, s.x + 7, s.y + 4);
    }
  }

  const size = symbolSize(view.zoom);
  const labels = labelsOn(view.zoom, f.flights.length);
  const drawn: Drawn[] = [];
  const outline = colours.dark ? "rgb(13 29 56 / 90%)" : "rgb(255 255 255 / 95%)";
  const labelBox = colours.dark ? "rgb(13 29 56 / 85%)" : "rgb(255 255 255 / 90%)";
  ctx.font = monoFont;
  for (const flight of f.flights) {
    const pos = f.positions.get(flight.id) ?? flight;
    const p = at(pos.lon, pos.lat);
    if (p.x < -40 || p.y < -40 || p.x > width + 40 || p.y > height + 40) continue;
    drawn.push({ id: flight.id, x: p.x, y: p.y });
    const isSelected = flight.id === f.selectedId;
    const isHovered = flight.id === f.hoveredId;
    const isMine = f.mine !== null && flight.callsign === f.mine;
    const s = isSelected ? size * 1.15 : size;
    if (isSelected || isHovered) {
      ctx.beginPath();
      ctx.arc(p.x, p.y, 0.9 * s, 0, Math.PI * 2);
      ctx.fillStyle = isSelected ? "rgb(200 23 111 / 18%)" : "rgb(128 128 128 / 18%)";
      ctx.fill();
    }
    ctx.save();
    ctx.translate(p.x, p.y);
    ctx.rotate(((flight.headingDeg ?? 0) * Math.PI) / 180);
    ctx.scale(s / 32, s / 32);
    ctx.beginPath();
    ctx.moveTo(symbol[0], symbol[1]);
    for (let i = 2; i < symbol.length; i += 2) ctx.lineTo(symbol[i], symbol[i + 1]);
    ctx.closePath();
    ctx.fillStyle = isSelected ? colours.accent : isMine ? colours.own : colours.ink;
    ctx.fill();
    ctx.lineWidth = 1.4;
    ctx.strokeStyle = outline;
    ctx.stroke();
    ctx.restore();
    if (labels || isSelected || isHovered || isMine) {
      const text = flight.callsign;
      const w = ctx.measureText(text).width + 8;
      const x = p.x + 0.6 * s;
      const y = p.y - 8;
      ctx.fillStyle = labelBox;
      ctx.fillRect(x, y, w, 16);
      ctx.fillStyle = isSelected ? colours.accent : colours.ink;
      ctx.fillText(text, x + 4, y + 12);
    }
  }
  return drawn;
}

// The flight drawn nearest to a point, closer than the hit radius.
export function flightAt(drawn: Drawn[], x: number, y: number, radius: number): Drawn["id"] | null {
  let best: Drawn | null = null;
  let bestD = radius;
  for (const d of drawn) {
    const dist = Math.hypot(d.x - x, d.y - y);
    if (dist < bestD) {
      bestD = dist;
      best = d;
    }
  }
  return best ? best.id : null;
}
