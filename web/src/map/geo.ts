// The live map's geometry: Web Mercator, great circles, the drawn position
// of a moving flight, fitting the view and its limits.

export const worldSize = 256;
export const minZoom = 0.6;
export const maxZoom = 9;
export const fitZoomLimit = 7;
export const startView: View = { lon: -40, lat: 40, zoom: 1.2 };
export const blendMs = 1200;
export const deadReckoningKt = 30;
// A flight whose reports stopped is not moved on for ever: past this age it
// stays where dead reckoning had taken it.
export const deadReckoningLimitMs = 120_000;
export const wheelFactor = 0.0022;
export const refreshMs = 15_000;
export const hitRadius = 16;
export const latClamp = 85.05;
export const centreLatMin = -80;
export const centreLatMax = 84;
export const greatCircleSegments = 48;

export interface View {
  lon: number;
  lat: number;
  zoom: number;
}

export interface Point {
  x: number;
  y: number;
}

export interface LatLon {
  lat: number;
  lon: number;
}

const rad = Math.PI / 180;
const deg = 180 / Math.PI;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export const worldWidth = (zoom: number) => worldSize * 2 ** zoom;

export function project(lon: number, lat: number, zoom: number): Point {
  const w = worldWidth(zoom);
  const phi = clamp(lat, -latClamp, latClamp) * rad;
  return {
    x: ((lon + 180) / 360) * w,
    y: ((1 - Math.log(Math.tan(phi) + 1 / Math.cos(phi)) / Math.PI) / 2) * w,
  };
}

export function unproject(x: number, y: number, zoom: number): LatLon {
  const w = worldWidth(zoom);
  return { lon: (x / w) * 360 - 180, lat: Math.atan(Math.sinh(Math.PI - (2 * Math.PI * y) / w)) * deg };
}

// A point's position on a canvas of the given size.
export function toScreen(lon: number, lat: number, view: View, width: number, height: number): Point {
  const p = project(lon, lat, view.zoom);
  const c = project(view.lon, view.lat, view.zoom);
  return { x: p.x - c.x + width / 2, y: p.y - c.y + height / 2 };
}

export function fromScreen(x: number, y: number, view: View, width: number, height: number): LatLon {
  const c = project(view.lon, view.lat, view.zoom);
  return unproject(x - width / 2 + c.x, y - height / 2 + c.y, view.zoom);
}

// Longitude brought into −180 to 180.
export function wrapLon(lon: number): number {
  const wrapped = ((((lon + 180) % 360) + 360) % 360) - 180;
  return wrapped === -180 && lon > 0 ? 180 : wrapped;
}

export function limitCentre(view: View): View {
  return { lon: clamp(view.lon, -180, 180), lat: clamp(view.lat, centreLatMin, centreLatMax), zoom: view.zoom };
}

export function greatCircle(a: LatLon, b: LatLon): LatLon[] {
  const p1 = a.lat * rad;
  const l1 = a.lon * rad;
  const p2 = b.lat * rad;
  const l2 = b.lon * rad;
  const h = Math.sin((p2 - p1) / 2) ** 2 + Math.cos(p1) * Math.cos(p2) * Math.sin((l2 - l1) / 2) ** 2;
  const d = 2 * Math.asin(Math.min(1, Math.sqrt(h)));
  if (d === 0) return [{ lat: a.lat, lon: a.lon }];
  const points: LatLon[] = [];
  for (let i = 0; i <= greatCircleSegments; i++) {
    const f = i / greatCircleSegments;
    const A = Math.sin((1 - f) * d) / Math.sin(d);
    const B = Math.sin(f * d) / Math.sin(d);
    const x = A * Math.cos(p1) * Math.cos(l1) + B * Math.cos(p2) * Math.cos(l2);
    const y = A * Math.cos(p1) * Math.sin(l1) + B * Math.cos(p2) * Math.sin(l2);
    const z = A * Math.sin(p1) + B * Math.sin(p2);
    points.push({ lat: Math.atan2(z, Math.sqrt(x * x + y * y)) * deg, lon: Math.atan2(y, x) * deg });
  }
  return points;
}

// One world is drawn, so a line that crosses the date line leaves at one
// edge and comes back at the other: it is cut wherever consecutive
// longitudes jump by more than 180°, each side running on to the edge.
export function splitAtDateLine(points: LatLon[]): LatLon[][] {
  const parts: LatLon[][] = [];
  let part: LatLon[] = [];
  for (const p of points) {
    const prev = part[part.length - 1];
    if (prev && Math.abs(p.lon - prev.lon) > 180) {
      const east = prev.lon > 0 ? 180 : -180;
      const span = 360 - Math.abs(p.lon - prev.lon);
      const f = span === 0 ? 0 : Math.abs(east - prev.lon) / span;
      const lat = prev.lat + (p.lat - prev.lat) * f;
      part.push({ lat, lon: east });
      parts.push(part);
      part = [{ lat, lon: -east }];
    }
    part.push(p);
  }
  if (part.length) parts.push(part);
  return parts;
}

export interface Track {
  lat: number;
  lon: number;
  at: number;
  fromLat: number;
  fromLon: number;
  blendStart: number;
  headingDeg: number | null;
  groundSpeedKt: number | null;
}

// Moves a position along a heading by a distance in nautical miles.
export function travel(lat: number, lon: number, headingDeg: number, nm: number): LatLon {
  const d = (nm / 60) * rad;
  const t = headingDeg * rad;
  const p1 = lat * rad;
  const p2 = Math.asin(Math.sin(p1) * Math.cos(d) + Math.cos(p1) * Math.sin(d) * Math.cos(t));
  const l2 = lon * rad + Math.atan2(Math.sin(t) * Math.sin(d) * Math.cos(p1), Math.cos(d) - Math.sin(p1) * Math.sin(p2));
  return { lat: p2 * deg, lon: wrapLon(l2 * deg) };
}

export function moving(track: Pick<Track, "groundSpeedKt" | "headingDeg">): boolean {
  return (
    typeof track.groundSpeedKt === "number" && track.groundSpeedKt > deadReckoningKt && typeof track.headingDeg === "number"
  );
}

// Where a flight is drawn at time t: its report moved on by dead reckoning
// (for at most deadReckoningLimitMs), reached from where it was drawn
// before by an ease-out blend along the shorter way round.
export function trackPosition(track: Track, t: number): LatLon {
  const elapsed = Math.max(0, t - track.at);
  let target: LatLon = { lat: track.lat, lon: track.lon };
  if (moving(track)) {
    const ms = Math.min(elapsed, deadReckoningLimitMs);
    target = travel(track.lat, track.lon, track.headingDeg as number, ((track.groundSpeedKt as number) * ms) / 3_600_000);
  }
  const k = Math.min(1, track.blendStart + elapsed / blendMs);
  if (k >= 1) return target;
  const e = 1 - (1 - k) ** 2;
  let dLon = target.lon - track.fromLon;
  if (dLon > 180) dLon -= 360;
  else if (dLon < -180) dLon += 360;
  return { lat: track.fromLat + (target.lat - track.fromLat) * e, lon: wrapLon(track.fromLon + dLon * e) };
}

// The view that shows every given position, or the start view.
export function fitView(points: LatLon[], width: number, height: number): View {
  if (points.length === 0 || width <= 0 || height <= 0) return { ...startView };
  let west = Infinity;
  let east = -Infinity;
  let south = Infinity;
  let north = -Infinity;
  for (const p of points) {
    west = Math.min(west, p.lon);
    east = Math.max(east, p.lon);
    south = Math.min(south, p.lat);
    north = Math.max(north, p.lat);
  }
  west -= 3;
  east += 3;
  south = clamp(south - 3, -80, 80);
  north = clamp(north + 3, -80, 80);
  const nw = project(west, north, 0);
  const se = project(east, south, 0);
  const boxW = Math.max(0.000001, se.x - nw.x);
  const boxH = Math.max(0.000001, se.y - nw.y);
  const zoom = clamp(Math.log2(Math.min((width - 120) / boxW, (height - 80) / boxH)), minZoom, fitZoomLimit);
  const centre = unproject((nw.x + se.x) / 2, (nw.y + se.y) / 2, 0);
  return { lon: centre.lon, lat: centre.lat, zoom: Number.isFinite(zoom) ? zoom : minZoom };
}

// The wheel zooms about the pointer: the point under it stays under it.
export function zoomAbout(view: View, zoom: number, px: number, py: number, width: number, height: number): View {
  const z = clamp(zoom, minZoom, maxZoom);
  const under = fromScreen(px, py, view, width, height);
  const p = project(under.lon, under.lat, z);
  const centre = unproject(p.x - (px - width / 2), p.y - (py - height / 2), z);
  return { lon: centre.lon, lat: clamp(centre.lat, centreLatMin, centreLatMax), zoom: z };
}

export function wheelZoom(view: View, deltaY: number): number {
  return clamp(view.zoom - wheelFactor * deltaY, minZoom, maxZoom);
}

// A drag moves the centre by the pointer's movement from where it started.
export function dragView(start: View, dx: number, dy: number): View {
  const c = project(start.lon, start.lat, start.zoom);
  const next = unproject(c.x - dx, c.y - dy, start.zoom);
  return limitCentre({ lon: next.lon, lat: next.lat, zoom: start.zoom });
}

export function symbolSize(zoom: number): number {
  return Math.max(14, Math.min(26, 10 + 2.2 * zoom));
}

export function labelsOn(zoom: number, count: number): boolean {
  return zoom >= 3.2 || count <= 12;
}
